/*
 * Splits a multipart/form-data body into parts while it is still arriving. A MultipartReader is
 * built from a boundary such as multipart_boundary() returns; feed() gathers bytes in pending_ and
 * runs step() until more input is needed or an end state is reached. The states go round from
 * boundary to headers to content and back until the closing boundary. read_part_headers() adds a
 * part and points current_ at it, and the content state appends there. A failure is final and
 * drops the parts read so far.
 */
#include "api/http/multipart_form.h"

#include <utility>

namespace helin {

namespace {

// RFC 2046: a boundary has 1 to 70 characters.
constexpr std::size_t kMaxBoundaryChars = 70;
// Blanks a sender may put between a boundary and its line break.
constexpr std::size_t kMaxBoundaryPadding = 256;

// Lowers ASCII letters only, whatever the locale; other bytes pass unchanged.
std::string form_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view form_trimmed(std::string_view s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Walks the "; key=value" parameters of a header value (after its first
// ";"), calling `take(lowered key, value)` for each; a quoted value runs to
// the quote that ends the parameter (a quote followed by ";" or the end), so
// a file name holding a quote survives. False on an unterminated quote.
template <typename Take>
bool form_header_params(std::string_view rest, Take take) {
  while (!rest.empty()) {
    std::size_t start = rest.find_first_not_of(" \t;");
    if (start == std::string_view::npos) return true;
    rest.remove_prefix(start);
    std::size_t stop = rest.find_first_of("=;");
    std::string key = form_lowered(form_trimmed(rest.substr(0, stop)));
    if (stop == std::string_view::npos || rest[stop] == ';') {
      // Leaves rest at the ";" or empty, so the loop always moves forward.
      rest = stop == std::string_view::npos ? std::string_view() : rest.substr(stop);
      continue;  // a parameter without a value
    }
    rest.remove_prefix(stop + 1);
    std::size_t lead = rest.find_first_not_of(" \t");
    rest = lead == std::string_view::npos ? std::string_view() : rest.substr(lead);
    std::string_view value;
    if (!rest.empty() && rest.front() == '"') {
      std::size_t close = std::string_view::npos;
      // A quote closes the value only when ";" or the end follows, blanks aside: in "a"b.png" the
      // quote after a is followed by b, so the search goes on and the value is a"b.png.
      for (std::size_t q = rest.find('"', 1); q != std::string_view::npos; q = rest.find('"', q + 1)) {
        std::size_t after = rest.find_first_not_of(" \t", q + 1);
        if (after == std::string_view::npos || rest[after] == ';') {
          close = q;
          break;
        }
      }
      if (close == std::string_view::npos) return false;
      value = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
    } else {
      std::size_t end = rest.find(';');
      value = form_trimmed(rest.substr(0, end));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    }
    take(key, value);
  }
  return true;
}

int form_hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The name of an RFC 5987 value "UTF-8''%E7%85%A7.png"; nullopt for another
// charset or a broken escape.
std::optional<std::string> extended_file_name(std::string_view v) {
  std::size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos || form_lowered(v.substr(0, q1)) != "utf-8") return std::nullopt;
  std::size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return std::nullopt;
  std::string out;
  for (std::size_t i = q2 + 1; i < v.size(); ++i) {
    if (v[i] != '%') {
      out += v[i];
      continue;
    }
    // An escape needs two more characters: with "%4" at the end, i + 2 equals the size and the
    // whole name is refused.
    if (i + 2 >= v.size()) return std::nullopt;
    int hi = form_hex_value(v[i + 1]), lo = form_hex_value(v[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // %E7 gives 14 * 16 + 7 = 231, one byte of the name. The bytes are not checked to form valid
    // UTF-8.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

}  // namespace

bool is_multipart_form_data(std::string_view content_type) {
  return form_lowered(form_trimmed(content_type.substr(0, content_type.find(';')))) == "multipart/form-data";
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  if (!is_multipart_form_data(content_type)) return std::nullopt;
  std::size_t semi = content_type.find(';');
  if (semi == std::string_view::npos) return std::nullopt;
  std::optional<std::string> boundary;
  bool ok = form_header_params(content_type.substr(semi), [&](const std::string& key, std::string_view value) {
    // The key arrives lowered but the value keeps its case, because the delimiter is later matched
    // byte for byte. The first boundary parameter wins.
    if (key == "boundary" && !boundary) boundary = std::string(value);
  });
  if (!ok || !boundary || boundary->empty() || boundary->size() > kMaxBoundaryChars) return std::nullopt;
  return boundary;
}

// Seeding pending_ with a line break lets a body that starts directly with "--" and the boundary
// match delimiter_ like any later one.
MultipartReader::MultipartReader(std::string boundary) : delimiter_("\r\n--" + boundary), pending_("\r\n") {}

bool MultipartReader::feed(std::string_view data) {
  if (state_ == State::failed) return false;
  if (state_ == State::done) return true;
  pending_.append(data);
  // step() returns false both when bytes run out and when the reader has ended; state_ tells the
  // two apart below.
  while (step()) {
  }
  if (state_ == State::done) pending_.clear();
  return state_ != State::failed;
}

// One move of the reader over pending_; false when it needs more bytes (or
// has ended).
bool MultipartReader::step() {
  auto fail = [this] {
    state_ = State::failed;
    pending_.clear();
    parts_.clear();
    // current_ points into parts_, so it must not outlive the clear above.
    current_ = nullptr;
    return false;
  };
  switch (state_) {
    case State::preamble:
    // Both states search for the next delimiter. They differ only in current_: it is null in the
    // preamble, so those bytes are dropped instead of stored.
    case State::content: {
      std::size_t at = pending_.find(delimiter_);
      if (at == std::string::npos) {
        // The last bytes may be the start of a delimiter: keep them.
        std::size_t keep = delimiter_.size() - 1;
        // With boundary "B" the delimiter has 5 bytes, so 4 are kept: of 10 pending bytes without
        // a match, 6 go to the part and 4 wait for the next feed(). Releasing more could split a
        // delimiter between two calls and miss it.
        if (pending_.size() > keep) {
          if (current_) current_->content.append(pending_, 0, pending_.size() - keep);
          pending_.erase(0, pending_.size() - keep);
        }
        return false;
      }
      if (current_) current_->content.append(pending_, 0, at);
      pending_.erase(0, at + delimiter_.size());
      current_ = nullptr;
      state_ = State::after_boundary;
      return true;
    }
    case State::after_boundary: {
      // Two bytes are needed to tell the closing "--" from a line break.
      if (pending_.size() < 2) return false;
      if (pending_.compare(0, 2, "--") == 0) {
        state_ = State::done;
        return false;
      }
      std::size_t at = pending_.find_first_not_of(" \t");
      // Only blanks so far: wait for the line break, but not without limit.
      if (at == std::string::npos) return pending_.size() > kMaxBoundaryPadding ? fail() : false;
      if (at > kMaxBoundaryPadding || pending_[at] != '\r') return fail();
      // The "\r" may be the last byte received; its "\n" can come with the next piece.
      if (pending_.size() < at + 2) return false;
      if (pending_[at + 1] != '\n') return fail();
      pending_.erase(0, at + 2);
      state_ = State::headers;
      return true;
    }
    case State::headers: {
      std::size_t block_end;  // the headers with each line's line break
      std::size_t consumed;
      // A part with no headers at all. The empty block then fails in read_part_headers(), which
      // requires a name.
      if (pending_.compare(0, 2, "\r\n") == 0) {
        block_end = 0;
        consumed = 2;
      } else {
        std::size_t at = pending_.find("\r\n\r\n");
        if (at == std::string::npos) {
          // Stops a header block that never ends from growing pending_ further.
          return pending_.size() > kMaxFormPartHeader ? fail() : false;
        }
        // For "A: b\r\n\r\n" the match is at 4: the block is 6 bytes, keeping the line's own
        // break, and 8 are consumed with the blank line.
        block_end = at + 2;
        consumed = at + 4;
      }
      // The size is tested again because an oversized block may arrive complete in one piece. The
      // count is tested before the part is added, so the 101st part fails.
      if (block_end > kMaxFormPartHeader || parts_.size() >= kMaxFormParts) return fail();
      // The block is a view into pending_, so it must be read before the erase below.
      if (!read_part_headers(std::string_view(pending_).substr(0, block_end))) return fail();
      pending_.erase(0, consumed);
      state_ = State::content;
      return true;
    }
    case State::done:
    case State::failed:
      return false;
  }
  return false;
}

bool MultipartReader::read_part_headers(std::string_view block) {
  std::optional<std::string> name;
  std::string filename, content_type;
  std::optional<std::string> extended;
  bool form_data = false;
  while (!block.empty()) {
    std::size_t eol = block.find("\r\n");
    std::string_view line = block.substr(0, eol);
    block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
    if (line.empty()) continue;
    std::size_t colon = line.find(':');
    // A line starting with a blank would continue the header before it; such folded headers are
    // refused.
    if (colon == std::string_view::npos || line.front() == ' ' || line.front() == '\t') return false;
    std::string field = form_lowered(form_trimmed(line.substr(0, colon)));
    std::string_view value = form_trimmed(line.substr(colon + 1));
    if (field == "content-type") {
      content_type = std::string(value);
    } else if (field == "content-disposition") {
      std::size_t semi = value.find(';');
      if (form_lowered(form_trimmed(value.substr(0, semi))) != "form-data") return false;
      form_data = true;
      if (semi == std::string_view::npos) continue;
      bool ok = form_header_params(value.substr(semi), [&](const std::string& key, std::string_view v) {
        if (key == "name" && !name) name = std::string(v);
        if (key == "filename" && filename.empty()) filename = std::string(v);
        // A value that cannot be decoded leaves extended empty, so the plain filename still
        // serves.
        if (key == "filename*" && !extended) extended = extended_file_name(v);
      });
      if (!ok) return false;
    }
  }
  if (!form_data || !name) return false;
  // The extended name wins over the plain one, whichever came first in the header.
  if (extended) filename = std::move(*extended);
  auto it = parts_.emplace(*name, FormPart{*name, std::string(), std::move(filename), std::move(content_type)});
  current_ = &it->second;
  return true;
}

}  // namespace helin
