/*
 * Translates between stored party status spellings and the three statuses, both ways through one
 * alias table. It also hands the creation of the party page's tables and columns to a SchemaOnce
 * object.
 */
#include "api/register/party_records.h"

#include <utility>

#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/text.h"

namespace helin {

namespace {

// Each spelling stands here once with its one status; a new spelling added here reaches both
// lookups.
const std::vector<std::pair<std::string, std::string>>& aliases() {
  static const std::vector<std::pair<std::string, std::string>> table = {
      {"", "正式党员"},          {"正式", "正式党员"},         {"正式党员", "正式党员"},
      {"预备", "预备党员"},      {"预备党员", "预备党员"},     {"积极分子", "入党积极分子"},
      {"入党积极分子", "入党积极分子"}, {"极积分子", "入党积极分子"}, {"发展对象", "入党积极分子"},
  };
  return table;
}

// party_members' later columns and the two tables of the party page.
void create_party_tables(Cursor& cur) {
  upkeep::party_branches_table(cur);
  upkeep::party_excellent_awards_table(cur);
  upkeep::party_members_columns(cur);
}

}  // namespace

std::string normalize_party_status(const Json& stored) {
  std::string v = trim_copy(as_text(stored));
  for (const auto& [spelling, status] : aliases())
    if (spelling == v) return status;
  return PARTY_STATUSES[0];
}

// Status "预备党员" gives "预备" and "预备党员"; a text that is no status gives an empty list. Unknown
// stored values, which normalize_party_status reads as "正式党员", are not among the spellings.
std::vector<std::string> party_status_spellings(const std::string& status, bool with_empty) {
  std::vector<std::string> out;
  for (const auto& [spelling, s] : aliases())
    if (s == status && (with_empty || !spelling.empty())) out.push_back(spelling);
  return out;
}

namespace {
SchemaOnce party_tables_step(create_party_tables);
}  // namespace

}  // namespace helin
