// The statements of the villager groups (`village_groups`) and of the
// households' link to them (households.group_id): the group list with its
// live-household counts, the picker's options, a group's live households,
// the group's insert, update and delete, a household's group, and the
// group leaders the workbench shows. The group routes
// (routes/villager_groups.cpp) validate, check and shape the replies.
//
// Each function runs on the caller's cursor inside the caller's block:
// none commits or takes a lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::village_groups_table {

// id and name of the group `gid`.
std::optional<Json> find(Cursor& cur, std::int64_t gid);
// The id of the first group of exactly that name, a group made (name and
// code the text, sort order 0) when none exists: the imports' group column.
std::int64_t named_or_new(Cursor& cur, const std::string& name);

// One page of groups (g.* and household_count, its live households) in
// their order, matching the search clause `search` (over g.*, made by the
// caller with `args`; "" for none).
CountedPage list_page(Cursor& cur, const std::string& search, Args args, const Paging& pg);
// id, name and code of every group, in their order.
std::vector<Json> options(Cursor& cur);
// One page of the group's live households with their house, newest first.
CountedPage households_page(Cursor& cur, std::int64_t gid, const Paging& pg);
// The live households of the group.
std::int64_t live_households(Cursor& cur, std::int64_t gid);

// The stored fields in this order: name, code, leader_name, phone, remark, sort_order.
std::int64_t insert(Cursor& cur, const Args& values);
// Overwrites the stored fields (as insert takes them); updated_at now.
void update(Cursor& cur, std::int64_t gid, const Args& values);
void remove(Cursor& cur, std::int64_t gid);

// id and group_id of the live household `hid`.
std::optional<Json> live_household_group(Cursor& cur, std::int64_t hid);
// Puts household `hid` in group `group_id` (null: none); its updated_at now.
void set_household_group(Cursor& cur, std::int64_t hid, const Json& group_id);

// name, leader_name and phone of every group, in their order.
std::vector<Json> leaders(Cursor& cur);

}  // namespace helin::village_groups_table
