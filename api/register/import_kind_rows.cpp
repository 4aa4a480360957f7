#include "api/register/import_kind_rows.h"

#include <optional>
#include <set>
#include <string>

#include "api/register/benefit_records.h"
#include "api/register/live_rows.h"
#include "api/register/record_text.h"
#include "api/register/residents_table.h"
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

// Fills TextRows from a statement's rows, one slot per result column; each
// column's slot and reading are found once, from the first row's names.
void read_kind_rows(Cursor& cur, const ImportKind& kind, const std::string& sql, const Args& args,
                    std::vector<TextRow>& out) {
  std::vector<std::optional<std::size_t>> slots;
  std::vector<KindColumn> columns;
  std::vector<std::string> texts;  // one row's cells, reused
  cur.each_row(sql, args, [&](const std::vector<std::string>& names, std::vector<Json>& cells) {
    if (slots.empty())
      for (const std::string& n : names) {
        slots.push_back(kind.fields.slot(n));
        columns.push_back(kind_column_of(n));
      }
    texts.resize(cells.size());
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < cells.size(); ++i)
      if (slots[i]) {
        texts[i] = kind_cell_text(columns[i], cells[i]);
        bytes += texts[i].size();
      }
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

std::int64_t delete_for_replace(Cursor& cur, const ImportKind& kind, const std::vector<std::int64_t>& years) {
  if (kind.year_scoped) {
    Args args;
    std::string in_years = years_condition(years, args);
    return cur.execute("DELETE FROM " + kind.table + " WHERE " + in_years, args).rowcount();
  }
  if (kind.kind == "residents") {
    for (const char* roster : {"veterans", "party_members", "disabled_persons"})
      cur.execute(std::string("DELETE FROM ") + roster);
  } else if (kind.kind == "households") {
    for (const char* list : {"dibao_households", "tekun_households", "head_onecards"})
      cur.execute(std::string("DELETE FROM ") + list);
    residents_table::detach_all(cur);
  }
  return cur.execute("DELETE FROM " + kind.table).rowcount();
}

namespace {

// The columns a written row gives, with their values: the kind's insert
// columns the row has, its name columns always, its optional columns the
// row has.
std::vector<std::pair<std::string, Json>> written_columns(const ImportKind& kind, const Json& row) {
  std::vector<std::pair<std::string, Json>> out;
  for (const std::string& c : kind.insert_columns) {
    auto it = row.find(c);
    const bool name_column = c == "name" || c == "head_name" || c == "household_name";
    if (it == row.end() && !name_column) continue;
    out.emplace_back(c, it == row.end() ? Json() : *it);
  }
  for (const std::string& c : kind.optional_columns) {
    auto it = row.find(c);
    if (it != row.end()) out.emplace_back(c, *it);
  }
  return out;
}

// Ids go to IN (...) this many at a time: well inside every store's limit
// of statement arguments.
constexpr std::size_t kIdsPerStatement = 500;

}  // namespace

std::int64_t insert_row(Cursor& cur, const ImportKind& kind, const Json& row) {
  std::string cols, marks;
  Args args;
  for (auto& [c, v] : written_columns(kind, row)) {
    cols += (cols.empty() ? "" : ", ") + c;
    marks += marks.empty() ? "%s" : ", %s";
    args.push_back(std::move(v));
  }
  cur.execute("INSERT INTO " + kind.table + " (" + cols + ") VALUES (" + marks + ")", args);
  return cur.lastrowid();
}

bool keeps_ids(const ImportKind& kind) { return kind.kind == "houses" || kind.kind == "households"; }

void update_row(Cursor& cur, const ImportKind& kind, std::int64_t id, const Json& row) {
  std::string sets;
  Args args;
  for (auto& [c, v] : written_columns(kind, row)) {
    sets += (sets.empty() ? "" : ", ") + c + " = %s";
    args.push_back(std::move(v));
  }
  if (sets.empty()) return;
  args.push_back(id);
  cur.execute("UPDATE " + kind.table + " SET " + sets + " WHERE id = %s", args);
}

std::int64_t delete_except(Cursor& cur, const ImportKind& kind, const std::unordered_set<std::int64_t>& kept) {
  std::vector<std::int64_t> gone;
  for (const Json& r : cur.execute("SELECT id FROM " + kind.table + " ORDER BY id").fetchall()) {
    const std::int64_t id = as_int(r.at("id"));
    if (!kept.count(id)) gone.push_back(id);
  }
  std::int64_t deleted = 0;
  for (std::size_t from = 0; from < gone.size(); from += kIdsPerStatement) {
    std::string marks;
    Args args;
    for (std::size_t i = from; i < gone.size() && i < from + kIdsPerStatement; ++i) {
      marks += marks.empty() ? "%s" : ", %s";
      args.push_back(gone[i]);
    }
    deleted += cur.execute("DELETE FROM " + kind.table + " WHERE id IN (" + marks + ")", args).rowcount();
  }
  return deleted;
}

std::int64_t households_of_houses(Cursor& cur, const std::unordered_set<std::int64_t>& house_ids) {
  if (house_ids.empty()) return 0;
  std::int64_t n = 0;
  for (const Json& r :
       cur.execute("SELECT house_id FROM households WHERE house_id IS NOT NULL AND " + live_condition("")).fetchall())
    if (house_ids.count(as_int(r.at("house_id")))) ++n;
  return n;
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
