// What the resident list reads on MySQL in place of SQLite's expression
// indexes (residents_list_columns.h): the count of the live, living residents
// kept by triggers stays the count whatever writes the table (the routes, a
// hand-written statement, a soft delete and its restore, a purge, a restore
// of a backup) and is left out of backups; a register without the columns
// or the triggers (an older one, or one whose server could not add them)
// gets the same answers, and gets them made at its next start; and an age
// band reads the same days from ID numbers as SQLite does. The totals are
// checked against a count of the table itself, so SQLite runs the same
// cases against its own list.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <set>

#include "api/store/catalog.h"
#include "api/store/schema_upkeep.h"
#include "common/url_text.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

class ResidentListColumns : public ApiTest {
 protected:
  // The default list's total beside the live, living residents counted in
  // the table itself.
  void expect_total_is_the_count(const std::string& step, const std::string* token = nullptr) {
    const std::string& asking = token ? *token : viewer_;
    SCOPED_TRACE(step);
    const std::int64_t counted = as_int(
        sql("SELECT COUNT(*) AS n FROM residents WHERE deleted_at IS NULL AND "
            "(life_status IS NULL OR life_status = '' OR life_status = '在世')")[0]["n"]);
    EXPECT_EQ(as_int(get("/api/residents?page_size=5", asking)["total"]), counted);
    EXPECT_EQ(as_int(get("/api/residents?page_size=5&life_status=" + percent_encode("全部"), asking)["total"]),
              as_int(sql("SELECT COUNT(*) AS n FROM residents WHERE deleted_at IS NULL")[0]["n"]));
    // While the triggers stand they keep each household's count too, which
    // the walk of a long list reads (LargeListPagesKeepTheListOrder).
    if (GetParam() == StoreKind::mysql && households_counted()) {
      EXPECT_EQ(household_counts("SELECT household_id AS h, n FROM residents_household_living WHERE n <> 0"),
                household_counts("SELECT household_id AS h, COUNT(*) AS n FROM residents WHERE household_id IS NOT "
                                 "NULL AND deleted_at IS NULL AND (life_status IS NULL OR life_status IN ('', '在世')) "
                                 "GROUP BY household_id"));
    }
    // And each birth day's, which an age band of the default list sums.
    if (GetParam() == StoreKind::mysql && counted_by("residents_living_birth_days") && mysql_column("list_birth_day")) {
      EXPECT_EQ(household_counts("SELECT day AS h, n FROM residents_living_birth_days WHERE n <> 0"),
                household_counts("SELECT list_birth_day AS h, COUNT(*) AS n FROM residents WHERE list_birth_day IS NOT "
                                 "NULL AND deleted_at IS NULL AND (life_status IS NULL OR life_status IN ('', '在世')) "
                                 "GROUP BY list_birth_day"));
    }
  }
  // The three triggers stand with bodies that keep the households' counts
  // (the counts of `table`).
  bool households_counted() { return counted_by("residents_household_living"); }
  bool counted_by(const std::string& table) {
    return as_int(sql("SELECT COUNT(*) AS n FROM information_schema.triggers WHERE trigger_schema = DATABASE() AND "
                      "event_object_table = 'residents' AND trigger_name LIKE 'residents!_living!_%' ESCAPE '!' AND "
                      "action_statement LIKE %s",
                      {"%" + table + "%"})[0]["n"]) == 3;
  }
  std::map<std::int64_t, std::int64_t> household_counts(const std::string& statement) {
    std::map<std::int64_t, std::int64_t> out;
    for (const Json& r : sql(statement)) out[as_int(r["h"])] = as_int(r["n"]);
    return out;
  }
  // The living count the triggers keep (MySQL), none where it is not kept.
  std::optional<std::int64_t> kept_count() {
    if (GetParam() != StoreKind::mysql) return std::nullopt;
    auto rows = sql("SELECT n FROM residents_living_count WHERE k = 1");
    if (rows.empty()) return std::nullopt;
    return as_int(rows[0]["n"]);
  }
  std::vector<std::string> mysql_triggers() {
    std::vector<std::string> out;
    for (const Json& r : sql("SELECT trigger_name AS t FROM information_schema.triggers WHERE "
                             "trigger_schema = DATABASE() AND event_object_table = 'residents' AND "
                             "trigger_name LIKE 'residents!_living!_%' ESCAPE '!' ORDER BY trigger_name"))
      out.push_back(as_text(r["t"]));
    return out;
  }
  bool mysql_column(const char* name) {
    return !sql("SELECT 1 AS x FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                "table_name = 'residents' AND column_name = %s",
                {std::string(name)})
                .empty();
  }
  // "total id id ..." of the usual requests, for the administrator.
  std::vector<std::string> answers() {
    const std::string queries[] = {"page_size=30",
                                   "page=3&page_size=7",
                                   "age_min=60&age_max=70&page_size=30",
                                   "age_min=20",
                                   "age_max=30&page=2&page_size=5",
                                   "special=party&page_size=30",
                                   "life_status=" + percent_encode("去世"),
                                   "life_status=" + percent_encode("全部") + "&page=2&page_size=9",
                                   "q=" + percent_encode("李") + "&page_size=30",
                                   "group_id=none"};
    std::vector<std::string> out;
    for (const std::string& q : queries) {
      Json page = get("/api/residents?" + q, admin_);
      std::string line = q + ": " + std::to_string(as_int(page["total"]));
      for (const Json& row : page["items"]) line += " " + std::to_string(as_int(row["id"]));
      out.push_back(line);
    }
    return out;
  }
  // Two groups of households with members of every status, some binned.
  void seed() {
    sql("INSERT INTO village_groups (name, sort_order) VALUES ('1组', 1), ('2组', 2)");
    std::string households = "INSERT INTO households (household_no, head_name, group_id) VALUES ";
    for (int i = 0; i < 30; ++i)
      households += std::string(i ? ", " : "") + "('" + std::to_string(100 + i) + "', '" + (i % 3 ? "王" : "李") +
                    std::to_string(i) + "', " + std::to_string(1 + i % 2) + ")";
    sql(households);
    std::string residents =
        "INSERT INTO residents (household_id, name, relation, life_status, birth_date, deleted_at) VALUES ";
    for (int i = 0; i < 150; ++i) {
      const char* status = i % 13 == 0 ? "'去世'" : i % 5 == 0 ? "NULL" : i % 3 == 0 ? "'在世'" : "''";
      residents += std::string(i ? ", (" : "(") + (i % 31 ? std::to_string(1 + i % 30) : "NULL") + ", '" +
                   (i % 4 ? "张" : "李") + std::to_string(i) + "', '" + (i % 5 == 1 ? "户主" : "子") + "', " + status +
                   ", '" + std::to_string(1930 + i % 80) + "-06-15', " + (i % 17 == 0 ? "'2025-01-02 03:04:05'" : "NULL") +
                   ")";
    }
    sql(residents);
    sql("INSERT INTO party_members (resident_id, name) SELECT id, name FROM residents WHERE id % 7 = 2");
  }
};

// Every kind of writer moves the count as the table's own count moves.
TEST_P(ResidentListColumns, TheLivingCountFollowsEveryWriter) {
  seed();
  if (GetParam() == StoreKind::mysql) {
    ASSERT_EQ(mysql_triggers(), (std::vector<std::string>{"residents_living_after_delete", "residents_living_after_insert",
                                                           "residents_living_after_update"}));
    ASSERT_TRUE(kept_count().has_value());
  }
  expect_total_is_the_count("seeded by hand");

  const std::int64_t made = as_int(post("/api/residents", {{"name", "新来的"}}, staff_)["id"]);
  expect_total_is_the_count("a resident typed in");
  sql("UPDATE residents SET life_status = '去世' WHERE id = %s", {made});
  expect_total_is_the_count("died");
  sql("UPDATE residents SET life_status = NULL WHERE id = %s", {made});
  expect_total_is_the_count("a null status");
  sql("UPDATE residents SET life_status = '在世', name = '改名' WHERE id = %s", {made});
  expect_total_is_the_count("living stays living");
  const std::int64_t last = as_int(sql("SELECT MAX(id) AS h FROM households")[0]["h"]);
  sql("UPDATE residents SET household_id = %s WHERE id % 6 = 1", {last});
  expect_total_is_the_count("moved to another household");
  sql("UPDATE residents SET household_id = NULL, life_status = '' WHERE id % 10 = 5");
  expect_total_is_the_count("out of their household");
  sql("UPDATE residents SET household_id = %s, life_status = '去世' WHERE id % 10 = 5", {last});
  expect_total_is_the_count("into a household, dead");
  sql("UPDATE residents SET birth_date = '1950-01-01' WHERE id % 7 = 3");
  expect_total_is_the_count("born on another day");
  sql("UPDATE residents SET birth_date = NULL, id_card = '110101195503071234' WHERE id % 7 = 4");
  expect_total_is_the_count("the day from the ID number");
  sql("UPDATE residents SET id_card = '110101195503071' WHERE id % 14 = 4");
  expect_total_is_the_count("an ID number of no day");
  sql("UPDATE residents SET life_status = '在世', birth_date = '1948-08-08' WHERE id % 13 = 0");
  expect_total_is_the_count("alive again on another day");
  del("/api/residents/" + std::to_string(made), staff_);
  expect_total_is_the_count("binned");
  sql("UPDATE residents SET deleted_at = NULL WHERE id = %s", {made});
  expect_total_is_the_count("out of the bin");
  sql("UPDATE residents SET life_status = '去世', deleted_at = '2025-02-03 04:05:06' WHERE id % 9 = 4");
  expect_total_is_the_count("many rows in one statement");
  const std::int64_t household = as_int(sql("SELECT MIN(id) AS h FROM households")[0]["h"]);
  del("/api/households/" + std::to_string(household), staff_);
  expect_total_is_the_count("a household binned with its members");
  sql("DELETE FROM residents WHERE id % 11 = 3");
  expect_total_is_the_count("deleted for good");
  sql("INSERT INTO residents (name, life_status) SELECT name, life_status FROM residents WHERE id < 40");
  expect_total_is_the_count("copied by INSERT ... SELECT");

  // A trigger gone (dropped by hand): the count is no longer trusted, and
  // the list counts; the next start makes it and counts anew.
  if (GetParam() == StoreKind::mysql) {
    sql("DROP TRIGGER residents_living_after_insert");
    sql("INSERT INTO residents (name) VALUES ('无人计数')");
    expect_total_is_the_count("a trigger missing");
    start_server_anew();
    EXPECT_EQ(mysql_triggers().size(), 3u);
    expect_total_is_the_count("made again at the start");
    EXPECT_EQ(kept_count(), as_int(get("/api/residents?page_size=1", viewer_)["total"]));
    ASSERT_TRUE(households_counted());

    // A trigger of an older body (a register of an earlier version) keeps
    // the one count alone: the counts are not trusted, and the start makes
    // it anew.
    sql("DROP TRIGGER residents_living_after_update");
    sql("CREATE TRIGGER residents_living_after_update AFTER UPDATE ON residents FOR EACH ROW IF "
        "@helin_living_count_aside IS NULL AND (NEW.deleted_at IS NULL) <> (OLD.deleted_at IS NULL) THEN UPDATE "
        "residents_living_count SET n = n + IF(NEW.deleted_at IS NULL, 1, -1) WHERE k = 1; END IF");
    sql("UPDATE residents SET household_id = NULL WHERE id % 4 = 0");
    sql("UPDATE residents SET life_status = '去世' WHERE id % 4 = 1");
    expect_total_is_the_count("an older trigger");
    start_server_anew();
    ASSERT_TRUE(households_counted());
    expect_total_is_the_count("made anew at the start");
  }
}

// A register made before the columns and the count (or on a server that
// could not add them) answers the same; its next start adds them.
TEST_P(ResidentListColumns, AnOlderRegisterAnswersTheSameAndGetsThemAtItsStart) {
  seed();
  const std::vector<std::string> with_them = answers();
  if (GetParam() == StoreKind::mysql) {
    for (const std::string& t : mysql_triggers()) sql("DROP TRIGGER " + t);
    sql("DROP TABLE residents_living_count");
    sql("ALTER TABLE residents DROP COLUMN list_status, DROP COLUMN list_birth_day");
    ASSERT_FALSE(mysql_column("list_status"));
  }
  EXPECT_EQ(answers(), with_them);
  start_server_anew();
  if (GetParam() == StoreKind::mysql) {
    EXPECT_TRUE(mysql_column("list_status"));
    EXPECT_TRUE(mysql_column("list_birth_day"));
    EXPECT_EQ(mysql_triggers().size(), 3u);
    EXPECT_TRUE(kept_count().has_value());
    // The two indexes over them, whole again (dropping a column had cut
    // them down to the other columns).
    for (const char* index : {"idx_list_status_birth", "idx_list_household"})
      EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                    "table_name = 'residents' AND index_name = %s",
                    {std::string(index)})[0]["n"],
                index == std::string("idx_list_household") ? 5 : 3)
          << index;
  }
  EXPECT_EQ(answers(), with_them);
  expect_total_is_the_count("after the start");
}

// The count is worked out of the residents: no backup carries it, and a
// restore or a clear (which count anew rather than row by row) leaves it
// right.
TEST_P(ResidentListColumns, BackupsLeaveTheCountOutAndARestoreKeepsItRight) {
  seed();
  with_db(server_->services().db, [](Cursor& cur) {
    const auto tables = catalog::list_tables(cur);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "residents_living_count"), 0);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "residents_household_living"), 0);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "residents_living_birth_days"), 0);
    EXPECT_EQ(std::count(tables.begin(), tables.end(), "residents"), 1);
  });
  const std::string name = as_text(post("/api/backups", {{"password", "backup-pass-1"}}, admin_)["name"]);
  const std::string backup = download("/api/backups/" + name, admin_);
  ASSERT_FALSE(backup.empty());
  sql("UPDATE residents SET life_status = '去世' WHERE id < 60");
  sql("INSERT INTO residents (name) VALUES ('备份后')");
  expect_total_is_the_count("written after the backup");
  post("/api/backups/" + name + "/restore",
       {{"password", "backup-pass-1"}, {"confirm_text", "恢复备份"}, {"backup_first", false}}, admin_);
  expect_total_is_the_count("restored");
  EXPECT_TRUE(sql("SELECT id FROM residents WHERE name = '备份后'").empty());
  post("/api/security/clear-database", {{"confirm_text", "清空数据库"}, {"backup_first", false}}, admin_);
  // The clear leaves the administrator alone.
  expect_total_is_the_count("cleared", &admin_);
  post("/api/residents", {{"name", "清空后"}}, admin_);
  expect_total_is_the_count("a resident after the clear", &admin_);
}

// An age band reads a resident's birth day as SQLite's list does: the stored
// date, else an ID number of 18 characters (17 digits and a digit or X, from
// 1900 on) or of 15 digits, naming a calendar day; none otherwise.
TEST_P(ResidentListColumns, AnAgeBandReadsTheSameDaysOnBothStores) {
  struct Case {
    const char* name;
    const char* birth_date;  // SQL literal
    const char* id_card;
    bool dated;  // has a day, so within 0 to 150 years
  };
  const Case cases[] = {
      {"十八位", "NULL", "11010119900315123X", true},
      {"小写x", "NULL", "11010119900315123x", true},
      {"十五位", "NULL", "110101900515123", true},
      {"存的日期", "'1990-03-15'", "", true},
      {"日期为准", "'1985-07-01'", "110101190002301234", true},
      {"零月", "NULL", "110101199000151234", false},
      {"零日", "NULL", "110101199003001234", false},
      {"二月三十", "NULL", "110101199002301234", false},
      {"十五位零月", "NULL", "110101900015123", false},
      {"十五位二月三十", "NULL", "110101900230123", false},
      {"一八九九", "NULL", "110101189905051234", false},
      {"十七位", "NULL", "11010119900315123", false},
      {"字母", "NULL", "1101011990031512XX", false},
      {"将来", "NULL", "110101209912311234", false},
      {"空", "NULL", "", false},
  };
  std::set<std::string> dated;
  for (const Case& c : cases) {
    sql(std::string("INSERT INTO residents (name, birth_date, id_card) VALUES (%s, ") + c.birth_date + ", %s)",
        {std::string(c.name), std::string(c.id_card)});
    if (c.dated) dated.insert(c.name);
  }
  for (const char* band : {"age_min=0&age_max=150", "age_min=0", "age_max=150"}) {
    SCOPED_TRACE(band);
    std::set<std::string> got;
    const Json page = get(std::string("/api/residents?page_size=100&") + band, admin_);
    for (const Json& row : page["items"]) got.insert(as_text(row["name"]));
    EXPECT_EQ(got, dated);
  }
  // The stored date comes before the ID number: a band between the
  // 1990 births and the 1985 one parts them.
  const int year = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
  }();
  std::set<std::string> young;
  const Json page = get("/api/residents?page_size=100&age_max=" + std::to_string(year - 1988), admin_);
  for (const Json& row : page["items"]) young.insert(as_text(row["name"]));
  EXPECT_EQ(young, (std::set<std::string>{"十八位", "小写x", "十五位", "存的日期"}));
}

HELIN_BOTH_STORES(ResidentListColumns);

}  // namespace
}  // namespace helin::test
