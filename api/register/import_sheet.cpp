#include "api/register/import_sheet.h"

#include <algorithm>
#include <cassert>
#include <limits>
#include <optional>

#include "api/register/column_widths.h"
#include "api/register/import_cells.h"
#include "common/utf8_text.h"
#include "common/text.h"

namespace helin::replace_import {

namespace {

using FieldHeaderPairs = std::vector<std::pair<std::string, std::string>>;
using FieldNames = std::vector<std::string>;

const FieldHeaderPairs kHeaderAliases = {
    {"组别", "group_name"},         {"生产组", "group_name"},     {"小组", "group_name"},
    {"组", "group_name"},           {"村民小组", "group_name"},   {"村民小组名称", "group_name"},
    {"户籍号", "household_no"},     {"户主姓名", "head_name"},    {"出生年月", "birth_date"},
    {"在世/去世", "life_status"},   {"生存状态", "life_status"},  {"空挂", "is_vacant"},
    {"是否空挂", "is_vacant"},      {"是否空挂户", "is_vacant"},  {"人户分离标记", "is_separated"},
    {"是否人户分离", "is_separated"},
};

// What one kind is made of, before its field set and lookup are derived.
struct KindTable {
  const char* kind;
  const char* label;
  const char* benefit_type;
  bool year_scoped;
  FieldNames insert_columns;
  FieldHeaderPairs headers;
  FieldNames compare;
  FieldHeaderPairs example;
};

std::vector<KindTable> import_kind_tables() {
  return {
      {"houses", "房屋", "", false,
       {"building", "unit", "room_no", "address", "remark"},
       {{"building", "楼栋"}, {"unit", "单元"}, {"room_no", "门牌"}, {"address", "地址"}, {"remark", "备注"}},
       {"building", "unit", "room_no", "address", "remark"},
       {}},
      {"households", "户籍户", "", false,
       {"household_no", "head_name", "land_area", "house_id", "remark", "group_id", "actual_address", "is_vacant",
        "is_separated"},
       {{"group_name", "村民小组"}, {"household_no", "户号"}, {"head_name", "户主"}, {"land_area", "户主耕地面积"},
        {"actual_address", "实际住址"}, {"is_vacant", "空挂户"}, {"is_separated", "人户分离"}, {"house_id", "房屋ID"},
        {"remark", "备注"}},
       {"household_no", "head_name", "group_name", "land_area", "actual_address", "is_vacant", "is_separated",
        "house_id", "remark"},
       {{"group_name", "一组"}, {"household_no", "001"}, {"head_name", "张三（示例，导入前请删）"}, {"land_area", "2.5"},
        {"actual_address", "村部旁"}, {"is_vacant", "否"}, {"is_separated", "否"}}},
      {"residents", "居民", "", false,
       {"household_id", "name", "id_card", "phone", "gender", "relation", "ethnicity", "education", "identity_info",
        "work_info", "remark", "birth_date", "life_status", "death_date", "death_cause"},
       {{"group_name", "村民小组"}, {"household_no", "户号"}, {"name", "姓名"}, {"relation", "与户主关系"},
        {"id_card", "身份证号"}, {"gender", "性别"}, {"birth_date", "出生日期"}, {"phone", "手机号"},
        {"ethnicity", "民族"}, {"education", "学历"}, {"identity_info", "身份信息"}, {"work_info", "务工信息"},
        {"life_status", "在世状态"}, {"death_date", "去世日期"}, {"death_cause", "去世原因"},
        {"household_id", "户籍户ID"}, {"remark", "备注"}},
       {"name", "id_card", "phone", "gender", "birth_date", "relation", "household_no", "group_name", "household_id",
        "ethnicity", "education", "identity_info", "work_info", "life_status", "death_date", "death_cause", "remark"},
       {{"group_name", "一组"}, {"household_no", "001"}, {"name", "张三（示例，导入前请删）"}, {"relation", "户主"},
        {"id_card", "430102199001011234"}, {"gender", "男"}, {"birth_date", "1990-01-01"}, {"phone", "13800000000"},
        {"ethnicity", "汉族"}, {"life_status", "在世"}}},
      {"veterans", "军人", "veteran", false,
       {"resident_id", "name", "id_card", "phone", "gender", "service_status", "enlist_date", "discharge_date",
        "military_type", "rank_title", "disability_level", "merit_info", "address", "remark"},
       {{"name", "姓名"}, {"id_card", "身份证号"}, {"phone", "手机号"}, {"gender", "性别"},
        {"service_status", "军人类型"}, {"enlist_date", "入伍时间"}, {"discharge_date", "退伍时间"},
        {"military_type", "军种类别"}, {"rank_title", "军衔职务"}, {"disability_level", "伤残等级"},
        {"merit_info", "立功信息"}, {"address", "地址"}, {"remark", "备注"}},
       {"name", "id_card", "phone", "gender", "service_status", "enlist_date", "discharge_date", "military_type",
        "rank_title", "disability_level", "merit_info", "address"},
       {}},
      {"party_members", "党员信息", "party", false,
       {"resident_id", "name", "id_card", "phone", "gender", "party_branch_id", "party_branch", "join_date",
        "apply_date", "activist_date", "probation_date", "confirmation_date", "party_status", "duty", "introducer",
        "address", "remark"},
       {{"name", "姓名"}, {"id_card", "身份证号"}, {"phone", "手机号"}, {"gender", "性别"}, {"party_branch", "党支部"},
        {"party_status", "党员状态"}, {"join_date", "入党日期"}, {"duty", "党内职务"}, {"introducer", "介绍人"},
        {"address", "地址"}, {"remark", "备注"}},
       {"name", "id_card", "party_branch", "party_status", "duty", "join_date"},
       {}},
      {"disabled_persons", "残疾人", "disabled", false,
       {"resident_id", "name", "id_card", "phone", "gender", "disability_type", "disability_level", "certificate_no",
        "nursing_amount", "living_amount", "address", "remark"},
       {{"name", "姓名"}, {"id_card", "身份证号"}, {"phone", "手机号"}, {"gender", "性别"},
        {"disability_type", "残疾类别"}, {"disability_level", "残疾等级"}, {"certificate_no", "残疾证号"},
        {"nursing_amount", "护理补贴"}, {"living_amount", "生活补贴"}, {"address", "地址"}, {"remark", "备注"}},
       {"name", "id_card", "disability_type", "disability_level", "certificate_no", "nursing_amount", "living_amount"},
       {}},
      {"dibao_households", "低保户", "dibao", false,
       {"household_id", "head_name", "id_card", "phone", "member_count", "category", "monthly_amount", "start_date",
        "address", "remark"},
       {{"head_name", "户主"}, {"id_card", "身份证号"}, {"phone", "手机号"}, {"household_id", "户籍户ID"},
        {"member_count", "保障人数"}, {"category", "低保类别"}, {"monthly_amount", "月保障金"},
        {"start_date", "开始日期"}, {"address", "地址"}, {"remark", "备注"}},
       {"head_name", "id_card", "member_count", "category", "monthly_amount", "start_date"},
       {}},
      {"tekun_households", "特困户", "tekun", false,
       {"household_id", "head_name", "id_card", "phone", "support_type", "monthly_amount", "start_date", "address",
        "remark"},
       {{"head_name", "户主"}, {"id_card", "身份证号"}, {"phone", "手机号"}, {"household_id", "户籍户ID"},
        {"support_type", "供养方式"}, {"monthly_amount", "月救助金"}, {"start_date", "开始日期"}, {"address", "地址"},
        {"remark", "备注"}},
       {"head_name", "id_card", "support_type", "monthly_amount", "start_date"},
       {}},
      {"farm_subsidies", "种田补贴", "farm_subsidy", true,
       {"household_id", "year", "village", "group_name", "household_name", "id_card", "phone", "land_area",
        "planter_name", "plant_area", "early_rice", "middle_rice", "late_rice", "ratoon_rice", "subsidy_amount",
        "remark"},
       {{"year", "年度"}, {"village", "村"}, {"group_name", "村民小组"}, {"household_name", "户名"},
        {"id_card", "身份证"}, {"phone", "手机号"}, {"land_area", "耕地面积"}, {"planter_name", "种植人"},
        {"plant_area", "种植面积"}, {"early_rice", "早稻"}, {"middle_rice", "中稻"}, {"late_rice", "晚稻"},
        {"ratoon_rice", "再生稻"}, {"subsidy_amount", "补贴金额"}, {"household_id", "户籍户ID"}, {"remark", "备注"}},
       {"year", "household_name", "id_card", "land_area", "plant_area", "early_rice", "middle_rice", "late_rice",
        "ratoon_rice", "subsidy_amount"},
       {}},
      {"head_onecards", "一卡通", "head_card", false,
       {"household_id", "group_name", "head_name", "id_card", "phone", "card_no", "bank_name", "bank_account", "status",
        "remark"},
       {{"head_name", "姓名"}, {"id_card", "身份证号"}, {"phone", "联系电话"}, {"group_name", "村民小组"},
        {"card_no", "银行账号"}, {"bank_name", "开户行"}, {"status", "状态"}, {"household_id", "户籍户ID"},
        {"remark", "备注"}},
       {"head_name", "id_card", "card_no", "bank_name", "status", "group_name"},
       {}},
  };
}

// The headings each kind's list export writes that its template lacks
// (field, heading). The one-card export names its columns 身份证, 手机 and
// 银行账号（一卡通）; the households export joins both flags in one column,
// which the reading splits (see split_flag_column).
FieldHeaderPairs kind_export_headers(const std::string& kind) {
  if (kind == "houses") return {{"id", "编号"}, {"lat", "纬度"}, {"lng", "经度"}};
  if (kind == "households")
    return {{"id", "编号"}, {"member_count", "人口数"}, {"house_address", "房屋地址"}, {"special_tags", "专项身份"},
            {"flag_tags", "空挂/人户分离"}};
  if (kind == "residents") return {{"id", "编号"}, {"age", "年龄"}, {"house_address", "房屋地址"}, {"special_tags", "专项身份"}};
  if (kind == "veterans" || kind == "party_members" || kind == "disabled_persons")
    return {{"id", "编号"}, {"resident_id", "居民ID"}};
  if (kind == "head_onecards")
    return {{"id", "编号"}, {"id_card", "身份证"}, {"phone", "手机"}, {"card_no", "银行账号（一卡通）"}, {"resident_id", "居民ID"}};
  return {{"id", "编号"}};
}

// The houses' map mark: written when the file gives it, kept otherwise.
// A one-card's resident: the person of its ID number, whom the replace
// looks up.
FieldNames kind_optional_columns(const std::string& kind) {
  if (kind == "houses") return {"lat", "lng"};
  if (kind == "head_onecards") return {"resident_id"};
  return {};
}

void add_field_name(FieldNames& names, const std::string& name) {
  if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
}

ImportKind build_import_kind(KindTable table) {
  // Every field a row of the kind may carry: its columns, compared and
  // inserted fields, what the aliases and the keys name, the lookups'
  // inputs, and the id of a stored row.
  FieldHeaderPairs export_headers = kind_export_headers(table.kind);
  FieldNames optional_columns = kind_optional_columns(table.kind);
  FieldNames names = {"id"};
  for (const auto& h : table.headers) add_field_name(names, h.first);
  for (const auto& h : export_headers) add_field_name(names, h.first);
  for (const auto& f : optional_columns) add_field_name(names, f);
  for (const auto& f : table.compare) add_field_name(names, f);
  for (const auto& f : table.insert_columns) add_field_name(names, f);
  for (const auto& a : kHeaderAliases) add_field_name(names, a.second);
  for (const char* f : {"name", "head_name", "household_name", "planter_name", "id_card", "household_id",
                        "resident_id", "building", "unit", "room_no", "year", "remark"})
    add_field_name(names, f);

  ImportKind k{table.kind,
               table.kind,
               table.label,
               table.benefit_type,
               table.year_scoped,
               std::move(table.insert_columns),
               std::move(table.headers),
               std::move(table.compare),
               std::move(table.example),
               std::move(export_headers),
               std::move(optional_columns),
               FieldSet(std::move(names)),
               {}};
  // The kind's own header texts and field names first; an alias only
  // where the text is not taken yet.
  for (const auto& [field, header] : k.template_headers) {
    k.header_lookup.try_emplace(header, k.fields.at(field));
    k.header_lookup.try_emplace(field, k.fields.at(field));
  }
  for (const auto& [field, header] : k.export_headers) k.header_lookup.try_emplace(header, k.fields.at(field));
  for (const auto& [header, field] : kHeaderAliases) k.header_lookup.try_emplace(header, k.fields.at(field));
  return k;
}

bool blank_text(std::string_view text) { return trim_unicode_view(text).empty(); }

// The cell as the import reads it: its text, trimmed.
std::string import_cell_text(const workbook::Cell& cell) { return trim_unicode(cell.to_text()); }

// The cell's text as import_cell_text() gives it, without copying a text
// cell: a view of the sheet's text, or of `made` for a number or a date.
std::string_view import_cell_view(const workbook::Cell& cell, std::string& made) {
  if (cell.type() == workbook::Cell::Type::text) return trim_unicode_view(cell.text_value());
  made = cell.to_text();
  return trim_unicode_view(made);
}

// The bytes of the kind's longest header text: a longer cell names no
// field, and is neither copied nor looked up.
std::size_t longest_lookup(const ImportKind& kind) {
  std::size_t longest = 0;
  for (const auto& [text, slot] : kind.header_lookup) longest = std::max(longest, text.size());
  return longest;
}

// Columns of the sheet's row `row` (0-based) that give a field: (column,
// slot). A heading merged over several columns names the first of them.
std::vector<std::pair<std::size_t, std::size_t>> header_columns(const workbook::Sheet& sheet, const ImportKind& kind,
                                                                std::size_t row = 0) {
  std::vector<std::pair<std::size_t, std::size_t>> out;
  if (sheet.row_count() <= row) return out;
  const std::size_t longest = longest_lookup(kind);
  workbook::Row header = sheet.row(row);
  std::string made;
  for (std::size_t c = 0; c < header.width(); ++c) {
    if (sheet.covered(row, c)) continue;
    std::string_view text = import_cell_view(header[c], made);
    if (text.size() > longest) continue;
    auto it = kind.header_lookup.find(std::string(text));
    if (it != kind.header_lookup.end()) out.emplace_back(c, it->second);
  }
  return out;
}

// The last line of a list export: "【水印】导出人 …" alone in its row.
bool is_watermark_row(const workbook::Row& row) {
  bool mark = false;
  for (std::size_t c = 0; c < row.width(); ++c) {
    const workbook::Cell& cell = row[c];
    if (cell.is_empty() || (cell.type() == workbook::Cell::Type::text && blank_text(cell.text_value()))) continue;
    if (mark || cell.type() != workbook::Cell::Type::text) return false;
    mark = trim_unicode_view(cell.text_value()).starts_with("【水印】");
    if (!mark) return false;
  }
  return mark;
}

// A number the list masked for its reader ("4301**********0011"): a
// corrected export of a masked list must not write the stars back.
bool masked_number(std::string_view text) { return text.find('*') != std::string_view::npos; }

// The households export's one column "空挂/人户分离" ("空挂、人户分离") as the
// two flags the import reads, where the file has no column of its own for
// a flag.
void split_flag_column(const ImportKind& kind, TextRow& row) {
  const std::size_t tags = kind.fields.at("flag_tags");
  if (!row.has(tags)) return;
  const std::string_view text = row.get(tags);
  const std::size_t vacant = kind.fields.at("is_vacant"), separated = kind.fields.at("is_separated");
  const bool is_vacant = text.find("空挂") != std::string_view::npos;
  const bool is_separated = text.find("分离") != std::string_view::npos;
  if (!row.has(vacant)) row.set(vacant, is_vacant ? "1" : "0");
  if (!row.has(separated)) row.set(separated, is_separated ? "1" : "0");
}

bool is_example_row(const ImportKind& kind, const TextRow& row) {
  std::string joined;
  for (const char* f : {"name", "head_name", "remark", "household_name"}) {
    if (!joined.empty()) joined += ' ';
    joined += row.get(kind.fields.at(f));
  }
  return joined.find("示例") != std::string::npos || joined.find("导入前请删") != std::string::npos;
}

}  // namespace

FieldSet::FieldSet(std::vector<std::string> names) : names_(std::move(names)) {
  for (std::size_t i = 0; i < names_.size(); ++i) index_.emplace(names_[i], i);
}

std::optional<std::size_t> FieldSet::slot(std::string_view field) const {
  auto it = index_.find(std::string(field));
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::size_t FieldSet::at(std::string_view field) const {
  auto found = slot(field);
  if (!found) throw std::out_of_range("no field " + std::string(field));
  return *found;
}

const std::vector<ImportKind>& import_kinds() {
  static const std::vector<ImportKind> kinds = [] {
    std::vector<ImportKind> out;
    for (KindTable& table : import_kind_tables()) out.push_back(build_import_kind(std::move(table)));
    return out;
  }();
  return kinds;
}

const ImportKind* find_kind(std::string_view kind) {
  for (const ImportKind& k : import_kinds())
    if (k.kind == kind) return &k;
  return nullptr;
}

const std::vector<std::pair<std::string, std::string>>& header_aliases() { return kHeaderAliases; }

void TextRow::set(std::size_t slot, std::string_view value) {
  // A later value of the same slot is appended; the earlier one's bytes stay
  // unused, which only happens for a field given by two columns.
  if (slot >= slots_) throw std::out_of_range("no such slot");
  if (data_.size() + value.size() >= std::numeric_limits<std::uint32_t>::max())
    throw std::length_error("row too long");
  if (slot >= spans_.size()) spans_.resize(slot + 1, Span{0, kAbsent});
  spans_[slot] = Span{static_cast<std::uint32_t>(data_.size()), static_cast<std::uint32_t>(value.size())};
  data_.append(value);
}

std::string_view TextRow::get(std::size_t slot) const {
  if (slot >= spans_.size()) return {};
  const Span& s = spans_[slot];
  if (s.size == kAbsent) return {};
  return std::string_view(data_).substr(s.begin, s.size);
}

std::size_t pick_data_sheet(const workbook::Workbook& book) {
  for (const char* wanted : {"对比导入", "导入模板", "Sheet1", "sheet1"})
    for (std::size_t i = 0; i < book.sheets.size(); ++i)
      if (book.sheets[i].name == wanted) return i;
  for (std::size_t i = 0; i < book.sheets.size(); ++i) {
    const std::string& name = book.sheets[i].name;
    bool readme = false;
    for (const char* mark : {"说明", "readme", "README"}) readme = readme || name.find(mark) != std::string::npos;
    if (!readme) return i;
  }
  return book.active;
}

workbook::Workbook read_workbook(std::string_view bytes, std::string_view file_name) {
  if (import_cells::other_spreadsheet(bytes, file_name)) throw ImportRefused(import_cells::kSaveAsXlsx);
  try {
    return workbook::read(bytes);
  } catch (const workbook::ReadError&) {
    throw ImportRefused("无法读取 Excel 文件");
  }
}

std::string field_heading(const ImportKind& kind, std::string_view field) {
  for (const auto& [f, header] : kind.template_headers)
    if (f == field) return header;
  return std::string(field);
}

std::vector<TextRow> read_rows(const workbook::Workbook& book, const ImportKind& kind,
                               const StoredHouseholdNumbers& stored) {
  const workbook::Sheet* sheet = &book.sheets.at(pick_data_sheet(book));
  if (sheet->row_count() < 2) throw ImportRefused("表格无数据（请填写「对比导入」工作表）");
  // The header: row 1, or row 2 below a title that names no field (a list
  // export opens with its title, merged across the sheet).
  std::size_t header_row = 0;
  auto find_header = [&](const workbook::Sheet& candidate, std::size_t& at) {
    for (std::size_t r = 0; r < 2 && r + 1 < candidate.row_count(); ++r) {
      auto found = header_columns(candidate, kind, r);
      if (!found.empty()) {
        at = r;
        return found;
      }
    }
    return std::vector<std::pair<std::size_t, std::size_t>>{};
  };
  auto slots = find_header(*sheet, header_row);
  if (slots.empty()) {
    for (const workbook::Sheet& other : book.sheets) {
      if (other.row_count() < 2) continue;
      auto found = find_header(other, header_row);
      if (found.empty()) continue;
      sheet = &other;
      slots = std::move(found);
      break;
    }
  }
  if (slots.empty()) throw ImportRefused("表头无法识别，请先下载最新对比导入模板（须含村民小组/户号等列）");

  // The row below the header, of nothing but blanks and lookup texts, is the
  // template's field-name row.
  std::size_t first = header_row + 1;
  if (first < sheet->row_count()) {
    const std::size_t longest = longest_lookup(kind);
    workbook::Row second = sheet->row(first);
    bool names_row = true;
    std::string made;
    for (std::size_t c = 0; c < second.width() && names_row; ++c) {
      const workbook::Cell& cell = second[c];
      std::string_view text = cell.type() == workbook::Cell::Type::text ? cell.text_value() : (made = cell.to_text());
      names_row = blank_text(text) ||
                  (text.size() <= longest && kind.header_lookup.count(std::string(text)) > 0);
    }
    if (names_row) ++first;
  }

  // The later of two columns of one field wins: the earlier is never read.
  {
    std::vector<std::pair<std::size_t, std::size_t>> last;
    for (auto it = slots.rbegin(); it != slots.rend(); ++it)
      if (std::none_of(last.begin(), last.end(), [&](const auto& kept) { return kept.second == it->second; }))
        last.push_back(*it);
    slots.assign(last.rbegin(), last.rend());
  }
  std::size_t top_slot = 0;
  std::vector<std::size_t> widths;  // characters each column's field holds
  std::vector<std::string> headers;
  std::vector<bool> digits;  // the column holds a digit field
  std::vector<bool> maskable;  // ... one a list masks (ID numbers, phones)
  std::vector<bool> household_number;  // ... the household number
  for (const auto& [column, slot] : slots) {
    top_slot = std::max(top_slot, slot + 1);
    const std::string& field = kind.fields.name(slot);
    widths.push_back(column_widths::field_chars(field));
    headers.push_back(import_cell_text(sheet->row(header_row)[column]));
    digits.push_back(import_cells::digit_field(field));
    maskable.push_back(field == "id_card" || field == "phone");
    household_number.push_back(field == "household_no");
  }
  const bool flags_column = kind.kind == "households";

  // What a household-number number cell is read against: the register's
  // numbers and the ones the file itself writes as text, which the import
  // makes as it goes ('039009 typed with its apostrophe for one member of
  // a new household, 39009 without for the next). Gathered on the first
  // such cell.
  std::optional<import_cells::HouseholdNumbers> known_numbers;
  auto household_numbers_known = [&]() -> const import_cells::HouseholdNumbers& {
    if (!known_numbers) {
      known_numbers.emplace(stored());
      for (std::size_t r = first; r < sheet->row_count(); ++r) {
        workbook::Row row = sheet->row(r);
        for (std::size_t i = 0; i < slots.size(); ++i) {
          const workbook::Cell& cell = row[slots[i].first];
          if (household_number[i] && cell.type() == workbook::Cell::Type::text)
            known_numbers->add(import_cells::fold_digits(cell.text_value()));
        }
      }
    }
    return *known_numbers;
  };

  // What the rows may hold in all: a few times what the file inflates to.
  const std::size_t kept_cap = workbook::kept_bound(book);
  std::size_t kept = 0;
  std::vector<TextRow> rows;
  rows.reserve(sheet->row_count() - std::min(first, sheet->row_count()));
  // One row's cells: checked against their columns as views of the sheet,
  // copied only into the row that keeps them. A cell may be 32,767
  // characters that the file holds once, as a shared string.
  std::vector<std::string_view> texts(slots.size());
  std::vector<std::string> made(slots.size());  // numbers', dates' and folded texts, reused
  for (std::size_t r = first; r < sheet->row_count(); ++r) {
    workbook::Row row = sheet->row(r);
    bool all_blank = true;
    for (std::size_t c = 0; c < row.width() && all_blank; ++c) {
      const workbook::Cell& cell = row[c];
      all_blank = cell.is_empty() || (cell.type() == workbook::Cell::Type::text && blank_text(cell.text_value()));
    }
    if (all_blank || is_watermark_row(row)) continue;
    std::size_t bytes = 0;
    std::string refusal;
    for (std::size_t i = 0; i < slots.size(); ++i) {
      const workbook::Cell& cell = row[slots[i].first];
      if (digits[i]) {
        // Digits as the clerk wrote them: never the other digits a number
        // cell would give once the spreadsheet dropped its last ones.
        std::optional<std::string> folded = import_cells::digit_cell_text(cell);
        std::string refused =
            import_cells::digit_cell_refusal(cell, kind.fields.name(slots[i].second), r + 1, headers[i]);
        if (!refused.empty() || !folded) {
          // digit_cell_text gives no digits exactly where a refusal is due.
          assert(!refused.empty());
          if (refused.empty()) refused = import_cells::lost_digits_message(r + 1, headers[i]);
          if (refusal.empty()) refusal = std::move(refused);
          folded.emplace();
        } else if (maskable[i] && masked_number(*folded) && refusal.empty()) {
          refusal = "第" + std::to_string(r + 1) + "行「" + headers[i] + "」是打码后的号码，请导入显示完整号码的文件";
        } else if (household_number[i] && stored && cell.type() == workbook::Cell::Type::number) {
          // The leading zeros a spreadsheet dropped: the stored number it was.
          import_cells::FiledNumber filed =
              import_cells::file_household_number(household_numbers_known(), *folded, r + 1, headers[i]);
          if (!filed.refusal.empty() && refusal.empty()) refusal = std::move(filed.refusal);
          folded = std::move(filed.number);
        }
        made[i] = std::move(*folded);
        texts[i] = made[i];
      } else {
        texts[i] = import_cell_view(cell, made[i]);
      }
      if (texts[i].size() > widths[i] && utf8_length(texts[i]) > widths[i])
        throw ImportRefused("第" + std::to_string(r + 1) + "行「" + headers[i] + "」超过 " +
                            std::to_string(widths[i]) + " 个字符");
      bytes += texts[i].size();
    }
    TextRow out(kind.fields.size());
    out.reserve(bytes + (flags_column ? 2 : 0), top_slot);
    for (std::size_t i = 0; i < slots.size(); ++i) out.set(slots[i].second, texts[i]);
    if (is_example_row(kind, out)) continue;
    if (flags_column) split_flag_column(kind, out);
    out.set_sheet_row(static_cast<std::uint32_t>(r + 1));
    if (!refusal.empty()) out.refuse(std::move(refusal));
    kept += sizeof(TextRow) + out.held_bytes();
    if (kept > kept_cap) throw ImportRefused(kTooMuchKept);
    rows.push_back(std::move(out));
  }
  return rows;
}

namespace {

// A whole number of at most 15 digits (a count the export wrote), else nullopt.
std::optional<std::int64_t> listed_count(const std::string& text) {
  if (text.empty() || text.size() > 15 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(text);
}

// `text` cut to `chars` characters, "…" after a cut.
std::string shown_filter_words(const std::string& text, std::size_t chars) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (seen++ == chars) return text.substr(0, i) + "…";
  }
  return text;
}

}  // namespace

std::optional<ListExportInfo> list_export_info(const workbook::Workbook& book) {
  for (const workbook::Sheet& sheet : book.sheets) {
    if (sheet.name != "导出信息") continue;
    bool ours = false;
    ListExportInfo info;
    for (std::size_t r = 0; r < sheet.row_count(); ++r) {
      workbook::Row row = sheet.row(r);
      if (row.width() < 2) continue;
      const std::string name = import_cell_text(row[0]);
      if (name == "系统") {
        ours = import_cell_text(row[1]) == "禾邻系统";
      } else if (name == "记录数") {
        info.listed = listed_count(import_cell_text(row[1]));
      } else if (name == "筛选条件") {
        const std::string words = import_cell_text(row[1]);
        if (words.empty())
          info.filter.reset();
        else
          info.filter = words == "无" ? std::string() : shown_filter_words(words, kShownFilterChars);
      }
    }
    if (ours) return info;
  }
  return std::nullopt;
}

void refuse_partial_list_export(const workbook::Workbook& book, std::size_t rows) {
  static_assert(kListExportRows == 500, "the refusal's words name the cap");
  const std::optional<ListExportInfo> info = list_export_info(book);
  if (info && info->listed && *info->listed > kListExportRows &&
      static_cast<std::uint64_t>(rows) < static_cast<std::uint64_t>(*info->listed))
    throw ImportRefused("该文件是列表导出，只含前 500 条，不能用于替换导入；请用对比导入模板");
}

UploadRows read_upload_rows(std::string_view bytes, std::string_view file_name, const ImportKind& kind,
                            const StoredHouseholdNumbers& stored) {
  workbook::Workbook book = read_workbook(bytes, file_name);
  UploadRows out{read_rows(book, kind, stored), list_export_info(book)};
  refuse_partial_list_export(book, out.rows.size());
  return out;
}

std::optional<std::string> row_key(const ImportKind& kind, const TextRow& row) {
  auto v = [&](const char* field) { return std::string(row.get(kind.fields.at(field))); };
  const std::string& k = kind.kind;
  if (k == "houses") {
    std::string building = v("building"), unit = v("unit"), room = v("room_no");
    if (building.empty() && unit.empty() && room.empty()) return std::nullopt;
    return building + "|" + unit + "|" + room;
  }
  if (k == "households") {
    std::string no = v("household_no");
    if (no.empty()) return std::nullopt;
    return no;
  }
  // An import folds the check character x to X; a stored number of an
  // older import may still hold the small one, and is the same person.
  std::string id_card = v("id_card");
  std::replace(id_card.begin(), id_card.end(), 'x', 'X');
  if (k == "residents") {
    if (!id_card.empty()) return id_card;
    std::string name = v("name"), household = v("household_id");
    if (!name.empty()) return "name:" + name + "|" + household;
    if (!household.empty()) return "h:" + household;
    return std::nullopt;
  }
  if (k == "dibao_households" || k == "tekun_households") {
    std::string household = v("household_id");
    if (!id_card.empty()) return id_card + "|" + household;
    if (!household.empty()) return "h:" + household;
    return std::nullopt;
  }
  if (k == "head_onecards") {
    if (!id_card.empty()) return id_card;
    std::string household = v("household_id");
    if (!household.empty()) return "h:" + household;
    return std::nullopt;
  }
  if (k == "farm_subsidies") {
    std::string year = v("year");
    if (!id_card.empty()) return id_card + "|" + year;
    return "n:" + v("household_name") + "|" + year;
  }
  // veterans, party_members, disabled_persons
  if (id_card.empty()) return std::nullopt;
  return id_card;
}

workbook::WorkbookOut template_book(const ImportKind& kind) {
  using workbook::Cell;
  workbook::SheetOut data;
  data.name = "对比导入";
  std::vector<Cell> headers, fields, example;
  for (const auto& [field, header] : kind.template_headers) {
    headers.push_back(Cell::text(header));
    fields.push_back(Cell::text(field));
    std::string value;
    for (const auto& [f, text] : kind.template_example)
      if (f == field) value = text;
    example.push_back(value.empty() ? Cell() : Cell::text(value));
    data.column_widths.push_back(16);
    // ID numbers, phones, household numbers and accounts typed here stay text.
    if (import_cells::digit_field(field)) data.text_columns.push_back(data.column_widths.size() - 1);
  }
  data.rows.push_back(std::move(headers));
  data.rows.push_back(std::move(fields));
  if (!kind.template_example.empty()) data.rows.push_back(std::move(example));
  data.bold_row = 0;

  workbook::SheetOut tips;
  tips.name = "填写说明";
  for (const char* line : {"对比导入填写说明", "",
                           "1. 请在「对比导入」工作表填数据（本说明页不要填）。",
                           "2. 第 1 行是中文表头；第 2 行是英文字段名请勿改、勿删。",
                           "3. 第 3 行若有「示例」字样，导入前请整行删除（系统也会自动跳过示例行）。",
                           "4. 居民请尽量填写：村民小组、户号、姓名、身份证号、与户主关系。",
                           "5. 村民小组没有会自动新建；户号能匹配则挂到该户籍户，没有则按户号新建。",
                           "6. 「村民小组 / 组别 / 生产组 / 小组」写法均可识别。",
                           "7. 在世状态填：在世 或 去世；空挂户/人户分离填：是 或 否。",
                           "8. 确认导入后会清空系统中该类原数据再写入，请先备份。"})
    tips.rows.push_back({*line ? Cell::text(line) : Cell()});
  tips.column_widths = {80};

  workbook::WorkbookOut book;
  book.sheets.push_back(std::move(data));
  book.sheets.push_back(std::move(tips));
  book.active = 0;
  return book;
}

}  // namespace helin::replace_import
