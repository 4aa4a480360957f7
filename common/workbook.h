// Excel workbooks (.xlsx): the one reader and the one writer of every import
// and export of the system.
//
// Reading: read() takes the bytes of an uploaded file, which are untrusted.
// It gives the sheets in the workbook's order with their names, the sheet
// that was active when the file was saved, and each sheet's rows of typed
// cells: shared, inline and rich strings as their text, formulas as their
// stored results, numbers under a date format (built-in or custom) as dates
// in either date system (1900 or 1904), error values (#N/A) as errors with
// their text, sparse rows and columns as empty
// cells, every cell of a merged block as the block's value. One set of caps
// (kMaxFileBytes ... kMaxMergedCells) holds for every caller; past any of them, and for anything that is not a readable
// workbook, read() throws ReadError and gives nothing. No DTD and no external
// entity is ever loaded: a part that declares a DOCTYPE is refused.
//
// Writing: write() turns sheets of rows into the bytes of an .xlsx file.
// Text is always written as text, never as a formula, even when it begins
// with "=".
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace helin::workbook {

// The reader's caps.
inline constexpr std::size_t kMaxFileBytes = 32u << 20;     // the file itself
inline constexpr std::size_t kMaxEntries = 1000;            // archive entries
inline constexpr std::size_t kMaxInflatedBytes = 128u << 20;  // all parts read, as inflated
inline constexpr std::size_t kMaxRows = 200000;             // up to a sheet's last row holding a value
inline constexpr std::size_t kMaxColumns = 256;             // later columns are ignored
inline constexpr std::size_t kMaxCellChars = 32767;         // characters of one cell's text
inline constexpr std::size_t kMaxMergedCells = 2000000;     // cells of one sheet that merged blocks fill

// A block of cells, 0-based, both corners included.
struct Range {
  std::size_t first_row = 0, first_column = 0, last_row = 0, last_column = 0;
};

// One cell's value.
class Cell {
 public:
  // `error`: a formula's error value (#N/A, #VALUE!); its text is what the
  // spreadsheet shows.
  enum class Type : std::uint8_t { empty, number, text, date, boolean, error };

  Cell() = default;  // empty
  // A copy owns its text; a read cell's own text lives in its Sheet.
  Cell(const Cell& other);
  Cell(Cell&& other) noexcept;
  Cell& operator=(const Cell& other);
  Cell& operator=(Cell&& other) noexcept;
  ~Cell();

  static Cell number(double value);
  static Cell text(std::string_view value);
  static Cell boolean(bool value);
  // A calendar date with an optional time of day. Years 1900 to 9999; an
  // impossible date throws std::invalid_argument.
  static Cell date(int year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                   unsigned second = 0);
  // A date from Excel's serial day number in the given date system; a serial
  // outside 1900-01-01 .. 9999-12-31 gives a plain number.
  static Cell date_serial(double serial, bool date1904 = false);
  // A record's value: null is empty, a boolean a boolean, a number a number,
  // a string text; arrays and objects become their JSON text.
  static Cell from_json(const nlohmann::json& value);

  Type type() const { return type_; }
  bool is_empty() const { return type_ == Type::empty; }
  // The number of a number cell, the 1900-system serial of a date, 1 or 0
  // for a boolean; 0 otherwise.
  double number_value() const { return number_; }
  // An error value as the spreadsheet shows it ("#N/A"); a copy owns its text.
  static Cell error(std::string_view text);

  // The text of a text cell; empty otherwise. Valid while the cell lives
  // (for a cell of a read sheet: while the Sheet lives).
  std::string_view text_value() const {
    return type_ == Type::text ? std::string_view(text_, size_) : std::string_view();
  }

  // The cell as imports read it: "" when empty; text as it is; a whole number
  // as its digits ("12", never "12.0"): for a number cell read from a file
  // that stored its value as plain digits, those digits exactly (an 18-digit
  // ID number a program wrote as an integer); any other number in the
  // shortest form that reads back the same ("12.5"); a date as
  // "YYYY-MM-DD"; a boolean as "TRUE" or "FALSE"; an error value as its
  // text ("#N/A").
  std::string to_text() const;
  // True for a number cell of more than 15 digits before its point: its
  // digits may not be the ones typed, whatever the file holds. A
  // spreadsheet keeps 15 significant digits of a typed number: Excel saves
  // "430521198001010119" as 4.3052119800101E+17, and LibreOffice Calc saves
  // a typed account 6222021234567891 as the plain digits 6222021234567890,
  // so even digits the file writes out in full prove nothing. False for
  // every other cell.
  bool digits_lost() const;
  // A date as "YYYY-MM-DD HH:MM:SS" (to the nearest second); to_text() for
  // every other type.
  std::string date_time_text() const;

  bool operator==(const Cell& other) const;

 private:
  friend class Row;
  friend class SheetBuilder;
  // A text cell whose characters live elsewhere (in a read Sheet's store):
  // a sheet of a hundred thousand rows holds no string object per cell.
  static Cell borrowed(std::string_view text);
  void release();

  double number_ = 0;
  const char* text_ = "";
  std::uint32_t size_ = 0;
  Type type_ = Type::empty;
  bool owned_ = false;
  // Where a read cell stands (0-based). Kept in the padding of the value.
  std::uint16_t column_ = 0;
  std::uint32_t row_ = 0;
};

// One row of a read sheet: a view into its Sheet, valid while the Sheet lives.
class Row {
 public:
  // The cell of `column` (0-based); an empty cell where the row holds none.
  const Cell& operator[](std::size_t column) const;
  // One past the last column holding a value; 0 for an empty row.
  std::size_t width() const;
  bool empty() const { return begin_ == end_; }

 private:
  friend class Sheet;
  Row(const Cell* begin, const Cell* end) : begin_(begin), end_(end) {}
  const Cell* begin_;
  const Cell* end_;
};

// One sheet of a read workbook.
class Sheet {
 public:
  std::string name;
  // The merged blocks as the file lists them (those inside the grid). Every
  // cell of a block reads the value of its top-left cell, down to the
  // sheet's last row that holds a value of its own.
  std::vector<Range> merged;

  // True for a cell of a merged block other than the block's top-left one:
  // it shows the block's value but holds none of its own (a heading merged
  // over two columns names the first of them).
  bool covered(std::size_t row, std::size_t column) const;

  // Rows up to the last one holding a value; empty rows before it count.
  std::size_t row_count() const { return row_begin_.empty() ? 0 : row_begin_.size() - 1; }
  // The sheet's row `index` + 1 (0-based index, below row_count()).
  Row row(std::size_t index) const;

 private:
  friend class SheetBuilder;
  std::vector<Cell> cells_;                // by row, then by column; no empty cells
  std::vector<std::uint32_t> row_begin_;   // row i holds cells_[row_begin_[i] .. row_begin_[i + 1])
  std::vector<std::shared_ptr<const void>> stores_;  // where the cells' text lives
};

struct Workbook {
  std::vector<Sheet> sheets;  // in the workbook's order; never empty after read()
  std::size_t active = 0;     // the index of the active sheet
  bool date1904 = false;      // the file counts dates from 1904
  // The bytes of the parts read, as inflated: what the file really holds.
  std::size_t inflated_bytes = 0;

  const Sheet& active_sheet() const { return sheets.at(active); }
};

// What a caller that keeps rows of a read workbook (the imports) may keep in
// all: kKeptFloorBytes plus kKeptPerInflatedByte times the file's inflated
// size. Cells that refer to one long shared string cost the file a few bytes
// each and their copies a few kilobytes: without a bound a file of a few KB
// asks for gigabytes.
inline constexpr std::size_t kKeptPerInflatedByte = 3;
inline constexpr std::size_t kKeptFloorBytes = 4u << 20;
inline std::size_t kept_bound(const Workbook& book) {
  return kKeptFloorBytes + kKeptPerInflatedByte * book.inflated_bytes;
}

// The bytes are not a workbook this reader takes: not an archive, a broken
// or missing part, or past one of the caps. what() says which, in English,
// for logs; callers answer their own words ("无法读取 Excel 文件").
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Reads a whole workbook from the bytes of a file. Throws ReadError.
Workbook read(std::string_view bytes);

// True for the bytes of a spreadsheet this reader does not take but office
// programs save: the older Excel format (.xls, a compound document) and
// OpenDocument (.ods). The imports tell the clerk to save it as .xlsx.
bool is_other_spreadsheet(std::string_view bytes);

// ---------------------------------------------------------------------------
// Writing

struct SheetOut {
  // Cut to 31 characters; the characters Excel forbids in sheet names
  // ([ ] : * ? / \) become "_". Names must differ after that.
  std::string name;
  std::vector<std::vector<Cell>> rows;  // row 1 first, each from column A
  std::vector<double> column_widths;    // in characters, column A first; 0 keeps the default
  // Columns (0-based) formatted as text ("@"): what a clerk types there
  // stays as typed, an 18-digit ID number never becomes a number of 15.
  std::vector<std::size_t> text_columns;
  // Merged blocks: the top-left cell's value shows across the block; the
  // other cells of a block are written empty.
  std::vector<Range> merged;
  std::optional<std::size_t> bold_row;  // this row (0-based) in bold
};

struct WorkbookOut {
  std::vector<SheetOut> sheets;  // at least one
  std::size_t active = 0;        // the sheet shown when the file opens
};

// The .xlsx bytes of `book`. Dates carry the format "yyyy-mm-dd" (with
// " hh:mm:ss" when they hold a time); other cells carry none. Text longer
// than kMaxCellChars characters is cut there (no spreadsheet can hold more);
// malformed UTF-8 and the characters XML 1.0 cannot carry at all (U+0000,
// U+FFFE, U+FFFF) are replaced by U+FFFD; error cells are written as their
// text. The file is built in the user's
// private temporary folder and removed before this returns. Throws
// std::invalid_argument for a book without sheets or with two sheets of one
// name, std::runtime_error when the file cannot be written.
std::string write(const WorkbookOut& book);

}  // namespace helin::workbook
