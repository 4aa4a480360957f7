/*
 * Keeps reimbursement records and their expense items in two tables, and moves the records through
 * their stages. A bundle is itself a record with is_bundle = 1, and the records in it point to it
 * by parent_id; a null parent_id marks a top-level record. A record starts as pending; bundling
 * checks the waiting ones, inserts the bundle, then attaches them to its new id. Later stages move
 * the bundle and its children by separate calls, so the caller's block has to hold both. Writes to
 * records by id also test the owner, and several test the expected status and return the row
 * count, which tells the caller whether the change took place.
 */
#include "api/register/reimbursements_table.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "api/store/schema_upkeep.h"
#include "api/store/sql_text.h"

namespace helin::reimbursements_table {

namespace {

// Shared by find_own, list_top and children_of, so a record has the same keys whether it was read
// alone, in a list or as a child.
constexpr const char* kRecordColumns =
    "id, created_by, status, occur_date, category, amount, summary, note, project_id, is_bundle, parent_id,"
    " registered_at, invoiced_at, counted_at, claimed_at, paid_at, created_at, updated_at";

// Bundle ids per statement when their children are read.
constexpr size_t kBundleIdsPerStatement = 500;

// MySQL's locking read, so a row read for a check cannot change before the
// write; on SQLite the block's write lock already holds the whole file.
std::string reimburse_row_lock(const Cursor& cur, bool lock) {
  return lock && cur.kind() == StoreKind::mysql ? " FOR UPDATE" : "";
}

// `n` statement marks "%s, %s, ...".
std::string reimburse_marks(size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += i ? ", %s" : "%s";
  return out;
}

// The owner's waiting top-level records that are no bundle, of `n` ids.
std::string waiting_of(size_t n) {
  // Binds the owner first, then the ids, so arguments of an earlier SET must come before both. `n`
  // must be at least 1, as MySQL rejects an empty IN (). waiting_records and attach_children share
  // this clause, so the check and the write agree on what is waiting.
  return " WHERE created_by = %s AND parent_id IS NULL AND status = 'pending' AND is_bundle = 0 AND id IN (" +
         reimburse_marks(n) + ")";
}

// "UPDATE ... SET status = %s, <column> = %s|NULL, updated_at = now" and its
// leading arguments.
std::string stage_set(const Cursor& cur, const StageChange& change, Args& args) {
  args.push_back(change.to);
  // The column name is spliced in as text, so it must be a fixed name of the code. A missing date
  // is written as a literal NULL without a mark: the leading arguments are then {to} instead of
  // {to, date}, and callers append theirs after them.
  std::string date = change.date_column + (change.date ? " = %s" : " = NULL");
  if (change.date) args.push_back(*change.date);
  return "UPDATE reimburse_records SET status = %s, " + date + ", updated_at = " + now_expr(cur.kind());
}

}  // namespace

// ---- expense items ----

std::optional<Json> find_item(Cursor& cur, const std::string& name) {
  return cur.execute("SELECT name, require_project FROM reimburse_categories WHERE name = %s", {name}).fetchone();
}

// `except` leaves out the item being edited, which would otherwise clash with its own unchanged
// name.
bool item_named(Cursor& cur, const std::string& name, std::optional<std::int64_t> except) {
  if (except)
    return cur.execute("SELECT id FROM reimburse_categories WHERE name = %s AND id <> %s", {name, *except})
        .fetchone()
        .has_value();
  return cur.execute("SELECT id FROM reimburse_categories WHERE name = %s", {name}).fetchone().has_value();
}

// Records refer to an item by name, so a rename has to read the old name here before update_item
// overwrites it.
std::optional<std::string> item_name_of(Cursor& cur, std::int64_t cid) {
  auto row = cur.execute("SELECT name FROM reimburse_categories WHERE id = %s", {cid}).fetchone();
  if (!row) return std::nullopt;
  return as_text((*row)["name"]);
}

std::vector<Json> list_items(Cursor& cur) {
  return cur
      .execute("SELECT id, name, require_project, created_by, created_at, updated_at"
               " FROM reimburse_categories ORDER BY name")
      .fetchall();
}

std::int64_t insert_item(Cursor& cur, const std::string& name, bool require_project, std::int64_t user_id) {
  cur.execute("INSERT INTO reimburse_categories (name, require_project, created_by) VALUES (%s, %s, %s)",
              {name, require_project ? 1 : 0, user_id});
  return cur.lastrowid();
}

void update_item(Cursor& cur, std::int64_t cid, const std::string& name, bool require_project) {
  cur.execute("UPDATE reimburse_categories SET name = %s, require_project = %s, updated_at = " +
                  std::string(now_expr(cur.kind())) + " WHERE id = %s",
              {name, require_project ? 1 : 0, cid});
}

// Does not look at the records that name the item; item_in_use answers that beforehand.
void delete_item(Cursor& cur, std::int64_t cid) {
  cur.execute("DELETE FROM reimburse_categories WHERE id = %s", {cid});
}

// The name is copied into each record as text, so update_item alone would leave the top-level
// records under the old name.
void rename_item_in_records(Cursor& cur, const std::string& old_name, const std::string& new_name) {
  cur.execute("UPDATE reimburse_records SET category = %s WHERE category = %s AND parent_id IS NULL",
              {new_name, old_name});
}

bool item_in_use(Cursor& cur, const std::string& name) {
  return cur.execute("SELECT id FROM reimburse_records WHERE category = %s AND parent_id IS NULL LIMIT 1", {name})
      .fetchone()
      .has_value();
}

// ---- records ----

std::optional<Json> find_own(Cursor& cur, std::int64_t owner, std::int64_t rid, bool lock) {
  // The owner is part of the search, so another user's record looks the same as a missing one, and
  // so does a child inside a bundle.
  return cur
      .execute("SELECT " + std::string(kRecordColumns) +
                   " FROM reimburse_records WHERE id = %s AND created_by = %s AND parent_id IS NULL" +
                   reimburse_row_lock(cur, lock),
               {rid, owner})
      .fetchone();
}

std::int64_t insert_pending(Cursor& cur, std::int64_t owner, const std::string& occur_date, const std::string& item,
                            const std::string& amount, const std::string& summary, const std::string& note,
                            const std::string& today) {
  cur.execute(
      "INSERT INTO reimburse_records (created_by, status, occur_date, category, amount, summary, note, is_bundle,"
      " registered_at) VALUES (%s, 'pending', %s, %s, %s, %s, %s, 0, %s)",
      {owner, occur_date, item, amount, summary, note, today});
  return cur.lastrowid();
}

// Has no status test, unlike update_pending: summary and note can be changed at any stage, on a
// bundle too.
void update_texts(Cursor& cur, std::int64_t owner, std::int64_t rid, const std::string& summary,
                  const std::string& note) {
  cur.execute("UPDATE reimburse_records SET summary = %s, note = %s, updated_at = " +
                  std::string(now_expr(cur.kind())) + " WHERE id = %s AND created_by = %s AND parent_id IS NULL",
              {summary, note, rid, owner});
}

// The status test in the WHERE leaves a record that has moved on untouched, and nothing is
// returned to say so.
void update_pending(Cursor& cur, std::int64_t owner, std::int64_t rid, const std::string& occur_date,
                    const std::string& item, const std::string& amount, const std::string& summary,
                    const std::string& note) {
  cur.execute("UPDATE reimburse_records SET occur_date = %s, category = %s, amount = %s, summary = %s, note = %s,"
              " updated_at = " +
                  std::string(now_expr(cur.kind())) +
                  " WHERE id = %s AND created_by = %s AND parent_id IS NULL AND status = 'pending'",
              {occur_date, item, amount, summary, note, rid, owner});
}

// Returns 0 when the record is missing, belongs to someone else, sits in a bundle or is no longer
// pending.
std::int64_t delete_pending(Cursor& cur, std::int64_t owner, std::int64_t rid) {
  cur.execute("DELETE FROM reimburse_records WHERE id = %s AND created_by = %s AND parent_id IS NULL"
              " AND status = 'pending'",
              {rid, owner});
  return cur.rowcount();
}

std::vector<Json> list_top(Cursor& cur, std::int64_t owner, const ListFilter& f) {
  std::string sql = "SELECT " + std::string(kRecordColumns) +
                    " FROM reimburse_records WHERE created_by = %s AND parent_id IS NULL AND status = %s";
  Args args = {owner, f.status};
  if (f.occur) {
    // Half-open range: 2024-05-01 to 2024-06-01 takes in all of May and nothing of June. Each
    // filter adds its text and its arguments together, since the marks are bound by position.
    sql += " AND occur_date >= %s AND occur_date < %s";
    args.push_back(f.occur->first);
    args.push_back(f.occur->second);
  }
  if (f.op) {
    sql += " AND " + f.date_column + " >= %s AND " + f.date_column + " < %s";
    args.push_back(f.op->first);
    args.push_back(f.op->second);
  }
  if (!f.q.empty()) sql += " AND " + text_search(f.q, {"summary", "note", "category"}, true, args);
  sql += " ORDER BY id DESC";
  return cur.execute(sql, args).fetchall();
}

// Children come sorted by date within one statement, not across the whole result. A bundle's id
// falls into a single statement when `ids` has no duplicates, so its own children stay in order.
// No ids run no statement.
std::vector<Json> children_of(Cursor& cur, std::int64_t owner, const std::vector<std::int64_t>& ids) {
  std::vector<Json> out;
  for (size_t at = 0; at < ids.size(); at += kBundleIdsPerStatement) {
    // 1200 ids are read as 500, 500 and 200.
    size_t n = std::min(kBundleIdsPerStatement, ids.size() - at);
    Args args = {owner};
    args.insert(args.end(), ids.begin() + static_cast<std::ptrdiff_t>(at),
                ids.begin() + static_cast<std::ptrdiff_t>(at + n));
    std::vector<Json> rows = cur.execute("SELECT " + std::string(kRecordColumns) +
                                             " FROM reimburse_records WHERE created_by = %s AND parent_id IN (" +
                                             reimburse_marks(n) + ") ORDER BY occur_date, id",
                                         args)
                                 .fetchall();
    std::move(rows.begin(), rows.end(), std::back_inserter(out));
  }
  return out;
}

// Children are left out because their bundle carries an amount of its own; counting both would
// take the same money twice.
std::vector<Json> top_amounts(Cursor& cur, std::int64_t owner) {
  return cur.execute("SELECT status, amount FROM reimburse_records WHERE created_by = %s AND parent_id IS NULL", {owner})
      .fetchall();
}

// ---- bundles and stages ----

std::vector<Json> waiting_records(Cursor& cur, std::int64_t owner, const std::vector<std::int64_t>& ids, bool lock) {
  // Ids that are not waiting are simply absent from the result, so the caller has to compare it
  // with what was asked for.
  Args args = {owner};
  args.insert(args.end(), ids.begin(), ids.end());
  return cur
      .execute("SELECT id, occur_date, amount FROM reimburse_records" + waiting_of(ids.size()) +
                   reimburse_row_lock(cur, lock),
               args)
      .fetchall();
}

// The bundle is born invoiced, with today as both its registration and invoice date. It must be
// inserted before attach_children, which needs the returned id.
std::int64_t insert_bundle(Cursor& cur, std::int64_t owner, const std::string& occur_date, const std::string& item,
                           const std::string& amount, const std::string& summary, const std::string& today) {
  cur.execute(
      "INSERT INTO reimburse_records (created_by, status, occur_date, category, amount, summary, note, is_bundle,"
      " registered_at, invoiced_at) VALUES (%s, 'invoiced', %s, %s, %s, %s, '', 1, %s, %s)",
      {owner, occur_date, item, amount, summary, today, today});
  return cur.lastrowid();
}

// Tests again that each record is waiting, so one bundled in the meantime is skipped and the count
// falls short of the ids. Duplicates count once: {4, 4, 7} gives at most 2.
std::int64_t attach_children(Cursor& cur, std::int64_t owner, std::int64_t bundle,
                             const std::vector<std::int64_t>& ids, const std::string& today) {
  Args args = {bundle, today, owner};
  args.insert(args.end(), ids.begin(), ids.end());
  cur.execute("UPDATE reimburse_records SET parent_id = %s, status = 'invoiced', invoiced_at = %s" +
                  waiting_of(ids.size()),
              args);
  return cur.rowcount();
}

// Removes only the top-level row; when that is a bundle, release_children frees the records in it.
std::int64_t delete_at_status(Cursor& cur, std::int64_t owner, std::int64_t rid, const std::string& from) {
  cur.execute("DELETE FROM reimburse_records WHERE id = %s AND created_by = %s AND parent_id IS NULL AND status = %s",
              {rid, owner, from});
  return cur.rowcount();
}

// Undoes attach_children: the records are top-level and pending again and can be bundled anew,
// with registered_at kept.
void release_children(Cursor& cur, std::int64_t owner, std::int64_t rid) {
  cur.execute("UPDATE reimburse_records SET parent_id = NULL, status = 'pending', invoiced_at = NULL,"
              " updated_at = " +
                  std::string(now_expr(cur.kind())) + " WHERE parent_id = %s AND created_by = %s",
              {rid, owner});
}

// Moves the record only while it still has status `from`: of two requests moving it on from
// invoiced, the later one finds no such row and gets 0.
std::int64_t move_top(Cursor& cur, std::int64_t owner, std::int64_t rid, const std::string& from,
                      const StageChange& change) {
  Args args;
  std::string set = stage_set(cur, change, args);
  args.insert(args.end(), {rid, owner, from});
  cur.execute(set + " WHERE id = %s AND created_by = %s AND parent_id IS NULL AND status = %s", args);
  return cur.rowcount();
}

// Has no status test and reports nothing, so it should follow a move_top that returned 1;
// otherwise the children would change stage without their bundle. For a record without children it
// changes nothing.
void move_children(Cursor& cur, std::int64_t owner, std::int64_t rid, const StageChange& change) {
  Args args;
  std::string set = stage_set(cur, change, args);
  args.insert(args.end(), {rid, owner});
  cur.execute(set + " WHERE parent_id = %s AND created_by = %s", args);
}

}  // namespace helin::reimbursements_table
