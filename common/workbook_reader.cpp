#include "common/workbook.h"

#include <pugixml.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>

#include <sys/mman.h>

#include <nlohmann/json.hpp>

#include "common/utf8_text.h"
#include "common/workbook_internal.h"

namespace helin::workbook {

namespace {

// ---------------------------------------------------------------------------
// Reading text and numbers of the markup

// Spreadsheet text escapes characters XML cannot carry as "_xHHHH_" (a
// UTF-16 unit; "_x005F_" is the underscore itself).
std::string unescape_ooxml(std::string_view s) {
  if (s.find("_x") == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  auto unit_at = [&](size_t i) { return escape_at(s, i); };
  for (size_t i = 0; i < s.size();) {
    int u = unit_at(i);
    if (u < 0) {
      out += s[i++];
      continue;
    }
    i += 7;
    std::uint32_t cp = static_cast<std::uint32_t>(u);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      int low = unit_at(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        cp = 0x10000 + ((cp - 0xD800) << 10) + (static_cast<std::uint32_t>(low) - 0xDC00);
        i += 7;
      } else {
        cp = kReplacement;
      }
    } else if ((cp >= 0xDC00 && cp <= 0xDFFF) || cp == 0) {
      cp = kReplacement;
    }
    append_utf8(out, cp);
  }
  return out;
}

std::string_view local_name(std::string_view qualified) {
  // Names are a few characters: a plain loop beats a library search.
  for (size_t i = 0; i < qualified.size(); ++i)
    if (qualified[i] == ':') return qualified.substr(i + 1);
  return qualified;
}

// True when the qualified name has that local part ("c", "x:c").
bool local_is(const char* name, const char* local) {
  const char *n = name, *l = local;
  while (*n && *n == *l) ++n, ++l;
  if (*n == *l) return true;  // both ended
  const char* colon = std::strchr(n, ':');
  return colon && std::strcmp(colon + 1, local) == 0;
}

// The attribute of that local name (the relationship id is "r:id" under
// whatever prefix the file chose).
const char* attr(const pugi::xml_node& node, const char* local) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
    if (local_is(a.name(), local)) return a.value();
  return nullptr;
}

bool parse_long_uint(std::string_view s, std::uint64_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Digits only. A few digits, the common case, are read by hand: from_chars'
// generality costs more than the reading around it. Nineteen digits cannot
// overflow.
inline bool parse_uint(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return false;
  if (s.size() >= 20) return parse_long_uint(s, out);
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = v;
  return true;
}

bool parse_double(std::string_view s, double& out) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return false;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size() && std::isfinite(out);
}

bool true_flag(const char* v) { return v && (std::strcmp(v, "1") == 0 || std::strcmp(v, "true") == 0); }


}  // namespace

// Asks the kernel to back the whole 2 MiB pages inside [p, p + bytes) with
// huge pages. The cells of a large sheet fill tens of megabytes once and
// are read in order: in small pages that is ten thousand page faults, which
// on a virtual machine cost more than parsing the cells. A hint only: where
// the kernel declines, nothing changes.
void advise_huge_pages(void* p, std::size_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto from = (reinterpret_cast<std::uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const auto to = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

// Collects a sheet's cells in the order the file gives them and puts them
// in row and column order at the end.
class SheetBuilder {
 public:
  explicit SheetBuilder(Sheet& sheet) : sheet_(sheet) {}

  // Room for the cells a sheet part of `part_bytes` (as its header claims)
  // may hold, so that a large sheet is not copied as its cells grow. A
  // header may lie: the claim counts only up to the inflation cap, and
  // room that is never filled costs address space, not memory.
  void reserve(std::uint64_t part_bytes) {
    constexpr std::uint64_t kBytesPerCell = 20;  // <c r="B2" t="s"><v>1</v></c> and more
    auto& cells = sheet_.cells_;
    cells.reserve(static_cast<size_t>(std::min<std::uint64_t>(part_bytes, kMaxInflatedBytes) / kBytesPerCell));
    advise_huge_pages(cells.data(), cells.capacity() * sizeof(Cell));
  }

  void add(std::uint32_t row, std::uint16_t column, Cell cell) {
    cell.row_ = row;
    cell.column_ = column;
    auto& cells = sheet_.cells_;
    if (!cells.empty() && (cells.back().row_ > row || (cells.back().row_ == row && cells.back().column_ >= column)))
      ordered_ = false;
    cells.push_back(std::move(cell));
  }

  // A cell whose text lives in one of the sheet's stores (see keep).
  static Cell borrowed(std::string_view text) { return Cell::borrowed(text); }
  // A number cell that keeps the digits the file wrote for it, a view of
  // one of the sheet's stores.
  static Cell number_with_digits(double value, std::string_view digits) {
    Cell c = Cell::number(value);
    if (c.is_empty()) return c;
    c.text_ = digits.data();
    c.size_ = static_cast<std::uint32_t>(digits.size());
    return c;
  }

  // Gives every cell of the sheet's merged blocks the value of the block's
  // top-left cell, down to the last row that holds a value of its own (a
  // block that runs on below the data fills no empty rows), within the
  // columns kept. Village sheets merge a household's group or number over
  // its members' rows: read cell by cell, every member but the first would
  // have none. Call after finish(); past kMaxMergedCells filled cells the
  // read fails.
  void fill_merged() {
    Sheet& sheet = sheet_;
    const std::size_t rows = sheet.row_count();
    std::size_t total = 0;
    for (const Range& m : sheet.merged) {
      if (m.first_row >= rows || m.first_column >= kMaxColumns) continue;
      const std::size_t last_row = std::min(m.last_row, rows - 1), last_column = std::min(m.last_column, kMaxColumns - 1);
      total += (last_row - m.first_row + 1) * (last_column - m.first_column + 1) - 1;
      if (total > kMaxMergedCells) fail("merged blocks cover more than " + std::to_string(kMaxMergedCells) + " cells");
    }
    if (total == 0) return;
    std::vector<Cell>& cells = sheet.cells_;
    cells.reserve(cells.size() + total);
    for (const Range& m : sheet.merged) {
      if (m.first_row >= rows || m.first_column >= kMaxColumns) continue;
      // The top-left cell's value as a view: its text stays in the sheet's stores.
      const Cell& top = sheet.row(m.first_row)[m.first_column];
      Cell value;
      value.type_ = top.type_;
      value.number_ = top.number_;
      value.text_ = top.text_;
      value.size_ = top.size_;
      const std::size_t last_row = std::min(m.last_row, rows - 1), last_column = std::min(m.last_column, kMaxColumns - 1);
      for (std::size_t r = m.first_row; r <= last_row; ++r)
        for (std::size_t c = m.first_column; c <= last_column; ++c) {
          if (r == m.first_row && c == m.first_column) continue;
          Cell fill;
          fill.type_ = value.type_;
          fill.number_ = value.number_;
          fill.text_ = value.text_;
          fill.size_ = value.size_;
          fill.row_ = static_cast<std::uint32_t>(r);
          fill.column_ = static_cast<std::uint16_t>(c);
          cells.push_back(std::move(fill));  // a view: moving it copies no text
        }
    }
    // The fills come after the cells they cover, so the sort keeps them;
    // a block whose top-left cell is empty empties the cells it covers.
    ordered_ = false;
    finish();
  }

  // Keeps `store`, where cells' text lives, alive with the sheet.
  void keep(std::shared_ptr<const void> store) { sheet_.stores_.push_back(std::move(store)); }

  void finish() {
    auto& cells = sheet_.cells_;
    if (!ordered_) {
      auto before = [](const Cell& a, const Cell& b) {
        return a.row_ != b.row_ ? a.row_ < b.row_ : a.column_ < b.column_;
      };
      std::stable_sort(cells.begin(), cells.end(), before);
      // A cell given twice keeps the later value, as a spreadsheet would.
      std::vector<Cell> unique;
      unique.reserve(cells.size());
      for (size_t i = 0; i < cells.size(); ++i) {
        if (i + 1 < cells.size() && !before(cells[i], cells[i + 1])) continue;
        if (cells[i].is_empty()) continue;  // an empty merged block's fill
        unique.push_back(std::move(cells[i]));
      }
      cells.swap(unique);
      ordered_ = true;
    }
    auto& begin = sheet_.row_begin_;
    begin.clear();
    if (cells.empty()) return;
    std::size_t rows = static_cast<std::size_t>(cells.back().row_) + 1;
    begin.assign(rows + 1, 0);
    for (const Cell& c : cells) ++begin[c.row_ + 1];
    for (std::size_t i = 1; i <= rows; ++i) begin[i] += begin[i - 1];
  }

 private:
  Sheet& sheet_;
  bool ordered_ = true;
};

namespace {

// ---------------------------------------------------------------------------
// Streaming through a part's XML
//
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

struct Target {
  std::vector<std::string_view> path;  // local names from the root
  bool batched = false;                // many siblings: parsed in batches
  // A batched target whose batches are handed over as text, for the
  // reader's own scanner (RowScan) rather than pugixml: the rows and shared
  // strings, where a tree of nodes costs more than the rest of the read.
  bool raw = false;
};
using OnElement = std::function<void(size_t target, const pugi::xml_node& element)>;
using OnText = std::function<void(size_t target, std::string_view batch)>;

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

void each_element(const Archive& archive, zip_int64_t index, Budget& budget, const std::vector<Target>& targets,
                  const OnElement& on_element, const OnText& on_text = {}) {
  PartStream in(archive, index, budget);
  Splitter(in, targets, on_element, on_text).run();
}

// Each batch of the one raw target at `path` as text.
void each_batch(const Archive& archive, zip_int64_t index, Budget& budget, std::vector<std::string_view> path,
                const OnText& on_text) {
  each_element(archive, index, budget, {{std::move(path), true, true}}, {}, on_text);
}

// ---------------------------------------------------------------------------
// Scanning a batch of rows or string items without a tree
//
// A pull scanner over the markup of one batch: start tags with their
// attributes, end tags, and character data with entities and line ends
// resolved as pugixml resolves them. It checks what it passes over as
// strictly as a parser must for the reader never to misread: every end tag
// closes the element open, every start tag and attribute is complete,
// nothing is left open at the end, and no declaration gets through.

class RowScan {
 public:
  enum class Token { start, end, text, done };

  explicit RowScan(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {
    attributes_.reserve(8);
    open_.reserve(8);
  }

  // The next token; done at the end of the batch.
  Token next() {
    for (;;) {
      if (closing_self_) {
        // "<x/>" reads as a start and its end.
        closing_self_ = false;
        name_ = open_.back();
        open_.pop_back();
        return Token::end;
      }
      if (p_ >= end_) {
        if (!open_.empty()) bad("an element is not closed");
        return Token::done;
      }
      if (*p_ != '<') return char_data();
      const char c = p_ + 1 < end_ ? p_[1] : '\0';
      if (c == '/') return end_tag();
      if (c == '?') {
        p_ = after("?>", p_ + 2);
      } else if (c == '!') {
        if (starts("<!--")) {
          p_ = after("-->", p_ + 4);
        } else if (starts("<![CDATA[")) {
          const char* from = p_ + 9;
          p_ = after("]]>", from);
          return set_text(std::string_view(from, static_cast<size_t>(p_ - 3 - from)), true);
        } else {
          fail("a part declares a DOCTYPE or entity");
        }
      } else {
        start_tag();
        return Token::start;
      }
    }
  }

  // Whether the start or end tag just read has this local name.
  bool is_named(std::string_view local) const { return has_local_name(name_, local); }
  // Of the start tag just read: the value of the attribute with this local
  // name, entities resolved (into `scratch` when it holds any, else a view
  // of the batch); nothing when it has none.
  std::optional<std::string_view> attribute(std::string_view local, std::string& scratch) const {
    // The last of a repeated name counts, as with pugixml's attribute walk before.
    for (auto it = attributes_.rbegin(); it != attributes_.rend(); ++it)
      if (has_local_name(it->first, local)) return resolved(it->second, scratch, kAttributeEscape);
    return std::nullopt;
  }
  // Appends the text just read, entities and line ends resolved.
  void append_text(std::string& out) const {
    if (cdata_) {
      append_eol(text_, out);
    } else {
      resolve(text_, out, false);
    }
  }

  // Passes over the rest of the element whose start was just read.
  void skip_element() {
    for (size_t depth = open_.size(); open_.size() >= depth;)
      if (next() == Token::done) bad("an element is not closed");
  }
  // Appends the character data directly inside the element whose start was
  // just read and passes over the rest of it.
  void element_text(std::string& out) {
    for (size_t depth = open_.size();;) {
      Token t = next();
      if (t == Token::end && open_.size() < depth) return;
      if (t == Token::text) append_text(out);
      if (t == Token::start) skip_element();
    }
  }
  // The character data directly inside the element whose start was just
  // read, resolved, and passes over the rest of it. "<v>12</v>" is read in
  // one step as a view of the batch; anything else through `scratch`.
  std::string_view element_value(std::string& scratch) {
    if (!closing_self_) {
      const char* q = p_;
      while (q < end_ && *q != '<' && !is(*q, kTextEscape)) ++q;
      const std::string_view open = open_.back();
      const size_t left = static_cast<size_t>(end_ - q);
      if (left > open.size() + 2 && q[1] == '/' && same(q + 2, open) && q[2 + open.size()] == '>') {
        std::string_view text(p_, static_cast<size_t>(q - p_));
        name_ = open;
        open_.pop_back();
        p_ = q + 3 + open.size();
        return text;
      }
    }
    scratch.clear();
    element_text(scratch);
    return scratch;
  }
  // The depth of open elements.
  size_t depth() const { return open_.size(); }

 private:
  // Character classes, looked up once per character: a batch is megabytes
  // of markup, and each character meets these tests.
  enum : std::uint8_t { kSpace = 1, kNameEnd = 2, kTextEscape = 4, kAttributeEscape = 8 };
  static constexpr std::array<std::uint8_t, 256> kClasses = [] {
    std::array<std::uint8_t, 256> t{};
    for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] |= kSpace | kNameEnd | kAttributeEscape;
    for (unsigned char c : {'/', '>', '=', '<'}) t[c] |= kNameEnd;
    for (unsigned char c : {'&', '\r'}) t[c] |= kTextEscape | kAttributeEscape;
    return t;
  }();
  static bool is(char c, std::uint8_t cls) { return kClasses[static_cast<unsigned char>(c)] & cls; }
  // "t" or "x:t" for the local name "t", tested from the end.
  static bool has_local_name(std::string_view name, std::string_view local) {
    if (name.size() < local.size() || !same(name.data() + name.size() - local.size(), local)) return false;
    if (name.size() == local.size()) return true;
    return name[name.size() - local.size() - 1] == ':' && name.find(':') == name.size() - local.size() - 1;
  }
  // memcmp for the few characters of a tag name, without the call.
  static bool same(const char* at, std::string_view name) {
    for (size_t k = 0; k < name.size(); ++k)
      if (at[k] != name[k]) return false;
    return true;
  }

  [[noreturn]] static void bad(const char* why) { fail(std::string("a part is not well-formed XML: ") + why); }

  bool starts(std::string_view what) const {
    return static_cast<size_t>(end_ - p_) >= what.size() && std::memcmp(p_, what.data(), what.size()) == 0;
  }
  const char* after(std::string_view what, const char* from) const {
    std::string_view rest(from, static_cast<size_t>(end_ - from));
    size_t at = rest.find(what);
    if (at == std::string_view::npos) bad("a comment, CDATA section or instruction is not closed");
    return from + at + what.size();
  }
  const char* name_end(const char* q) const {
    while (q < end_ && !is(*q, kNameEnd)) ++q;
    return q;
  }
  const char* skip_space(const char* q) const {
    while (q < end_ && is(*q, kSpace)) ++q;
    return q;
  }

  // Cell values are a few characters: a plain loop beats a library search.
  Token char_data() {
    const char* q = p_;
    while (q < end_ && *q != '<') ++q;
    std::string_view text(p_, static_cast<size_t>(q - p_));
    p_ = q;
    return set_text(text, false);
  }
  Token set_text(std::string_view text, bool cdata) {
    text_ = text;
    cdata_ = cdata;
    return Token::text;
  }

  Token end_tag() {
    if (open_.empty()) bad("an end tag does not match its start");
    const std::string_view open = open_.back();
    const char* from = p_ + 2;
    const char* q = from;
    if (static_cast<size_t>(end_ - from) > open.size() && same(from, open) && from[open.size()] == '>') {
      q = from + open.size();  // "</c>", as nearly every end tag reads
    } else {
      while (q < end_ && *q != '>') ++q;
      if (q >= end_) bad("an end tag is not closed");
      const char* name_stop = q;
      while (name_stop > from && is(name_stop[-1], kSpace)) --name_stop;
      if (std::string_view(from, static_cast<size_t>(name_stop - from)) != open)
        bad("an end tag does not match its start");
    }
    name_ = open;
    open_.pop_back();
    p_ = q + 1;
    return Token::end;
  }

  void start_tag() {
    const char* j = p_ + 1;
    const char* e = name_end(j);
    if (e == j) bad("a tag has no name");
    name_ = std::string_view(j, static_cast<size_t>(e - j));
    attributes_.clear();
    for (j = e;;) {
      j = skip_space(j);
      if (j >= end_) bad("a start tag is not closed");
      if (*j == '>') {
        ++j;
        break;
      }
      if (*j == '/') {
        if (j + 1 >= end_ || j[1] != '>') bad("a start tag is not closed");
        j += 2;
        closing_self_ = true;
        break;
      }
      const char* ae = name_end(j);
      if (ae == j) bad("an attribute has no name");
      std::string_view attr_name(j, static_cast<size_t>(ae - j));
      j = skip_space(ae);
      if (j >= end_ || *j != '=') bad("an attribute has no value");
      j = skip_space(j + 1);
      if (j >= end_ || (*j != '"' && *j != '\'')) bad("an attribute value is not quoted");
      const char quote = *j;
      const char* close = j + 1;
      while (close < end_ && *close != quote) {
        if (*close == '<') bad("an attribute value holds '<'");
        ++close;
      }
      if (close >= end_) bad("an attribute value is not closed");
      attributes_.emplace_back(attr_name, std::string_view(j + 1, static_cast<size_t>(close - j - 1)));
      j = close + 1;
      if (j < end_ && !is(*j, kSpace) && *j != '>' && *j != '/') bad("attributes are not separated");
    }
    p_ = j;
    open_.push_back(name_);
  }

  // Line ends as XML reads them: CR LF and a lone CR become LF.
  static void append_eol(std::string_view v, std::string& out) {
    if (v.find('\r') == std::string_view::npos) {
      out += v;
      return;
    }
    for (size_t k = 0; k < v.size(); ++k) {
      if (v[k] != '\r') {
        out += v[k];
      } else {
        out += '\n';
        if (k + 1 < v.size() && v[k + 1] == '\n') ++k;
      }
    }
  }

  // Character references and the five predefined entities; anything else
  // after '&' stays as it is, as pugixml leaves it. In an attribute value,
  // tabs and line ends become spaces.
  static std::string_view resolved(std::string_view v, std::string& scratch, std::uint8_t escapes) {
    size_t plain = 0;
    while (plain < v.size() && !is(v[plain], escapes)) ++plain;
    if (plain == v.size()) return v;
    scratch.clear();
    resolve(v, scratch, escapes == kAttributeEscape);
    return scratch;
  }
  static void resolve(std::string_view v, std::string& out, bool attribute) {
    const std::uint8_t escapes = attribute ? kAttributeEscape : kTextEscape;
    size_t plain = 0;
    while (plain < v.size() && !is(v[plain], escapes)) ++plain;
    out.append(v.data(), plain);
    for (size_t k = plain; k < v.size(); ++k) {
      char c = v[k];
      if (c == '\r') {
        out += attribute ? ' ' : '\n';
        if (k + 1 < v.size() && v[k + 1] == '\n') ++k;
        continue;
      }
      if (attribute && (c == '\n' || c == '\t')) {
        out += ' ';
        continue;
      }
      if (c != '&') {
        out += c;
        continue;
      }
      size_t semi = v.find(';', k + 1);
      std::string_view ent = semi == std::string_view::npos ? std::string_view() : v.substr(k + 1, semi - k - 1);
      std::uint32_t cp = 0;
      bool ok = true;
      if (ent == "lt") cp = '<';
      else if (ent == "gt") cp = '>';
      else if (ent == "amp") cp = '&';
      else if (ent == "quot") cp = '"';
      else if (ent == "apos") cp = '\'';
      else if (ent.size() >= 2 && ent[0] == '#') {
        bool hex = ent[1] == 'x';
        std::string_view digits = ent.substr(hex ? 2 : 1);
        auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
        ok = !digits.empty() && ec == std::errc() && end == digits.data() + digits.size() && cp <= 0x10FFFF;
      } else {
        ok = false;
      }
      if (!ok) {
        out += c;
        continue;
      }
      append_utf8(out, cp);
      k = semi;
    }
  }

  const char* p_;
  const char* end_;
  std::string_view name_, text_;
  bool cdata_ = false, closing_self_ = false;
  std::vector<std::pair<std::string_view, std::string_view>> attributes_;
  std::vector<std::string_view> open_;
};

// ---------------------------------------------------------------------------
// Parts

struct Relationship {
  std::string type, target;  // target: a part name from the archive's root
};

// "worksheets/sheet1.xml" relative to the folder of `from`; "/xl/..." from the root.
std::string resolve(const std::string& from, const std::string& target) {
  std::string path = target.empty() || target[0] != '/'
                         ? from.substr(0, from.find_last_of('/') == std::string::npos ? 0 : from.find_last_of('/') + 1) +
                               target
                         : target.substr(1);
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    std::string seg = path.substr(i, j - i);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : "/") + p;
  return out;
}

std::string rels_name(const std::string& part) {
  size_t slash = part.find_last_of('/');
  std::string dir = slash == std::string::npos ? "" : part.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
  return dir + "_rels/" + file + ".rels";
}

bool type_is(const std::string& type, std::string_view last) {
  size_t slash = type.find_last_of('/');
  return std::string_view(type).substr(slash == std::string::npos ? 0 : slash + 1) == last;
}

// The relationships of `part` by id (none when it has no relationship part).
std::map<std::string, Relationship> read_rels(const Archive& archive, Budget& budget, const std::string& part) {
  std::map<std::string, Relationship> out;
  zip_int64_t index = archive.find(rels_name(part));
  if (index < 0) return out;
  each_element(archive, index, budget, {{{"Relationships", "Relationship"}, true}}, [&](size_t, const pugi::xml_node& r) {
    const char* mode = attr(r, "TargetMode");
    if (mode && std::strcmp(mode, "External") == 0) return;
    const char* id = attr(r, "Id");
    const char* type = attr(r, "Type");
    const char* target = attr(r, "Target");
    if (!id || !type || !target) return;
    out.emplace(id, Relationship{type, resolve(part, target)});
  });
  return out;
}

// Built-in number formats that show dates or times: the common ones and
// those of the Chinese, Japanese and Korean locales.
bool builtin_date_format(std::uint64_t id) {
  return (id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58);
}

// A custom format shows a date or time when, outside quoted text, escaped
// characters, fills, paddings and bracketed colours or locales, it holds a
// day, month, year, hour or second code.
bool custom_date_format(std::string_view code) {
  // Only the first section counts for positive numbers.
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '"') {
      size_t end = code.find('"', i + 1);
      if (end == std::string_view::npos) return false;
      i = end;
    } else if (c == '\\' || c == '_' || c == '*') {
      ++i;
    } else if (c == '[') {
      size_t end = code.find(']', i + 1);
      if (end == std::string_view::npos) return false;
      std::string_view inside = code.substr(i + 1, end - i - 1);
      // [h], [mm], [ss]: elapsed time.
      if (!inside.empty() && inside.find_first_not_of("hHmMsS") == std::string_view::npos) return true;
      i = end;
    } else if (c == ';') {
      return false;
    } else {
      char l = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (l == 'd' || l == 'm' || l == 'y' || l == 'h' || l == 's') return true;
    }
  }
  return false;
}

// For each cell style index: whether its number format shows a date.
std::vector<bool> read_date_styles(const Archive& archive, Budget& budget, const std::string& part) {
  std::vector<bool> out;
  zip_int64_t index = archive.find(part);
  if (index < 0) return out;
  std::map<std::uint64_t, bool> custom;
  std::vector<std::uint64_t> xfs;
  each_element(archive, index, budget, {{{"styleSheet", "numFmts", "numFmt"}, true}, {{"styleSheet", "cellXfs", "xf"}, true}},
               [&](size_t target, const pugi::xml_node& e) {
                 std::uint64_t id = 0;
                 const char* id_text = attr(e, "numFmtId");
                 bool has_id = id_text && parse_uint(id_text, id);
                 if (target == 0) {
                   const char* code = attr(e, "formatCode");
                   if (has_id && code) custom[id] = custom_date_format(code);
                 } else {
                   xfs.push_back(has_id ? id : 0);
                 }
               });
  out.reserve(xfs.size());
  for (std::uint64_t id : xfs) {
    auto it = custom.find(id);
    out.push_back(it != custom.end() ? it->second : builtin_date_format(id));
  }
  return out;
}

// Appends the text of a string item (<si> or <is>), whose start the scan
// has just read, to `out`: its <t>, or the <t> of each rich run; phonetic
// runs are not part of the text. Written straight into `out`: the shared
// strings of a large sheet are a million short texts, and a string of their
// own each, copied twice, cost more than scanning them.
void append_item_text(RowScan& scan, std::string& out) {
  const size_t from = out.size();
  for (size_t depth = scan.depth();;) {
    RowScan::Token t = scan.next();
    if (t == RowScan::Token::end && scan.depth() < depth) break;
    if (t != RowScan::Token::start) continue;
    if (scan.is_named("t")) {
      scan.element_text(out);
    } else if (scan.is_named("r")) {
      bool first = true;  // a run's first <t> only
      for (size_t run = scan.depth();;) {
        RowScan::Token u = scan.next();
        if (u == RowScan::Token::end && scan.depth() < run) break;
        if (u != RowScan::Token::start) continue;
        if (scan.is_named("t") && first) {
          scan.element_text(out);
          first = false;
        } else {
          scan.skip_element();
        }
      }
    } else {
      scan.skip_element();
    }
  }
  std::string_view added = std::string_view(out).substr(from);
  if (added.find("_x") != std::string_view::npos) {
    std::string plain = unescape_ooxml(added);
    out.resize(from);
    out += plain;
    added = std::string_view(out).substr(from);
  }
  // No more bytes than the cap, no more characters: the count is spared.
  if (added.size() > kMaxCellChars && utf8_length(added) > kMaxCellChars)
    fail("a text holds more than " + std::to_string(kMaxCellChars) + " characters");
}

// The shared strings, kept in one block of text: a table of a few million
// short strings must not cost an object each.
class SharedStrings {
 public:
  // Room for the strings of a part of `part_bytes`: its text is shorter than
  // the part, and an item ("<si><t>x</t></si>") takes at least 16 bytes.
  // Room never filled costs address space, not memory; filled, it spares
  // the copies of a growing block.
  void reserve(std::uint64_t part_bytes) {
    text_.reserve(part_bytes);
    advise_huge_pages(text_.data(), text_.capacity());
    ends_.reserve(part_bytes / 16);
  }
  void add(RowScan& scan) {
    append_item_text(scan, text_);
    ends_.push_back(static_cast<std::uint32_t>(text_.size()));
  }
  size_t size() const { return ends_.size(); }
  std::string_view at(size_t i) const {
    std::uint32_t from = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(text_).substr(from, ends_[i] - from);
  }

 private:
  std::string text_;
  std::vector<std::uint32_t> ends_;
};

// The elements of a batch at its top level: `on_item` for each whose local
// name is `local` (its start just read), the others passed over.
template <typename OnItem>
void each_item(std::string_view batch, std::string_view local, OnItem&& on_item) {
  RowScan scan(batch);
  for (;;) {
    RowScan::Token t = scan.next();
    if (t == RowScan::Token::done) return;
    if (t != RowScan::Token::start) continue;
    if (scan.is_named(local)) {
      on_item(scan);
    } else {
      scan.skip_element();
    }
  }
}

std::shared_ptr<SharedStrings> read_shared_strings(const Archive& archive, Budget& budget, const std::string& part) {
  auto out = std::make_shared<SharedStrings>();
  zip_int64_t index = archive.find(part);
  if (index < 0) return out;
  out->reserve(archive.claimed_size(index));
  each_batch(archive, index, budget, {"sst", "si"},
             [&](size_t, std::string_view batch) { each_item(batch, "si", [&](RowScan& scan) { out->add(scan); }); });
  return out;
}

// The characters of a sheet's other texts (inline strings, formula
// results), in blocks that never move.
class TextArena {
 public:
  std::string_view add(std::string_view text) {
    if (text.empty()) return {};
    if (text.size() > left_) {
      // Blocks start small and grow: most sheets hold a few inline texts
      // (a header row), and a block of them is kept as long as the sheet.
      size_t size = std::max(text.size(), next_block_);
      next_block_ = std::min(next_block_ * 2, kBlock);
      blocks_.emplace_back(new char[size]);
      next_ = blocks_.back().get();
      left_ = size;
    }
    std::memcpy(next_, text.data(), text.size());
    std::string_view out(next_, text.size());
    next_ += text.size();
    left_ -= text.size();
    return out;
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  size_t next_block_ = 1024;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  size_t left_ = 0;
};

// "B12" as 0-based column and row; false when it is not a cell reference of
// the spreadsheet's grid (XFD1048576 is the last).
bool parse_ref(std::string_view ref, std::uint32_t& column, std::uint32_t& row) {
  size_t i = 0;
  std::uint32_t col = 0;
  while (i < ref.size() && i < 3) {
    char c = ref[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') break;
    col = col * 26 + static_cast<std::uint32_t>(c - 'A' + 1);
    ++i;
  }
  std::uint64_t r = 0;
  if (i == 0 || col > 16384 || !parse_uint(ref.substr(i), r) || r < 1 || r > 1048576) return false;
  column = col - 1;
  row = static_cast<std::uint32_t>(r - 1);
  return true;
}

struct SheetContext {
  const SharedStrings& strings;
  const std::vector<bool>& date_styles;
  bool date1904;
  TextArena* arena;  // the sheet's own
};

// What one <c> holds, as the scan found it: views of the batch, or of
// the buffers beside them where entities had to be resolved.
struct CellParts {
  std::string_view type, style, value;
  bool has_value = false, has_inline = false;
  std::string inline_text;  // the first <is>
  std::string type_buffer, style_buffer, value_buffer;
};

// The value of one cell; an empty cell for none.
Cell cell_value(const CellParts& c, const SheetContext& ctx) {
  const std::string_view t = c.type;
  if (t == "inlineStr") return c.has_inline ? SheetBuilder::borrowed(ctx.arena->add(c.inline_text)) : Cell();
  if (!c.has_value) return Cell();
  std::string_view value = c.value;
  if (t == "s") {
    std::uint64_t index = 0;
    if (!parse_uint(value, index) || index >= ctx.strings.size()) fail("a cell names a shared string that is missing");
    return SheetBuilder::borrowed(ctx.strings.at(index));
  }
  if (t == "str" || t == "e") {
    std::string text = unescape_ooxml(value);
    if (utf8_length(text) > kMaxCellChars) fail("a text holds more than " + std::to_string(kMaxCellChars) + " characters");
    return SheetBuilder::borrowed(ctx.arena->add(text));
  }
  if (t == "b") return Cell::boolean(value == "1" || value == "true");
  if (t == "d") {
    // An ISO 8601 date, as some writers store dates.
    unsigned y = 0, m = 0, d = 0, hh = 0, mm = 0, ss = 0;
    int n = std::sscanf(std::string(value).c_str(), "%4u-%2u-%2uT%2u:%2u:%2u", &y, &m, &d, &hh, &mm, &ss);
    if (n >= 3 && y >= 1900 && y <= 9999 && valid_civil(y, m, d) && hh < 24 && mm < 60 && ss < 60)
      return Cell::date(static_cast<int>(y), m, d, hh, mm, ss);
    return SheetBuilder::borrowed(ctx.arena->add(value));
  }
  if (value.empty()) return Cell();
  double number = 0;
  if (!parse_double(value, number)) fail("a number cell holds no number");
  std::uint64_t index = 0;
  if (!c.style.empty() && parse_uint(c.style, index) && index < ctx.date_styles.size() && ctx.date_styles[index])
    return Cell::date_serial(number, ctx.date1904);
  // A value past 15 digits that the file wrote as plain digits keeps them:
  // the double holds only about 16, and an ID number's last ones are its
  // point (see Cell::digits_lost).
  std::string_view digits = value.substr(!value.empty() && value.front() == '-' ? 1 : 0);
  if (digits.size() > 15 && std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; }))
    return SheetBuilder::number_with_digits(number, ctx.arena->add(value));
  return Cell::number(number);
}

// Reads the <c> whose start the scan has just read into `parts`.
void read_cell(RowScan& scan, CellParts& parts) {
  parts.type = scan.attribute("t", parts.type_buffer).value_or("n");
  parts.style = scan.attribute("s", parts.style_buffer).value_or(std::string_view());
  parts.value = {};
  parts.has_value = parts.has_inline = false;
  parts.inline_text.clear();
  for (size_t depth = scan.depth();;) {
    RowScan::Token t = scan.next();
    if (t == RowScan::Token::end && scan.depth() < depth) return;
    if (t != RowScan::Token::start) continue;
    if (scan.is_named("v") && !parts.has_value) {
      parts.has_value = true;
      parts.value = scan.element_value(parts.value_buffer);
    } else if (scan.is_named("is") && !parts.has_inline) {
      parts.has_inline = true;
      append_item_text(scan, parts.inline_text);
    } else {
      scan.skip_element();
    }
  }
}

void read_sheet(const Archive& archive, Budget& budget, const std::string& part, SheetContext ctx,
                Sheet& sheet) {
  zip_int64_t index = archive.find(part);
  if (index < 0) fail("a sheet's part is missing");
  auto arena = std::make_shared<TextArena>();
  ctx.arena = arena.get();
  SheetBuilder builder(sheet);
  builder.keep(arena);
  builder.reserve(archive.claimed_size(index));
  std::uint32_t next_row = 0;
  std::string ref_buffer;
  CellParts parts;
  auto on_row = [&](RowScan& scan) {
    std::uint32_t row_index = next_row;
    if (auto ref = scan.attribute("r", ref_buffer)) {
      std::uint64_t n = 0;
      if (!parse_uint(*ref, n) || n < 1 || n > 1048576) fail("a row number is out of the grid");
      row_index = static_cast<std::uint32_t>(n - 1);
    }
    next_row = row_index + 1;
    std::uint32_t next_column = 0;
    for (size_t depth = scan.depth();;) {
      RowScan::Token t = scan.next();
      if (t == RowScan::Token::end && scan.depth() < depth) return;
      if (t != RowScan::Token::start) continue;
      if (!scan.is_named("c")) {
        scan.skip_element();
        continue;
      }
      std::uint32_t column = next_column, cell_row = row_index;
      if (auto ref = scan.attribute("r", ref_buffer); ref && !parse_ref(*ref, column, cell_row))
        fail("a cell reference is out of the grid");
      read_cell(scan, parts);
      next_column = column + 1;
      Cell value = cell_value(parts, ctx);
      if (value.is_empty()) continue;
      if (cell_row >= kMaxRows) fail("a sheet holds values past row " + std::to_string(kMaxRows));
      if (column >= kMaxColumns) continue;
      builder.add(cell_row, static_cast<std::uint16_t>(column), std::move(value));
    }
  };
  auto on_merge = [&](size_t, const pugi::xml_node& e) {
    const char* ref = attr(e, "ref");
    if (!ref) return;
    std::string_view text(ref);
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return;  // one cell: nothing to fill
    std::uint32_t c1 = 0, r1 = 0, c2 = 0, r2 = 0;
    // A block the grid does not hold, or with its corners swapped, is passed over.
    if (!parse_ref(text.substr(0, colon), c1, r1) || !parse_ref(text.substr(colon + 1), c2, r2) || c2 < c1 || r2 < r1)
      return;
    if (r1 >= kMaxRows || c1 >= kMaxColumns) return;
    if (sheet.merged.size() >= kMaxMergedCells) fail("a sheet lists more than " + std::to_string(kMaxMergedCells) + " merged blocks");
    sheet.merged.push_back({r1, c1, r2, c2});
  };
  each_element(archive, index, budget,
               {{{"worksheet", "sheetData", "row"}, true, true}, {{"worksheet", "mergeCells", "mergeCell"}, true}},
               on_merge, [&](size_t, std::string_view batch) { each_item(batch, "row", on_row); });
  builder.finish();
  std::stable_sort(sheet.merged.begin(), sheet.merged.end(), [](const Range& a, const Range& b) {
    return a.first_row != b.first_row ? a.first_row < b.first_row : a.first_column < b.first_column;
  });
  builder.fill_merged();
}

}  // namespace

bool is_other_spreadsheet(std::string_view bytes) {
  // A compound document (the older Excel format) begins with its signature;
  // an OpenDocument file is a zip whose first entry, stored, is "mimetype".
  static constexpr std::string_view kCompound("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  if (bytes.starts_with(kCompound)) return true;
  return bytes.starts_with("PK\x03\x04") && bytes.size() >= 38 && bytes.substr(30, 8) == "mimetype" &&
         bytes.substr(38, 64).find("application/vnd.oasis.opendocument.spreadsheet") != std::string_view::npos;
}

Workbook read(std::string_view bytes) {
  Archive archive(bytes);
  Budget budget;

  std::string book_part = "xl/workbook.xml";
  for (const auto& [id, rel] : read_rels(archive, budget, ""))
    if (type_is(rel.type, "officeDocument")) book_part = rel.target;
  zip_int64_t book_index = archive.find(book_part);
  if (book_index < 0) fail("the archive holds no workbook");

  struct SheetEntry {
    std::string name, rel_id;
  };
  std::vector<SheetEntry> entries;
  Workbook book;
  bool have_view = false;
  std::uint64_t active = 0;
  each_element(archive, book_index, budget,
               {{{"workbook", "workbookPr"}}, {{"workbook", "bookViews", "workbookView"}}, {{"workbook", "sheets", "sheet"}, true}},
               [&](size_t target, const pugi::xml_node& e) {
                 if (target == 0) {
                   book.date1904 = true_flag(attr(e, "date1904"));
                 } else if (target == 1) {
                   if (have_view) return;
                   have_view = true;
                   if (const char* tab = attr(e, "activeTab")) parse_uint(tab, active);
                 } else {
                   if (entries.size() >= kMaxEntries) fail("the workbook lists too many sheets");
                   const char* name = attr(e, "name");
                   const char* id = attr(e, "id");
                   entries.push_back({name ? name : "", id ? id : ""});
                 }
               });
  if (entries.empty()) fail("the workbook holds no sheet");

  auto rels = read_rels(archive, budget, book_part);
  std::string styles_part = "xl/styles.xml", strings_part = "xl/sharedStrings.xml";
  for (const auto& [id, rel] : rels) {
    if (type_is(rel.type, "styles")) styles_part = rel.target;
    if (type_is(rel.type, "sharedStrings")) strings_part = rel.target;
  }
  std::vector<bool> date_styles = read_date_styles(archive, budget, styles_part);
  std::shared_ptr<SharedStrings> strings = read_shared_strings(archive, budget, strings_part);
  SheetContext ctx{*strings, date_styles, book.date1904, nullptr};

  book.sheets.resize(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Sheet& sheet = book.sheets[i];
    sheet.name = entries[i].name;
    auto rel = rels.find(entries[i].rel_id);
    if (rel == rels.end()) fail("a sheet has no part");
    // Chart and dialog sheets hold no cells.
    if (!type_is(rel->second.type, "worksheet")) continue;
    read_sheet(archive, budget, rel->second.target, ctx, sheet);
    SheetBuilder(sheet).keep(strings);
  }
  book.active = active < book.sheets.size() ? static_cast<size_t>(active) : 0;
  book.inflated_bytes = budget.used();
  return book;
}

}  // namespace helin::workbook
