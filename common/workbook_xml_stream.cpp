#include "common/workbook_xml_stream.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

#include "common/workbook_markup.h"

// Whole parts are never loaded as one document: a sheet of a hundred
// thousand rows would take several times its size in nodes. A small
// scanner walks the markup, tracking only the names of the outer elements,
// and hands the elements at the wanted paths (a relationship, a style) to
// pugixml as documents of their own. Elements that come by the thousand (a
// sheet's rows, the shared strings) go in batches of about a megabyte: the
// batch ends after the last close tag of such an element ("</row>") that
// fits, and pugixml parses it as a fragment. A close tag can stand outside
// markup only inside a comment, a CDATA section or a processing
// instruction; a batch cut there leaves that construct open, which pugixml
// refuses, so a cut can fail a (strange) file but never misread one.
//
// No DTD and no entity definition ever reaches a parser: the scanner
// refuses any <!DOCTYPE or other declaration, and so does the look over
// each batch before it is parsed.

namespace helin::workbook {

namespace {

// Reads start small, so the many small parts cost little, and grow.
constexpr size_t kFirstChunk = 16 * 1024, kLargestChunk = 1024 * 1024;
constexpr size_t kBatch = 1024 * 1024;
constexpr size_t kTrackedDepth = 4;  // deeper than every wanted path
// An estimate of what pugixml takes per element and per attribute, and the
// most one element or batch may take: a row of a few million attributes
// must not turn a few megabytes of text into gigabytes of nodes. A batch of
// at most kBatch bytes stays below it whatever it holds.
constexpr size_t kNodeCost = 128, kAttributeCost = 48;
constexpr size_t kMaxElementCost = 64u << 20;

constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

std::string_view local_of(std::string_view qualified) { return local_name(qualified); }

class Splitter {
 public:
  Splitter(PartStream& in, const std::vector<Target>& targets, const OnElement& on_element, const OnText& on_text)
      : in_(in), targets_(targets), on_element_(on_element), on_text_(on_text) {}

  void run() {
    // Room for the largest read, taken once: a buffer grown by doubling
    // leaves each smaller block behind it in the heap, touched and resident,
    // as much again as the buffer. Room never filled costs address space.
    buf_.reserve(kLargestChunk + kFirstChunk);
    eof_ = !in_.read(buf_, chunk_);
    if (buf_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
    if (buf_.size() >= 2 && ((buf_[0] == '\xFF' && buf_[1] == '\xFE') || (buf_[0] == '\xFE' && buf_[1] == '\xFF')))
      fail("a part is not UTF-8");
    for (;;) {
      if (!(batching() ? batch_step() : step())) {
        if (eof_) break;
        more();
      }
    }
    if (depth_ != 0 || capturing() || batching()) fail("a part ends inside an element");
  }

 private:
  bool capturing() const { return capture_from_ != std::string::npos; }
  bool batching() const { return !batch_close_.empty(); }

  void more() {
    size_t keep = capturing() ? capture_from_ : pos_;
    if (keep > buf_.size() / 2 && keep >= kFirstChunk) {
      buf_.erase(0, keep);
      pos_ -= keep;
      if (capturing()) capture_from_ -= keep;
      parent_seen_ = parent_seen_ > keep ? parent_seen_ - keep : 0;
    }
    // Grows with what is pending, so a long token is rescanned only a few times.
    size_t pending = buf_.size() - (capturing() ? capture_from_ : pos_);
    chunk_ = std::min(chunk_ * 2, kLargestChunk);
    eof_ = !in_.read(buf_, std::max(chunk_, pending));
  }

  size_t find(std::string_view what, size_t from) const {
    size_t at = buf_.find(what, from);
    return at == std::string::npos ? at : at + what.size();
  }

  // Scans one token at pos_; false when the buffer ends before it does.
  bool step() {
    if (pos_ >= buf_.size()) return false;
    if (buf_[pos_] != '<') {
      size_t lt = buf_.find('<', pos_);
      pos_ = lt == std::string::npos ? buf_.size() : lt;
      return lt != std::string::npos;
    }
    size_t i = pos_;
    if (i + 1 >= buf_.size()) return false;
    char c = buf_[i + 1];
    if (c == '!') {
      // A comment or CDATA; any other declaration (a DOCTYPE, an ENTITY) is refused.
      std::string_view rest = std::string_view(buf_).substr(i);
      size_t end = std::string::npos;
      if (rest.substr(0, 4) == "<!--") {
        end = find("-->", i + 4);
      } else if (rest.substr(0, 9) == "<![CDATA[") {
        end = find("]]>", i + 9);
      } else if ((rest.size() < 4 && std::string_view("<!--").substr(0, rest.size()) == rest) ||
                 (rest.size() < 9 && std::string_view("<![CDATA[").substr(0, rest.size()) == rest)) {
        return false;  // too short yet to tell
      } else {
        fail("a part declares a DOCTYPE or entity");
      }
      if (end == std::string::npos) return false;
      pos_ = end;
      return true;
    }
    if (c == '?') {
      size_t end = find("?>", i + 2);
      if (end == std::string::npos) return false;
      pos_ = end;
      return true;
    }
    if (c == '/') {
      size_t end = buf_.find('>', i + 2);
      if (end == std::string::npos) return false;
      pos_ = end + 1;
      close_element();
      return true;
    }
    // A start tag: attribute values may hold '>', so quotes are followed.
    size_t attributes = 0;
    char quote = 0;
    size_t j = i + 1;
    for (; j < buf_.size(); ++j) {
      char d = buf_[j];
      if (quote) {
        if (d == quote) quote = 0;
      } else if (d == '"' || d == '\'') {
        quote = d;
      } else if (d == '=') {
        ++attributes;
      } else if (d == '>') {
        break;
      }
    }
    if (j >= buf_.size()) return false;
    bool self_closing = buf_[j - 1] == '/';
    size_t name_end = i + 1;
    while (name_end < j && !std::isspace(static_cast<unsigned char>(buf_[name_end])) && buf_[name_end] != '/' &&
           buf_[name_end] != '>')
      ++name_end;
    std::string_view name(buf_.data() + i + 1, name_end - i - 1);
    pos_ = j + 1;
    if (open_element(i, name, attributes)) return true;  // batched from its start on
    if (self_closing) close_element();
    return true;
  }

  // True when the element starts a batch (scanning then resumes at `at`).
  bool open_element(size_t at, std::string_view name, size_t attributes) {
    ++depth_;
    if (capturing()) {
      capture_cost_ += kNodeCost + attributes * kAttributeCost;
      if (capture_cost_ > kMaxElementCost) fail("an element of a part is too large to read");
      return false;
    }
    if (stack_.size() < kTrackedDepth && stack_.size() + 1 == depth_) stack_.emplace_back(name);
    if (stack_.size() != depth_) return false;
    for (size_t t = 0; t < targets_.size(); ++t) {
      const auto& path = targets_[t].path;
      if (path.size() != depth_) continue;
      bool same = true;
      for (size_t k = 0; k < depth_ && same; ++k) same = path[k] == local_of(stack_[k]);
      if (!same) continue;
      if (targets_[t].batched && depth_ >= 2) {
        // The element and its siblings go in batches, up to the parent's end.
        batch_close_ = "</" + stack_[depth_ - 1] + ">";
        parent_close_ = "</" + stack_[depth_ - 2] + ">";
        batch_target_ = t;
        stack_.pop_back();
        --depth_;
        pos_ = at;
        return true;
      }
      capture_from_ = at;
      capture_depth_ = depth_;
      capture_target_ = t;
      capture_cost_ = kNodeCost + attributes * kAttributeCost;
      if (capture_cost_ > kMaxElementCost) fail("an element of a part is too large to read");
      return false;
    }
    return false;
  }

  void close_element() {
    if (depth_ == 0) fail("a part closes an element it never opened");
    --depth_;
    if (stack_.size() > depth_) stack_.pop_back();
    if (capturing() && depth_ + 1 == capture_depth_) {
      size_t from = capture_from_;
      capture_from_ = std::string::npos;
      deliver(from, pos_, false);
    }
  }

  // The first `needle` in buf_[from, buf_.size()), or npos. memmem skips
  // ahead where std::string::find would stop at every '<'.
  size_t search(std::string_view needle, size_t from) const {
    if (from >= buf_.size()) return std::string::npos;
    const void* at = ::memmem(buf_.data() + from, buf_.size() - from, needle.data(), needle.size());
    return at ? static_cast<size_t>(static_cast<const char*>(at) - buf_.data()) : std::string::npos;
  }

  // One batch from pos_; false when the buffer ends before one does.
  bool batch_step() {
    // Text between the elements is dropped at once: however long it runs,
    // it is never held.
    size_t lt = buf_.find('<', pos_);
    if (lt == std::string::npos) {
      pos_ = buf_.size();
      return false;
    }
    const size_t from = pos_ = lt;
    // Where the parent's end was last looked for: the text before it holds none.
    size_t look = std::max(from, parent_seen_ > parent_close_.size() ? parent_seen_ - parent_close_.size() : 0);
    size_t parent = search(parent_close_, look);
    parent_seen_ = parent == std::string::npos ? buf_.size() : parent;
    size_t stop = parent == std::string::npos ? buf_.size() : parent;
    // The last element end within a batch's length, else the first one at all.
    size_t window = std::min(stop, from + kBatch), end = std::string::npos;
    if (window >= from + batch_close_.size()) {
      size_t at = buf_.rfind(batch_close_, window - batch_close_.size());
      if (at != std::string::npos && at >= from) end = at + batch_close_.size();
    }
    if (end == std::string::npos) {
      size_t at = search(batch_close_, from);
      if (at != std::string::npos && at + batch_close_.size() <= stop) end = at + batch_close_.size();
    }
    if (end == std::string::npos && parent != std::string::npos) {
      // Only elements closed by "/>" (or nothing) are left before the parent's end.
      end = parent;
      batch_close_.clear();
      parent_seen_ = 0;
    }
    if (end == std::string::npos) return false;
    pos_ = end;
    deliver(from, end, true);
    return true;
  }

  void deliver(size_t from, size_t to, bool batch) {
    std::string_view text(buf_.data() + from, to - from);
    if (batch) {
      // The scanner did not walk this text: the same refusal of declarations,
      // and for a batch past its usual length the same bound on its nodes.
      // '!' is rare in a sheet, '<' is everywhere: look for the former.
      for (size_t bang = text.find('!'); bang != std::string_view::npos; bang = text.find('!', bang + 1)) {
        if (bang == 0 || text[bang - 1] != '<') continue;
        size_t at = bang - 1;
        if (text.compare(at, 4, "<!--") != 0 && text.compare(at, 9, "<![CDATA[") != 0)
          fail("a part declares a DOCTYPE or entity");
      }
      if (text.size() > kBatch) {
        size_t cost = 0;
        for (char c : text) cost += c == '<' ? kNodeCost : c == '=' ? kAttributeCost : 0;
        if (cost > kMaxElementCost) fail("an element of a part is too large to read");
      }
    }
    if (batch && targets_[batch_target_].raw) {
      on_text_(batch_target_, text);
      return;
    }
    doc_.reset();
    unsigned flags = kParseFlags | (batch ? pugi::parse_fragment : 0u);
    pugi::xml_parse_result ok = doc_.load_buffer_inplace(buf_.data() + from, to - from, flags, pugi::encoding_utf8);
    if (!ok) fail(std::string("a part is not well-formed XML: ") + ok.description());
    if (!batch) {
      on_element_(capture_target_, doc_.document_element());
      return;
    }
    const std::string_view want = targets_[batch_target_].path.back();
    for (pugi::xml_node e = doc_.first_child(); e; e = e.next_sibling())
      if (e.type() == pugi::node_element && local_of(e.name()) == want) on_element_(batch_target_, e);
  }

  PartStream& in_;
  const std::vector<Target>& targets_;
  const OnElement& on_element_;
  const OnText& on_text_;
  std::string buf_;
  size_t pos_ = 0;
  size_t chunk_ = kFirstChunk;
  bool eof_ = false;
  size_t depth_ = 0;
  std::vector<std::string> stack_;  // qualified names of the outer elements
  size_t capture_from_ = std::string::npos, capture_depth_ = 0, capture_target_ = 0, capture_cost_ = 0;
  std::string batch_close_, parent_close_;
  size_t batch_target_ = 0, parent_seen_ = 0;
  pugi::xml_document doc_;
};

}  // namespace

void each_element(const Archive& archive, zip_int64_t index, Budget& budget, const std::vector<Target>& targets,
                  const OnElement& on_element, const OnText& on_text) {
  PartStream in(archive, index, budget);
  Splitter(in, targets, on_element, on_text).run();
}

void each_batch(const Archive& archive, zip_int64_t index, Budget& budget, std::vector<std::string_view> path,
                const OnText& on_text) {
  each_element(archive, index, budget, {{std::move(path), true, true}}, {}, on_text);
}

}  // namespace helin::workbook
