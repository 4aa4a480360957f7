// The two operations that replace the register as a whole: applying a backup
// document, and clearing the business data. Each runs on the caller's cursor
// as one transaction that the caller's block commits, so a failure, or a
// process killed midway, leaves the register as it was; nothing inside
// commits implicitly (DELETE, never TRUNCATE; no DDL). Every table and
// column name that reaches a statement comes from the store's catalogue
// (api/store/catalog.h), never from the document; values are bound.
#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "api/register/backup_document.h"
#include "api/store/store.h"

namespace helin::backup {

struct ApplyResult {
  // The tables emptied and refilled, the backup set's first in its order.
  std::vector<std::string> wiped;
  // Per table of the document: rows inserted; 0 for an entry that is not a
  // list or names no table here, -1 for an error object. `users_fallback`
  // (1 or 0) when the caller's account had to be put back.
  Json restored = Json::object();
};

// Applies the document in `in` (read as `scan` found it). Only a table whose
// entry is a list of rows is emptied and refilled; a table without an entry,
// or carried as an error, keeps its rows. A row is inserted with those of
// its keys that are columns of the table (whole numbers such as 7.0 bound as
// integers); a row the store refuses (a constraint, a value) is skipped. When
// `users` is empty afterwards, `caller` (the caller's whole account row) is
// put back. Starts the transaction itself (SQLite: BEGIN IMMEDIATE, so the
// write lock is held from the first statement): the cursor must not be in
// one. Throws ReadError for a document that no longer parses, and any store
// failure other than a refused row; the caller's block then rolls back.
ApplyResult apply_document(Cursor& cur, std::istream& in, const DocumentScan& scan, const std::optional<Json>& caller);

// Empties every table of the catalogue but `users` (where the caller's
// account stays) and `app_settings` (where `jwt_secret`,
// `backup_interval_hours` and `last_backup_at` stay), restarts SQLite's
// sequences, and writes the one operation-log row "clear_database" with
// the detail "backup=" and `backup_name` ("-" for none). Answers
// `cleared_tables`: rows deleted per table (-1 where the count is unknown),
// and `users_other`. Runs in a block that holds the write lock from its
// first statement (with_write_lock, before any other statement): it deletes
// accounts, so it runs under the accounts' lock (admin_guard.h).
Json clear_register(Cursor& cur, std::int64_t caller_id, const std::string& backup_name);

// MySQL only, after the operation committed (the statement is DDL, which
// commits at once): sets the auto-increment counter of each table to 1, so
// ids restart after the highest present one. Failures are ignored. Nothing
// on SQLite, whose sequences were reset inside the transaction.
void restart_counters(Cursor& cur, const std::vector<std::string>& tables);

// A backup carries the rows of `attachments` (certificate photos, household
// and house papers), never their files: what a restore says of the rows
// whose files are not there (attachments_table::missing_files), "{n} 个附件
// 文件（证件照片、户籍和房屋资料等）未随备份恢复，请重新上传"; "" for none.
std::string attachments_missing_note(std::int64_t missing);

}  // namespace helin::backup
