// The statements of the `head_onecards` table (the bank one-card register,
// one record per person): the resident link's column and index, the
// uniqueness checks of the ID number and the account, the insert, update
// and delete, the filtered list page and export rows, the counts by status
// and by group, and the records made in bulk from the living residents.
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits, takes a lock or writes change rows. The one-card routes
// (routes/head_cards.cpp) validate, lock and shape the replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::head_onecards_table {

// The older word for "未登记", still found in stored rows.
inline constexpr const char* kOldUnregistered = "未发卡";


// A record's stored values: the texts trimmed, the status in its current
// word; the account goes into both card_no and bank_account.
struct CardValues {
  Json household_id, resident_id;
  std::string group_name, head_name, id_card, phone, account, bank_name, status, remark;
};

// A record other than `self` holds the ID number `id_card`.
bool id_card_taken(Cursor& cur, const std::string& id_card, std::int64_t self);
// A record other than `self` holds `account` as its card or bank account.
bool account_taken(Cursor& cur, const std::string& account, std::int64_t self);

// Inserts a record (no issue date); returns its id.
std::int64_t insert(Cursor& cur, const CardValues& c);
bool exists(Cursor& cur, std::int64_t cid);
// Overwrites record `cid` (the issue date cleared, updated_at now).
void update(Cursor& cur, std::int64_t cid, const CardValues& c);
void remove(Cursor& cur, std::int64_t cid);

// The list's filters; blank texts and a missing household filter nothing,
// status "全部" neither; "未登记" (or the older word) takes both words.
struct Filter {
  std::string q, group_name, status, card_no;
  std::optional<std::int64_t> household_id;
  bool plain = false;  // q may match the plain ID and phone numbers
};

// The page of records the filter keeps, newest first, with the total; the
// rows carry the served columns as stored.
CountedPage list_page(Cursor& cur, const Filter& f, const Paging& pg);
// Every record the filter keeps, newest first, the same columns.
std::vector<Json> export_rows(Cursor& cur, const Filter& f);
// Record `cid` with the served columns as stored.
std::optional<Json> find(Cursor& cur, std::int64_t cid);

// The distinct non-blank stored group names (trimmed blank left out), in
// byte order.
std::vector<std::string> group_names(Cursor& cur);
// {status, n} and {group_name, n} rows: the records counted by stored
// status and by stored group name.
std::vector<Json> status_counts(Cursor& cur);
std::vector<Json> group_counts(Cursor& cur);

struct SyncResult {
  std::int64_t created = 0, skipped = 0;
};
// A record ("未登记", bank "农村信用社") for every living resident with a
// name who has none yet, matched by ID number or by resident id. One ID
// number held by two residents gives one record.
SyncResult add_for_living_residents(Cursor& cur);

}  // namespace helin::head_onecards_table
