// The base schema script, its conversion to SQLite, the first-run set-up of
// the stand-alone register and the password hashes it seeds.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <set>

#include "api/register/first_run.h"
#include "api/security/passwords.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

namespace fs = std::filesystem;

// The set-up cases pass this as the administrator's first password. The seeding case also tries it
// with a small first letter and expects a refusal, so the capital has to stay.
const std::string kInitial = "Quorl@580917";

// The base tables with their columns in order.
const std::map<std::string, std::vector<std::string>>& base_tables() {
  // Built on the first call and shared by reference afterwards. Columns are compared as vectors,
  // so their order counts, while the order of the tables does not. The schema case walks this map
  // and therefore does not notice a table that is absent here; the count of 24 in
  // EveryShippedTableRunsOnSqlite, equal to the number of entries here, is what notices an added
  // one.
  static const std::map<std::string, std::vector<std::string>> tables = {
      {"users",
       {"id", "username", "password_hash", "display_name", "role", "status", "created_at", "committee_member_id",
        "is_reimburse_clerk", "portal_pin_hash", "token_version", "portal_pin_version"}},
      {"houses", {"id", "building", "unit", "room_no", "address", "remark", "lat", "lng"}},
      {"households",
       {"id", "house_id", "household_no", "head_name", "remark", "group_id", "actual_address", "is_vacant",
        "is_separated", "deleted_at", "created_at", "updated_at", "land_area"}},
      {"residents",
       {"id", "household_id", "name", "id_card", "phone", "gender", "birth_date", "relation", "ethnicity",
        "education", "identity_info", "work_info", "remark", "life_status", "death_date", "death_cause",
        "death_remark", "last_household_id", "deleted_at", "created_at", "updated_at"}},
      {"veterans",
       {"id", "resident_id", "name", "id_card", "phone", "gender", "service_status", "enlist_date", "discharge_date",
        "military_type", "rank_title", "disability_level", "merit_info", "address", "remark"}},
      {"party_members",
       {"id", "resident_id", "name", "id_card", "phone", "gender", "party_branch_id", "party_branch", "join_date",
        "apply_date", "activist_date", "probation_date", "confirmation_date", "party_status", "duty", "introducer",
        "address", "remark"}},
      {"dibao_households",
       {"id", "household_id", "head_name", "id_card", "phone", "member_count", "category", "monthly_amount",
        "start_date", "address", "remark"}},
      {"tekun_households",
       {"id", "household_id", "head_name", "id_card", "phone", "support_type", "monthly_amount", "start_date",
        "address", "remark"}},
      {"disabled_persons",
       {"id", "resident_id", "name", "id_card", "phone", "gender", "disability_type", "disability_level",
        "certificate_no", "nursing_amount", "living_amount", "address", "remark"}},
      {"village_groups",
       {"id", "name", "code", "leader_name", "phone", "remark", "sort_order", "created_at", "updated_at"}},
      {"grids", {"id", "name", "code", "buildings", "remark", "leader_user_id", "leader_name", "phone"}},
      {"grid_buildings", {"grid_id", "building"}},
      {"grid_staff", {"id", "grid_id", "user_id", "is_leader"}},
      {"disputes",
       {"id", "title", "category", "status", "household_id", "resident_id", "grid_id", "contact_name",
        "contact_phone", "content", "result", "handler_name", "user_id", "occur_date", "close_date", "remark"}},
      {"visit_records",
       {"id", "household_id", "resident_id", "visit_date", "visit_type", "reason", "result", "next_follow_date",
        "staff_name", "user_id", "remark"}},
      {"notices", {"id", "title", "content", "is_pinned", "status", "user_id", "created_at"}},
      {"attachments",
       {"id", "entity_type", "entity_id", "category", "file_name", "stored_name", "mime_type", "file_size",
        "user_id", "remark", "created_at"}},
      {"change_logs",
       {"id", "entity_type", "entity_id", "action", "field_name", "old_value", "new_value", "detail", "user_id",
        "created_at"}},
      {"op_logs", {"id", "user_id", "action", "target_type", "target_id", "detail", "created_at"}},
      {"app_settings", {"k", "v"}},
      {"resident_links", {"id", "household_id", "resident_id", "related_id", "relation", "remark"}},
      {"resident_benefits",
       {"id", "resident_id", "household_id", "id_card", "name", "benefit_type", "benefit_label", "category",
        "amount", "unit", "start_date", "end_date", "year", "source", "source_ref", "remark"}},
      {"head_onecards",
       {"id", "household_id", "group_name", "head_name", "id_card", "phone", "card_no", "bank_account",
        "bank_name", "issue_date", "status", "remark", "created_at", "updated_at", "resident_id"}},
      {"farm_subsidies",
       {"id", "household_id", "year", "village", "group_name", "household_name", "id_card", "phone", "land_area",
        "planter_name", "plant_area", "early_rice", "middle_rice", "late_rice", "ratoon_rice", "subsidy_amount",
        "remark"}},
  };
  return tables;
}

// The store's only unique rules besides the ids, as "table(col,col)".
const std::set<std::string> kUniqueRules = {"users(username)", "app_settings(k)", "grid_buildings(grid_id,building)",
                                            "grid_staff(grid_id,user_id)"};

// The caller owns the connection, and a cursor taken from it must not outlive it. A stand-alone
// config must have sqlite_path set, because it is dereferenced without a check.
std::unique_ptr<Connection> connect(const Config& config) {
  return config.standalone ? sqlite_connect(*config.sqlite_path) : mysql_connect(config.mysql);
}

// Column names in table order, read from each store's own catalogue. A table that does not exist
// gives an empty list rather than an exception, so the caller's comparison fails with the table's
// name beside it.
std::vector<std::string> columns_of(Cursor& cur, const std::string& table) {
  std::vector<std::string> out;
  if (cur.kind() == StoreKind::sqlite) {
    for (const Json& r : cur.execute("PRAGMA table_info(`" + table + "`)").fetchall()) out.push_back(r["name"]);
  } else {
    // information_schema promises no row order of its own, so ORDINAL_POSITION supplies the order
    // the caller compares. DATABASE() keeps same-named tables of other databases on the server out
    // of the result.
    for (const Json& r : cur.execute("SELECT COLUMN_NAME AS c FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = "
                                     "DATABASE() AND TABLE_NAME = %s ORDER BY ORDINAL_POSITION",
                                     {table})
                             .fetchall()) {
      out.push_back(r["c"]);
    }
  }
  return out;
}

// Every unique index of the base tables except the auto-increment ids.
std::set<std::string> unique_rules(Cursor& cur) {
  // Both branches must spell a rule the same way, as "table(col,col)" with no blank after the
  // comma, since the result is compared as a set with kUniqueRules.
  std::set<std::string> out;
  if (cur.kind() == StoreKind::sqlite) {
    // Only tables named in base_tables() are looked at here, while the MySQL query covers the
    // whole database. The ids need no filter on this side: an INTEGER PRIMARY KEY is the rowid
    // itself and has no entry in index_list. A text primary key does have one, which is how
    // app_settings(k) gets in.
    for (const auto& [table, _] : base_tables()) {
      for (const Json& idx : cur.execute("PRAGMA index_list(`" + table + "`)").fetchall()) {
        // index_list returns plain indexes as well; they are no rule and are passed over.
        if (as_int(idx["unique"]) != 1) continue;
        std::string cols;
        // index_info gives the columns in key order, so the index on grid_buildings becomes
        // "grid_id,building" and not the reverse.
        for (const Json& c : cur.execute("PRAGMA index_info(`" + as_text(idx["name"]) + "`)").fetchall()) {
          cols += (cols.empty() ? "" : ",") + as_text(c["name"]);
        }
        out.insert(table + "(" + cols + ")");
      }
    }
    return out;
  }
  // GROUP_CONCAT sorts by SEQ_IN_INDEX and joins with a comma by default, which matches the text
  // the SQLite branch builds by hand.
  auto rows = cur.execute(
                     "SELECT TABLE_NAME AS t, INDEX_NAME AS i, GROUP_CONCAT(COLUMN_NAME ORDER BY SEQ_IN_INDEX) AS c "
                     "FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = DATABASE() AND NON_UNIQUE = 0 "
                     "GROUP BY TABLE_NAME, INDEX_NAME")
                  .fetchall();
  for (const Json& r : rows) {
    // Both conditions are needed: app_settings and any other table keyed by something besides id
    // also name that index PRIMARY, and those keys are rules to be reported.
    if (as_text(r["i"]) == "PRIMARY" && as_text(r["c"]) == "id") continue;
    out.insert(as_text(r["t"]) + "(" + as_text(r["c"]) + ")");
  }
  return out;
}

// Binary mode keeps every byte, so the result can be compared with what was written. A file that
// cannot be opened reads as an empty string, not as an error.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Sets an environment variable for one test and puts the old value back.
class EnvGuard {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. Only
  // the name's pointer is kept, so it must outlive the guard; the callers pass literals. The
  // environment belongs to the whole process, so no other thread should be reading it meanwhile.
  EnvGuard(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
    // A changed TZ takes effect on the C library's local time functions once tzset has run;
    // localtime_r is not required to look at the variable by itself. The destructor calls it again
    // for the same reason.
    tzset();
  }
  ~EnvGuard() {
    if (old_) setenv(name_, old_->c_str(), 1);
    else unsetenv(name_);
    tzset();
  }

 private:
  const char* name_;
  // Empty means the variable was not set at all, which the destructor restores with unsetenv; a
  // variable set to an empty string is put back as such.
  std::optional<std::string> old_;
};

// ---------------------------------------------------------------- both stores

class BaseSchema : public test::StoreTest {};

// Columns are compared for equality, so an extra, missing or moved column fails, not just a
// renamed one. The unique rules are checked as a whole set, which also catches an index that
// should not be unique.
TEST_P(BaseSchema, HasEveryTableAndColumnInOrder) {
  test::create_schema(config_);
  auto conn = connect(config_);
  Cursor& cur = conn->cursor();
  for (const auto& [table, columns] : base_tables()) EXPECT_EQ(columns_of(cur, table), columns) << table;
  EXPECT_EQ(unique_rules(cur), kUniqueRules);
}

// Inserts name only a few columns and the rows are then read back whole, so the expectations below
// test the defaults. On SQLite this shows that the converted script kept them.
TEST_P(BaseSchema, TablesTakeTypicalRowsWithTheirDefaults) {
  test::create_schema(config_);
  auto conn = connect(config_);
  Cursor& cur = conn->cursor();
  cur.execute("INSERT INTO users (username, password_hash, display_name, role) VALUES (%s, %s, %s, %s)",
              {"clerk", "x", "录入员", "staff"});
  // Seven decimals are written and must come back within 1e-9; a column of single precision or of
  // fewer decimals would fail the check further down.
  cur.execute("INSERT INTO houses (building, room_no, lat, lng) VALUES (%s, %s, %s, %s)",
              {"3栋", "101", 28.1234567, 112.7654321});
  // House id 1 is the row just inserted: the schema is fresh, so its first automatic id is 1.
  cur.execute("INSERT INTO households (house_id, household_no, head_name) VALUES (%s, %s, %s)", {1, "H001", "张三"});
  // Read straight after the insert, because the next insert on this cursor replaces it. The
  // resident, the allowance and the log row below all refer to this household id.
  std::int64_t hh = cur.lastrowid();
  cur.execute(
      "INSERT INTO residents (household_id, name, id_card, gender, birth_date, relation) VALUES (%s, %s, %s, %s, %s, %s)",
      {hh, "张三", "430102199001011234", "男", "1990-01-01", "户主"});
  std::int64_t rid = cur.lastrowid();
  cur.execute("INSERT INTO veterans (resident_id, name) VALUES (%s, %s)", {rid, "张三"});
  cur.execute("INSERT INTO dibao_households (household_id, monthly_amount, start_date) VALUES (%s, %s, %s)",
              {hh, 456.78, "2024-03-01"});
  cur.execute("INSERT INTO grid_buildings (grid_id, building) VALUES (%s, %s)", {1, "3栋"});
  cur.execute("INSERT INTO op_logs (user_id, action, target_type, target_id, detail) VALUES (%s, %s, %s, %s, %s)",
              {1, "create", "household", hh, "新建户"});
  cur.execute("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {"village_code", "430102"});
  conn->commit();

  Json user = *cur.execute("SELECT * FROM users WHERE username = %s", {"clerk"}).fetchone();
  EXPECT_EQ(user["status"], 1);
  EXPECT_EQ(user["is_reimburse_clerk"], 0);
  EXPECT_EQ(user["portal_pin_hash"], "");
  EXPECT_EQ(user["token_version"], 0);
  EXPECT_EQ(user["portal_pin_version"], 0);
  EXPECT_EQ(user["committee_member_id"], nullptr);
  // Nineteen characters is the length of "2024-03-01 08:30:00": the default must fill in date and
  // time to the second, without fractions or a zone, on both stores.
  EXPECT_EQ(as_text(user["created_at"]).size(), 19u);
  Json house = *cur.execute("SELECT * FROM houses").fetchone();
  EXPECT_NEAR(as_double(house["lat"]), 28.1234567, 1e-9);
  EXPECT_EQ(house["unit"], "");
  Json household = *cur.execute("SELECT * FROM households WHERE id = %s", {hh}).fetchone();
  EXPECT_EQ(household["is_vacant"], 0);
  EXPECT_EQ(household["is_separated"], 0);
  // Null is the default here, unlike the text columns of the same table set, whose default is an
  // empty string; code that tests for a deleted household must compare with null.
  EXPECT_EQ(household["deleted_at"], nullptr);
  EXPECT_DOUBLE_EQ(as_double(household["land_area"], -1), 0.0);
  EXPECT_EQ(as_text(household["updated_at"]).size(), 19u);
  Json resident = *cur.execute("SELECT * FROM residents WHERE id = %s", {rid}).fetchone();
  EXPECT_EQ(resident["birth_date"], "1990-01-01");
  EXPECT_EQ(resident["life_status"], "");
  EXPECT_EQ(resident["death_date"], nullptr);
  Json veteran = *cur.execute("SELECT * FROM veterans").fetchone();
  // A default in Chinese characters that no insert supplied: it has to pass through the script,
  // the conversion and the connection's character set unharmed.
  EXPECT_EQ(veteran["service_status"], "退役军人");
  EXPECT_DOUBLE_EQ(as_double(cur.execute("SELECT monthly_amount FROM dibao_households").fetchone()->at("monthly_amount")),
                   456.78);
  EXPECT_EQ(cur.execute("SELECT detail FROM op_logs").fetchone()->at("detail"), "新建户");
}

// Each pair inserts a row and then repeats its key in the same transaction, expecting
// IntegrityError from both stores. The cursor goes on being used after each refusal, so a refused
// insert must leave it able to work. For app_settings the value differs and only the key repeats.
TEST_P(BaseSchema, UniqueRulesRefuseDuplicates) {
  test::create_schema(config_);
  auto conn = connect(config_);
  Cursor& cur = conn->cursor();
  cur.execute("INSERT INTO users (username) VALUES (%s)", {"same"});
  EXPECT_THROW(cur.execute("INSERT INTO users (username) VALUES (%s)", {"same"}), IntegrityError);
  cur.execute("INSERT INTO grid_buildings (grid_id, building) VALUES (%s, %s)", {1, "1栋"});
  EXPECT_THROW(cur.execute("INSERT INTO grid_buildings (grid_id, building) VALUES (%s, %s)", {1, "1栋"}),
               IntegrityError);
  cur.execute("INSERT INTO grid_staff (grid_id, user_id) VALUES (%s, %s)", {1, 2});
  EXPECT_THROW(cur.execute("INSERT INTO grid_staff (grid_id, user_id) VALUES (%s, %s)", {1, 2}), IntegrityError);
  cur.execute("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {"k1", "a"});
  EXPECT_THROW(cur.execute("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {"k1", "b"}), IntegrityError);
  // Blank household and ID numbers may repeat: no index guards them.
  cur.execute("INSERT INTO households (household_no) VALUES (%s), (%s)", {"", ""});
  cur.execute("INSERT INTO residents (id_card) VALUES (%s), (%s)", {"", ""});
}

// The same create_schema call leaves one user on SQLite and none on MySQL, so a test on MySQL
// cannot count on an account being there unless it makes one.
TEST_P(BaseSchema, MysqlCreateSeedsNoUsers) {
  test::create_schema(config_);
  auto conn = connect(config_);
  auto n = as_int(conn->cursor().execute("SELECT COUNT(*) AS n FROM users").fetchone()->at("n"));
  EXPECT_EQ(n, GetParam() == StoreKind::sqlite ? 1 : 0);
}

HELIN_BOTH_STORES(BaseSchema);

// ---------------------------------------------------------------- splitting

TEST(SplitStatements, Cases) {
  // Splitting works by line: a statement closes where a line ends with a semicolon, and nothing
  // else is understood. Text in quotes is safe only while its semicolon stands mid-line.
  struct Case {
    const char* name;
    std::string script;
    std::vector<std::string> want;
  };
  // Two rows show the limit of the rule: 'a;b' within a line stays whole, but "SELECT 'a;"
  // followed by "b';" is cut into "SELECT 'a" and "b'". A script given to the splitter must
  // therefore have no literal or block comment with a semicolon at the end of a line. Comment
  // lines go only when "--" is the first thing on the line, and pieces left with nothing but
  // semicolons and blanks yield no statement.
  const std::vector<Case> cases = {
      {"comment lines dropped", "-- head\nSELECT 1;\n   -- indented\nSELECT 2;\n", {"SELECT 1", "SELECT 2"}},
      {"semicolon inside quotes mid-line stays", "INSERT INTO t VALUES ('a;b', \"c;d\");", {"INSERT INTO t VALUES ('a;b', \"c;d\")"}},
      {"a line ending in ; closes even inside quotes", "SELECT 'a;\nb';", {"SELECT 'a", "b'"}},
      {"version comments are statements", "/*!40101 SET NAMES utf8mb4 */;\nCREATE TABLE t (a int);",
       {"/*!40101 SET NAMES utf8mb4 */", "CREATE TABLE t (a int)"}},
      {"block comment over lines is kept", "/* one;\ntwo */ SELECT 1;", {"/* one", "two */ SELECT 1"}},
      {"dash comment after text is kept", "SELECT 1 -- note;\nSELECT 2;", {"SELECT 1 -- note", "SELECT 2"}},
      {"multi-line joined and trimmed", "  CREATE TABLE t (\n  a int\n)  ;  \n", {"CREATE TABLE t (\n  a int\n)"}},
      {"trailing semicolons stripped", "SELECT 1;;\n;\n", {"SELECT 1"}},
      {"semicolons with blanks between stripped", "SELECT 1; ;\r\n; ;\n", {"SELECT 1"}},
      {"last statement without semicolon", "SELECT 1;\nSELECT 2\n", {"SELECT 1", "SELECT 2"}},
      {"windows line breaks", "SELECT 1;\r\n-- x\r\nSELECT 2;\r\n", {"SELECT 1", "SELECT 2"}},
      {"only comments and blanks", "-- a\n\n   \n--b", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_statements(c.script), c.want) << c.name;
}

// ---------------------------------------------------------------- columns

TEST(ConvertColumn, Cases) {
  // SQLite's CURRENT_TIMESTAMP is in UTC, so the conversion writes local time explicitly. SQLite
  // demands the outer parentheses round a default that is an expression. ON UPDATE is dropped with
  // it, so on SQLite the column definition no longer moves updated_at when a row changes.
  const std::string local_now = "DEFAULT (datetime('now','localtime'))";
  // An auto-increment line keeps only its name, since SQLite allows AUTOINCREMENT on nothing but
  // INTEGER PRIMARY KEY. Key, index and constraint lines come back empty, as they are no columns,
  // whereas a primary key line passes through for the table conversion to place. "keyword" and
  // "keywords" prove that a column whose name merely begins with KEY is not taken for an index.
  // The comment with an escaped quote and a comma must be removed whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"`remark` varchar(255) NOT NULL DEFAULT '' COMMENT '备注',", "remark TEXT NOT NULL DEFAULT ''"},
      {"`id` int(11) NOT NULL AUTO_INCREMENT,", "`id` INTEGER PRIMARY KEY AUTOINCREMENT"},
      {"`id` bigint unsigned NOT NULL AUTO_INCREMENT COMMENT 'key'", "`id` INTEGER PRIMARY KEY AUTOINCREMENT"},
      {"uid INT NOT NULL auto_increment", "`uid` INTEGER PRIMARY KEY AUTOINCREMENT"},
      {"`n` int unsigned DEFAULT 0", "n INTEGER DEFAULT 0"},
      {"`n` smallint unsigned", "n INTEGER"},
      {"`n` int(11) DEFAULT NULL", "n INTEGER(11) DEFAULT NULL"},
      {"`n` int(11) unsigned", "n INTEGER(11) unsigned"},
      {"`flag` tinyint(1) NOT NULL DEFAULT 0", "flag INTEGER(1) NOT NULL DEFAULT 0"},
      {"`size` BIGINT(20) DEFAULT 0", "size INTEGER(20) DEFAULT 0"},
      {"`amount` decimal(12, 2) DEFAULT NULL", "amount REAL DEFAULT NULL"},
      {"`x` double NOT NULL", "x REAL NOT NULL"},
      {"`y` FLOAT", "y REAL"},
      {"`role` enum('admin','staff','viewer') NOT NULL DEFAULT 'viewer'", "role TEXT NOT NULL DEFAULT 'viewer'"},
      {"`name` varchar(64) CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci DEFAULT ''", "name TEXT DEFAULT ''"},
      {"`c` char(2)", "c TEXT"},
      {"`body` longtext", "body TEXT"},
      {"`v` mediumtext DEFAULT NULL", "v TEXT DEFAULT NULL"},
      {"`d` date DEFAULT NULL", "d TEXT DEFAULT NULL"},
      {"`t` time", "t TEXT"},
      {"`ts` timestamp NULL DEFAULT NULL", "ts TEXT NULL DEFAULT NULL"},
      {"`created_at` datetime DEFAULT CURRENT_TIMESTAMP", "created_at TEXT " + local_now},
      {"`updated_at` datetime NOT NULL DEFAULT current_timestamp() ON UPDATE current_timestamp()",
       "updated_at TEXT NOT NULL " + local_now},
      {"`updated_at` datetime DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP", "updated_at TEXT " + local_now},
      {"`img` longblob", "img BLOB"},
      {"`note` varchar(20) DEFAULT '' COMMENT 'it\\'s, ok'", "note TEXT DEFAULT ''"},
      {"`status` varchar(32) DEFAULT '退役军人'", "status TEXT DEFAULT '退役军人'"},
      {"`keyword` varchar(10)", "keyword TEXT"},
      {"keywords varchar(10)", "keywords TEXT"},
      {"PRIMARY KEY (`id`)", "PRIMARY KEY (`id`)"},
      {"KEY `idx_a` (`a`),", ""},
      {"INDEX idx_a (a)", ""},
      {"UNIQUE KEY `uk` (`a`)", ""},
      {"CONSTRAINT `fk` FOREIGN KEY (`a`) REFERENCES `b` (`id`)", ""},
      {"FOREIGN KEY (a) REFERENCES b(id)", ""},
      {"FULLTEXT KEY `ft` (`a`)", ""},
      {"   ,", ""},
      {"", ""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(convert_column(in), want) << in;
}

// ---------------------------------------------------------------- tables

TEST(MysqlCreateToSqlite, WritesTableThenIndexes) {
  // The commas inside 'a,b', 'x, (y)', enum('p,q','r') and decimal(10,2) must not split the body
  // into further lines; only commas outside quotes and parentheses separate definitions.
  const std::string in =
      "CREATE TABLE `t` (\n"
      "  `id` int(11) NOT NULL AUTO_INCREMENT,\n"
      "  `name` varchar(64) DEFAULT 'a,b' COMMENT 'x, (y)',\n"
      "  `kind` enum('p,q','r') DEFAULT NULL,\n"
      "  `a` int(11) DEFAULT NULL,\n"
      "  `b` decimal(10,2) DEFAULT NULL,\n"
      "  PRIMARY KEY (`id`),\n"
      "  UNIQUE KEY `uk_name` (`name`),\n"
      "  KEY `idx_x` (`a`,`b`),\n"
      "  CONSTRAINT `fk_a` FOREIGN KEY (`a`) REFERENCES `other` (`id`)\n"
      ") ENGINE=InnoDB AUTO_INCREMENT=7 DEFAULT CHARSET=utf8mb4;";
  // The primary key line vanishes because the id column already carries it, and the foreign key is
  // dropped. Index names are unique per table in MySQL but per file in SQLite, so the plain index
  // idx_x is prefixed to t_idx_x; a unique key keeps its name as it is.
  EXPECT_EQ(mysql_create_to_sqlite(in),
            "CREATE TABLE IF NOT EXISTS `t` (\n"
            "  `id` INTEGER PRIMARY KEY AUTOINCREMENT,\n"
            "  name TEXT DEFAULT 'a,b',\n"
            "  kind TEXT DEFAULT NULL,\n"
            "  a INTEGER(11) DEFAULT NULL,\n"
            "  b REAL DEFAULT NULL\n"
            ");\n"
            "CREATE UNIQUE INDEX IF NOT EXISTS uk_name ON `t` (name);\n"
            "CREATE INDEX IF NOT EXISTS t_idx_x ON `t` (a, b);\n");
}

TEST(MysqlCreateToSqlite, Forms) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // Without an auto-increment column the primary key is written out, and after the columns,
  // because SQLite takes table constraints only there. With one, the line is dropped even if it
  // came first. An empty result stands for a statement that was not converted; callers have to
  // check for it, as no exception is thrown.
  const std::vector<Case> cases = {
      {"text primary key placed after the columns",
       "CREATE TABLE app_settings (\n  PRIMARY KEY (`k`),\n  `k` varchar(64) NOT NULL,\n  `v` text\n)",
       "CREATE TABLE IF NOT EXISTS `app_settings` (\n  k TEXT NOT NULL,\n  v TEXT,\n  PRIMARY KEY (k)\n);\n"},
      {"primary key line before the auto-increment column is dropped",
       "create table t (PRIMARY KEY (`id`), `id` int NOT NULL AUTO_INCREMENT);",
       "CREATE TABLE IF NOT EXISTS `t` (\n  `id` INTEGER PRIMARY KEY AUTOINCREMENT\n);\n"},
      {"body ends at the parenthesis before the end", "CREATE TABLE `t` (`a` int)",
       "CREATE TABLE IF NOT EXISTS `t` (\n  a INTEGER\n);\n"},
      {"IF NOT EXISTS does not fit", "CREATE TABLE IF NOT EXISTS `t` (`a` int) ENGINE=InnoDB;", ""},
      {"not a table", "DROP TABLE IF EXISTS `t`", ""},
      {"no closing parenthesis", "CREATE TABLE `t` (`a` int", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mysql_create_to_sqlite(c.in), c.want) << c.name;
}

TEST(MysqlCreateToSqlite, EveryShippedTableRunsOnSqlite) {
  const std::string script = read_file(find_schema_file());
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &raw), SQLITE_OK);
  // Closes the in-memory database on every way out, including the early return of the ASSERT in
  // the loop.
  std::unique_ptr<sqlite3, int (*)(sqlite3*)> db(raw, sqlite3_close);
  int tables = 0;
  for (const std::string& stmt : split_statements(script)) {
    // rfind with position 0 tests for a prefix, so DROP statements and version comments are
    // skipped without being converted.
    if (stmt.rfind("CREATE TABLE", 0) != 0) continue;
    ++tables;
    const std::string converted = mysql_create_to_sqlite(stmt);
    ASSERT_FALSE(converted.empty()) << stmt;
    // One converted table may hold several statements, the table first and its indexes after it.
    // They run one by one so that a failure prints the very statement SQLite refused.
    for (const std::string& s : split_statements(converted)) {
      char* err = nullptr;
      EXPECT_EQ(sqlite3_exec(raw, s.c_str(), nullptr, nullptr, &err), SQLITE_OK) << s << "\n" << (err ? err : "");
      // The message is allocated by SQLite and must go back through sqlite3_free, which accepts
      // null when there was no error.
      sqlite3_free(err);
    }
  }
  // Without the count the loop would also pass if the script held no tables at all. A table added
  // to the script needs this number and base_tables() changed together.
  EXPECT_EQ(tables, 24);
}

// ---------------------------------------------------------------- set-up

// A minimal script around the two tables the seed needs.
std::string seedable_script(const std::string& extra) {
  // The extra statements follow the users table directly, so each must end with a semicolon at a
  // line end for the splitter. CREATE TABLE is written without IF NOT EXISTS because the
  // conversion returns nothing for that form.
  return "CREATE TABLE `users` (\n  `id` int NOT NULL AUTO_INCREMENT,\n  `username` varchar(64) NOT NULL,\n"
         "  `password_hash` varchar(255) DEFAULT '',\n  `display_name` varchar(64) DEFAULT '',\n"
         "  `role` varchar(16) DEFAULT '',\n  `status` int DEFAULT 1,\n  PRIMARY KEY (`id`)\n) ENGINE=InnoDB;\n" +
         extra;
}
// Kept apart from the users table so that a test can leave it out and make the second half of the
// seeding fail.
const std::string kSettingsTable = "CREATE TABLE `app_settings` (`k` varchar(64) NOT NULL, `v` text, PRIMARY KEY (`k`));\n";

// Opens a connection of its own for each query and closes it on return, so it sees only what the
// set-up committed.
std::vector<Json> rows(const std::string& path, const std::string& sql) {
  auto conn = sqlite_connect(path);
  return conn->cursor().execute(sql).fetchall();
}

TEST(InitSqliteDb, SeedsAdministratorAndVillageOnceOnly) {
  test::TempDir dir;
  // Neither folder exists yet: the set-up has to create them before SQLite can open the file.
  const std::string path = dir.file("sub/dir/helin.db");
  init_sqlite_db(path, kInitial);
  auto users = rows(path, "SELECT * FROM users");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["username"], "admin");
  EXPECT_EQ(users[0]["display_name"], "系统管理员");
  EXPECT_EQ(users[0]["role"], "admin");
  EXPECT_EQ(users[0]["status"], 1);
  const std::string hash = users[0]["password_hash"];
  EXPECT_EQ(hash.rfind("$2b$", 0), 0u);
  EXPECT_TRUE(verify_password(kInitial, hash));
  EXPECT_FALSE(verify_password("quorl@580917", hash));
  EXPECT_EQ(rows(path, "SELECT k, v FROM app_settings"), (std::vector<Json>{{{"k", "village_name"}, {"v", "本村（单机版）"}}}));

  // A second run over a file whose users exist changes nothing.
  init_sqlite_db(path, "another-password");
  // The second call passed a different password, yet the hash is unchanged: running the set-up
  // again cannot reset an administrator's password.
  users = rows(path, "SELECT * FROM users");
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["password_hash"], hash);
  EXPECT_EQ(rows(path, "SELECT * FROM app_settings").size(), 1u);
}

TEST(InitSqliteDb, CreatedAtIsLocalTime) {
  // Set before the schema and the insert, so that both the stamp and mktime below use this zone.
  // With an offset of eight hours a stamp in UTC would be 28800 seconds off; on a machine running
  // in UTC the mistake would not show.
  EnvGuard tz("TZ", "CST-8");  // UTC+8, no daylight saving
  test::TempDir dir;
  Config config = test::fresh_config(StoreKind::sqlite, dir);
  test::create_schema(config);
  auto conn = sqlite_connect(*config.sqlite_path);
  Cursor& cur = conn->cursor();
  cur.execute("INSERT INTO op_logs (action) VALUES (%s)", {"login"});
  const std::string stamp = cur.execute("SELECT created_at FROM op_logs").fetchone()->at("created_at");
  std::tm tm{};
  ASSERT_TRUE(strptime(stamp.c_str(), "%Y-%m-%d %H:%M:%S", &tm)) << stamp;
  // Lets mktime work out daylight saving for itself; strptime does not set the field, and a wrong
  // value could shift the result by an hour.
  tm.tm_isdst = -1;
  const double off = std::difftime(std::mktime(&tm), std::time(nullptr));  // mktime reads it as local time
  EXPECT_LT(std::abs(off), 5.0) << stamp;
}

// The conversion yields an empty text for both tables, so none is created and the first query on
// users fails. The file must then hold no schema objects at all.
TEST(InitSqliteDb, ScriptOfIfNotExistsTablesFailsAtTheUsersCount) {
  test::TempDir dir;
  const std::string path = dir.file("helin.db");
  const std::string script =
      "CREATE TABLE IF NOT EXISTS `users` (`id` int NOT NULL AUTO_INCREMENT, `username` varchar(64));\n"
      "CREATE TABLE IF NOT EXISTS `app_settings` (`k` varchar(64) NOT NULL, `v` text, PRIMARY KEY (`k`));\n";
  try {
    build_sqlite_db(path, script, kInitial);
    FAIL() << "set-up succeeded without tables";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("no such table: users"), std::string::npos) << e.what();
  }
  EXPECT_TRUE(rows(path, "SELECT name FROM sqlite_master").empty());
}

// The users table itself remains, or the query would throw, but the administrator's row is gone:
// both seeds are kept together or not at all. A half-seeded file would have a user, and a later
// run would leave it as it is.
TEST(InitSqliteDb, MissingSettingsTableKeepsNoSeed) {
  test::TempDir dir;
  const std::string path = dir.file("helin.db");
  EXPECT_THROW(build_sqlite_db(path, seedable_script(""), kInitial), std::runtime_error);
  EXPECT_TRUE(rows(path, "SELECT * FROM users").empty());
}

TEST(InitSqliteDb, RefusedTablesAreSkippedAndUniqueNamesAreFileWide) {
  test::TempDir dir;
  const std::string path = dir.file("helin.db");
  // The statement with a DEFAULT lacking its value is refused by SQLite and skipped, while the
  // tables before it and the seed still go in. Both a and b ask for uk_same; the first gets it,
  // and IF NOT EXISTS makes the second request do nothing.
  build_sqlite_db(path,
                  seedable_script(kSettingsTable +
                                  "/*!40101 SET NAMES utf8mb4 */;\n"
                                  "DROP TABLE IF EXISTS `a`;\n"
                                  "CREATE TABLE `a` (`x` int, UNIQUE KEY `uk_same` (`x`));\n"
                                  "CREATE TABLE `b` (`y` int, UNIQUE KEY `uk_same` (`y`), KEY `idx_y` (`y`));\n"
                                  "CREATE TABLE `broken` (`x` int NOT NULL DEFAULT);\n"),
                  kInitial);
  // SQLite makes an index of its own for the text primary key of app_settings, with a name
  // beginning "sqlite_"; the filter leaves only those the script asked for.
  auto indexes = rows(path, "SELECT name, tbl_name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE 'sqlite_%'");
  EXPECT_EQ(indexes, (std::vector<Json>{{{"name", "uk_same"}, {"tbl_name", "a"}}, {{"name", "b_idx_y"}, {"tbl_name", "b"}}}));
  EXPECT_TRUE(rows(path, "SELECT name FROM sqlite_master WHERE name = 'broken'").empty());
  EXPECT_EQ(rows(path, "SELECT username FROM users").size(), 1u);
}

TEST(InitSqliteDb, EmptyAdministratorPasswordIsRefused) {
  test::TempDir dir;
  EXPECT_THROW(init_sqlite_db(dir.file("helin.db"), ""), std::runtime_error);
  // The password is checked before the file is touched, so a refusal leaves nothing behind that a
  // later start could take for a register.
  EXPECT_FALSE(fs::exists(dir.file("helin.db")));
}

// ---------------------------------------------------------------- lookup

TEST(FindSchemaFile, FolderOrderThenFileName) {
  // Files are added step by step to separate the two priorities: schema.sql in the first folder
  // beats the dump in the second, so the folder decides first; within one folder
  // mysql_dump_schema.sql then beats schema.sql. Each temporary stream closes at the end of its
  // statement, so the file is there for the lookup.
  test::TempDir dir;
  const fs::path first = dir.path() / "first", second = dir.path() / "second";
  fs::create_directories(first);
  fs::create_directories(second);
  std::ofstream(second / "mysql_dump_schema.sql") << "x";
  EXPECT_EQ(find_schema_file({first, second}), second / "mysql_dump_schema.sql");
  std::ofstream(first / "schema.sql") << "x";
  EXPECT_EQ(find_schema_file({first, second}), first / "schema.sql");
  std::ofstream(first / "mysql_dump_schema.sql") << "x";
  EXPECT_EQ(find_schema_file({first, second}), first / "mysql_dump_schema.sql");
  try {
    find_schema_file({dir.path() / "none"});
    FAIL() << "found a script in an empty folder";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "找不到数据库结构文件 sql/mysql_dump_schema.sql");
  }
}

TEST(FindSchemaFile, ShippedScriptBesideTheProgram) {
  EXPECT_EQ(find_schema_file().filename(), "mysql_dump_schema.sql");
}

// ---------------------------------------------------------------- stand-alone file

class EnsureStandaloneDb : public ::testing::Test {
 protected:
  // The three members depend on their order: the path is built from the folder, and the guard from
  // the path. Destruction runs backwards, so the variable is restored before the folder goes.
  test::TempDir dir_;
  std::string path_ = dir_.file("data/helin.db");
  // Blanks and a tab surround the path on purpose; the tests expect default_db_path() to return it
  // trimmed.
  EnvGuard env_{"HELIN_SQLITE_PATH", "  " + path_ + " \t"};
};

TEST_F(EnsureStandaloneDb, MissingFileGetsTheSetUp) {
  EXPECT_EQ(default_db_path(), path_);
  EXPECT_EQ(ensure_standalone_db(kInitial), path_);
  EXPECT_EQ(rows(path_, "SELECT username FROM users"), (std::vector<Json>{{{"username", "admin"}}}));
}

// A SQLite file starts with a header of 100 bytes, so 99 bytes cannot be a register. The junk must
// be gone afterwards, since the users table is then read from the same path.
TEST_F(EnsureStandaloneDb, FileOf99BytesGetsTheSetUp) {
  fs::create_directories(fs::path(path_).parent_path());
  std::ofstream(path_, std::ios::binary) << std::string(99, 'x');
  EXPECT_EQ(ensure_standalone_db(kInitial), path_);
  EXPECT_EQ(rows(path_, "SELECT username FROM users").size(), 1u);
}

// Size alone decides: 100 bytes of junk are kept byte for byte, so a damaged register is never
// overwritten by a fresh one.
TEST_F(EnsureStandaloneDb, FileOf100BytesOrMoreIsLeftAlone) {
  fs::create_directories(fs::path(path_).parent_path());
  const std::string junk(100, 'x');
  std::ofstream(path_, std::ios::binary) << junk;
  EXPECT_EQ(ensure_standalone_db(kInitial), path_);
  EXPECT_EQ(read_file(path_), junk);

  // An existing register keeps its rows, whatever tables it has.
  fs::remove(path_);
  {
    // The block closes this connection before the set-up looks at the file, so that its pages are
    // on disk and the size check sees a real register.
    auto conn = sqlite_connect(path_);
    conn->cursor().execute("CREATE TABLE only_this (a INTEGER)");
    conn->cursor().execute("INSERT INTO only_this VALUES (1)");
    conn->commit();
  }
  ensure_standalone_db(kInitial);
  EXPECT_EQ(rows(path_, "SELECT name FROM sqlite_master WHERE type = 'table'"), (std::vector<Json>{{{"name", "only_this"}}}));
}

// A variable holding only blanks counts as unset. The default folder must also exist once it has
// been asked for, so that a database can be opened in it.
TEST(DefaultDbPath, DataFolderWhenTheVariableIsBlank) {
  EnvGuard env("HELIN_SQLITE_PATH", "   ");
  EXPECT_EQ(default_db_path(), (default_data_dir() / "helin.db").string());
  EXPECT_TRUE(fs::is_directory(default_data_dir()));
}

// ---------------------------------------------------------------- passwords

TEST(Passwords, BcryptHashVerifiesOnlyItsPassword) {
  // The programs hash at cost 12; the test programs lower it for speed.
  const unsigned test_cost = bcrypt_cost();
  // The cost is a setting of the whole process: it is raised for one hash and put back at once, or
  // each later hash in this program would be slow. Verifying needs no setting, as the cost is part
  // of the hash.
  set_bcrypt_cost_for_tests(12);
  const std::string hash = hash_password("密码 Secret-1");
  set_bcrypt_cost_for_tests(test_cost);
  // Sixty characters are the 7 of "$2b$12$", 22 of salt and 31 of digest.
  EXPECT_EQ(hash.size(), 60u);
  EXPECT_EQ(hash.rfind("$2b$12$", 0), 0u);
  EXPECT_TRUE(verify_password("密码 Secret-1", hash));
  EXPECT_FALSE(verify_password("密码 Secret-2", hash));
  EXPECT_TRUE(verify_password("密码 Secret-1", "$2y$" + hash.substr(4)));  // the PHP spelling of the same hash
  // The explicit length keeps the zero byte and what follows it; taken as a C string, the text
  // would end there and match the real password. Hashing refuses such a password outright for the
  // same reason.
  EXPECT_FALSE(verify_password(std::string("密码 Secret-1\0tail", 19), hash));
  EXPECT_THROW(hash_password(std::string("a\0b", 3)), std::invalid_argument);
  // bcrypt reads 72 bytes: a longer password is refused, never cut.
  EXPECT_NO_THROW(hash_password(std::string(72, 'a')));
  // If the surplus were ignored, 73 letters would verify against the hash of 72, so the boundary
  // is tested on both sides.
  EXPECT_THROW(hash_password(std::string(73, 'a')), std::invalid_argument);
}

TEST(Passwords, MalformedHashesNeverVerify) {
  // The password tried is "x", which the old-style hash in the list really belongs to, so a
  // verifier that passed every format on to the crypt library would accept it. The last entry has
  // the right length of 60 but not the form, showing that length alone is not enough. The others
  // must give false too, not an exception.
  for (const std::string& bad : {std::string(), std::string("x"), std::string("$2b$12$short"),
                                 std::string("abJnggxhB/yWI"),  // DES crypt of "x": libxcrypt would take it
                                 std::string("$1$salt$qJH7.N4xYta3aEG/dfqo/0"), std::string(60, '$')}) {
    EXPECT_FALSE(verify_password("x", bad)) << bad;
  }
}

}  // namespace
}  // namespace helin
