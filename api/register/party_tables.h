// The statements of the party branches (`party_branches`), the
// excellent-member awards (`party_excellent_awards`) and the party roster's
// reads and branch columns (`party_members`): the lists with their counts
// and filters, the summary's counts, insert, update and delete.
// The statuses are common/party_status.h's; the schema step of these
// tables is party_tables.cpp's.
//
// The party routes (routes/party.cpp) validate, check, lock and shape the
// replies; the roster rows themselves are written by the core's roster
// routes. Each function runs on the caller's cursor inside the caller's
// block: none commits or takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::party_tables {

// Every branch (b.*) with its roster counts (member_count, full_count,
// probation_count, activist_count: null without members; an empty or
// unknown stored status counts only in member_count), matching the search
// clause `search` (over b.*, made by the caller with `search_args`; "" for
// none), in the branches' order.
std::vector<Json> branches_with_counts(Cursor& cur, const std::string& search, const Args& search_args);
// id and name of the branches whose name the store calls equal to `name`.
std::vector<Json> branches_named(Cursor& cur, const std::string& name);
// id and name of branch `bid`.
std::optional<Json> find_branch(Cursor& cur, std::int64_t bid);
// The id of the first branch of exactly that name, a branch of only that
// name made when none exists (imports and roster saves that name a branch
// by its text).
std::int64_t branch_named_or_new(Cursor& cur, const std::string& name);
// The branch's fields in this order: name, code, secretary_name, phone,
// address, remark, sort_order.
std::int64_t insert_branch(Cursor& cur, const Args& values);
// Overwrites the fields (as insert_branch takes them); updated_at now.
void update_branch(Cursor& cur, std::int64_t bid, const Args& values);
// The roster rows of branch `bid` carry its name `name` as text.
void rename_branch_members(Cursor& cur, std::int64_t bid, const Json& name);
// A roster row belongs to branch `bid`.
bool branch_has_members(Cursor& cur, std::int64_t bid);
void delete_branch(Cursor& cur, std::int64_t bid);

// The roster's rows per stored status: party_status, n.
std::vector<Json> members_per_status(Cursor& cur);
std::int64_t branch_count(Cursor& cur);
// The awards (of `year` when given).
std::int64_t award_count(Cursor& cur, std::optional<std::int64_t> year = std::nullopt);

// The roster list's filters: a search clause (made by the caller with
// `search_args`; "" for none), the stored spellings of one status, a branch.
struct MemberFilter {
  std::string search;
  Args search_args;
  std::optional<std::vector<std::string>> status_spellings;
  std::optional<std::int64_t> branch_id;
};
// One page of roster rows (every column) by branch text, status and newest.
CountedPage members_page(Cursor& cur, const MemberFilter& f, const Paging& pg);
// name, id_card, party_branch and resident_id of roster row `member_id`.
std::optional<Json> member_for_award(Cursor& cur, const Json& member_id);

// The award list's filters: a search clause as MemberFilter's, a year.
struct AwardFilter {
  std::string search;
  Args search_args;
  std::optional<std::int64_t> year;
};
// One page of awards (every column), latest year first, then newest.
CountedPage awards_page(Cursor& cur, const AwardFilter& f, const Paging& pg);
// id and name of award `aid`.
std::optional<Json> find_award(Cursor& cur, std::int64_t aid);
// The award's fields in this order: party_member_id, resident_id, name,
// id_card, party_branch, award_year, award_title, award_level, award_date,
// remark.
std::int64_t insert_award(Cursor& cur, const Args& values);
// Overwrites the fields (as insert_award takes them); updated_at now.
void update_award(Cursor& cur, std::int64_t aid, const Args& values);
void delete_award(Cursor& cur, std::int64_t aid);

}  // namespace helin::party_tables
