#include "common/workbook_sheet_cells.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/utf8_text.h"
#include "common/workbook_markup.h"
#include "common/workbook_row_scan.h"
#include "common/workbook_xml_stream.h"

namespace helin::workbook {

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
  // An error value whose text lives in one of the sheet's stores.
  static Cell error_borrowed(std::string_view text) {
    Cell c = Cell::borrowed(text);
    c.type_ = Cell::Type::error;
    return c;
  }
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

// The sheet's context as each cell reads it.
struct CellContext {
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
Cell cell_value(const CellParts& c, const CellContext& ctx) {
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
    // An error value is no text a clerk typed: an ID number column holding
    // #N/A must not store it as the number.
    if (t == "e") return SheetBuilder::error_borrowed(ctx.arena->add(text));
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

}  // namespace

void read_sheet(const Archive& archive, Budget& budget, const std::string& part, const SheetContext& book,
                Sheet& sheet) {
  zip_int64_t index = archive.find(part);
  if (index < 0) fail("a sheet's part is missing");
  auto arena = std::make_shared<TextArena>();
  const CellContext ctx{*book.strings, book.date_styles, book.date1904, arena.get()};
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
  builder.keep(book.strings);
}

}  // namespace helin::workbook
