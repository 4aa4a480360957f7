/*
 * Maps a team word to its role list and default role, and runs the SQL that checks, adds, changes,
 * deletes and lists the members of all four teams in one table. Stored or sent team words pass
 * through team_of, which reduces them to one of the known types before roles are looked up or rows
 * compared. The statements run on the caller's cursor and share two SQL fragments, one for a
 * member's team and one for being current. Parameters are positional, so values must be appended
 * in the order their placeholders appear in the text.
 */
#include "api/register/team_roster.h"

#include <algorithm>
#include <cctype>

#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/text.h"

namespace helin {

namespace {

struct Team {
  const char* type;
  std::vector<std::string> roles;
  std::string default_role;
};

// Built on the first call and kept until exit, so the references that team_roles and
// default_team_role return stay valid. The type words repeat TEAM_TYPES: a team added there but
// not here would pass is_team_type yet get the committee's roles.
const std::array<Team, 4>& teams() {
  static const std::array<Team, 4> table = {{
      {"committee",
       {"村党组织书记", "村委会主任", "村党组织副书记", "村委会副主任", "村委委员", "监委会主任", "监委会委员",
        "村务监督员", "其他"},
       "村委委员"},
      {"stationed", {"第一书记", "驻村队长", "驻村队员", "驻村干部", "辅警", "其他"}, "驻村干部"},
      {"finance", {"理财小组组长", "理财小组成员", "其他"}, "理财小组成员"},
      {"grid", {"网格长", "网格员", "兼职网格员", "其他"}, "网格员"},
  }};
  return table;
}

const Team& team(const std::string& type) {
  for (const Team& t : teams())
    if (type == t.type) return t;
  // An unknown type falls back to the first row, so the committee must stay first here, as it must
  // in TEAM_TYPES for team_of.
  return teams()[0];
}

// At namespace scope, so the registry of schema steps can find it.
SchemaOnce committee_members_schema(upkeep::committee_members_table);

}  // namespace

bool is_team_type(const std::string& type) {
  return std::find(TEAM_TYPES.begin(), TEAM_TYPES.end(), type) != TEAM_TYPES.end();
}

const std::vector<std::string>& team_roles(const std::string& type) { return team(type).roles; }

const std::string& default_team_role(const std::string& type) { return team(type).default_role; }

std::string team_of(const Json& team_type) {
  std::string t = trim_copy(as_text(team_type));
  // The lambda takes unsigned char because tolower is undefined for negative values, which the
  // bytes of Chinese text can be. " Grid " ends as "grid".
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return is_team_type(t) ? t : TEAM_TYPES[0];
}

// ---- The committee_members table's statements ----

std::string current_member_condition(StoreKind kind, const std::string& column, Args& args) {
  if (kind == StoreKind::mysql) return column + " = 1";
  // Appended at the moment the clause is built, so the caller must already have pushed the values
  // of all earlier placeholders and must push later ones afterwards.
  args.insert(args.end(), {1, "true", "True"});
  return column + " IN (%s, %s, %s)";
}

bool current_outside_cadre_listed(Cursor& cur, const std::string& name, const std::string& team) {
  Args args{name, team};
  // Completes args before the execute call uses it; on SQLite it then holds name, team, 1, "true",
  // "True".
  std::string current = current_member_condition(cur.kind(), "m.is_current", args);
  return cur
      .execute("SELECT m.id FROM committee_members m WHERE m.name = %s AND m.resident_id IS NULL AND " +
                   std::string(kMemberTeamSql) + " = %s AND " + current,
               args)
      .fetchone()
      .has_value();
}

// Matches by resident id alone, whatever name the member row carries. A null id finds nothing,
// since SQL's = is never true for NULL.
bool current_resident_listed(Cursor& cur, const Json& resident_id, const std::string& team) {
  Args args{resident_id, team};
  std::string current = current_member_condition(cur.kind(), "m.is_current", args);
  return cur
      .execute("SELECT m.id FROM committee_members m WHERE m.resident_id = %s AND " + std::string(kMemberTeamSql) +
                   " = %s AND " + current,
               args)
      .fetchone()
      .has_value();
}

std::int64_t insert_member(Cursor& cur, const Json& rec) {
  Args args;
  // The order of kCommitteeMemberColumns must equal the column list written out in the INSERT; a
  // change to one without the other stores values under the wrong columns.
  for (const char* c : kCommitteeMemberColumns) args.push_back(rec[c]);
  cur.execute(
      "INSERT INTO committee_members (resident_id, name, id_card, phone, gender, role_title, duty_desc, grid_id,"
      " team_type, term_start, term_end, is_current, address, remark, sort_order)"
      " VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
      args);
  return cur.lastrowid();
}

std::optional<Json> find_member(Cursor& cur, std::int64_t mid) {
  return cur.execute("SELECT * FROM committee_members WHERE id = %s", {mid}).fetchone();
}

std::optional<Json> find_member_role(Cursor& cur, std::int64_t mid) {
  return cur.execute("SELECT id, name, role_title, team_type FROM committee_members WHERE id = %s", {mid}).fetchone();
}

std::optional<Json> find_member_name(Cursor& cur, std::int64_t mid) {
  return cur.execute("SELECT id, name FROM committee_members WHERE id = %s", {mid}).fetchone();
}

// Leaves resident_id, id_card and team_type as stored, so an edit cannot move a member to another
// team. An id with no row changes nothing and is not reported.
void update_member(Cursor& cur, std::int64_t mid, const MemberChange& c) {
  cur.execute("UPDATE committee_members SET name = %s, phone = %s, gender = %s, role_title = %s, duty_desc = %s,"
              " grid_id = %s, term_start = %s, term_end = %s, is_current = %s, address = %s, remark = %s,"
              " sort_order = %s, updated_at = " + std::string(now_expr(cur.kind())) + " WHERE id = %s",
              {c.name, c.phone, c.gender, c.role_title, c.duty_desc, c.grid_id, c.term_start, c.term_end, c.is_current,
               c.address, c.remark, c.sort_order, mid});
}

void delete_member(Cursor& cur, std::int64_t mid) {
  cur.execute("DELETE FROM committee_members WHERE id = %s", {mid});
}

CountedPage members_page(Cursor& cur, const MemberListFilter& f, const Paging& pg) {
  // Always true, so each optional filter can simply append its own AND.
  std::string where = " WHERE 1=1";
  Args args;
  if (f.team) {
    where += std::string(" AND ") + kMemberTeamSql + " = %s";
    args.push_back(*f.team);
  }
  if (f.current_only) where += " AND " + current_member_condition(cur.kind(), "m.is_current", args);
  if (!f.q.empty()) {
    where += f.plain ? " AND (m.name LIKE %s OR m.id_card LIKE %s OR m.phone LIKE %s OR m.role_title LIKE %s"
                       " OR m.address LIKE %s OR m.duty_desc LIKE %s)"
                     : " AND (m.name LIKE %s OR m.role_title LIKE %s OR m.address LIKE %s OR m.duty_desc LIKE %s)";
    // One copy of the pattern per LIKE above: six with the ID and phone columns, four without.
    args.insert(args.end(), f.plain ? 6 : 4, contains_pattern(f.q));
  }
  // The LEFT JOIN keeps members who have no grid, with a null grid_name. The id settles equal
  // sort_order values, so rows keep a fixed order from page to page.
  return count_and_page(cur, "m.*, g.name AS grid_name", "committee_members m LEFT JOIN grids g ON g.id = m.grid_id",
                        where, std::move(args), "m.sort_order, m.id DESC", pg);
}

bool grid_exists(Cursor& cur, const Json& grid_id) {
  return cur.execute("SELECT id FROM grids WHERE id = %s", {grid_id}).fetchone().has_value();
}

// Among equal sort_order values the lower id comes first here, the reverse of members_page.
std::vector<Json> current_members_in_order(Cursor& cur) {
  return cur
      .execute("SELECT name, role_title, duty_desc, team_type FROM committee_members"
               " WHERE is_current = 1 ORDER BY sort_order, id")
      .fetchall();
}

}  // namespace helin
