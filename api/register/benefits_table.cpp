/*
 * Reads and changes single benefit history records by id, and builds the two record lists, one for
 * a person and one for the filtered page. Both lists grow their WHERE text and their argument list
 * side by side, so each value must be appended in the order of its placeholder.
 */
#include "api/register/benefits_table.h"

namespace helin::benefits_table {

bool exists(Cursor& cur, std::int64_t bid) {
  return cur.execute("SELECT id FROM resident_benefits WHERE id = %s", {bid}).fetchone().has_value();
}

std::optional<Json> name_and_label(Cursor& cur, std::int64_t bid) {
  return cur.execute("SELECT name, benefit_label FROM resident_benefits WHERE id = %s", {bid}).fetchone();
}

std::optional<std::string> name_of(Cursor& cur, std::int64_t bid) {
  auto row = cur.execute("SELECT name FROM resident_benefits WHERE id = %s", {bid}).fetchone();
  // Only a missing record gives nullopt; a record found always gives a text.
  if (!row) return std::nullopt;
  return as_text((*row)["name"]);
}

void rewrite(Cursor& cur, std::int64_t bid, const benefit_records::NewRecord& r) {
  // An empty optional is stored as NULL, so a rewrite without an end date leaves the record
  // counted as current.
  auto opt = [](const auto& v) { return v ? Json(*v) : Json(); };
  cur.execute(
      "UPDATE resident_benefits SET resident_id = %s, household_id = %s, id_card = %s, name = %s, benefit_type = %s,"
      " benefit_label = %s, category = %s, amount = %s, unit = %s, start_date = %s, end_date = %s, year = %s,"
      " remark = %s WHERE id = %s",
      {opt(r.resident_id), opt(r.household_id), r.id_card, r.name, r.type, r.label, r.category,
       benefit_records::stored_amount(r.amount), r.unit, opt(r.start_date), opt(r.end_date), opt(r.year), r.remark,
       bid});
}

void remove(Cursor& cur, std::int64_t bid) { cur.execute("DELETE FROM resident_benefits WHERE id = %s", {bid}); }

std::optional<Json> resident(Cursor& cur, std::int64_t rid) {
  return cur.execute("SELECT id, name, id_card, household_id FROM residents WHERE id = %s", {rid}).fetchone();
}

std::vector<Json> of_person(Cursor& cur, std::int64_t rid, const std::string& id_card, std::int64_t household_id) {
  std::string where = "resident_id = %s";
  Args args{rid};
  // Without this test an empty ID number would match other people's records that have an empty one
  // too.
  if (!id_card.empty()) {
    where += " OR id_card = %s";
    args.push_back(id_card);
  }
  if (household_id != 0) {
    where += " OR (household_id = %s AND benefit_type IN ('dibao', 'tekun'))";
    args.push_back(household_id);
  }
  // The CASE keys put open records first and undated starts last in each group, so an open record
  // from 2023 precedes one from 2024 that has ended; id settles equal dates.
  return cur
      .execute("SELECT * FROM resident_benefits WHERE " + where +
                   " ORDER BY CASE WHEN end_date IS NULL THEN 0 ELSE 1 END,"
                   " CASE WHEN start_date IS NULL THEN 1 ELSE 0 END, start_date DESC, id DESC",
               args)
      .fetchall();
}

CountedPage list_page(Cursor& cur, const ListFilter& f, const Paging& pg) {
  // The search's values come first because its clause does; the type's value follows.
  Args args = f.args;
  std::vector<std::string> parts;
  if (!f.search.empty()) parts.push_back(f.search);
  if (!f.benefit_type.empty() && f.benefit_type != "全部") {
    parts.push_back("benefit_type = %s");
    args.push_back(f.benefit_type);
  }
  if (f.status == "享受中") parts.push_back("end_date IS NULL");
  if (f.status == "已结束") parts.push_back("end_date IS NOT NULL");
  std::string where;
  // Parts are joined by a bare AND, so a search clause with an OR needs its own parentheses.
  for (const auto& p : parts) where += (where.empty() ? " WHERE " : " AND ") + p;
  return count_and_page(cur, "*", "resident_benefits", where, std::move(args), "id DESC", pg);
}

void each_roster_row(Cursor& cur, const std::string& table, const RowVisitor& visit) {
  cur.each_row("SELECT * FROM " + table + " ORDER BY id", {}, visit);
}

}  // namespace helin::benefits_table
