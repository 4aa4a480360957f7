#include "api/register/ledger_records.h"

#include "api/store/schema_upkeep.h"
#include "api/store/sql_text.h"

namespace helin::ledger_records {

namespace {

// A condition of the filters as a 0/1 column; "1" when nothing filters.
std::string ledger_hit_column(const Filter& f, bool month, bool type_and_q, Args& args) {
  std::vector<std::string> parts;
  if (month && f.range) {
    parts.push_back("record_date >= %s AND record_date < %s");
    args.push_back(f.range->first);
    args.push_back(f.range->second);
  }
  if (type_and_q && !f.type.empty()) {
    parts.push_back("type = %s");
    args.push_back(f.type);
  }
  if (type_and_q && !f.q.empty()) {
    // Ledger notes hold no masked values.
    parts.push_back(text_search(f.q, {"note", "category"}, true, args));
  }
  if (parts.empty()) return "1";
  std::string sql = "CASE WHEN ";
  for (size_t i = 0; i < parts.size(); ++i) sql += (i ? " AND " : "") + parts[i];
  return sql + " THEN 1 ELSE 0 END";
}

}  // namespace

std::int64_t insert(Cursor& cur, const Entry& e, std::int64_t user_id) {
  // The amount travels as its two-decimal text: exact into DECIMAL, and
  // read by SQLite's REAL column as the nearest double.
  cur.execute(
      "INSERT INTO ledger_records (type, category, amount, record_date, note, created_by)"
      " VALUES (%s, '', %s, %s, %s, %s)",
      {e.type, money::format(e.amount), e.record_date, e.note, user_id});
  return cur.lastrowid();
}

bool update(Cursor& cur, std::int64_t rid, const Entry& e) {
  // SQLite stamps updated_at only when told to.
  cur.execute("UPDATE ledger_records SET type = %s, category = '', amount = %s, record_date = %s, note = %s,"
              " updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
              {e.type, money::format(e.amount), e.record_date, e.note, rid});
  // MySQL counts only rows whose values changed: a rewrite of the same
  // values counts 0, so a 0 is confirmed by a look.
  return cur.rowcount() != 0 || cur.execute("SELECT id FROM ledger_records WHERE id = %s", {rid}).fetchone();
}

bool remove(Cursor& cur, std::int64_t rid) {
  cur.execute("DELETE FROM ledger_records WHERE id = %s", {rid});
  return cur.rowcount() != 0;
}

std::vector<Json> book_rows(Cursor& cur, const Filter& f) {
  Args args;
  std::string hit = ledger_hit_column(f, true, true, args);
  return cur
      .execute("SELECT id, type, category, amount, record_date, note, created_by, created_at,"
               " updated_at, " + hit + " AS hit FROM ledger_records ORDER BY id",
               args)
      .fetchall();
}

std::vector<Json> tally_rows(Cursor& cur, const Filter& f) {
  Args args;
  std::string in_month = ledger_hit_column(f, true, false, args);
  std::string in_filter = ledger_hit_column(f, true, true, args);
  return cur
      .execute("SELECT type, amount, " + in_month + " AS in_month, " + in_filter + " AS in_filter FROM ledger_records",
               args)
      .fetchall();
}

}  // namespace helin::ledger_records
