// Excel export of the register's lists, and the import template and import
// of houses, households and residents.
//
// The export reads through the list operations (list_houses,
// list_households, list_residents, list_special) and so carries their
// filters, order and masking. The import writes rows directly, without the
// change history, roster synchronisation or ID-number derivation that the
// record forms trigger: it is a bulk load.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "api/core/core_routes.h"
#include "api/core/households.h"
#include "api/core/houses.h"
#include "api/core/rosters.h"
#include "api/http/query_params.h"
#include "api/http/xlsx_response.h"
#include "api/register/column_widths.h"
#include "api/register/households_table.h"
#include "api/register/import_cells.h"
#include "api/register/import_sheet.h"
#include "api/register/houses_table.h"
#include "api/register/record_text.h"
#include "api/register/resident_rows.h"
#include "api/register/residents_table.h"
#include "api/register/special_registry.h"
#include "api/register/village_groups_table.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "common/digits.h"
#include "common/fault_point.h"
#include "common/text.h"
#include "common/utf8_text.h"
#include "common/workbook.h"

namespace helin::core {

namespace {

using workbook::Cell;

// (field key, column label) in column order.
using Columns = std::vector<std::pair<std::string, std::string>>;

// The columns of each exportable kind; the labels and keys are also the
// import's heading vocabulary.
const std::map<std::string, Columns> EXPORT_COLS = {
    {"houses",
     {{"id", "编号"}, {"building", "楼栋"}, {"unit", "单元"}, {"room_no", "门牌"}, {"address", "地址"},
      {"remark", "备注"}, {"lat", "纬度"}, {"lng", "经度"}}},
    {"households",
     {{"id", "编号"}, {"group_name", "村民小组"}, {"household_no", "户号"}, {"head_name", "户主"},
      {"member_count", "人口数"}, {"land_area", "户主耕地面积"}, {"house_id", "房屋ID"},
      {"house_address", "房屋地址"}, {"special_tags", "专项身份"}, {"flag_tags", "空挂/人户分离"},
      {"actual_address", "实际住址"}, {"remark", "备注"}}},
    {"residents",
     {{"id", "编号"}, {"group_name", "村民小组"}, {"household_no", "户号"}, {"name", "姓名"},
      {"relation", "与户主关系"}, {"age", "年龄"}, {"id_card", "身份证号"}, {"phone", "手机号"},
      {"gender", "性别"}, {"birth_date", "出生日期"}, {"ethnicity", "民族"}, {"education", "学历"},
      {"identity_info", "身份信息"}, {"work_info", "务工信息"}, {"household_id", "户籍户ID"},
      {"life_status", "在世状态"}, {"death_date", "去世日期"}, {"death_cause", "去世原因"},
      {"house_address", "房屋地址"}, {"special_tags", "专项身份"}, {"remark", "备注"}}},
    {"veterans",
     {{"id", "编号"}, {"resident_id", "居民ID"}, {"name", "姓名"}, {"id_card", "身份证号"}, {"phone", "手机号"},
      {"gender", "性别"}, {"service_status", "军人类型"}, {"enlist_date", "入伍时间"},
      {"discharge_date", "退伍时间"}, {"military_type", "军种类别"}, {"rank_title", "军衔职务"},
      {"disability_level", "伤残等级"}, {"merit_info", "立功信息"}, {"address", "地址"}, {"remark", "备注"}}},
    {"party_members",
     {{"id", "编号"}, {"resident_id", "居民ID"}, {"name", "姓名"}, {"id_card", "身份证号"}, {"phone", "手机号"},
      {"gender", "性别"}, {"party_branch", "党支部"}, {"party_status", "党员状态"}, {"join_date", "入党日期"},
      {"duty", "党内职务"}, {"introducer", "介绍人"}, {"address", "地址"}, {"remark", "备注"}}},
    {"dibao_households",
     {{"id", "编号"}, {"household_id", "户籍户ID"}, {"head_name", "户主"}, {"id_card", "身份证号"},
      {"phone", "手机号"}, {"member_count", "保障人数"}, {"category", "低保类别"}, {"monthly_amount", "月保障金"},
      {"start_date", "开始日期"}, {"address", "地址"}, {"remark", "备注"}}},
    {"tekun_households",
     {{"id", "编号"}, {"household_id", "户籍户ID"}, {"head_name", "户主"}, {"id_card", "身份证号"},
      {"phone", "手机号"}, {"support_type", "供养方式"}, {"monthly_amount", "月救助金"}, {"start_date", "开始日期"},
      {"address", "地址"}, {"remark", "备注"}}},
    {"disabled_persons",
     {{"id", "编号"}, {"resident_id", "居民ID"}, {"name", "姓名"}, {"id_card", "身份证号"}, {"phone", "手机号"},
      {"gender", "性别"}, {"disability_type", "残疾类别"}, {"disability_level", "残疾等级"},
      {"certificate_no", "残疾证号"}, {"nursing_amount", "护理补贴"}, {"living_amount", "生活补贴"},
      {"address", "地址"}, {"remark", "备注"}}},
};

// What the import template leaves out of a kind's columns.
const std::map<std::string, std::set<std::string>> kTemplateSkip = {
    {"houses", {"id", "age", "flag_tags", "special_tags", "house_address"}},
    {"households", {"id", "flag_tags", "member_count", "special_tags", "house_address"}},
    {"residents", {"id", "age", "special_tags", "house_address"}},
};

// The fields each import stores as the cell's text (the others are read as
// ids or mapped to fixed words): a cell longer than its column refuses its row.
const std::map<std::string, std::set<std::string>> kStoredText = {
    {"houses", {"building", "unit", "room_no", "address", "remark"}},
    {"households", {"household_no", "head_name", "remark", "group_name", "actual_address"}},
    {"residents",
     {"name", "id_card", "phone", "relation", "ethnicity", "education", "identity_info", "work_info", "remark",
      "birth_date", "death_date", "death_cause", "household_no", "group_name"}},
};

// The compare-and-replace import refuses a list export cut at this cap.
constexpr std::int64_t kExportRows = replace_import::kListExportRows;
// The import's request body: the workbook's cap and room for the multipart
// framing around it. A larger body is refused (413) before it is read.
constexpr std::size_t kUploadBody = workbook::kMaxFileBytes + 64 * 1024;
constexpr size_t kKeptMessages = 30;

// ---------------------------------------------------------------------------
// Export

// Every filter a list route takes, as the request gives it.
struct ExportQuery {
  std::string q, building, special, gender, relation, life_status, group_id, flag, age_min, age_max, death_from,
      death_to, service_status;
  bool online = true;
};

ExportQuery export_query(const Request& req) {
  ExportQuery e;
  e.q = req.query_or("q", "");
  e.online = online_flag(req);
  e.building = req.query_or("building", "");
  e.special = req.query_or("special", "");
  e.gender = req.query_or("gender", "");
  e.relation = req.query_or("relation", "");
  e.life_status = req.query_or("life_status", "在世");
  e.group_id = req.query_or("group_id", "");
  e.flag = req.query_or("flag", "");
  e.age_min = req.query_or("age_min", "");
  e.age_max = req.query_or("age_max", "");
  e.death_from = req.query_or("death_from", "");
  e.death_to = req.query_or("death_to", "");
  e.service_status = req.query_or("service_status", "");
  return e;
}

// {total, items}: page 1 of the kind's list, at most 500 rows, as the list
// route gives them to this user.
Json export_rows(const Services& s, const SpecialRegistry& special, const std::string& kind, const ExportQuery& e,
                 const RequestUser& user) {
  const Paging first{1, kExportRows};
  if (kind == "houses") {
    return with_db(s.db, [&](Cursor& cur) { return list_houses(cur, e.q, e.building, first); });
  }
  if (kind == "households")
    return list_households(
        s, HouseholdFilter{e.q, e.building, e.special, e.flag, e.group_id, first, can_see_plain(user, e.online)});
  if (kind == "residents") {
    resident_rows::ListFilters f{e.q,        e.gender,   e.building, e.special, e.relation,   e.life_status,
                                 e.group_id, e.age_min,  e.age_max,  e.death_from, e.death_to};
    bool plain = can_see_plain(user, e.online);
    return with_db(s.db, [&](Cursor& cur) { return resident_rows::list_residents(cur, f, 0, kExportRows, plain); });
  }
  const SpecialKind* roster = special.find(kind);
  if (!roster) throw HttpError(404, "不支持导出该模块");
  SpecialPage page{e.q, e.online, first, kind == "veterans" ? e.service_status : ""};
  return list_special(s, *roster, page, user);
}

// The filter an export was made with, in the words of the list pages
// ("状态：在世；关键词：张"): each filter the kind's list applies, and only
// where it applies (as export_rows hands them on and the lists read them:
// a life status other than 在世 or 去世 lists everyone); "无" for none. The
// info sheet records it, so that a compare-and-replace import can tell a
// file of part of a list from the whole list.
std::string export_filter_words(const Services& s, const std::string& kind, const ExportQuery& e) {
  const bool residents = kind == "residents", households = kind == "households";
  std::vector<std::string> parts;
  auto add = [&](const char* label, const std::string& value) {
    if (!value.empty()) parts.push_back(std::string(label) + "：" + value);
  };
  if (residents) {
    std::string life = trim_copy(e.life_status);
    if (life.empty()) life = "在世";  // the list's own default
    if (life == "在世" || life == "去世") add("状态", life);
  }
  add("关键词", trim_copy(e.q));
  if (residents || households || kind == "houses") add("楼栋", trim_copy(e.building));
  if (residents) {
    const std::string gender = trim_copy(e.gender);
    if (gender == "男" || gender == "女" || gender == "未知") add("性别", gender);
    add("关系", trim_copy(e.relation));
  }
  if (residents || households) {
    static const std::map<std::string, std::string> resident_specials = {
        {"veteran", "军人"}, {"party", "党员"}, {"disabled", "残疾人"}};
    static const std::map<std::string, std::string> household_specials = {{"dibao", "低保户"}, {"tekun", "特困户"}};
    const auto& specials = residents ? resident_specials : household_specials;
    if (auto it = specials.find(trim_copy(e.special)); it != specials.end()) add("专项", it->second);
    const std::string group = trim_copy(e.group_id);
    if (group == "none") {
      add("小组", "未分组");
    } else if (auto gid = digits_filter("group_id", group)) {
      std::optional<Json> found = with_db(s.db, [&](Cursor& cur) { return village_groups_table::find(cur, *gid); });
      add("小组", found ? as_text(found->value("name", Json(""))) : "编号 " + std::to_string(*gid));
    }
  }
  if (households) {
    static const std::map<std::string, std::string> flags = {
        {"vacant", "空挂户"}, {"separated", "人户分离"}, {"normal", "正常户"}};
    if (auto it = flags.find(trim_copy(e.flag)); it != flags.end()) add("标记", it->second);
  }
  if (residents) {
    const std::string least = trim_copy(e.age_min), most = trim_copy(e.age_max);
    const bool from = is_digits(least), to = is_digits(most);
    if (from && to) add("年龄", least + "至" + most + "岁");
    else if (from) add("年龄", least + "岁及以上");
    else if (to) add("年龄", most + "岁及以下");
    const std::string first = trim_copy(e.death_from), last = trim_copy(e.death_to);
    if (!first.empty() && !last.empty()) add("去世日期", first + "至" + last);
    else if (!first.empty()) add("去世日期", first + "起");
    else if (!last.empty()) add("去世日期", "至" + last);
  }
  if (kind == "veterans") {
    const std::string status = trim_copy(e.service_status);
    if (status == "退役军人" || status == "现役军人") add("军人类型", status);
  }
  std::string words;
  for (const std::string& part : parts) words += (words.empty() ? "" : "；") + part;
  return words.empty() ? "无" : words;
}

workbook::WorkbookOut export_book(const std::string& kind, const Columns& cols, const Json& list,
                                  const std::string& filter_words, const RequestUser& user) {
  std::string op = !user.display_name.empty() ? user.display_name : user.username;
  std::string stamp = now_local_text();

  workbook::SheetOut sheet;
  sheet.name = kind;
  sheet.rows.push_back({Cell::text("禾邻系统导出 · 操作人：" + op + " · 时间：" + stamp + " · 模块：" + kind)});
  sheet.merged.push_back({0, 0, 0, cols.size() - 1});
  std::vector<Cell> labels;
  for (const auto& [key, label] : cols) labels.push_back(Cell::text(label));
  sheet.rows.push_back(std::move(labels));
  for (const Json& item : list.at("items")) {
    std::vector<Cell> row;
    row.reserve(cols.size());
    for (const auto& [key, label] : cols) {
      auto it = item.find(key);
      row.push_back(it == item.end() ? Cell() : Cell::from_json(*it));
    }
    sheet.rows.push_back(std::move(row));
  }
  sheet.rows.emplace_back();
  sheet.rows.push_back({Cell::text("【水印】导出人 " + op + " / " + stamp + " / 仅限禾邻内部使用 请勿外传")});

  workbook::SheetOut info;
  info.name = "导出信息";
  auto pair = [](const std::string& k, Cell v) { return std::vector<Cell>{Cell::text(k), std::move(v)}; };
  info.rows = {pair("系统", Cell::text("禾邻系统")),
               pair("模块", Cell::text(kind)),
               pair("操作人", Cell::text(op)),
               pair("账号", Cell::text(user.username)),
               pair("导出时间", Cell::text(stamp)),
               pair("记录数", Cell::from_json(list.value("total", Json(0)))),
               pair("说明", Cell::text("本文件含操作人水印，仅供内部办公")),
               // Beyond the seven rows readers know: what the list left out.
               pair("筛选条件", Cell::text(filter_words))};

  workbook::WorkbookOut book;
  book.sheets.push_back(std::move(sheet));
  book.sheets.push_back(std::move(info));
  return book;
}

// ---------------------------------------------------------------------------
// Template

Columns template_columns(const std::string& kind) {
  Columns out;
  const auto& skip = kTemplateSkip.at(kind);
  for (const auto& col : EXPORT_COLS.at(kind))
    if (!skip.count(col.first)) out.push_back(col);
  return out;
}

workbook::WorkbookOut template_book(const std::string& kind) {
  workbook::SheetOut sheet;
  sheet.name = "导入模板";
  std::vector<Cell> labels, keys;
  for (const auto& [key, label] : template_columns(kind)) {
    // ID numbers, phones and household numbers typed here stay text.
    if (import_cells::digit_field(key)) sheet.text_columns.push_back(labels.size());
    labels.push_back(Cell::text(label));
    keys.push_back(Cell::text(key));
  }
  sheet.rows = {std::move(labels), std::move(keys)};
  workbook::WorkbookOut book;
  book.sheets.push_back(std::move(sheet));
  return book;
}

// ---------------------------------------------------------------------------
// Import

struct ImportResult {
  std::int64_t created = 0, skipped = 0;
  Json errors = Json::array();  // the first 30 messages, in row order
};

// A data row: the trimmed cell text ("" for an empty cell) under each of
// the kind's field keys. One record serves every row of an import.
class Record {
 public:
  explicit Record(const Columns& cols) : values_(cols.size()) {
    for (size_t i = 0; i < cols.size(); ++i) index_[cols[i].first] = i;
  }
  size_t index(const std::string& key) const { return index_.at(key); }
  void clear() {
    for (auto& v : values_) v.clear();
  }
  void set(size_t i, std::string value) { values_[i] = std::move(value); }
  const std::string& at(size_t i) const { return values_[i]; }
  const std::string& operator[](const std::string& key) const { return values_[index_.at(key)]; }

 private:
  std::unordered_map<std::string, size_t> index_;
  std::vector<std::string> values_;
};

const std::string& field(const Record& r, const std::string& key) { return r[key]; }

// A whole number written in digits only (no sign, point or letters) and
// small enough to be a row id; anything else is no id.
std::optional<std::int64_t> digits_id(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  return std::stoll(text);
}

// One import's writes on one cursor. Lookups of what earlier rows created
// are remembered, so that a large import asks the store once per group
// rather than once per row, and reads the live household numbers once.
class Importer {
 public:
  // `bulk`: many rows. The live ID numbers are then read once up front
  // instead of asked for row by row.
  Importer(Cursor& cur, bool bulk) : cur_(cur), bulk_(bulk) {
    if (!bulk_) return;
    for (std::string& id_card : residents_table::live_id_cards(cur_)) {
      std::replace(id_card.begin(), id_card.end(), 'x', 'X');  // as the rows' numbers are folded
      taken_.insert(std::move(id_card));
    }
  }

  void house(const Record& r) {
    houses_table::insert_imported(cur_, field(r, "building"), field(r, "unit"), field(r, "room_no"), field(r, "address"),
                                  field(r, "remark"));
  }

  // False with `message` set when the row is refused.
  bool household(const Record& r, size_t row, std::string& message) {
    std::string no = field(r, "household_no");
    if (!no.empty() && live_household(no)) {
      message = "第" + std::to_string(row) + "行户号重复：" + no;
      return false;
    }
    Json house = nullptr;
    if (auto id = digits_id(field(r, "house_id"))) house = *id;
    Json group = group_id(field(r, "group_name"));
    std::int64_t id = households_table::insert_imported(cur_, house, no, field(r, "head_name"), field(r, "remark"),
                                                        group, field(r, "actual_address"));
    if (!no.empty()) remember_household(no, Household{id, group});
    return true;
  }

  // A household number the file writes as text: a number cell of another
  // row may stand for it as for a stored one ('039009 typed with its
  // apostrophe for a new household's head, 39009 without for his son).
  void file_writes_household_number(std::string number) { file_numbers_.push_back(std::move(number)); }

  // The household number a household-number number cell stands for (the
  // stored 019001 for 19001: a spreadsheet dropped its leading zeros, or the
  // file's own '019001), put into the record; false with `message` where it
  // cannot be told.
  bool file_number_cell(Record& r, size_t index, size_t row, const std::string& heading, std::string& message) {
    read_households();
    import_cells::FiledNumber filed = import_cells::file_household_number(numbers_, r.at(index), row, heading);
    if (!filed.refusal.empty()) {
      message = std::move(filed.refusal);
      return false;
    }
    r.set(index, std::move(filed.number));
    return true;
  }

  bool resident(const Record& r, size_t row, std::string& message) {
    std::string name = field(r, "name");
    if (name.empty()) {
      message = "第" + std::to_string(row) + "行缺少姓名";
      return false;
    }
    std::string id_card = field(r, "id_card");
    if (!id_card.empty() && id_card_taken(id_card)) {
      message = "第" + std::to_string(row) + "行身份证重复：" + id_card;
      return false;
    }
    Json household = nullptr;
    if (auto id = digits_id(field(r, "household_id"))) household = *id;
    Json group = group_id(field(r, "group_name"));
    std::string no = field(r, "household_no");
    if (household.is_null() && !no.empty()) {
      if (Household* found = live_household(no)) {
        household = found->id;
        if (!group.is_null()) move_to_group(found->id, group, found);
      } else {
        std::int64_t id = households_table::insert_named(cur_, no, name, group);
        remember_household(no, Household{id, group});
        household = id;
      }
    } else if (!household.is_null() && !group.is_null()) {
      move_to_group(household.get<std::int64_t>(), group, nullptr);
    }
    std::string gender = field(r, "gender");
    if (gender != "男" && gender != "女" && gender != "未知") gender = "未知";
    std::string birth = field(r, "birth_date"), death = field(r, "death_date");
    residents_table::insert_imported(
        cur_, {household, name, id_card, field(r, "phone"), gender, field(r, "relation"), field(r, "ethnicity"),
               field(r, "education"), field(r, "identity_info"), field(r, "work_info"), field(r, "remark"),
               birth.empty() ? Json() : Json(birth), life_status(field(r, "life_status")),
               death.empty() ? Json() : Json(death), field(r, "death_cause")});
    if (!id_card.empty()) taken_.insert(id_card);
    return true;
  }

 private:
  struct Household {
    std::int64_t id;
    Json group;  // null when the household has no group
  };

  // "在世" and "去世" as they are; other words by their sense: 逝, 亡 or 故
  // (已故, 死亡, 病逝) mean deceased, anything else (健在) alive.
  static std::string life_status(const std::string& text) {
    if (text.empty() || text == "在世") return "在世";
    if (text == "去世") return "去世";
    for (const char* mark : {"逝", "亡", "故"})
      if (text.find(mark) != std::string::npos) return "去世";
    return "在世";
  }

  // The first group of that exact name, created (name and code the text,
  // sort order 0) when none exists; null for a blank name.
  Json group_id(const std::string& name) {
    if (name.empty()) return nullptr;
    auto known = groups_.find(name);
    if (known != groups_.end()) return known->second;
    std::int64_t id = village_groups_table::named_or_new(cur_, name);
    groups_[name] = id;
    return id;
  }

  // The first live household whose trimmed number is `no` (a trimmed cell),
  // or nullptr. The numbers are compared trimmed on both sides, as the
  // household form compares them: a stored " X " is the household "X" and
  // never gets a live twin. No index serves a trimmed number, so the live
  // numbers are read once, on the import's first lookup.
  Household* live_household(const std::string& no) {
    read_households();
    auto known = households_.find(no);
    return known == households_.end() ? nullptr : &known->second;
  }

  void read_households() {
    if (!households_read_) {
      households_table::each_live(cur_, [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
        std::string number;
        Household h{0, Json()};
        for (size_t i = 0; i < names.size(); ++i) {
          if (names[i] == "id") h.id = as_int(cells[i]);
          else if (names[i] == "household_no") number = trim_copy(as_text(cells[i]));
          else if (names[i] == "group_id" && !cells[i].is_null()) h.group = as_int(cells[i]);
        }
        if (number.empty()) return;
        numbers_.add(number);
        households_.try_emplace(std::move(number), std::move(h));
      });
      for (const std::string& number : file_numbers_) numbers_.add(number);
      households_read_ = true;
    }
  }

  void remember_household(const std::string& no, Household h) {
    households_[no] = h;
    numbers_.add(no);
  }

  // Puts the household into the group when its own group is none or another.
  void move_to_group(std::int64_t household, const Json& group, Household* known) {
    if (known && known->group == group) return;
    households_table::move_to_group(cur_, household, group);
    if (known) known->group = group;
  }

  // `id_card` is folded (a capital X); an older import stored the check
  // character as typed, and "…x" is the same number.
  bool id_card_taken(const std::string& id_card) {
    if (taken_.count(id_card)) return true;
    if (bulk_) return false;
    if (residents_table::live_id_card_taken(cur_, id_card)) return true;
    if (!id_card.ends_with('X')) return false;
    std::string small = id_card;
    small.back() = 'x';
    return residents_table::live_id_card_taken(cur_, small);
  }

  Cursor& cur_;
  bool bulk_;
  std::unordered_map<std::string, std::int64_t> groups_;
  bool households_read_ = false;
  std::unordered_map<std::string, Household> households_;  // trimmed number -> the first live household
  import_cells::HouseholdNumbers numbers_;                 // the same numbers and the file's, for number cells
  std::vector<std::string> file_numbers_;                  // the household numbers of the file's text cells
  std::unordered_set<std::string> taken_;  // ID numbers this import stored (bulk: and every live one)
};

// Above this many rows an import reads the numbers it checks up front.
constexpr size_t kBulkRows = 1000;

// The sheet's headings mapped to field keys, by column.
// A heading merged over several columns names the first of them.
std::map<size_t, std::string> headings(const workbook::Sheet& sheet, const std::map<std::string, std::string>& vocab) {
  std::map<size_t, std::string> out;
  const workbook::Row header = sheet.row(0);
  for (size_t c = 0; c < header.width(); ++c) {
    if (sheet.covered(0, c)) continue;
    auto it = vocab.find(trim_unicode(header[c].to_text()));
    if (it != vocab.end()) out[c] = it->second;
  }
  return out;
}

ImportResult import_rows(const Services& s, const std::string& kind, const std::string& bytes,
                         const std::string& file_name) {
  if (import_cells::other_spreadsheet(bytes, file_name)) throw HttpError(400, import_cells::kSaveAsXlsx);
  workbook::Workbook book;
  try {
    book = workbook::read(bytes);
  } catch (const workbook::ReadError&) {
    throw HttpError(400, "无法读取 Excel 文件");
  }
  const workbook::Sheet& sheet = book.active_sheet();
  if (sheet.row_count() < 2) throw HttpError(400, "表格无数据");

  // Headings are the kind's labels or field keys, all of its export columns.
  std::map<std::string, std::string> vocab;
  for (const auto& [key, label] : EXPORT_COLS.at(kind)) {
    vocab[key] = key;
    vocab[label] = key;
  }
  auto columns = headings(sheet, vocab);
  if (columns.empty()) throw HttpError(400, "表头无法识别，请先下载模板");

  // A row 2 of nothing but headings and blanks is the template's key row.
  workbook::Row second = sheet.row(1);
  bool key_row = true;
  for (size_t c = 0; c < second.width() && key_row; ++c) {
    std::string text = trim_unicode(second[c].to_text());
    key_row = text.empty() || vocab.count(text);
  }

  ImportResult result;
  // The number checks and the inserts that follow them must see no other
  // writer in between: the register lock of the create routes, on both
  // stores, is taken before the first check, so a form entry at the same
  // moment waits for the import's commit and then sees its numbers.
  with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) {
    result = ImportResult();  // a block run again (after a deadlock) counts afresh
    const size_t first = key_row ? 2 : 1;
    Importer importer(cur, sheet.row_count() - first > kBulkRows);
    Record record(EXPORT_COLS.at(kind));
    struct Slot {
      size_t column, index;
      std::size_t chars;    // the column's width; 0 for a field not stored as text
      std::string heading;  // the file's own
      bool digits;          // an ID number, phone or household number: read as typed
      std::string field;
    };
    std::vector<Slot> slots;
    const auto& stored_text = kStoredText.at(kind);
    for (const auto& [c, key] : columns)
      slots.push_back({c, record.index(key), stored_text.count(key) ? column_widths::field_chars(key) : 0,
                       trim_unicode(sheet.row(0)[c].to_text()), import_cells::digit_field(key), key});
    for (const Slot& slot : slots) {
      if (slot.field != "household_no") continue;
      for (size_t r = first; r < sheet.row_count(); ++r) {
        const workbook::Cell& cell = sheet.row(r)[slot.column];
        if (cell.type() == workbook::Cell::Type::text)
          importer.file_writes_household_number(import_cells::fold_digits(cell.text_value()));
      }
    }
    for (size_t r = first; r < sheet.row_count(); ++r) {
      workbook::Row row = sheet.row(r);
      record.clear();
      const size_t number = r + 1;  // the sheet's own row number
      std::string message;
      const Slot* number_household = nullptr;  // a household number the spreadsheet made a number
      for (const Slot& slot : slots) {
        std::string text;
        if (slot.digits) {
          // Never the other digits of a number cell that lost its last ones,
          // nor the words of a logical value, an error or a date.
          const workbook::Cell& cell = row[slot.column];
          std::string refused = import_cells::digit_cell_refusal(cell, slot.field, number, slot.heading);
          if (refused.empty()) {
            text = import_cells::digit_cell_text(cell).value_or(std::string());
            if (slot.field == "household_no" && cell.type() == workbook::Cell::Type::number) number_household = &slot;
          } else if (message.empty()) {
            message = std::move(refused);
          }
        } else {
          text = trim_unicode(row[slot.column].to_text());
        }
        if (message.empty() && slot.chars && text.size() > slot.chars && utf8_length(text) > slot.chars)
          message = "第" + std::to_string(number) + "行「" + slot.heading + "」超过 " + std::to_string(slot.chars) +
                    " 个字符";
        record.set(slot.index, std::move(text));
      }
      bool stored = false;
      try {
        if (message.empty() && number_household && !record.at(number_household->index).empty())
          importer.file_number_cell(record, number_household->index, number, number_household->heading, message);
        if (!message.empty()) {
          // refused above: a digit cell, a cell longer than its column
        } else if (kind == "houses") {
          importer.house(record);
          stored = true;
        } else if (kind == "households") {
          stored = importer.household(record, number, message);
        } else {
          stored = importer.resident(record, number, message);
        }
      } catch (const TransactionAborted&) {
        // The store gave the whole transaction up (a deadlock, a full disk):
        // going on would commit the later rows without the earlier ones.
        throw;
      } catch (const std::exception& e) {
        // A store error ends this row only; what it wrote before stays.
        message = "第" + std::to_string(number) + "行失败：" + e.what();
      }
      fault::point("import:rows", static_cast<std::int64_t>(r + 1 - first));
      if (stored) {
        ++result.created;
        continue;
      }
      ++result.skipped;
      if (result.errors.size() < kKeptMessages) result.errors.push_back(message);
    }
  });
  return result;
}

bool importable(const std::string& kind) { return kTemplateSkip.count(kind) > 0; }

Reply export_sheet_route(const Services& s, const SpecialRegistry& special, const Request& req) {
  auto user = current_user(s, req);
  const std::string& kind = req.param("kind");
  auto cols = EXPORT_COLS.find(kind);
  if (cols == EXPORT_COLS.end()) throw HttpError(404, "不支持导出该模块");
  ExportQuery query = export_query(req);
  Json list = export_rows(s, special, kind, query, user);
  std::string detail = "q=" + query.q + " rows=" + as_text(list.value("total", Json(0)));
  const std::string filter_words = export_filter_words(s, kind, query);
  return xlsx_response(export_book(kind, cols->second, list, filter_words, user), kind + ".xlsx")
      .log({user.id, "export", kind, nullptr, detail});
}

Reply import_template_route(const Services& s, const Request& req) {
  current_user(s, req);
  const std::string& kind = req.param("kind");
  if (!importable(kind)) throw HttpError(400, "仅支持房屋/户籍户/居民模板");
  return xlsx_response(template_book(kind), "template_" + kind + ".xlsx");
}

Reply import_sheet_route(const Services& s, const Request& req) {
  auto user = require_write(s, req);
  const std::string& kind = req.param("kind");
  if (!importable(kind)) throw HttpError(400, "仅支持导入房屋/户籍户/居民");
  const FormPart* file = req.file("file");
  if (!file)
    throw HttpError(422, Json::array({{{"loc", {"body", "file"}}, {"msg", "field required"},
                                       {"type", "value_error.missing"}}}));
  if (file->content.size() > workbook::kMaxFileBytes) throw HttpError(400, "无法读取 Excel 文件");
  ImportResult result = import_rows(s, kind, file->content, file->filename);
  std::string detail = "created=" + std::to_string(result.created) + " skipped=" + std::to_string(result.skipped);
  return Reply(Json{{"created", result.created}, {"skipped", result.skipped}, {"errors", std::move(result.errors)}})
      .log({user.id, "import", kind, nullptr, detail});
}

}  // namespace

void register_excel_routes(App& app, Services& services) {
  app.get("/api/export/{kind}", route_to(export_sheet_route, services, special_registry(app)));
  app.get("/api/import/template/{kind}", route_to(import_template_route, services));
  app.post("/api/import/{kind}", route_to(import_sheet_route, services), kUploadBody);
}

}  // namespace helin::core
