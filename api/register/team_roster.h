// The village's four teams, kept in one table `committee_members`: the
// village committee and party organisation, the stationed cadres, the
// finance supervision team and the grid workers. Their type words, role
// lists and default roles, and the table's schema step, for the team routes
// and for the pages and accounts that read the rosters.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "api/security/services.h"
#include "api/store/sql_text.h"
#include "api/store/store.h"

namespace helin {

// The team types, in this order.
inline const std::array<std::string, 4> TEAM_TYPES = {"committee", "stationed", "finance", "grid"};

// True for one of TEAM_TYPES.
bool is_team_type(const std::string& team);

// The role list of a team; the committee's for any other value.
const std::vector<std::string>& team_roles(const std::string& team);

// The role a member of the team gets when none is given; the committee's
// ("村委委员") for any other value.
const std::string& default_team_role(const std::string& team);

// The team a stored or sent `team_type` means: trimmed and lower-cased,
// null or empty as "committee", and any word that is no team type as
// "committee" too.
std::string team_of(const Json& team_type);

// ---- The committee_members table's statements ----
//
// Each runs on the caller's cursor inside the caller's block; the team
// routes check, lock and shape the replies.

// The stored team of a member (alias m): null or empty as "committee".
inline constexpr const char* kMemberTeamSql = "COALESCE(NULLIF(m.team_type, ''), 'committee')";

// The SQL test of a current member on `column` ("m.is_current"): MySQL's
// flag is 1; SQLite's may also be stored as the text "true" or "True",
// whose values are appended to `args`.
std::string current_member_condition(StoreKind kind, const std::string& column, Args& args);

// A current member of `team` who is an outside cadre (no resident) named
// exactly `name` exists.
bool current_outside_cadre_listed(Cursor& cur, const std::string& name, const std::string& team);
// A current member of `team` taken from the resident `resident_id` exists.
bool current_resident_listed(Cursor& cur, const Json& resident_id, const std::string& team);

// The columns insert_member stores, in its order.
inline constexpr const char* kCommitteeMemberColumns[] = {
    "resident_id", "name",      "id_card",    "phone",   "gender", "role_title", "duty_desc", "grid_id",
    "team_type",   "term_start", "term_end", "is_current", "address", "remark",    "sort_order"};
// Inserts a member of `rec`'s values under kCommitteeMemberColumns; returns the id.
std::int64_t insert_member(Cursor& cur, const Json& rec);

// The member `mid` with every column.
std::optional<Json> find_member(Cursor& cur, std::int64_t mid);
// id and name of the member `mid`.
std::optional<Json> find_member_name(Cursor& cur, std::int64_t mid);
// id, name, role_title and team_type of member `mid` (an account's cadre
// binding); a store error when the table lacks them.
std::optional<Json> find_member_role(Cursor& cur, std::int64_t mid);

// What update_member writes over a member; updated_at becomes now.
struct MemberChange {
  Json name, phone, gender, role_title, duty_desc, grid_id, term_start, term_end, is_current, address, remark,
      sort_order;
};
void update_member(Cursor& cur, std::int64_t mid, const MemberChange& c);

void delete_member(Cursor& cur, std::int64_t mid);

// The member list's filters: a team (nullopt: any), current members only,
// and a search text over name, role, address and duty (and, with `plain`,
// the ID and phone numbers: a caller who gets masked values cannot find a
// member by their digits either).
struct MemberListFilter {
  std::optional<std::string> team;
  bool current_only = true;
  std::string q;
  bool plain = false;
};
// One page of members (m.* and grid_name) in the roster's order, newest first.
CountedPage members_page(Cursor& cur, const MemberListFilter& f, const Paging& pg);

// The grid `grid_id` exists (a grid worker's grid must).
bool grid_exists(Cursor& cur, const Json& grid_id);

// name, role_title, duty_desc and team_type of every member flagged current
// (is_current = 1), in the roster's order.
std::vector<Json> current_members_in_order(Cursor& cur);

}  // namespace helin
