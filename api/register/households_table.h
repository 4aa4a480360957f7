// The statements of the `households` table: finding a household, the
// form's insert and update, the land area, the flags and head name, the
// inserts of the imports and the split, the household-number duplicate
// check, the soft delete with its members, and the recycle bin's restore
// and purge. The household list and its page walk stay with the household
// routes (core/households.cpp).
//
// Each function runs on the caller's cursor inside the caller's block: none
// commits, takes a lock or writes change rows. Callers that must keep a
// check and a write together hold the register's write lock around both.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/register/live_rows.h"
#include "api/store/store.h"

namespace helin::households_table {

// The household `hid` with every column, soft-deleted or not.
std::optional<Json> find(Cursor& cur, std::int64_t hid);
// id, household_no, head_name and group_id of household `hid`; when
// `live_only`, none for a soft-deleted one.
std::optional<Json> find_heading(Cursor& cur, std::int64_t hid, bool live_only);
// The head_name cell of household `hid`, soft-deleted or not; none when
// there is no such household.
std::optional<Json> head_name_of(Cursor& cur, std::int64_t hid);
// A household row `hid` exists, soft-deleted or not.
bool exists(Cursor& cur, std::int64_t hid);
// A live household's stored number is exactly `household_no`.
bool live_number_taken(Cursor& cur, const std::string& household_no);

// Live households other than `exclude_id` whose trimmed number is the
// trimmed `household_no` (id, household_no, head_name, house_id, by id); a
// blank number finds nothing.
std::vector<Json> find_number_dupes(Cursor& cur, const std::string& household_no,
                                    std::optional<std::int64_t> exclude_id);
// 400 "户号已存在：#<id> <head_name>" (HttpError) when find_number_dupes finds
// a household. The create and update routes and the recycle bin's restore
// refuse with it, under the register lock.
void refuse_number_dupe(Cursor& cur, const std::string& household_no, std::optional<std::int64_t> exclude_id);

// The household form's values.
struct FormValues {
  Json house_id, household_no, head_name, remark, group_id, land_area;
};
// Inserts a household of the form's values; returns the id.
std::int64_t insert_form(Cursor& cur, const FormValues& v);
void update_form(Cursor& cur, std::int64_t hid, const FormValues& v);

// The stored land area of the live household `hid` (its land_area column),
// none when there is no such live household.
std::optional<Json> live_land_area(Cursor& cur, std::int64_t hid);
void set_land_area(Cursor& cur, std::int64_t hid, double area);

// id, is_vacant and is_separated of household `hid`, soft-deleted or not.
std::optional<Json> find_flags(Cursor& cur, std::int64_t hid);
void set_flags(Cursor& cur, std::int64_t hid, bool vacant, bool separated, const std::string& actual_address);
void set_head_name(Cursor& cur, std::int64_t hid, const std::string& head_name);

// A household of a workbook import's household row; returns the id.
std::int64_t insert_imported(Cursor& cur, const Json& house_id, const std::string& household_no,
                             const std::string& head_name, const std::string& remark, const Json& group_id,
                             const std::string& actual_address);
// A household an import's resident row names by number only: the number,
// head name and group (null: none), remark ""; returns the id.
std::int64_t insert_named(Cursor& cur, const std::string& household_no, const std::string& head_name,
                          const Json& group_id);
// A household split from another: no house, the number, head name, remark
// and group (null: none) given; returns the id.
std::int64_t insert_split(Cursor& cur, const std::string& household_no, const std::string& head_name,
                          const std::string& remark, const Json& group_id);
// Puts household `hid` into group `group_id` when its own group is none or
// another.
void move_to_group(Cursor& cur, std::int64_t hid, const Json& group_id);

// Calls `visit` with the id, household_no and group_id cells of every live
// household, by id (one row at a time: a large register is not held whole).
void each_live(Cursor& cur, const RowVisitor& visit);

// Stamps the live household `hid` and its live members deleted, with one
// stamp, so the bin restores them together (members deleted earlier keep
// theirs); false (nothing written) when there is no such live household.
bool soft_delete(Cursor& cur, std::int64_t hid, const std::string& stamp);

// Brings household `hid` back from the recycle bin with every binned
// resident of it, those deleted on their own before it included, each
// checked as one restored alone (residents_table::restore); false when the
// household is not in the bin. Refuses (refuse_number_dupe) when a live
// household carries its trimmed number now.
bool restore(Cursor& cur, std::int64_t hid);

// The per-household lists purge() empties with the household.
inline constexpr const char* kHouseholdRosters[] = {"dibao_households", "tekun_households"};

// Deletes the binned household `hid` for good, with its rows on
// kHouseholdRosters and its binned residents (residents_table::purge); its
// live residents stay, without a household. Family links, attachments,
// change logs and the other records that name the household or its
// residents are left as they are. False when it is not in the bin; the
// delete of its own row is the check and, on MySQL, the row lock.
bool purge(Cursor& cur, std::int64_t hid);

}  // namespace helin::households_table
