/*
 * Builds and runs the SQL of the roster tables on the caller's cursor. Table and column names are
 * spliced in from a SpecialKind record or the caller's strings, while row values are bound to %s
 * marks. A list grows its WHERE clause and its arguments side by side and hands both to
 * count_and_page, so conditions and arguments must keep the same order. The writers depend on a
 * like pairing: columns come from kind.fields and the values must follow that order. An update or
 * remove of an unknown id matches no row and reports nothing.
 */
#include "api/register/roster_table.h"

#include <vector>

#include "api/register/text_index.h"
#include "api/store/sql_text.h"
#include "common/text.h"

namespace helin::roster_table {

namespace {

// Joins the fields from index `from` on, each followed by `suffix`: {"resident_id", "name",
// "phone"} from 1 with " = %s" gives "name = %s, phone = %s". With `from` at or past the end the
// result is empty, which no INSERT or UPDATE accepts.
std::string roster_columns_joined(const std::vector<std::string>& fields, size_t from, const char* suffix) {
  std::string out;
  for (size_t i = from; i < fields.size(); ++i) out += (out.empty() ? "" : ", ") + fields[i] + suffix;
  return out;
}

// The WHERE clause of a list (with its arguments). ID and phone numbers of a
// masked kind are searched only for callers who see them plain.
std::string roster_list_filter(Cursor& cur, const SpecialKind& kind, const std::string& q,
                               const std::string& service_status, bool plain, Args& args) {
  std::vector<std::string> conds;
  std::vector<SearchColumn> columns;
  std::vector<std::string> searched;  // the columns searched for this caller
  for (const auto& col : kind.search) {
    bool masked = kind.mask && (col == "id_card" || col == "phone");
    // The column stays in the list even when masked, and text_search gets `plain` to decide on it;
    // the index lookup below has no such flag, so it is given the reduced list `searched`.
    columns.push_back(masked ? SearchColumn(col).masked() : SearchColumn(col));
    if (plain || !masked) searched.push_back(col);
  }
  // The rows that may hold q, from the gram index, before the test decides.
  if (std::string candidates = text_index::row_candidates(cur, kind.table, searched, q, "id", args);
      !candidates.empty())
    conds.push_back(candidates);
  if (std::string any = text_search(q, columns, plain, args); !any.empty()) conds.push_back(any);
  std::string status = trim_copy(service_status);
  // Any other status text, the short "现役" included, adds no condition and leaves the list
  // unfiltered.
  if (kind.kind == "veterans" && (status == "退役军人" || status == "现役军人")) {
    conds.push_back("service_status = %s");
    args.push_back(status);
  }
  // The conditions are joined in the order their arguments were pushed; moving one means moving
  // its push as well.
  std::string where;
  for (const std::string& cond : conds) where += (where.empty() ? " WHERE " : " AND ") + cond;
  return where;
}

}  // namespace

CountedPage list_page(Cursor& cur, const SpecialKind& kind, const std::string& q, const std::string& service_status,
                      bool plain, const Paging& pg) {
  Args args;
  std::string where = roster_list_filter(cur, kind, q, service_status, plain, args);
  return count_and_page(cur, "*", kind.table, where, std::move(args), "id DESC", pg);
}

std::optional<Json> find(Cursor& cur, const SpecialKind& kind, std::int64_t rid) {
  return cur.execute("SELECT * FROM " + kind.table + " WHERE id = %s", {rid}).fetchone();
}

bool exists(Cursor& cur, const SpecialKind& kind, std::int64_t rid) {
  return cur.execute("SELECT id FROM " + kind.table + " WHERE id = %s", {rid}).fetchone().has_value();
}

bool listed(Cursor& cur, const SpecialKind& kind, const Json& link_value) {
  return cur.execute("SELECT id FROM " + kind.table + " WHERE " + kind.link_column() + " = %s LIMIT 1", {link_value})
      .fetchone()
      .has_value();
}

std::int64_t insert(Cursor& cur, const SpecialKind& kind, const Args& values) {
  cur.execute("INSERT INTO " + kind.table + " (" + roster_columns_joined(kind.fields, 0, "") + ") VALUES " +
                  placeholders(kind.fields.size()),
              values);
  return cur.lastrowid();
}

void update(Cursor& cur, const SpecialKind& kind, std::int64_t rid, size_t from, const Args& values) {
  // The row id goes last because its %s stands in the WHERE clause, after those of the SET list;
  // `values` must hold kind.fields.size() - from entries.
  Args args = values;
  args.push_back(rid);
  cur.execute("UPDATE " + kind.table + " SET " + roster_columns_joined(kind.fields, from, " = %s") + " WHERE id = %s",
              args);
}

void remove(Cursor& cur, const SpecialKind& kind, std::int64_t rid) {
  cur.execute("DELETE FROM " + kind.table + " WHERE id = %s", {rid});
}

std::optional<Json> first_of_resident(Cursor& cur, const std::string& table, std::int64_t rid) {
  return cur.execute("SELECT * FROM " + table + " WHERE resident_id = %s ORDER BY id LIMIT 1", {rid}).fetchone();
}

std::optional<Json> first_of_household(Cursor& cur, const std::string& table, std::int64_t hid) {
  return cur.execute("SELECT * FROM " + table + " WHERE household_id = %s ORDER BY id LIMIT 1", {hid}).fetchone();
}

std::vector<Json> newest_rows(Cursor& cur, const std::string& table, const std::string& columns,
                              std::optional<std::int64_t> limit) {
  // The limit is spliced as text, which an integer allows: to_string yields digits and at most a
  // sign.
  return cur
      .execute("SELECT " + columns + " FROM " + table + " ORDER BY id DESC" +
               (limit ? " LIMIT " + std::to_string(*limit) : std::string()))
      .fetchall();
}

bool household_listed(Cursor& cur, const std::string& table, std::int64_t hid) {
  return cur.execute("SELECT 1 AS x FROM " + table + " WHERE household_id = %s LIMIT 1", {hid}).fetchone().has_value();
}

std::set<std::int64_t> households_listed(Cursor& cur, const std::string& table, const Args& ids) {
  // The set folds households with several rows into one entry, so the query needs no DISTINCT.
  std::set<std::int64_t> out;
  for (const Json& r :
       cur.execute("SELECT household_id FROM " + table + " WHERE household_id IN " + placeholders(ids.size()), ids)
           .fetchall())
    out.insert(as_int(r["household_id"]));
  return out;
}

}  // namespace helin::roster_table
