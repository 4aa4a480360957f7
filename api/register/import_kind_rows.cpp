#include "api/register/import_kind_rows.h"

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "api/register/benefit_records.h"
#include "api/register/live_rows.h"
#include "api/register/record_text.h"
#include "api/store/schema_upkeep.h"
#include "common/text.h"

namespace helin::import_kind_rows {

namespace {

// Stored decimals: compared by their shortest text, so "2.5" in the file
// matches a stored 2.50 on either store.
const std::set<std::string> kKindDecimalColumns = {"land_area",   "monthly_amount", "subsidy_amount", "plant_area",
                                                   "early_rice",  "middle_rice",    "late_rice",      "ratoon_rice",
                                                   "nursing_amount", "living_amount"};

// A value as a workbook cell of it reads in the import: text trimmed,
// numbers as a number cell's text ("12", "2.5"), null as "".
std::string kind_import_text(const Json& v) {
  if (v.is_string()) return trim_unicode(v.get_ref<const std::string&>());
  if (v.is_number_float()) return workbook::Cell::number(v.get<double>()).to_text();
  return benefit_records::cell(v);
}

// How the comparison reads a stored column: dates as "YYYY-MM-DD",
// decimals by their shortest text, the rest as they are.
enum class KindColumn { date, decimal, plain };

KindColumn kind_column_of(const std::string& field) {
  if (field.ends_with("date")) return KindColumn::date;
  if (kKindDecimalColumns.count(field)) return KindColumn::decimal;
  return KindColumn::plain;
}

// A stored value as the comparison reads it; null as "".
std::string kind_cell_text(KindColumn column, const Json& v) {
  if (v.is_null()) return {};
  switch (column) {
    case KindColumn::date:
      return kind_import_text(date_text(v));
    case KindColumn::decimal:
      return kind_import_text(Json(as_double(v)));
    case KindColumn::plain:
      break;
  }
  return kind_import_text(v);
}

// The stored values a list shows otherwise than stored, read as it shows
// them, so that a list's own export compares back unchanged: a resident's
// empty life status is "在世"; a one-card's account is its card number else
// its bank account, its empty status "正常" and the older "未发卡" "未登记".
void read_as_shown(const ImportKind& kind, const std::vector<std::string>& names, std::vector<std::string>& texts) {
  auto column = [&](const char* name) -> std::string* {
    for (std::size_t i = 0; i < names.size(); ++i)
      if (names[i] == name) return &texts[i];
    return nullptr;
  };
  if (kind.kind == "residents") {
    if (std::string* life = column("life_status"); life && life->empty()) *life = "在世";
  } else if (kind.kind == "head_onecards") {
    std::string* card = column("card_no");
    std::string* account = column("bank_account");
    if (card && account && card->empty()) *card = *account;
    if (std::string* status = column("status")) {
      if (status->empty()) *status = "正常";
      if (*status == "未发卡") *status = "未登记";
    }
  }
}

// Fills TextRows from a statement's rows, one slot per result column; each
// column's slot and reading are found once, from the first row's names.
void read_kind_rows(Cursor& cur, const ImportKind& kind, const std::string& sql, const Args& args,
                    std::vector<TextRow>& out) {
  std::vector<std::optional<std::size_t>> slots;
  std::vector<KindColumn> columns;
  std::vector<std::string> texts;  // one row's cells, reused
  const bool shown_otherwise = kind.kind == "residents" || kind.kind == "head_onecards";
  cur.each_row(sql, args, [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
    if (slots.empty())
      for (const std::string& n : names) {
        slots.push_back(kind.fields.slot(n));
        columns.push_back(kind_column_of(n));
      }
    texts.resize(cells.size());
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (slots[i]) texts[i] = kind_cell_text(columns[i], cells[i]);
    if (shown_otherwise) read_as_shown(kind, names, texts);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (slots[i]) bytes += texts[i].size();
    TextRow row(kind.fields.size());
    row.reserve(bytes);
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (slots[i]) row.set(*slots[i], texts[i]);
    out.push_back(std::move(row));
  });
}

// The select list: the kind's fields that its table has, as `alias`.column.
std::string kind_column_list(Cursor& cur, const ImportKind& kind, const std::string& alias) {
  std::set<std::string> present = column_names(cur, kind.table);
  std::string cols;
  for (std::size_t i = 0; i < kind.fields.size(); ++i) {
    const std::string& f = kind.fields.name(i);
    if (!present.count(f)) continue;
    cols += (cols.empty() ? "" : ", ") + alias + f;
  }
  return cols;
}

// "year IN (%s, ...)" of `years`, with its values.
std::string years_condition(const std::vector<std::int64_t>& years, Args& args) {
  std::string marks;
  for (std::int64_t y : years) {
    marks += marks.empty() ? "%s" : ", %s";
    args.push_back(y);
  }
  return "year IN (" + marks + ")";
}

}  // namespace

std::vector<TextRow> stored_rows(Cursor& cur, const ImportKind& kind, const std::vector<std::int64_t>& years) {
  std::vector<TextRow> rows;
  if (kind.kind == "residents") {
    read_kind_rows(cur, kind,
                   "SELECT " + kind_column_list(cur, kind, "r.") +
                       ", h.household_no AS household_no, g.name AS group_name FROM residents r "
                       "LEFT JOIN households h ON h.id = r.household_id AND " + live_condition("h") +
                       " LEFT JOIN village_groups g ON g.id = h.group_id WHERE " + live_condition("r") +
                       " ORDER BY r.id",
                   {}, rows);
  } else if (kind.kind == "households") {
    read_kind_rows(cur, kind,
                   "SELECT " + kind_column_list(cur, kind, "h.") +
                       ", g.name AS group_name FROM households h LEFT JOIN village_groups g ON g.id = h.group_id "
                       "WHERE " + live_condition("h") + " ORDER BY h.id",
                   {}, rows);
  } else if (kind.year_scoped) {
    Args args;
    std::string in_years = years_condition(years, args);
    read_kind_rows(cur, kind,
                   "SELECT " + kind_column_list(cur, kind, "") + " FROM " + kind.table + " WHERE " + in_years +
                       " ORDER BY id",
                   args, rows);
  } else {
    read_kind_rows(cur, kind, "SELECT " + kind_column_list(cur, kind, "") + " FROM " + kind.table + " ORDER BY id", {},
                   rows);
  }
  return rows;
}

std::string stored_text(const std::string& field, const Json& value) {
  return kind_cell_text(kind_column_of(field), value);
}

std::vector<std::pair<std::string, Json>> written_columns(const ImportKind& kind, const Json& row, bool inserting) {
  std::vector<std::pair<std::string, Json>> out;
  for (const std::string& c : kind.insert_columns) {
    auto it = row.find(c);
    const bool name_column = c == "name" || c == "head_name" || c == "household_name";
    if (it == row.end() && !(inserting && name_column)) continue;
    out.emplace_back(c, it == row.end() ? Json() : *it);
  }
  for (const std::string& c : kind.optional_columns) {
    auto it = row.find(c);
    if (it != row.end()) out.emplace_back(c, *it);
  }
  return out;
}

namespace {

// Ids go to IN (...) this many at a time: well inside every store's limit
// of statement arguments.
constexpr std::size_t kIdsPerStatement = 500;

// Calls `body` with "(%s, ...)" and the ids of each batch of `ids`.
template <typename Body>
void each_id_batch(const std::vector<std::int64_t>& ids, Body&& body) {
  for (std::size_t from = 0; from < ids.size(); from += kIdsPerStatement) {
    std::string marks;
    Args args;
    for (std::size_t i = from; i < ids.size() && i < from + kIdsPerStatement; ++i) {
      marks += marks.empty() ? "%s" : ", %s";
      args.push_back(ids[i]);
    }
    body("(" + marks + ")", args);
  }
}

// The rows `sql` gives (one column `id`) whose id is one of `ids`.
std::int64_t linking_rows(Cursor& cur, const std::string& sql, const std::unordered_set<std::int64_t>& ids) {
  if (ids.empty()) return 0;
  std::int64_t n = 0;
  cur.each_row(sql, {}, [&](const std::vector<std::string>&, std::vector<Json>& cells) {
    if (ids.count(as_int(cells.at(0)))) ++n;
  });
  return n;
}

}  // namespace

std::int64_t insert_row(Cursor& cur, const ImportKind& kind, const Json& row) {
  std::string cols, marks;
  Args args;
  for (auto& [c, v] : written_columns(kind, row, true)) {
    cols += (cols.empty() ? "" : ", ") + c;
    marks += marks.empty() ? "%s" : ", %s";
    args.push_back(std::move(v));
  }
  cur.execute("INSERT INTO " + kind.table + " (" + cols + ") VALUES (" + marks + ")", args);
  return cur.lastrowid();
}

void update_row(Cursor& cur, const ImportKind& kind, std::int64_t id, const Json& row) {
  std::string sets;
  Args args;
  for (auto& [c, v] : written_columns(kind, row, false)) {
    sets += (sets.empty() ? "" : ", ") + c + " = %s";
    args.push_back(std::move(v));
  }
  if (sets.empty()) return;
  args.push_back(id);
  cur.execute("UPDATE " + kind.table + " SET " + sets + " WHERE id = %s", args);
}

std::vector<std::int64_t> binned_ids(Cursor& cur, const ImportKind& kind) {
  std::vector<std::int64_t> ids;
  if (kind.kind != "residents" && kind.kind != "households") return ids;
  cur.each_row("SELECT id FROM " + kind.table + " WHERE " + binned_condition("") + " ORDER BY id", {},
               [&](const std::vector<std::string>&, std::vector<Json>& cells) { ids.push_back(as_int(cells.at(0))); });
  return ids;
}

std::int64_t delete_ids(Cursor& cur, const ImportKind& kind, const std::vector<std::int64_t>& ids) {
  std::int64_t deleted = 0;
  each_id_batch(ids, [&](const std::string& in, const Args& args) {
    if (kind.kind == "residents")
      for (const char* roster : {"veterans", "party_members", "disabled_persons"})
        cur.execute(std::string("DELETE FROM ") + roster + " WHERE resident_id IN " + in, args);
    deleted += cur.execute("DELETE FROM " + kind.table + " WHERE id IN " + in, args).rowcount();
  });
  return deleted;
}

std::int64_t households_of_houses(Cursor& cur, const std::unordered_set<std::int64_t>& house_ids) {
  return linking_rows(cur, "SELECT house_id AS id FROM households WHERE house_id IS NOT NULL AND " + live_condition(""),
                      house_ids);
}

std::int64_t residents_of_households(Cursor& cur, const std::unordered_set<std::int64_t>& household_ids) {
  return linking_rows(
      cur, "SELECT household_id AS id FROM residents WHERE household_id IS NOT NULL AND " + live_condition(""),
      household_ids);
}

std::int64_t roster_rows_of(Cursor& cur, const std::unordered_set<std::int64_t>& resident_ids) {
  std::int64_t n = 0;
  for (const char* roster : {"veterans", "party_members", "disabled_persons"})
    n += linking_rows(cur, std::string("SELECT resident_id AS id FROM ") + roster + " WHERE resident_id IS NOT NULL",
                      resident_ids);
  return n;
}

std::int64_t cards_of(Cursor& cur, const std::unordered_set<std::int64_t>& resident_ids) {
  if (!column_names(cur, "head_onecards").count("resident_id")) return 0;
  return linking_rows(cur, "SELECT resident_id AS id FROM head_onecards WHERE resident_id IS NOT NULL", resident_ids);
}

bool column_filled(Cursor& cur, const ImportKind& kind, const std::string& column,
                   const std::vector<std::int64_t>& years) {
  if (!column_names(cur, kind.table).count(column)) return false;
  Args args;
  std::string where = "TRIM(COALESCE(" + column + ", '')) <> ''";
  if (kind.year_scoped) where += " AND " + years_condition(years, args);
  if (kind.kind == "residents") where += " AND " + live_condition("");
  return cur.execute("SELECT 1 AS one FROM " + kind.table + " WHERE " + where + " LIMIT 1", args).fetchone().has_value();
}

}  // namespace helin::import_kind_rows
