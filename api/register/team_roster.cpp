#include "api/register/team_roster.h"

#include <algorithm>
#include <cctype>

#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "common/text.h"

namespace helin {

namespace {

struct Team {
  const char* type;
  std::vector<std::string> roles;
  std::string default_role;
};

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
  return teams()[0];
}

// The MySQL form carries the keys, the engine and the character set; the
// SQLite form the same columns with INTEGER ids and no keys. Time stamps
// default to the local time on both (SQLite's CURRENT_TIMESTAMP is UTC).
void create_committee_members(Cursor& cur) {
  bool sqlite = cur.kind() == StoreKind::sqlite;
  if (sqlite) {
    cur.execute(
        "CREATE TABLE IF NOT EXISTS committee_members (id INTEGER PRIMARY KEY AUTOINCREMENT,"
        " resident_id INTEGER DEFAULT NULL, name VARCHAR(50) NOT NULL DEFAULT '',"
        " id_card VARCHAR(32) NOT NULL DEFAULT '', phone VARCHAR(30) NOT NULL DEFAULT '',"
        " gender VARCHAR(10) NOT NULL DEFAULT '未知', role_title VARCHAR(50) NOT NULL DEFAULT '村委委员',"
        " duty_desc VARCHAR(255) NOT NULL DEFAULT '', grid_id INTEGER DEFAULT NULL,"
        " team_type VARCHAR(20) NOT NULL DEFAULT 'committee', term_start DATE DEFAULT NULL,"
        " term_end DATE DEFAULT NULL, is_current INTEGER NOT NULL DEFAULT 1,"
        " address VARCHAR(255) NOT NULL DEFAULT '', remark VARCHAR(255) NOT NULL DEFAULT '',"
        " sort_order INTEGER NOT NULL DEFAULT 0,"
        " created_at DATETIME NOT NULL DEFAULT (datetime('now','localtime')),"
        " updated_at DATETIME NOT NULL DEFAULT (datetime('now','localtime')))");
  } else {
    cur.execute(
        "CREATE TABLE IF NOT EXISTS committee_members (id INT UNSIGNED NOT NULL AUTO_INCREMENT PRIMARY KEY,"
        " resident_id INT UNSIGNED DEFAULT NULL, name VARCHAR(50) NOT NULL DEFAULT '',"
        " id_card VARCHAR(32) NOT NULL DEFAULT '', phone VARCHAR(30) NOT NULL DEFAULT '',"
        " gender VARCHAR(10) NOT NULL DEFAULT '未知', role_title VARCHAR(50) NOT NULL DEFAULT '村委委员',"
        " duty_desc VARCHAR(255) NOT NULL DEFAULT '', grid_id INT UNSIGNED DEFAULT NULL,"
        " team_type VARCHAR(20) NOT NULL DEFAULT 'committee', term_start DATE DEFAULT NULL,"
        " term_end DATE DEFAULT NULL, is_current TINYINT(1) NOT NULL DEFAULT 1,"
        " address VARCHAR(255) NOT NULL DEFAULT '', remark VARCHAR(255) NOT NULL DEFAULT '',"
        " sort_order INT NOT NULL DEFAULT 0, created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,"
        " updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,"
        " KEY idx_cm_resident (resident_id), KEY idx_cm_role (role_title), KEY idx_cm_team (team_type),"
        " KEY idx_cm_grid (grid_id)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
  }
  // Tables made before the teams other than the committee existed.
  add_missing_columns(cur, "committee_members",
                      {{"team_type", "team_type VARCHAR(20) NOT NULL DEFAULT 'committee'"},
                       {"duty_desc", "duty_desc VARCHAR(255) NOT NULL DEFAULT ''"},
                       {"grid_id", sqlite ? "grid_id INTEGER DEFAULT NULL" : "grid_id INT UNSIGNED DEFAULT NULL"}});
}

// At namespace scope, so the registry of schema steps can find it.
SchemaOnce committee_members_schema(create_committee_members);

}  // namespace

bool is_team_type(const std::string& type) {
  return std::find(TEAM_TYPES.begin(), TEAM_TYPES.end(), type) != TEAM_TYPES.end();
}

const std::vector<std::string>& team_roles(const std::string& type) { return team(type).roles; }

const std::string& default_team_role(const std::string& type) { return team(type).default_role; }

std::string team_of(const Json& team_type) {
  std::string t = trim_copy(as_text(team_type));
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return is_team_type(t) ? t : TEAM_TYPES[0];
}

void ensure_committee_members_table(const Services& services) {
  committee_members_schema.ensure(services.db, database_key(services));
}

}  // namespace helin
