// The compare-and-replace import: one list of the register rebuilt from a
// workbook in two steps. The preview compares the file with the stored rows
// and writes nothing; the replace ends the benefit records of the people
// who leave the list, deletes the kind's rows (for farm subsidies only those
// of the file's years), inserts the file's rows one by one and opens their
// benefit records. The replace is one transaction on both stores: a failure
// outside the per-row handling, or a server stopped midway, leaves every
// table as it was.
//
// Tables and columns come only from the kind tables of import_sheet.h;
// headers of the file only ever map to fields.
#include "api/routes/replace_import.h"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "api/http/xlsx_response.h"
#include "api/register/benefit_records.h"
#include "api/register/households_table.h"
#include "api/register/import_kind_rows.h"
#include "api/register/import_sheet.h"
#include "api/register/party_tables.h"
#include "api/register/record_text.h"
#include "api/register/register_links.h"
#include "api/register/residents_table.h"
#include "api/register/roster_sync.h"
#include "api/register/village_groups_table.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/fault_point.h"
#include "common/text.h"

namespace helin::replace_import {

namespace {

namespace br = benefit_records;

// The upload: the workbook's cap and room for the multipart framing.
constexpr std::size_t kReplaceUploadBody = workbook::kMaxFileBytes + 64 * 1024;
constexpr std::size_t kPreviewSamples = 20;
constexpr std::size_t kReplaceErrorsReturned = 50;

// Stored values a sample shows as numbers.
const std::set<std::string> kSampleNumberFields = {"id",       "resident_id", "household_id", "house_id",
                                             "party_branch_id", "group_id", "year",   "member_count"};
const std::set<std::string> kImportAmountFields = {"monthly_amount", "subsidy_amount", "land_area",   "plant_area",
                                             "early_rice",     "middle_rice",    "late_rice",   "ratoon_rice",
                                             "nursing_amount", "living_amount"};
const std::set<std::string> kImportWholeFields = {"member_count", "year",           "house_id", "household_id",
                                            "resident_id",  "party_branch_id", "group_id"};

bool field_ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

const ImportKind& import_kind_of(const Request& req) {
  const ImportKind* kind = find_kind(req.param("kind"));
  if (!kind) throw HttpError(400, "不支持的导入类型");
  return *kind;
}

const FormPart& uploaded_workbook(const Request& req) {
  const FormPart* file = req.file("file");
  if (!file)
    throw HttpError(422, Json::array({{{"loc", {"body", "file"}}, {"msg", "field required"},
                                       {"type", "value_error.missing"}}}));
  if (file->content.size() > workbook::kMaxFileBytes) throw HttpError(400, "无法读取 Excel 文件");
  return *file;
}

std::vector<TextRow> read_file_rows(const ImportKind& kind, const FormPart& file) {
  try {
    workbook::Workbook book = read_workbook(file.content, file.filename);
    return read_rows(book, kind);
  } catch (const ImportRefused& e) {
    throw HttpError(400, e.what());
  }
}

// The key columns a list's stored rows fill (ID number, account number).
// A file whose every row leaves one of them blank would empty it for the
// whole list: an export headed in other words than the import reads once
// cost 798 one-cards their ID numbers and accounts.
void refuse_emptied_key_columns(Cursor& cur, const ImportKind& kind, const std::vector<TextRow>& rows,
                                const std::vector<std::int64_t>& years) {
  for (const char* column : {"id_card", "card_no"}) {
    if (std::find(kind.insert_columns.begin(), kind.insert_columns.end(), column) == kind.insert_columns.end())
      continue;
    const std::size_t slot = kind.fields.at(column);
    bool taken = false, any = false;
    for (const TextRow& row : rows) {
      if (!row.refusal().empty()) continue;  // written by no one: says nothing of the column
      any = true;
      if (!row.get(slot).empty()) {
        taken = true;
        break;
      }
    }
    if (!any || taken || !import_kind_rows::column_filled(cur, kind, column, years)) continue;
    throw HttpError(400, "文件中「" + field_heading(kind, column) + "」一列全部为空，替换将抹去系统中已有的" +
                             field_heading(kind, column) + "，已中止；请检查该列的表头");
  }
}

// "第{sheet row}行：" before a row's message.
std::string row_error(const TextRow& row, const std::string& message) {
  return "第" + std::to_string(row.sheet_row()) + "行：" + message;
}

// The file's years, ascending: farm subsidies must name at least one.
std::vector<std::int64_t> read_file_years(const ImportKind& kind, const std::vector<TextRow>& rows) {
  std::vector<std::int64_t> years;
  if (!kind.year_scoped) return years;
  std::set<std::int64_t> found;
  const std::size_t slot = kind.fields.at("year");
  for (const TextRow& row : rows) {
    std::int64_t y = br::parse_int(Json(std::string(row.get(slot))));
    if (y != 0) found.insert(y);
  }
  if (found.empty()) throw HttpError(400, "种田补贴导入必须填写年度");
  return {found.begin(), found.end()};
}

std::string joined_years(const std::vector<std::int64_t>& years, const char* sep) {
  std::string out;
  for (std::int64_t y : years) out += (out.empty() ? "" : sep) + std::to_string(y);
  return out;
}

// ---------------------------------------------------------------------------
// Stored rows

// A row as a sample shows it: its present fields; for a stored row the ids,
// year and member count as numbers.
Json sample_row(const ImportKind& kind, const TextRow& row, bool stored) {
  Json out = Json::object();
  for (std::size_t i = 0; i < row.slots(); ++i) {
    if (!row.has(i)) continue;
    const std::string& f = kind.fields.name(i);
    std::string text(row.get(i));
    if (stored && kSampleNumberFields.count(f) && !text.empty() &&
        text.find_first_not_of("-0123456789") == std::string::npos && text.size() < 19)
      out[f] = std::stoll(text);
    else
      out[f] = std::move(text);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Preview

Json compare_with_store(const Services& s, const ImportKind& kind, const FormPart& upload) {
  std::vector<TextRow> file = read_file_rows(kind, upload);
  std::vector<std::int64_t> years = read_file_years(kind, file);
  std::vector<TextRow> stored = with_db(s.db, [&](Cursor& cur) {
    refuse_emptied_key_columns(cur, kind, file, years);
    return import_kind_rows::stored_rows(cur, kind, years);
  });

  // key -> row index; the later row of a key wins, the key keeps its first
  // place. The lists point at the maps' entries, which stay where they are.
  using KeyedRow = std::pair<const std::string, std::size_t>;
  std::unordered_map<std::string, std::size_t> stored_at;
  stored_at.reserve(stored.size());
  std::vector<const KeyedRow*> stored_keys;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    auto key = row_key(kind, stored[i]);
    if (!key) continue;
    auto [it, fresh] = stored_at.try_emplace(std::move(*key), i);
    if (fresh)
      stored_keys.push_back(&*it);
    else
      it->second = i;
  }
  std::unordered_map<std::string, std::size_t> file_at;
  file_at.reserve(file.size());
  std::vector<const KeyedRow*> file_keys;
  std::unordered_set<std::string> duplicates;
  // A row the replace would refuse is an error, never an added row.
  std::int64_t errors = 0;
  Json error_samples = Json::array();
  for (std::size_t i = 0; i < file.size(); ++i) {
    if (!file[i].refusal().empty()) {
      ++errors;
      if (error_samples.size() < kPreviewSamples) error_samples.push_back(std::string(file[i].refusal()));
      continue;
    }
    auto key = row_key(kind, file[i]);
    if (!key) continue;
    auto [it, fresh] = file_at.try_emplace(std::move(*key), i);
    if (fresh) {
      file_keys.push_back(&*it);
    } else {
      duplicates.insert(it->first);
      it->second = i;
    }
  }

  std::vector<std::size_t> compared;
  for (const std::string& f : kind.compare_fields) compared.push_back(kind.fields.at(f));

  std::int64_t added = 0, changed = 0, unchanged = 0, removed = 0;
  Json added_samples = Json::array(), changed_samples = Json::array(), removed_samples = Json::array();
  for (const KeyedRow* entry : file_keys) {
    const std::string& key = entry->first;
    const TextRow& row = file[entry->second];
    auto old = stored_at.find(key);
    if (old == stored_at.end()) {
      ++added;
      if (added_samples.size() < kPreviewSamples) added_samples.push_back({{"key", key}, {"row", sample_row(kind, row, false)}});
      continue;
    }
    const TextRow& before = stored[old->second];
    Json diff = Json::object();
    for (std::size_t slot : compared)
      if (row.get(slot) != before.get(slot))
        diff[kind.fields.name(slot)] = {{"old", std::string(before.get(slot))}, {"new", std::string(row.get(slot))}};
    if (diff.empty()) {
      ++unchanged;
      continue;
    }
    ++changed;
    if (changed_samples.size() < kPreviewSamples)
      changed_samples.push_back({{"key", key},
                                 {"old", sample_row(kind, before, true)},
                                 {"new", sample_row(kind, row, false)},
                                 {"diff", std::move(diff)}});
  }
  for (const KeyedRow* entry : stored_keys) {
    const std::string& key = entry->first;
    if (file_at.count(key)) continue;
    ++removed;
    if (removed_samples.size() < kPreviewSamples)
      removed_samples.push_back({{"key", key}, {"row", sample_row(kind, stored[entry->second], true)}});
  }

  std::string warning = "确认后将删除系统内「" + kind.label + "」" +
                        (years.empty() ? std::string("全部") : "（年度 " + joined_years(years, ",") + "）") +
                        "原数据，再写入文件中的新数据；并同步居民待遇履历。";
  Json reply = Json{{"kind", kind.kind},
              {"label", kind.label},
              {"file_rows", file.size()},
              {"db_rows", stored.size()},
              {"years", years},
              {"added", added},
              {"removed", removed},
              {"changed", changed},
              {"unchanged", unchanged},
              {"duplicate_keys", duplicates.size()},
              {"errors", errors},
              {"samples",
               {{"added", added_samples}, {"removed", removed_samples}, {"changed", changed_samples},
                {"errors", error_samples}}},
              {"warning", warning}};
  if (kind.kind == "houses") {
    // The houses the replace deletes: the stored ones no file row keeps.
    std::unordered_set<std::int64_t> gone;
    const std::size_t id_slot = kind.fields.at("id");
    std::unordered_set<std::string> kept_keys;
    for (const KeyedRow* entry : file_keys) kept_keys.insert(entry->first);
    std::unordered_map<std::string, std::size_t> first_of_key;  // the one of a key the replace keeps
    for (std::size_t i = 0; i < stored.size(); ++i) {
      auto key = row_key(kind, stored[i]);
      if (key) first_of_key.try_emplace(*key, i);
    }
    for (std::size_t i = 0; i < stored.size(); ++i) {
      auto key = row_key(kind, stored[i]);
      if (!key || !kept_keys.count(*key) || first_of_key.at(*key) != i)
        gone.insert(as_int(Json(std::string(stored[i].get(id_slot)))));
    }
    const std::int64_t losing = with_db(s.db, [&](Cursor& cur) { return import_kind_rows::households_of_houses(cur, gone); });
    reply["households_losing_house"] = losing;
    if (losing > 0)
      reply["warning"] = warning + "其中 " + std::to_string(losing) + " 户所在的房屋不在文件中，替换后这些户将不再关联房屋。";
  }
  return reply;
}

// ---------------------------------------------------------------------------
// Replace

// A row refused by the replace; what() is its message.
struct RowRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// `_parse_yes_no`: 1 or 0 from the texts people write for yes and no.
int parse_yes_no(const Json& v) {
  std::string t = br::cell(v);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t.empty()) return 0;
  for (const char* yes : {"1", "是", "y", "yes", "true", "有", "空挂", "人户分离"})
    if (t == yes) return 1;
  for (const char* no : {"0", "否", "n", "no", "false", "无"})
    if (t == no) return 0;
  for (const char* mark : {"是", "空挂", "分离"})
    if (t.find(mark) != std::string::npos) return 1;
  return 0;
}

std::string normalize_party_status_text(const std::string& text) {
  std::string s = text.empty() ? "正式党员" : text;
  if (s == "正式") return "正式党员";
  if (s == "预备") return "预备党员";
  if (s == "积极分子" || s == "发展对象") return "入党积极分子";
  return s;
}

std::string life_status_text(const std::string& text) {
  if (text == "在世" || text == "去世") return text;
  if (text.empty()) return "在世";
  for (const char* mark : {"逝", "亡", "故"})
    if (text.find(mark) != std::string::npos) return "去世";
  return "在世";
}

// One replace's writes on one cursor, with the villager groups and party
// branches it has looked up or made.
class Replacer {
 public:
  Replacer(Cursor& cur, const ImportKind& kind) : cur_(cur), kind_(kind) {}

  // The register as the benefit rules look it up: live residents and
  // households and the current benefit records, read on first use. Only a
  // residents replace changes residents or households, and it keeps its
  // own lookups (see remember_households), so one reading serves the whole
  // replace of any other kind.
  br::RosterBook& book() {
    if (!book_) book_.emplace(cur_);
    return *book_;
  }
  // Records were ended on the cursor: the book reads the current ones again.
  void records_ended() {
    if (book_) book_->reload_open(cur_);
  }

  // A residents replace starts from an empty residents table, so the
  // residents its lookups can find are the ones it inserted: they are kept
  // here, with every live household by number, instead of asked for row by
  // row. Call after the kind's rows were deleted.
  void remember_households() {
    residents_ = kind_.kind == "residents";
    if (!residents_) return;
    households_table::each_live(cur_, [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
      Json id, no, group;
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "id") id = cells[i];
        if (names[i] == "household_no") no = cells[i];
        if (names[i] == "group_id") group = cells[i];
      }
      std::int64_t hid = as_int(id);
      // Trimmed, as the rows' numbers are and as the household form
      // compares them: a stored " X " is the household "X".
      std::string number = br::cell(no);
      if (!number.empty()) households_by_no_.try_emplace(number, hid);
      household_group_[hid] = group.is_null() ? 0 : as_int(group);
    });
  }

  // What a residents replace keeps of each resident it inserted.
  void inserted(std::int64_t id, const Json& row) {
    if (!residents_) return;
    std::string id_card = br::cell_of(row, "id_card");
    if (id_card.empty()) return;
    inserted_.try_emplace(id_card, br::Person{id, br::cell_of(row, "name"), id_card});
    auto hid = row.find("household_id");
    if (hid != row.end() && !hid->is_null()) household_of_id_card_.try_emplace(id_card, as_int(*hid));
  }

  // The import row's present fields as cell texts.
  Json as_record(const TextRow& row) const {
    Json out = Json::object();
    for (std::size_t i = 0; i < row.slots(); ++i)
      if (row.has(i)) out[kind_.fields.name(i)] = std::string(row.get(i));
    return out;
  }

  // `_normalize_import_row` and the row checks; throws RowRefused.
  Json normalize(Json row) {
    const std::string& k = kind_.kind;
    const bool roster = k == "veterans" || k == "party_members" || k == "disabled_persons";
    bool matched = false;
    if (roster || k == "residents") {
      br::Person p = residents_ ? resolve_inserted(row) : book().resolve_resident(row);
      if (p.resident_id) {
        matched = true;
        row["resident_id"] = *p.resident_id;
        if (br::cell_of(row, "name").empty()) row["name"] = p.name;
        if (br::cell_of(row, "id_card").empty()) row["id_card"] = p.id_card;
      }
      if (roster && br::cell_of(row, "name").empty()) throw RowRefused("缺少姓名，且无法从身份证匹配居民");
      // A resident id the file names (an export's 居民ID) that matches no
      // resident links to no one.
      if (!p.resident_id) row.erase("resident_id");
    }
    if (k == "dibao_households" || k == "tekun_households" || k == "farm_subsidies" || k == "head_onecards") {
      if (auto hid = book().resolve_household(row)) row["household_id"] = *hid;
    }
    if (k == "households") {
      std::string group = br::cell_of(row, "group_name");
      if (!group.empty()) row["group_id"] = ensure_group_id(group).value();
      // A flag the file has no column for stays as stored (a new household
      // takes the table's 0).
      for (const char* flag : {"is_vacant", "is_separated"})
        if (row.contains(flag)) row[flag] = parse_yes_no(row[flag]);
    }
    if (k == "houses") {
      // The map mark only where the file gives one: a blank cell keeps the stored mark.
      for (const char* axis : {"lat", "lng"}) {
        if (!row.contains(axis)) continue;
        std::string text = br::cell_of(row, axis);
        double v = br::parse_float(Json(text), 1000);
        if (text.empty() || v < -180 || v > 180)
          row.erase(axis);
        else
          row[axis] = v;
      }
    }
    if (k == "party_members") {
      row["party_status"] = normalize_party_status_text(br::cell_of(row, "party_status"));
      std::string branch = br::cell_of(row, "party_branch");
      if (!branch.empty()) {
        row["party_branch_id"] = ensure_branch_id(branch);
        row["party_branch"] = branch;
      }
    }
    if (k == "veterans") {
      std::string status = br::cell_of(row, "service_status");
      row["service_status"] = status == "现役" || status == "现役军人" ? "现役军人" : "退役军人";
    }
    if (k == "head_onecards") {
      std::string account = br::cell_of(row, "card_no");
      if (account.empty()) account = br::cell_of(row, "bank_account");
      row["card_no"] = account;
      row["bank_account"] = account;
      std::string status = br::cell_of(row, "status");
      if (status.empty()) status = "正常";
      if (status == "未发卡") status = "未登记";
      row["status"] = status;
    }
    if (k == "residents") {
      std::string gender = br::cell_of(row, "gender");
      row["gender"] = gender == "男" || gender == "女" || gender == "未知" ? gender : "未知";
      row["life_status"] = life_status_text(br::cell_of(row, "life_status"));
      if (auto hid = resolve_or_create_household(row)) row["household_id"] = *hid;
    }
    // Each field by its reader.
    for (auto it = row.begin(); it != row.end(); ++it) {
      const std::string& f = it.key();
      if (field_ends_with(f, "date")) {
        auto d = br::parse_date(*it);
        *it = d ? Json(*d) : Json();
      } else if (kImportAmountFields.count(f)) {
        *it = br::parse_float(*it);
      } else if (kImportWholeFields.count(f)) {
        std::int64_t n = br::parse_int(*it);
        *it = n == 0 && field_ends_with(f, "_id") ? Json() : Json(n);
      }
    }

    // The checks of a row, in order.
    if (k == "residents" && br::cell_of(row, "name").empty()) throw RowRefused("缺少姓名");
    if (roster && !matched && (br::cell_of(row, "name").empty() || br::cell_of(row, "id_card").empty()))
      throw RowRefused("缺少姓名或身份证，且未匹配到居民");
    if (k == "houses" && br::cell_of(row, "building").empty() && br::cell_of(row, "address").empty())
      throw RowRefused("楼栋或地址至少填一项");
    if (k == "households" && br::cell_of(row, "head_name").empty()) throw RowRefused("缺少户主姓名");
    return row;
  }

  // `_insert_row`: the kind's insert columns the row has, and its names
  // always; the new row's id.
  std::int64_t insert(const Json& row) { return import_kind_rows::insert_row(cur_, kind_, row); }

 private:
  // `_ensure_group_id`: the first group of exactly that name, made when none.
  std::optional<std::int64_t> ensure_group_id(const std::string& name) {
    if (name.empty()) return std::nullopt;
    auto known = groups_.find(name);
    if (known != groups_.end()) return known->second;
    std::int64_t id = village_groups_table::named_or_new(cur_, name);
    groups_[name] = id;
    return id;
  }

  std::int64_t ensure_branch_id(const std::string& name) {
    auto known = branches_.find(name);
    if (known != branches_.end()) return known->second;
    std::int64_t id = party_tables::branch_named_or_new(cur_, name);
    branches_[name] = id;
    return id;
  }

  // `_resolve_or_create_household` of a resident row: the household found
  // (moved into the row's group), else a new one of the row's number.
  std::optional<std::int64_t> resolve_or_create_household(const Json& row) {
    std::optional<std::int64_t> group = ensure_group_id(br::cell_of(row, "group_name"));
    if (auto hid = residents_ ? resolve_household_here(row) : book().resolve_household(row)) {
      auto known = household_group_.find(*hid);
      if (group && (known == household_group_.end() || known->second != *group)) {
        households_table::move_to_group(cur_, *hid, *group);
        if (known != household_group_.end()) known->second = *group;
      }
      return hid;
    }
    std::string no = br::cell_of(row, "household_no");
    if (no.empty()) return std::nullopt;
    std::string head = br::cell_of(row, "name");
    if (head.empty()) head = br::cell_of(row, "head_name");
    if (head.empty()) head = no;
    const std::int64_t id = households_table::insert_named(cur_, no, head, group ? Json(*group) : Json());
    households_by_no_.try_emplace(no, id);
    household_group_[id] = group.value_or(0);
    return id;
  }

  // resolve_resident over the residents this replace inserted.
  br::Person resolve_inserted(const Json& row) const {
    std::string fallback = br::cell_of(row, "name");
    if (fallback.empty()) fallback = br::cell_of(row, "head_name");
    std::string id_card = br::cell_of(row, "id_card");
    auto found = id_card.empty() ? inserted_.end() : inserted_.find(id_card);
    if (found == inserted_.end()) return br::Person{std::nullopt, fallback, id_card};
    br::Person p = found->second;
    if (p.name.empty()) p.name = fallback;
    return p;
  }

  // resolve_household with the households and residents kept here.
  std::optional<std::int64_t> resolve_household_here(const Json& row) const {
    auto hid = row.find("household_id");
    std::int64_t given = hid == row.end() ? 0 : br::parse_int(*hid);
    if (given != 0) return given;
    std::string no = br::cell_of(row, "household_no");
    if (!no.empty()) {
      auto found = households_by_no_.find(no);
      if (found != households_by_no_.end()) return found->second;
    }
    std::string id_card = br::cell_of(row, "id_card");
    if (!id_card.empty()) {
      auto found = household_of_id_card_.find(id_card);
      if (found != household_of_id_card_.end()) return found->second;
    }
    return std::nullopt;
  }

  Cursor& cur_;
  const ImportKind& kind_;
  std::unordered_map<std::string, std::int64_t> groups_, branches_;
  std::optional<br::RosterBook> book_;
  // A residents replace only (see remember_households).
  bool residents_ = false;
  std::unordered_map<std::string, std::int64_t> households_by_no_;
  std::unordered_map<std::int64_t, std::int64_t> household_group_;  // 0: no group
  std::unordered_map<std::string, br::Person> inserted_;
  std::unordered_map<std::string, std::int64_t> household_of_id_card_;
};

struct ReplaceOutcome {
  std::int64_t deleted = 0, created = 0;
  std::int64_t kept = 0;  // of created: stored rows rewritten in place, their id kept
  std::vector<std::string> errors;  // every row error, in row order
};

// For the kinds that keep ids: the stored row each file row rewrites (the
// first stored row of its key, claimed by the first file row of the key);
// nullopt where the row is inserted.
std::vector<std::optional<std::int64_t>> rows_kept_in_place(Cursor& cur, const ImportKind& kind,
                                                            const std::vector<TextRow>& rows,
                                                            const std::vector<std::int64_t>& years) {
  std::vector<std::optional<std::int64_t>> out(rows.size());
  if (!import_kind_rows::keeps_ids(kind)) return out;
  std::unordered_map<std::string, std::int64_t> stored_ids;
  const std::size_t id_slot = kind.fields.at("id");
  for (const TextRow& row : import_kind_rows::stored_rows(cur, kind, years))
    if (auto key = row_key(kind, row)) stored_ids.try_emplace(std::move(*key), as_int(Json(std::string(row.get(id_slot)))));
  std::unordered_set<std::int64_t> claimed;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!rows[i].refusal().empty()) continue;
    auto key = row_key(kind, rows[i]);
    if (!key) continue;
    auto it = stored_ids.find(*key);
    if (it != stored_ids.end() && claimed.insert(it->second).second) out[i] = it->second;
  }
  return out;
}

// The people whose open records of the kind's benefit type stay open: the
// file's ID numbers (with the year for farm subsidies), and for the
// subsistence kinds the household members each row opens records for.
std::unordered_set<std::string> kept_benefit_keys(const ImportKind& kind, const std::vector<TextRow>& rows,
                                                  Replacer& replacer) {
  std::unordered_set<std::string> kept;
  const std::size_t id_slot = kind.fields.at("id_card"), year_slot = kind.fields.at("year");
  const bool members = kind.kind == "dibao_households" || kind.kind == "tekun_households";
  for (const TextRow& row : rows) {
    std::string id_card(row.get(id_slot));
    if (kind.year_scoped) {
      std::int64_t y = br::parse_int(Json(std::string(row.get(year_slot))));
      if (!id_card.empty() && y != 0) kept.insert(id_card + "|" + std::to_string(y));
      continue;
    }
    if (!id_card.empty()) kept.insert(id_card);
    if (members) {
      Json record = replacer.as_record(row);
      std::string name = br::cell_of(record, "name");
      if (name.empty()) name = br::cell_of(record, "head_name");
      br::RosterBook& book = replacer.book();
      for (const br::Person& p : book.household_members(book.resolve_household(record), id_card, name)) {
        std::string key = br::person_key(p);
        if (!key.empty()) kept.insert(key);
      }
    }
  }
  return kept;
}

ReplaceOutcome replace_kind_rows(const Services& s, const ImportKind& kind, const std::vector<TextRow>& rows,
                const std::vector<std::int64_t>& years) {
  const std::string today = s.clock.today();
  return with_write_lock(s.db, kRegisterLock, [&](Cursor& cur) {
    refuse_emptied_key_columns(cur, kind, rows, years);
    // The residents' living count follows a replace of them in bulk.
    const bool living_count = kind.table == "residents" && upkeep::residents_living_count_set_aside(cur);
    ReplaceOutcome out;
    Replacer replacer(cur, kind);
    if (!kind.benefit_type.empty()) {
      std::unordered_set<std::string> kept = kept_benefit_keys(kind, rows, replacer);
      if (kind.year_scoped)
        for (std::int64_t y : years) br::close_open_benefits(cur, kind.benefit_type, y, &kept, today);
      else
        br::close_open_benefits(cur, kind.benefit_type, std::nullopt, &kept, today);
      replacer.records_ended();
    }
    // Houses and households whose key stays keep their row, and with it
    // every link to it; only the rest is deleted.
    const std::vector<std::optional<std::int64_t>> in_place = rows_kept_in_place(cur, kind, rows, years);
    if (import_kind_rows::keeps_ids(kind)) {
      std::unordered_set<std::int64_t> kept;
      for (const auto& id : in_place)
        if (id) kept.insert(*id);
      out.deleted = import_kind_rows::delete_except(cur, kind, kept);
    } else {
      out.deleted = import_kind_rows::delete_for_replace(cur, kind, years);
    }
    fault::point("replace:deleted");
    replacer.remember_households();

    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].refusal().empty()) {
        out.errors.emplace_back(rows[i].refusal());
        continue;
      }
      auto fail_row = [&](const std::string& message) { out.errors.push_back(row_error(rows[i], message)); };
      try {
        Json row = replacer.normalize(replacer.as_record(rows[i]));
        std::int64_t id = 0;
        if (in_place[i]) {
          id = *in_place[i];
          import_kind_rows::update_row(cur, kind, id, row);
          ++out.kept;
        } else {
          id = replacer.insert(row);
        }
        replacer.inserted(id, row);
        ++out.created;
        if (!kind.benefit_type.empty()) {
          // Written row by row, so a record the store refuses fails its row only.
          replacer.book().open_from_row(kind.benefit_type, row, kind.table + ":" + std::to_string(id), today);
          replacer.book().flush(cur);
        }
      } catch (const RowRefused& e) {
        fail_row(e.what());
      } catch (const HttpError& e) {
        fail_row(e.detail.is_string() ? e.detail.get<std::string>() : e.detail.dump());
      } catch (const DataError&) {
        // A value the column refuses (too long, out of range) ends this row only.
        fail_row("数据超出字段长度或范围");
      } catch (const IntegrityError&) {
        fail_row("数据与已有记录冲突");
      }
      // Any other failure (a lost connection, a locked file) fails the whole
      // replace, and the transaction leaves every table as it was.
      fault::point("replace:rows", static_cast<std::int64_t>(i + 1));
    }
    // No row of any table is left pointing at a row the replace deleted
    // (or at one a file named that never was).
    register_links::settle(cur);
    upkeep::residents_living_count_make_anew(cur, living_count);
    fault::point("replace:applied");
    return out;
  });
}

Reply replace_route(const Services& s, const Request& req) {
  RequestUser user = require_write(s, req);
  const ImportKind& kind = import_kind_of(req);
  std::vector<TextRow> rows = read_file_rows(kind, uploaded_workbook(req));
  if (rows.empty()) throw HttpError(400, "文件无有效数据行");
  std::vector<std::int64_t> years = read_file_years(kind, rows);

  // Table upkeep first: DDL inside the replace would commit it midway on MySQL.
  SchemaOnce::ensure_all(s.db, database_key(s));
  ReplaceOutcome out = replace_kind_rows(s, kind, rows, years);
  fault::point("replace:committed");

  Json errors = Json::array();
  for (std::size_t i = 0; i < out.errors.size() && i < kReplaceErrorsReturned; ++i) errors.push_back(out.errors[i]);
  std::string detail = "replace deleted=" + std::to_string(out.deleted) + " created=" + std::to_string(out.created) +
                       " errors=" + std::to_string(out.errors.size()) + " years=[" + joined_years(years, ", ") + "]";
  return Reply(Json{{"ok", true},
                    {"kind", kind.kind},
                    {"deleted", out.deleted},
                    {"created", out.created},
                    {"kept", out.kept},
                    {"errors", std::move(errors)},
                    {"years", years}})
      .log({user.id, "import", kind.kind, nullptr, detail});
}

Reply kinds_route(const Services& s, const Request& req) {
  current_user(s, req);
  Json items = Json::array();
  for (const ImportKind& k : import_kinds())
    items.push_back({{"kind", k.kind}, {"label", k.label}, {"replace", true}, {"scope_year", k.year_scoped}});
  return Json{{"items", std::move(items)}};
}

Reply template_route(const Services& s, const Request& req) {
  current_user(s, req);
  const ImportKind& kind = import_kind_of(req);
  return xlsx_response(template_book(kind), "compare_template_" + kind.kind + ".xlsx");
}

Reply compare_route(const Services& s, const Request& req) {
  require_write(s, req);
  const ImportKind& kind = import_kind_of(req);
  return compare_with_store(s, kind, uploaded_workbook(req));
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/import/kinds", route_to(kinds_route, s));
  app.get("/api/import/compare-template/{kind}", route_to(template_route, s));
  app.post("/api/import/compare/{kind}", route_to(compare_route, s), kReplaceUploadBody);
  app.post("/api/import/replace/{kind}", route_to(replace_route, s), kReplaceUploadBody);
}

}  // namespace helin::replace_import
