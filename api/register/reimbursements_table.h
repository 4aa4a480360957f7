// The statements of the reimbursement register's two tables: the shared
// expense items (`reimburse_categories`) and the clerks' records
// (`reimburse_records`), a bundle's children among them (parent_id set).
// The reimbursement routes (routes/reimbursements.cpp) hold the stage
// table, the checks, the write lock and the replies.
//
// Every record statement names its owner (created_by), so another user's
// record is never read or written. Stage columns handed in (`date_column`)
// are fixed names of the caller's stage table, safe to splice into SQL;
// values always travel as arguments. Each function runs on the caller's
// cursor inside the caller's block: none commits or takes a lock. A read
// with `lock` locks the rows it reads on MySQL (FOR UPDATE); on SQLite the
// block's write lock already holds the file.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "api/store/store.h"

namespace helin::reimbursements_table {

// ---- expense items ----

// The item called `name`: {name, require_project}.
std::optional<Json> find_item(Cursor& cur, const std::string& name);
// Some item is called `name` (other than `except`, when given).
bool item_named(Cursor& cur, const std::string& name, std::optional<std::int64_t> except = std::nullopt);
// The name of item `cid`.
std::optional<std::string> item_name_of(Cursor& cur, std::int64_t cid);
// Every item (id, name, require_project, created_by, created_at,
// updated_at), by name.
std::vector<Json> list_items(Cursor& cur);
std::int64_t insert_item(Cursor& cur, const std::string& name, bool require_project, std::int64_t user_id);
// Renames and re-flags item `cid`, its updated_at now.
void update_item(Cursor& cur, std::int64_t cid, const std::string& name, bool require_project);
void delete_item(Cursor& cur, std::int64_t cid);
// The top-level records of every user that name item `old_name` take `new_name`
// (children keep theirs).
void rename_item_in_records(Cursor& cur, const std::string& old_name, const std::string& new_name);
// A top-level record of any user names item `name`.
bool item_in_use(Cursor& cur, const std::string& name);

// ---- records ----

// The owner's top-level record `rid`, every column; nullopt for another
// user's record, a child or a missing id.
std::optional<Json> find_own(Cursor& cur, std::int64_t owner, std::int64_t rid, bool lock = false);

// A new waiting record, registered on `today`; `amount` as money text.
std::int64_t insert_pending(Cursor& cur, std::int64_t owner, const std::string& occur_date, const std::string& item,
                            const std::string& amount, const std::string& summary, const std::string& note,
                            const std::string& today);
// The summary and note of the owner's top-level record, its updated_at now.
void update_texts(Cursor& cur, std::int64_t owner, std::int64_t rid, const std::string& summary,
                  const std::string& note);
// Every field of the owner's top-level record while it waits, its updated_at now.
void update_pending(Cursor& cur, std::int64_t owner, std::int64_t rid, const std::string& occur_date,
                    const std::string& item, const std::string& amount, const std::string& summary,
                    const std::string& note);
// Deletes the owner's top-level record while it waits; the rows deleted (0 or 1).
std::int64_t delete_pending(Cursor& cur, std::int64_t owner, std::int64_t rid);

// The filters of the record list: the stage (its code and date column), a
// half-open range of occurrence dates and of the stage's date, and the
// search text over summary, note and item.
struct ListFilter {
  std::string status;
  std::string date_column;
  std::optional<std::pair<std::string, std::string>> occur, op;
  std::string q;
};
// The owner's top-level records the filter keeps, every column, newest id first.
std::vector<Json> list_top(Cursor& cur, std::int64_t owner, const ListFilter& f);
// The children of the owner's bundles `ids`, every column: per statement of
// at most 500 bundles, earliest occurrence first.
std::vector<Json> children_of(Cursor& cur, std::int64_t owner, const std::vector<std::int64_t>& ids);
// Status and amount of each of the owner's top-level records.
std::vector<Json> top_amounts(Cursor& cur, std::int64_t owner);

// ---- bundles and stages ----

// Of `ids`, the owner's waiting top-level records that are no bundle: id,
// occur_date, amount.
std::vector<Json> waiting_records(Cursor& cur, std::int64_t owner, const std::vector<std::int64_t>& ids, bool lock);
// A new invoiced bundle record of no note, registered and invoiced on `today`.
std::int64_t insert_bundle(Cursor& cur, std::int64_t owner, const std::string& occur_date, const std::string& item,
                           const std::string& amount, const std::string& summary, const std::string& today);
// Makes the records of `ids` that still wait (as waiting_records keeps them)
// children of `bundle`, invoiced on `today`; the rows changed.
std::int64_t attach_children(Cursor& cur, std::int64_t owner, std::int64_t bundle,
                             const std::vector<std::int64_t>& ids, const std::string& today);

// Deletes the owner's top-level record `rid` while its status is `from`; the rows deleted.
std::int64_t delete_at_status(Cursor& cur, std::int64_t owner, std::int64_t rid, const std::string& from);
// The children of bundle `rid` wait again, on their own.
void release_children(Cursor& cur, std::int64_t owner, std::int64_t rid);

// A stage move: the status becomes `to`, and the column `date_column` takes
// `date` (null clears it); updated_at now.
struct StageChange {
  std::string to;
  std::string date_column;
  std::optional<std::string> date;
};
// Moves the owner's top-level record `rid` while its status is `from`; the rows changed.
std::int64_t move_top(Cursor& cur, std::int64_t owner, std::int64_t rid, const std::string& from,
                      const StageChange& change);
// Moves the children of the owner's bundle `rid`.
void move_children(Cursor& cur, std::int64_t owner, std::int64_t rid, const StageChange& change);

}  // namespace helin::reimbursements_table
