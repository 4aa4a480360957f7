// The compare-and-replace import's file side: the ten kinds it knows with
// their tables, workbook columns, compared fields and header aliases; the
// choice of the data sheet, the header lookup, the field-name row and the
// example rows; what a list export's info sheet says of its list (its
// count and filter); and the key that pairs a file row with a stored one.
//
// Nothing here touches the store, so the same code reads the preview and
// the replace, and the fuzz target runs it on arbitrary workbooks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "api/register/import_cells.h"
#include "common/workbook.h"

namespace helin::replace_import {

// The fields a row of one kind may carry: every field its columns, compared
// fields, insert columns and the header aliases name, plus "id". A row keeps
// its values in these slots.
class FieldSet {
 public:
  explicit FieldSet(std::vector<std::string> names);
  std::size_t size() const { return names_.size(); }
  const std::string& name(std::size_t slot) const { return names_[slot]; }
  // The slot of `field`, or nullopt when the kind has no such field.
  std::optional<std::size_t> slot(std::string_view field) const;
  // slot() for a field the code knows the kind has; throws std::out_of_range otherwise.
  std::size_t at(std::string_view field) const;

 private:
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::size_t> index_;
};

// One kind of the import.
struct ImportKind {
  std::string kind, table, label;
  std::string benefit_type;  // "" for a kind that opens no benefit records
  bool year_scoped = false;
  std::vector<std::string> insert_columns;
  std::vector<std::pair<std::string, std::string>> template_headers;  // field, header text
  std::vector<std::string> compare_fields;
  std::vector<std::pair<std::string, std::string>> template_example;  // field, text; empty for most kinds
  // Headings the kind's list export writes beyond the template's (field,
  // header text): a list exported, corrected and compared back is read
  // whole ("身份证" of the one-card export is the ID number).
  std::vector<std::pair<std::string, std::string>> export_headers;
  // Columns a replace writes only when the file gives them a value, on top
  // of the insert columns (a house's map mark: its export carries it, its
  // template does not).
  std::vector<std::string> optional_columns;
  FieldSet fields;
  // Header text, alias or field name -> slot (see header lookup in the .cpp).
  std::unordered_map<std::string, std::size_t> header_lookup;
};

// The ten kinds in their served order.
const std::vector<ImportKind>& import_kinds();
// The kind named `kind`, or nullptr.
const ImportKind* find_kind(std::string_view kind);

// Header texts every kind accepts besides its own, with their fields.
const std::vector<std::pair<std::string, std::string>>& header_aliases();

// A row of one kind: text per slot, each slot either absent (no column of
// the file gave it, or the stored table lacks it) or present. The texts of a
// row share one buffer, so a file of a hundred thousand rows holds no string
// object per cell.
class TextRow {
 public:
  TextRow() = default;
  explicit TextRow(std::size_t slots) : slots_(slots) {}
  void set(std::size_t slot, std::string_view value);
  // Room for `bytes` of text in `slots` slots (the highest slot set + 1), so
  // the sets that follow copy each value once.
  void reserve(std::size_t bytes, std::size_t slots = 0) {
    data_.reserve(bytes);
    spans_.reserve(slots);
  }
  bool has(std::size_t slot) const { return slot < spans_.size() && spans_[slot].size != kAbsent; }
  // The slot's text; "" when absent.
  std::string_view get(std::size_t slot) const;
  std::size_t slots() const { return slots_; }
  // The sheet's own row number (from 1) of a file row; 0 for a stored row.
  std::uint32_t sheet_row() const { return sheet_row_; }
  void set_sheet_row(std::uint32_t row) { sheet_row_ = row; }
  // Why a file row cannot be taken as it stands (an ID number whose last
  // digits the spreadsheet lost), the whole message; "" for a row that can.
  std::string_view refusal() const { return refusal_ ? std::string_view(*refusal_) : std::string_view(); }
  void refuse(std::string message) { refusal_ = std::make_shared<const std::string>(std::move(message)); }
  // The bytes the row holds beyond its own object.
  std::size_t held_bytes() const { return data_.capacity() + spans_.capacity() * sizeof(Span); }

 private:
  static constexpr std::uint32_t kAbsent = 0xFFFFFFFFu;
  struct Span {
    std::uint32_t begin, size;
  };
  std::size_t slots_ = 0;
  std::uint32_t sheet_row_ = 0;
  std::shared_ptr<const std::string> refusal_;  // rare: a pointer, not a string, per row
  std::string data_;
  // Up to the highest slot set: a file of a few columns keeps no room for
  // the kind's other fields.
  std::vector<Span> spans_;
};

// The upload is refused; what() is the reply's whole message (status 400).
struct ImportRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The index of the data sheet: the first of "对比导入", "导入模板",
// "Sheet1", "sheet1" the workbook has; else the first sheet whose name holds
// none of "说明", "readme", "README"; else the active sheet.
std::size_t pick_data_sheet(const workbook::Workbook& book);

// The import rows of `book`, in sheet order, each with its sheet row: blank
// rows, the field-name row, example rows and an export's watermark line
// left out. The header is row 1, or row 2 below a title row that names no
// field (a list export's). When two columns give one field, only the later
// one is read; a heading merged over several columns names the first. The
// digit fields (import_cells.h) are read folded; a row where one of them
// is a cell import_cells::digit_cell_refusal refuses (a number whose digits
// may be lost, a logical value, an error value, a date), or holds a masked
// number, keeps its refusal (TextRow::refusal). A household number that a
// spreadsheet made a number is read against `stored` (the register's
// household numbers, asked for on the first such cell; none given: read as
// written) and the household numbers the file's text cells hold, by
// import_cells::file_household_number: 19001 is the stored 019001, or the
// file's '019001, never a new household beside it. Throws ImportRefused for a sheet of
// fewer than two rows, for a workbook without a recognised header, for a
// cell longer than its field's column ("第N行「header」超过 M 个字符",
// column_widths.h) and for rows (their text and the rows themselves) past
// workbook::kept_bound.
using StoredHouseholdNumbers = std::function<const import_cells::HouseholdNumbers&()>;
std::vector<TextRow> read_rows(const workbook::Workbook& book, const ImportKind& kind,
                               const StoredHouseholdNumbers& stored = {});

// The kind's heading of `field` as the template writes it ("身份证号");
// the field name for a field the template lacks.
std::string field_heading(const ImportKind& kind, std::string_view field);

// The refusal of rows past the kept bound; shared by the imports that keep
// a workbook's rows.
inline constexpr const char* kTooMuchKept = "表格内容过多（大量重复的长文本），请拆分后导入";

// The bytes of an upload read as a workbook; ImportRefused "无法读取 Excel
// 文件" when they are not one, "请在表格软件中另存为 .xlsx 后再导入" for an
// .xls or .ods file (by its bytes or by `file_name`).
workbook::Workbook read_workbook(std::string_view bytes, std::string_view file_name = {});

// The rows a list export holds at most: the first page of its list.
inline constexpr std::int64_t kListExportRows = 500;

// What the "导出信息" sheet of a list export says of the list it was made
// from. Its first seven rows are 系统, 模块, 操作人, 账号, 导出时间, 记录数
// and 说明; an eighth, 筛选条件, holds the list's filter in the words of
// the list pages ("状态：在世；关键词：张"), "无" for none.
struct ListExportInfo {
  // 记录数: every row of the list as filtered, also past its first page;
  // nullopt where the cell holds no whole number.
  std::optional<std::int64_t> listed;
  // 筛选条件: the filter's words, "" for none ("无"); nullopt for an export
  // made before the row was written (or a row left blank), whose filter
  // cannot be told.
  std::optional<std::string> filter;
  bool filtered() const { return filter && !filter->empty(); }
};

// The list export info of `book`: the first sheet "导出信息" whose 系统 row
// says "禾邻系统", read by the first cell of each row (trimmed) and the
// second; nullopt for a workbook without one (a template, another
// program's file). The filter's words are cut to kShownFilterChars
// characters, with "…" after a cut.
std::optional<ListExportInfo> list_export_info(const workbook::Workbook& book);
inline constexpr std::size_t kShownFilterChars = 100;

// Refuses (ImportRefused) a list export that holds only the first
// kListExportRows rows of a longer list, as its "导出信息" sheet's 记录数
// tells, unless the file's `rows` are as many as the list's: replaced
// back, it would delete every row past the first page.
void refuse_partial_list_export(const workbook::Workbook& book, std::size_t rows);

// An upload read for the compare-and-replace import.
struct UploadRows {
  std::vector<TextRow> rows;
  // What the file says of the list export it is; nullopt for a file that
  // is none (import_pairing.h's refuse_filtered_list_export reads it).
  std::optional<ListExportInfo> list_export;
};

// The import rows of an upload (read_workbook, then read_rows), refusing a
// partial list export (refuse_partial_list_export), with its list export
// info; `stored` as read_rows takes it.
UploadRows read_upload_rows(std::string_view bytes, std::string_view file_name, const ImportKind& kind,
                            const StoredHouseholdNumbers& stored = {});

// The key that pairs a row of `kind` with another; nullopt for a row that
// has none and takes no part in the comparison.
std::optional<std::string> row_key(const ImportKind& kind, const TextRow& row);

// The template workbook of `kind`: "对比导入" (headers, field names and the
// example row) as the active sheet, then "填写说明".
workbook::WorkbookOut template_book(const ImportKind& kind);

}  // namespace helin::replace_import
