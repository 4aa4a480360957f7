// The residents list's own SQLite indexes (the page walk's, the roster
// count's by id, the default count's residents left out) give the same
// totals and rows in the same order as the list without them, for the usual
// filters, a deep page, a roster, an age band and a one-character search by
// an administrator and a viewer, over groups, households, heads, the dead,
// the deleted and the household-less. MySQL has none of them: the same
// answers there come from its plain statements. A search in Chinese reads
// the names alone unless some ID or phone number holds such text, and a
// text only household heads hold finds their members.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/url_text.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

class ResidentListIndexes : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    sql("INSERT INTO village_groups (name, sort_order) VALUES ('3组', 1), ('1组', 1), ('2组', NULL)");
    std::string households = "INSERT INTO households (household_no, head_name, group_id) VALUES ";
    for (int i = 0; i < 60; ++i)
      households += std::string(i ? ", " : "") + "('" + std::to_string(900 - i % 40) + "', '" + (i % 4 ? "王" : "李") +
                    std::to_string(i) + "', " + (i % 10 == 9 ? "NULL" : std::to_string(1 + i % 3)) + ")";
    sql(households);
    std::string residents =
        "INSERT INTO residents (household_id, name, relation, id_card, life_status, birth_date, deleted_at) VALUES ";
    for (int i = 0; i < 420; ++i) {
      const int household = i % 61;  // 0: none
      const char* status = i % 17 == 0 ? "去世" : i % 3 == 0 ? "在世" : "";
      const std::string born = std::to_string(1940 + i % 70) + "-0" + std::to_string(1 + i % 9) + "-15";
      residents += std::string(i ? ", (" : "(") + (household ? std::to_string(household) : "NULL") + ", '" +
                   (i % 7 == 0 ? "李" : "张") + std::to_string(i) + "', '" + (i % 5 == 0 ? "户主" : "子") + "', '" +
                   (i % 11 == 0 ? "1101011950061512" + std::to_string(10 + i % 90) : "") + "', '" + status + "', " +
                   (i % 11 == 0 ? "NULL" : "'" + born + "'") + ", " + (i % 23 == 0 ? "'2025-01-02 03:04:05'" : "NULL") +
                   ")";
    }
    sql(residents);
    sql("INSERT INTO party_members (resident_id, name) SELECT id, name FROM residents WHERE id % 6 = 1");
  }

  // "total id id ..." of every query for the administrator and the viewer.
  std::vector<std::string> answers() {
    const std::string queries[] = {"page_size=50",
                                   "page=4&page_size=50",
                                   "page=9&page_size=40",
                                   "age_min=60&age_max=70&page_size=50",
                                   "special=party&page_size=20",
                                   "special=party&page=3&page_size=20",
                                   "special=party&age_min=50",
                                   "q=" + percent_encode("李") + "&page_size=30",
                                   "q=" + percent_encode("李") + "&page=2&page_size=30",
                                   "life_status=" + percent_encode("去世"),
                                   "life_status=" + percent_encode("全部") + "&page=3&page_size=50",
                                   "group_id=none&page_size=50"};
    std::vector<std::string> out;
    for (const std::string& token : {admin_, viewer_})
      for (const std::string& q : queries) {
        Json page = get("/api/residents?" + q, token);
        std::string line = q + ": " + std::to_string(as_int(page["total"]));
        for (const Json& row : page["items"]) line += " " + std::to_string(as_int(row["id"]));
        out.push_back(line);
      }
    return out;
  }
};

TEST_P(ResidentListIndexes, SameRowsInSameOrderWithoutThem) {
  std::vector<std::string> indexed = answers();
  if (GetParam() == StoreKind::sqlite) {
    for (const char* index : {"residents_live_walk", "residents_live_by_id", "residents_unlisted"}) {
      ASSERT_EQ(sql("SELECT name FROM sqlite_master WHERE name = %s", {index}).size(), 1u) << index;
      sql(std::string("DROP INDEX ") + index);
    }
  }
  EXPECT_EQ(indexed, answers());
}

// A search holding a byte of 128 or more tests the names alone when no
// resident's ID or phone number holds such a byte (the partial index
// residents_unusual_numbers names those who do): a number holding Chinese
// text, or Chinese text after a NUL, is still found, by the administrator
// only, before and after it is written, and with the index gone too.
TEST_P(ResidentListIndexes, NumbersHoldingChineseTextAreStillSearched) {
  auto lookup = [&](const std::string& q, const std::string& token) {
    Json page = get("/api/residents?page_size=200&q=" + percent_encode(q), token);
    std::vector<std::int64_t> ids;
    for (const Json& row : page["items"]) ids.push_back(as_int(row["id"]));
    EXPECT_EQ(as_int(page["total"]), static_cast<std::int64_t>(ids.size())) << q;
    return ids;
  };
  auto id_of = [&](const char* name) { return as_int(sql("SELECT id FROM residents WHERE name = %s", {name})[0]["id"]); };
  auto has = [](const std::vector<std::int64_t>& ids, std::int64_t id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
  };
  sql("INSERT INTO residents (name, id_card, phone) VALUES ('赵甲', '龙12', NULL), ('赵乙', NULL, '13800')");
  const std::int64_t card = id_of("赵甲"), phone = id_of("赵乙");
  EXPECT_TRUE(has(lookup("龙", admin_), card));
  EXPECT_FALSE(has(lookup("龙", viewer_), card));
  EXPECT_TRUE(lookup("虎", admin_).empty());
  // Written after the list's indexes were made; a NUL ends the text for GLOB.
  sql("UPDATE residents SET phone = %s WHERE id = %s", {std::string("138\0虎", 7), phone});
  EXPECT_EQ(lookup("虎", admin_), std::vector<std::int64_t>{phone});
  EXPECT_TRUE(lookup("虎", viewer_).empty());
  std::vector<std::vector<std::int64_t>> indexed;
  for (const char* q : {"龙", "虎", "龙1", "李", "赵"}) indexed.push_back(lookup(q, admin_));
  if (GetParam() == StoreKind::sqlite) {
    ASSERT_EQ(sql("SELECT name FROM sqlite_master WHERE name = 'residents_unusual_numbers'").size(), 1u);
    sql("DROP INDEX residents_unusual_numbers");
  }
  std::vector<std::vector<std::int64_t>> plain;
  for (const char* q : {"龙", "虎", "龙1", "李", "赵"}) plain.push_back(lookup(q, admin_));
  EXPECT_EQ(indexed, plain);
}

// The search's households (found once a request on SQLite): a text that
// only household heads hold finds their households' live, living members,
// counted and paged as the plain statement counts them.
TEST_P(ResidentListIndexes, TextOnlyHeadsHoldFindsTheirMembers) {
  const std::int64_t want = as_int(
      sql("SELECT COUNT(*) AS n FROM residents r WHERE r.deleted_at IS NULL AND "
          "COALESCE(NULLIF(r.life_status, ''), '在世') = '在世' AND r.household_id IN "
          "(SELECT id FROM households WHERE head_name LIKE '%王%')")[0]["n"]);
  ASSERT_GT(want, 40);
  std::set<std::int64_t> seen;
  for (int page = 1; page <= 3; ++page) {
    Json got = get("/api/residents?page_size=20&page=" + std::to_string(page) + "&q=" + percent_encode("王"), viewer_);
    EXPECT_EQ(as_int(got["total"]), want);
    for (const Json& row : got["items"]) {
      EXPECT_NE(as_text(row["head_name"]).find("王"), std::string::npos);
      seen.insert(as_int(row["id"]));
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(std::min<std::int64_t>(want, 60)));
}

HELIN_BOTH_STORES(ResidentListIndexes);

}  // namespace
}  // namespace helin::test
