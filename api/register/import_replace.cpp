#include "api/register/import_replace.h"

#include <algorithm>
#include <optional>
#include <set>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "api/http/app.h"
#include "api/register/benefit_records.h"
#include "api/register/households_table.h"
#include "api/register/import_kind_rows.h"
#include "api/register/import_pairing.h"
#include "api/register/party_tables.h"
#include "api/register/register_links.h"
#include "api/register/village_groups_table.h"
#include "api/store/upkeep/search_grams.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/fault_point.h"

namespace helin::import_replace {

namespace {

namespace br = benefit_records;
using replace_import::RowPairing;

constexpr std::size_t kCompareSamples = 20;
// Row errors a refused replace names.
constexpr std::size_t kRefusalErrorsNamed = 3;

// Stored values a sample shows as numbers.
const std::set<std::string> kSampleNumberFields = {"id",       "resident_id", "household_id", "house_id",
                                                   "party_branch_id", "group_id", "year", "member_count"};
const std::set<std::string> kImportAmountFields = {"monthly_amount", "subsidy_amount", "land_area",   "plant_area",
                                                   "early_rice",     "middle_rice",    "late_rice",   "ratoon_rice",
                                                   "nursing_amount", "living_amount"};
const std::set<std::string> kImportWholeFields = {"member_count", "year",            "house_id", "household_id",
                                                  "resident_id",  "party_branch_id", "group_id"};

bool import_field_ends_with(const std::string& s, std::string_view tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// "第{sheet row}行：" before a row's message.
std::string sheet_row_error(const TextRow& row, const std::string& message) {
  return "第" + std::to_string(row.sheet_row()) + "行：" + message;
}

std::string joined_import_years(const std::vector<std::int64_t>& years, const char* sep) {
  std::string out;
  for (std::int64_t y : years) out += (out.empty() ? "" : sep) + std::to_string(y);
  return out;
}

// The heading of the column that makes a key name one row of the register.
std::string one_row_key_heading(const ImportKind& kind) {
  return replace_import::field_heading(kind, kind.kind == "households" ? "household_no" : "id_card");
}

// The message of a file row that gives way to a later row of its key.
std::string given_way_message(const ImportKind& kind, const TextRow& row, const TextRow& later) {
  return sheet_row_error(row, "与第" + std::to_string(later.sheet_row()) + "行的" + one_row_key_heading(kind) +
                                  "相同，以第" + std::to_string(later.sheet_row()) + "行为准，本行未导入");
}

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

std::string import_party_status(const std::string& text) {
  std::string s = text.empty() ? "正式党员" : text;
  if (s == "正式") return "正式党员";
  if (s == "预备") return "预备党员";
  if (s == "积极分子" || s == "发展对象") return "入党积极分子";
  return s;
}

std::string import_life_status(const std::string& text) {
  if (text == "在世" || text == "去世") return text;
  if (text.empty()) return "在世";
  for (const char* mark : {"逝", "亡", "故"})
    if (text.find(mark) != std::string::npos) return "去世";
  return "在世";
}

std::string import_gender(const std::string& text) {
  return text == "男" || text == "女" || text == "未知" ? text : "未知";
}

std::string import_service_status(const std::string& text) {
  return text == "现役" || text == "现役军人" ? "现役军人" : "退役军人";
}

std::string import_card_status(const std::string& text) {
  if (text.empty()) return "正常";
  if (text == "未发卡") return "未登记";
  return text;
}

// A stored value as the replace would write it from the same text: the
// words a replace normalises are compared in their normal form, so a
// stored empty gender is the "未知" the file's empty cell gives, and the
// row is not rewritten for it.
std::string stored_in_normal_form(const ImportKind& kind, const std::string& field, std::string text) {
  const std::string& k = kind.kind;
  // A blank amount or count is the 0 the number readers give a blank cell.
  if (kImportAmountFields.count(field)) return import_kind_rows::stored_text(field, Json(br::parse_float(Json(text))));
  if (field == "member_count" || field == "year") return std::to_string(br::parse_int(Json(text)));
  if (k == "residents" && field == "gender") return import_gender(text);
  if (k == "residents" && field == "life_status") return import_life_status(text);
  if (k == "veterans" && field == "service_status") return import_service_status(text);
  if (k == "party_members" && field == "party_status") return import_party_status(text);
  if (k == "head_onecards" && field == "status") return import_card_status(text);
  return text;
}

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

// The stored row's id.
std::int64_t stored_id(const ImportKind& kind, const TextRow& row) {
  return as_int(Json(std::string(row.get(kind.fields.at("id")))));
}

// The rows a replace deletes: the stored rows no file row keeps and, for
// residents and households, the soft-deleted ones, which no file row can
// keep; ascending.
std::vector<std::int64_t> ids_not_kept(Cursor& cur, const ImportKind& kind, const std::vector<TextRow>& stored,
                                       const RowPairing& pairing) {
  std::vector<std::int64_t> gone = import_kind_rows::binned_ids(cur, kind);
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (!pairing.kept[i]) gone.push_back(stored_id(kind, stored[i]));
  std::sort(gone.begin(), gone.end());
  return gone;
}

// The kinds of the text search's index over the replace's table whose
// text it writes in so many rows (every row it inserts, and each kept row
// whose file text differs from the stored in one of the kind's columns)
// that making the kind anew at its end, one statement over the whole
// table, costs less than its triggers' statements row by row: a quarter of
// the stored rows or more. A replace of the same rows with other remarks
// leaves every kind to its triggers, which have nothing to do; one of new
// names makes the names anew, not the numbers.
std::vector<search_grams::GramKind> kinds_rewritten_most(const ImportKind& kind, const std::vector<TextRow>& rows,
                                                         const std::vector<TextRow>& stored, const RowPairing& pairing) {
  std::vector<search_grams::GramKind> out;
  for (const search_grams::GramSource& source : search_grams::gram_sources()) {
    if (source.table != kind.table) continue;
    std::vector<std::size_t> slots;
    for (const std::string& column : source.columns)
      if (auto slot = kind.fields.slot(column)) slots.push_back(*slot);
    std::size_t written = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (!rows[i].refusal().empty() || pairing.given_way_to[i]) continue;
      const TextRow* kept = pairing.stored_of[i] ? &stored[*pairing.stored_of[i]] : nullptr;
      if (!kept || std::any_of(slots.begin(), slots.end(), [&](std::size_t slot) {
            return rows[i].has(slot) && rows[i].get(slot) != kept->get(slot);
          }))
        ++written;
    }
    if (written > 0 && written * 4 >= stored.size()) out.push_back(source.kind);
  }
  return out;
}

// A row refused by the replace; what() is its message.
struct RowRefused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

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

  // A residents replace rewrites the residents it reads: its lookups of a
  // household by number and of a person's household by ID number are kept
  // here, from every live household and the stored residents (`stored`),
  // and follow the households and residents it makes. Call after the
  // kind's rows were deleted.
  void remember_households(const std::vector<TextRow>& stored) {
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
    const std::size_t id_card = kind_.fields.at("id_card"), household = kind_.fields.at("household_id");
    for (const TextRow& row : stored) {
      std::int64_t hid = br::parse_int(Json(std::string(row.get(household))));
      if (!row.get(id_card).empty() && hid != 0)
        household_of_id_card_.try_emplace(br::id_card_key(row.get(id_card)), hid);
    }
  }

  // What a residents replace keeps of each resident it wrote.
  void written(const Json& row) {
    if (!residents_) return;
    std::string id_card = br::cell_of(row, "id_card");
    if (id_card.empty()) return;
    auto hid = row.find("household_id");
    if (hid != row.end() && !hid->is_null())
      household_of_id_card_.try_emplace(br::id_card_key(id_card), as_int(*hid));
  }

  // The import row's present fields as cell texts.
  Json as_record(const TextRow& row) const {
    Json out = Json::object();
    for (std::size_t i = 0; i < row.slots(); ++i)
      if (row.has(i)) out[kind_.fields.name(i)] = std::string(row.get(i));
    return out;
  }

  // `_normalize_import_row` and the row checks; throws RowRefused. `kept`
  // is the stored row the file row rewrites in place, null for a row that
  // is inserted: a field the file has no column for then keeps its stored
  // value instead of taking the default a new row is given.
  Json normalize(Json row, const TextRow* kept) {
    const std::string& k = kind_.kind;
    const bool inserting = kept == nullptr;
    const bool roster = k == "veterans" || k == "party_members" || k == "disabled_persons";
    auto given = [&](const char* field) { return inserting || row.contains(field); };
    // A field as the row will hold it once written: the file's, else, for
    // a row kept in place, the stored one the file has no column for.
    auto held = [&](const char* field) {
      if (inserting || row.contains(field)) return br::cell_of(row, field);
      return std::string(kept->get(kind_.fields.at(field)));
    };
    bool matched = false;
    if (k == "residents") {
      // The person is the stored resident the row rewrites.
      if (kept) {
        matched = true;
        if (br::cell_of(row, "name").empty()) row["name"] = std::string(kept->get(kind_.fields.at("name")));
        if (br::cell_of(row, "id_card").empty()) row["id_card"] = std::string(kept->get(kind_.fields.at("id_card")));
      }
      row.erase("resident_id");
    }
    if (roster || k == "head_onecards") {
      br::Person p = book().resolve_resident(row);
      const char* name_field = k == "head_onecards" ? "head_name" : "name";
      if (p.resident_id) {
        matched = true;
        row["resident_id"] = *p.resident_id;
        if (br::cell_of(row, name_field).empty()) row[name_field] = p.name;
        if (br::cell_of(row, "id_card").empty()) row["id_card"] = p.id_card;
      }
      if (roster && held("name").empty()) throw RowRefused("缺少姓名，且无法从身份证匹配居民");
      if (!p.resident_id) {
        // A resident id the file names (an export's 居民ID) that matches no
        // resident links to no one. A one-card is the person's of its ID
        // number, so a card whose number names no resident names no one.
        if (k == "head_onecards")
          row["resident_id"] = nullptr;
        else
          row.erase("resident_id");
      }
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
      if (given("party_status")) row["party_status"] = import_party_status(br::cell_of(row, "party_status"));
      std::string branch = br::cell_of(row, "party_branch");
      if (!branch.empty()) {
        row["party_branch_id"] = ensure_branch_id(branch);
        row["party_branch"] = branch;
      }
    }
    if (k == "veterans" && given("service_status"))
      row["service_status"] = import_service_status(br::cell_of(row, "service_status"));
    if (k == "head_onecards") {
      if (given("card_no") || given("bank_account")) {
        std::string account = br::cell_of(row, "card_no");
        if (account.empty()) account = br::cell_of(row, "bank_account");
        row["card_no"] = account;
        row["bank_account"] = account;
      }
      if (given("status")) row["status"] = import_card_status(br::cell_of(row, "status"));
    }
    if (k == "residents") {
      if (given("gender")) row["gender"] = import_gender(br::cell_of(row, "gender"));
      if (given("life_status")) row["life_status"] = import_life_status(br::cell_of(row, "life_status"));
      if (auto hid = resolve_or_create_household(row)) row["household_id"] = *hid;
    }
    // Each field by its reader.
    for (auto it = row.begin(); it != row.end(); ++it) {
      const std::string& f = it.key();
      if (import_field_ends_with(f, "date")) {
        auto d = br::parse_date(*it);
        *it = d ? Json(*d) : Json();
      } else if (kImportAmountFields.count(f)) {
        *it = br::parse_float(*it);
      } else if (kImportWholeFields.count(f)) {
        std::int64_t n = br::parse_int(*it);
        *it = n == 0 && import_field_ends_with(f, "_id") ? Json() : Json(n);
      }
    }

    // The checks of a row, in order.
    if (k == "residents" && held("name").empty()) throw RowRefused("缺少姓名");
    if (roster && !matched && (held("name").empty() || held("id_card").empty()))
      throw RowRefused("缺少姓名或身份证，且未匹配到居民");
    if (k == "houses" && held("building").empty() && held("address").empty())
      throw RowRefused("楼栋或地址至少填一项");
    if (k == "households" && held("head_name").empty()) throw RowRefused("缺少户主姓名");
    return row;
  }

  // The columns of `row` whose writing over the stored row `kept` would
  // change its value, with their values: each column the update writes,
  // read as stored_rows() reads it and, for the words and numbers the
  // replace normalises, in their normal form. Empty for a row the file
  // leaves as it is.
  Json changed_columns(const TextRow& kept, const Json& row) const {
    Json out = Json::object();
    for (auto& [column, value] : import_kind_rows::written_columns(kind_, row, false)) {
      auto slot = kind_.fields.slot(column);
      // A column the stored row does not show is written.
      if (slot && kept.has(*slot) &&
          import_kind_rows::stored_text(column, value) ==
              stored_in_normal_form(kind_, column, std::string(kept.get(*slot))))
        continue;
      out[column] = std::move(value);
    }
    return out;
  }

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
    if (auto hid = resolve_household_here(row)) {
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
      auto found = household_of_id_card_.find(br::id_card_key(id_card));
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
  std::unordered_map<std::string, std::int64_t> household_of_id_card_;  // by br::id_card_key
};

// The people whose open records of the kind's benefit type stay open: the
// file's ID numbers (with the year for farm subsidies), and for the
// subsistence kinds the household members each row opens records for; and
// the same of the stored rows the replace holds as they are.
std::unordered_set<std::string> kept_benefit_keys(const ImportKind& kind, const std::vector<TextRow>& rows,
                                                  const std::vector<TextRow>& stored, const RowPairing& pairing,
                                                  Replacer& replacer) {
  std::unordered_set<std::string> kept;
  const std::size_t id_slot = kind.fields.at("id_card"), year_slot = kind.fields.at("year");
  const bool members = kind.kind == "dibao_households" || kind.kind == "tekun_households";
  auto keep = [&](const TextRow& row) {
    // As close_open_benefits keys the records (person_key): a stored "…x" is the file's "…X".
    std::string id_card = row.get(id_slot).empty() ? std::string() : br::id_card_key(row.get(id_slot));
    if (kind.year_scoped) {
      std::int64_t y = br::parse_int(Json(std::string(row.get(year_slot))));
      if (!id_card.empty() && y != 0) kept.insert(id_card + "|" + std::to_string(y));
      return;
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
  };
  for (const TextRow& row : rows) keep(row);
  for (std::size_t i = 0; i < stored.size(); ++i)
    if (pairing.held[i]) keep(stored[i]);
  return kept;
}

// refuse_filtered_list_export's refusal as the routes answer it (400).
void refuse_partial_filtered_export(const std::optional<replace_import::ListExportInfo>& list_export,
                                    const std::vector<TextRow>& stored, const RowPairing& pairing) {
  try {
    replace_import::refuse_filtered_list_export(list_export, stored, pairing);
  } catch (const replace_import::ImportRefused& e) {
    throw HttpError(400, e.what());
  }
}

// The key columns of a kind: the ID number and account of the lists that
// have them, a household's number, a house's building, unit and room.
const char* const kImportKeyColumns[] = {"id_card", "card_no", "household_no", "building", "unit", "room_no"};

}  // namespace

std::vector<std::int64_t> file_years(const ImportKind& kind, const std::vector<TextRow>& rows) {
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

// A file whose every row leaves a key column blank would blank it for the
// whole list, or, for a household's number or a house's place, make every
// row a new one and cut every link to the old: an export headed in other
// words than the import reads once cost 798 one-cards their ID numbers and
// accounts, and a households file without 户号 every household its members.
void refuse_emptied_key_columns(Cursor& cur, const ImportKind& kind, const std::vector<TextRow>& rows,
                                const std::vector<std::int64_t>& years) {
  for (const char* column : kImportKeyColumns) {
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
    const std::string heading = replace_import::field_heading(kind, column);
    throw HttpError(400, "文件中「" + heading + "」一列全部为空，替换将抹去系统中已有的" + heading +
                             "，已中止；请检查该列的表头");
  }
}

Comparison compare_rows(Cursor& cur, const ImportKind& kind, const std::vector<TextRow>& file,
                        const std::vector<std::int64_t>& years,
                        const std::optional<replace_import::ListExportInfo>& list_export) {
  refuse_emptied_key_columns(cur, kind, file, years);
  const std::vector<TextRow> stored = import_kind_rows::stored_rows(cur, kind, years);
  const RowPairing pairing = replace_import::rows_kept_in_place(kind, stored, file);
  refuse_partial_filtered_export(list_export, stored, pairing);

  Comparison c;
  c.file_rows = static_cast<std::int64_t>(file.size());
  c.db_rows = static_cast<std::int64_t>(stored.size());
  c.duplicate_keys = static_cast<std::int64_t>(pairing.duplicate_keys);
  c.shared_keys = static_cast<std::int64_t>(pairing.shared_keys);
  std::vector<std::size_t> compared;
  for (const std::string& f : kind.compare_fields) compared.push_back(kind.fields.at(f));
  auto sample = [](Json& samples, Json item) {
    if (samples.size() < kCompareSamples) samples.push_back(std::move(item));
  };

  for (std::size_t i = 0; i < file.size(); ++i) {
    const TextRow& row = file[i];
    // A row the replace would not write is an error, never an added row.
    std::string refused(row.refusal());
    if (refused.empty() && pairing.given_way_to[i]) refused = given_way_message(kind, row, file[*pairing.given_way_to[i]]);
    if (!refused.empty()) {
      ++c.errors;
      sample(c.error_samples, refused);
      continue;
    }
    const std::optional<std::size_t> partner = pairing.stored_of[i];
    if (!partner) {
      if (!pairing.file_keyed[i]) continue;  // a row without a key takes no part
      ++c.added;
      if (c.added_samples.size() < kCompareSamples)
        sample(c.added_samples, {{"key", row_key(kind, row).value_or("")}, {"row", sample_row(kind, row, false)}});
      continue;
    }
    const TextRow& before = stored[*partner];
    Json diff = Json::object();
    for (std::size_t slot : compared)
      if (row.get(slot) != before.get(slot))
        diff[kind.fields.name(slot)] = {{"old", std::string(before.get(slot))}, {"new", std::string(row.get(slot))}};
    if (diff.empty()) {
      ++c.unchanged;
      continue;
    }
    ++c.changed;
    if (c.changed_samples.size() < kCompareSamples)
      sample(c.changed_samples, {{"key", row_key(kind, row).value_or("")},
                               {"old", sample_row(kind, before, true)},
                               {"new", sample_row(kind, row, false)},
                               {"diff", std::move(diff)}});
  }
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (pairing.kept[i] || !pairing.stored_keyed[i]) continue;
    ++c.removed;
    if (c.removed_samples.size() < kCompareSamples)
      sample(c.removed_samples, {{"key", row_key(kind, stored[i]).value_or("")}, {"row", sample_row(kind, stored[i], true)}});
  }

  c.warning = "确认后将删除系统内「" + kind.label + "」" +
              (years.empty() ? std::string("全部") : "（年度 " + joined_import_years(years, ",") + "）") +
              "原数据，再写入文件中的新数据；并同步居民待遇履历。";
  // What goes with the rows the replace deletes: every stored row no file
  // row keeps, those without a key included; for residents and households
  // the soft-deleted ones too.
  if (kind.kind == "houses" || kind.kind == "households" || kind.kind == "residents") {
    const std::vector<std::int64_t> deleted = ids_not_kept(cur, kind, stored, pairing);
    const std::unordered_set<std::int64_t> gone(deleted.begin(), deleted.end());
    if (kind.kind == "houses") {
      c.households_losing_house = import_kind_rows::households_of_houses(cur, gone);
      if (c.households_losing_house > 0)
        c.warning += "其中 " + std::to_string(c.households_losing_house) +
                     " 户所在的房屋不在文件中，替换后这些户将不再关联房屋。";
    } else if (kind.kind == "households") {
      c.residents_losing_household = import_kind_rows::residents_of_households(cur, gone);
      if (c.residents_losing_household > 0)
        c.warning += "其中 " + std::to_string(c.residents_losing_household) +
                     " 名居民所在的户籍户不在文件中，替换后这些居民将不再属于任何户籍户。";
    } else {
      c.roster_rows_removed = import_kind_rows::roster_rows_of(cur, gone);
      c.cards_losing_resident = import_kind_rows::cards_of(cur, gone);
      if (c.roster_rows_removed > 0)
        c.warning += "文件中没有的居民有 " + std::to_string(c.roster_rows_removed) +
                     " 条军人、党员、残疾人记录，将随居民一并删除。";
      if (c.cards_losing_resident > 0)
        c.warning += "文件中没有的居民有 " + std::to_string(c.cards_losing_resident) +
                     " 张一卡通，替换后这些一卡通将不再关联居民。";
    }
  }
  return c;
}

ReplaceOutcome replace_rows(Cursor& cur, const ImportKind& kind, const std::vector<TextRow>& rows,
                            const std::vector<std::int64_t>& years, const std::string& today,
                            const std::optional<replace_import::ListExportInfo>& list_export) {
  refuse_emptied_key_columns(cur, kind, rows, years);
  // The residents' living count follows a replace of them in bulk.
  const bool living_count = kind.table == "residents" && upkeep::residents_living_count_set_aside(cur);
  ReplaceOutcome out;
  Replacer replacer(cur, kind);
  // Stored rows whose key the file keeps are rewritten in place, and keep
  // their id and with it every link to them; only the rest is deleted.
  const std::vector<TextRow> stored = import_kind_rows::stored_rows(cur, kind, years);
  const RowPairing pairing = replace_import::rows_kept_in_place(kind, stored, rows);
  refuse_partial_filtered_export(list_export, stored, pairing);
  // The text search's index follows a replace of most of a kind's texts in bulk.
  const std::vector<search_grams::GramKind> grams =
      upkeep::search_grams_set_aside(cur, kinds_rewritten_most(kind, rows, stored, pairing));
  if (!kind.benefit_type.empty()) {
    std::unordered_set<std::string> kept = kept_benefit_keys(kind, rows, stored, pairing, replacer);
    if (kind.year_scoped)
      for (std::int64_t y : years) br::close_open_benefits(cur, kind.benefit_type, y, &kept, today);
    else
      br::close_open_benefits(cur, kind.benefit_type, std::nullopt, &kept, today);
    replacer.records_ended();
  }
  out.deleted = import_kind_rows::delete_ids(cur, kind, ids_not_kept(cur, kind, stored, pairing));
  fault::point("replace:deleted");
  replacer.remember_households(stored);

  // A one-card's account is one card's: the card form refuses a second.
  std::unordered_map<std::string, std::uint32_t> account_rows;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const TextRow& file_row = rows[i];
    if (!file_row.refusal().empty()) {
      out.errors.emplace_back(file_row.refusal());
      continue;
    }
    if (pairing.given_way_to[i]) {
      out.errors.push_back(given_way_message(kind, file_row, rows[*pairing.given_way_to[i]]));
      continue;
    }
    auto fail_row = [&](const std::string& message) { out.errors.push_back(sheet_row_error(file_row, message)); };
    const TextRow* kept = pairing.stored_of[i] ? &stored[*pairing.stored_of[i]] : nullptr;
    try {
      Json row = replacer.normalize(replacer.as_record(file_row), kept);
      std::string account;  // a one-card's once written: the file's, else the kept one's
      if (kind.kind == "head_onecards") {
        account = row.contains("card_no") || !kept ? br::cell_of(row, "card_no")
                                                   : std::string(kept->get(kind.fields.at("card_no")));
        auto first = account.empty() ? account_rows.end() : account_rows.find(account);
        if (first != account_rows.end())
          throw RowRefused("银行账号与第" + std::to_string(first->second) + "行相同，本行未导入");
      }
      std::int64_t id = 0;
      if (kept) {
        id = stored_id(kind, *kept);
        // Only the values that change, in one UPDATE of the row: a value
        // the file leaves as it is is not rewritten (a stored empty life
        // status stays empty), and the table's triggers see only real changes.
        const Json changed = replacer.changed_columns(*kept, row);
        if (changed.empty())
          ++out.unchanged;
        else
          import_kind_rows::update_row(cur, kind, id, changed);
        ++out.kept;
      } else {
        id = import_kind_rows::insert_row(cur, kind, row);
      }
      replacer.written(row);
      if (!account.empty()) account_rows.emplace(account, file_row.sheet_row());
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

  // A file none of whose rows could be written would only have emptied the
  // list: a houses file without 楼栋 or 地址, an export whose header lost its
  // columns. It changes nothing.
  if (out.created == 0 && (!stored.empty() || out.deleted > 0)) {
    std::string named;
    for (std::size_t i = 0; i < out.errors.size() && i < kRefusalErrorsNamed; ++i)
      named += (named.empty() ? "" : "；") + out.errors[i];
    throw HttpError(400, "文件中没有一行能写入，替换已中止，系统数据未改动：" + named);
  }

  // No row of any table is left pointing at a row the replace deleted
  // (or at one a file named that never was).
  register_links::settle(cur);
  upkeep::residents_living_count_make_anew(cur, living_count);
  upkeep::search_grams_make_anew(cur, grams);
  fault::point("replace:applied");
  return out;
}

}  // namespace helin::import_replace
