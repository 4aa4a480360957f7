/*
 * Holds the list of id columns that point at other tables and walks it once to clear those whose
 * target row is gone. One pass is enough: the only table that loses rows here, resident_links, is
 * no other link's target, so a deletion leaves no new broken link behind. A new linking column
 * needs only an entry in the list.
 */
#include "api/register/register_links.h"

#include <map>
#include <string>

#include "api/store/schema_upkeep.h"

namespace helin::register_links {

const std::vector<Link>& links() {
  static const std::vector<Link> all = {
      {"households", "house_id", "houses", "", false},
      {"households", "group_id", "village_groups", "", false},
      {"residents", "household_id", "households", "", false},
      {"residents", "last_household_id", "households", "", false},
      {"veterans", "resident_id", "residents", "", false},
      {"party_members", "resident_id", "residents", "", false},
      {"party_members", "party_branch_id", "party_branches", "", false},
      {"disabled_persons", "resident_id", "residents", "", false},
      {"dibao_households", "household_id", "households", "", false},
      {"tekun_households", "household_id", "households", "", false},
      {"head_onecards", "household_id", "households", "", false},
      {"head_onecards", "resident_id", "residents", "", false},
      {"farm_subsidies", "household_id", "households", "", false},
      {"resident_benefits", "resident_id", "residents", "", false},
      {"resident_benefits", "household_id", "households", "", false},
      {"resident_links", "resident_id", "residents", "", true},
      {"resident_links", "related_id", "residents", "", true},
      {"resident_links", "household_id", "households", "", false},
      {"disputes", "household_id", "households", "", false},
      {"disputes", "resident_id", "residents", "", false},
      {"visit_records", "household_id", "households", "", false},
      {"visit_records", "resident_id", "residents", "", false},
      {"committee_members", "resident_id", "residents", "", false},
      {"village_docs", "resident_id", "residents", "", false},
      {"party_excellent_awards", "resident_id", "residents", "", false},
      {"party_excellent_awards", "party_member_id", "party_members", "", false},
      {"only_children", "resident_id", "residents", "", false},
      {"two_daughter_households", "household_id", "households", "", false},
      {"unsupported_children", "resident_id", "residents", "", false},
      {"shidu_elderly", "resident_id", "residents", "", false},
      {"shinen_elderly", "resident_id", "residents", "", false},
      {"attachments", "entity_id", "residents", "entity_type = 'resident'", false},
      {"attachments", "entity_id", "households", "entity_type = 'household'", false},
      {"attachments", "entity_id", "houses", "entity_type = 'house'", false},
  };
  return all;
}

std::int64_t settle(Cursor& cur) {
  // Whether each table is there, asked once: the tables made at run time
  // may be missing from an older register.
  std::map<std::string, bool> present;
  auto has = [&](const char* table) {
    // try_emplace reports `fresh` only at the first sight of a name, so residents, named by many
    // links, is looked up once.
    auto [it, fresh] = present.try_emplace(table, false);
    if (fresh) it->second = table_exists(cur, table);
    return it->second;
  };
  std::int64_t changed = 0;
  for (const Link& l : links()) {
    if (!has(l.table) || !has(l.target)) continue;
    // Without the IS NOT NULL test an empty link would match too, as NULL equals no id, and
    // resident_links rows with an empty related_id would be deleted. The condition is added only
    // when its first character is not the terminator; it keeps an attachment of house 7 from being
    // unlinked because there is no resident 7.
    const std::string table = l.table, column = l.column;
    // The names come from the table above, never from a request.
    const std::string gone = column + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " + l.target + " t WHERE t.id = " +
                             table + "." + column + ")" + (*l.condition ? std::string(" AND ") + l.condition : "");
    if (l.drop_row)
      changed += cur.execute("DELETE FROM " + table + " WHERE " + gone).rowcount();
    else
      changed += cur.execute("UPDATE " + table + " SET " + column + " = NULL WHERE " + gone).rowcount();
  }
  // Counts changes per link, not distinct rows: a dispute whose household and resident are both
  // gone adds 2, while a resident_links row that lost both people is deleted at the first and adds
  // 1.
  return changed;
}

}  // namespace helin::register_links
