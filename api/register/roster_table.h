// The statements of the special roster tables (veterans, party members,
// the disabled, subsistence and extreme-poverty households, and the
// civil-relief lists), each reached through its registry record
// (special_registry.h): a row by id, whether a person or household is
// listed, the list's page, and the generic insert, update and delete over
// the kind's stored fields. The roster routes (core/rosters.cpp) check,
// lock and shape the replies.
//
// A kind's table and field names are fixed names of this code, safe to
// splice into SQL; values always travel as arguments. Each function runs on
// the caller's cursor inside the caller's block.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <vector>
#include <string>

#include "api/register/special_registry.h"
#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin::roster_table {

// One page of the kind's rows, highest id first, with their total: those
// whose search columns (kind.search) contain the trimmed `q`, the ID and
// phone numbers of a masked kind searched only when `plain` (the caller
// sees them unmasked); for the veterans, only those of `service_status`
// when it is "退役军人" or "现役军人". Every column.
CountedPage list_page(Cursor& cur, const SpecialKind& kind, const std::string& q, const std::string& service_status,
                      bool plain, const Paging& pg);

// The kind's row `rid` with every column.
std::optional<Json> find(Cursor& cur, const SpecialKind& kind, std::int64_t rid);
bool exists(Cursor& cur, const SpecialKind& kind, std::int64_t rid);

// True when a row of the kind links to `link_value` (its resident or
// household id: the kind's link column).
bool listed(Cursor& cur, const SpecialKind& kind, const Json& link_value);

// Inserts a row of the kind's fields (`values` in kind.fields' order) and
// returns its id. A unique key of the table refusing it throws
// IntegrityError, as the store does.
std::int64_t insert(Cursor& cur, const SpecialKind& kind, const Args& values);

// Overwrites the kind's fields from the `from`-th on (`values` in that
// order) of row `rid`.
void update(Cursor& cur, const SpecialKind& kind, std::int64_t rid, size_t from, const Args& values);

void remove(Cursor& cur, const SpecialKind& kind, std::int64_t rid);

// The first row (lowest id) of roster table `table` naming the resident
// `rid` (resident_id) or the household `hid` (household_id), every column.
// `table` is a fixed name of this code.
std::optional<Json> first_of_resident(Cursor& cur, const std::string& table, std::int64_t rid);
std::optional<Json> first_of_household(Cursor& cur, const std::string& table, std::int64_t hid);

// The rows of roster table `table`, highest id first: the `columns` (a
// fixed select list of this code, "*" for every column), the first `limit`
// only when one is given.
std::vector<Json> newest_rows(Cursor& cur, const std::string& table, const std::string& columns,
                              std::optional<std::int64_t> limit);

// Household `hid` has a row on the household roster `table`.
bool household_listed(Cursor& cur, const std::string& table, std::int64_t hid);
// Those of the household ids `ids` (not empty) that have a row on the
// household roster `table`.
std::set<std::int64_t> households_listed(Cursor& cur, const std::string& table, const Args& ids);

}  // namespace helin::roster_table
