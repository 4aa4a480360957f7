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

// Makes sure `committee_members` exists in the store's own form, with the
// columns team_type, duty_desc and grid_id that later versions added. Once
// per process and database, on a connection of its own, before the caller's
// block (see SchemaOnce).
void ensure_committee_members_table(const Services& services);

}  // namespace helin
