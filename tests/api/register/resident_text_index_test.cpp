// The residents list's text search from the trigram index (SQLite) gives the
// same totals and rows in the same order as the plain scan, for queries of
// one, two and more characters, Chinese, ID digits and mixed letters, for an
// administrator and a viewer (whose search leaves ID and phone numbers
// out), after inserts, updates, a soft delete and a restore. The index is
// built at the start on an existing register and kept in step by the
// table's triggers. On MySQL the plain search is the only one.
#include <gtest/gtest.h>

#include "api/register/text_index.h"
#include "common/url_text.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

class ResidentTextIndex : public ApiTest {
 protected:
  // "total id id ..." of every query for the admin and the viewer.
  std::vector<std::string> answers() {
    const char* queries[] = {"张",   "三",      "张三", "张三丰",         "三丰路",  "李小龙", "小龙x",
                             "1990", "0101123", "1234", "430102199001011234", "138",   "13800138000",
                             "anna", "NA L",    "a",    "li",             "幸福",   "幸福路8号", "5%楼",
                             "\"q\"", "{name}", "x*"};
    std::vector<std::string> out;
    for (const std::string& token : {admin_, viewer_})
      for (const char* q : queries) {
        Json page = get("/api/residents?page_size=200&q=" + percent_encode(q), token);
        std::string line = std::string(q) + ": " + std::to_string(as_int(page["total"]));
        for (const Json& row : page["items"]) line += " " + std::to_string(as_int(row["id"]));
        out.push_back(line);
      }
    return out;
  }
  bool index_ready() {
    return with_db(server_->services().db, [](Cursor& cur) { return text_index::resident_text_ready(cur); });
  }
  // The answers with the index and, with it taken out of use, by the plain
  // scan; then the index is built again as the start would.
  void expect_same_with_and_without(const std::string& step) {
    SCOPED_TRACE(step);
    std::vector<std::string> indexed = answers();
    if (GetParam() == StoreKind::sqlite) {
      ASSERT_TRUE(index_ready());
      EXPECT_EQ(sql("SELECT COUNT(*) AS n FROM residents_text")[0]["n"], sql("SELECT COUNT(*) AS n FROM residents")[0]["n"]);
      sql("DROP TRIGGER residents_text_after_delete");
      ASSERT_FALSE(index_ready());
    }
    std::vector<std::string> plain = answers();
    EXPECT_EQ(indexed, plain);
    if (GetParam() == StoreKind::sqlite) {
      with_db(server_->services().db, [](Cursor& cur) { text_index::ensure_resident_text(cur); });
      ASSERT_TRUE(index_ready());
    }
  }
  std::int64_t resident(const Json& body) { return as_int(post("/api/residents", body, staff_)["id"]); }
};

TEST_P(ResidentTextIndex, SameRowsInSameOrderAsThePlainSearch) {
  auto house = as_int(post("/api/houses", {{"address", "幸福路8号"}, {"room_no", "5%楼"}}, staff_)["id"]);
  auto h1 = as_int(post("/api/households", {{"household_no", "H-1"}, {"head_name", "张三"}, {"house_id", house}}, staff_)["id"]);
  auto h2 = as_int(post("/api/households", {{"household_no", "H-2"}, {"head_name", "李小龙"}}, staff_)["id"]);
  // Residents of a register from before the index: the start builds it from them.
  if (GetParam() == StoreKind::sqlite)
    for (const char* gone : {"DROP TRIGGER residents_text_after_insert", "DROP TRIGGER residents_text_after_update",
                             "DROP TRIGGER residents_text_after_delete", "DROP TABLE residents_text"})
      sql(gone);
  sql("INSERT INTO residents (household_id, name, id_card, phone, relation) VALUES "
      "(%s, '张三', '430102199001011234', '13800138000', '户主'), (%s, '张三丰', '430102195001015678', NULL, '父亲'), "
      "(%s, '李小龙', NULL, '13912340101', '户主'), (NULL, 'Anna Li', '11010119900307123X', '', ''), "
      "(NULL, 'ANNA', '', '010-1234', ''), (NULL, '三丰路人', NULL, NULL, '')",
      {h1, h1, h2});
  if (GetParam() == StoreKind::sqlite) EXPECT_TRUE(sql("SELECT name FROM sqlite_master WHERE name = 'residents_text'").empty());
  start_server_anew();
  expect_same_with_and_without("stored before the index");

  auto added = resident({{"name", "小龙女"}, {"household_id", h2}, {"id_card", "430102199912311234"}, {"phone", "13700001990"}});
  expect_same_with_and_without("after an insert");

  put("/api/residents/" + std::to_string(added), {{"name", "张小龙"}, {"household_id", h2}, {"phone", "1234"}}, staff_);
  expect_same_with_and_without("after an update");

  auto gone = as_int(sql("SELECT id FROM residents WHERE name = '张三丰'")[0]["id"]);
  del("/api/residents/" + std::to_string(gone), staff_);
  expect_same_with_and_without("after a soft delete");

  post("/api/recycle/restore", {{"entity_type", "resident"}, {"ids", {gone}}}, staff_);
  expect_same_with_and_without("after a restore");
}

HELIN_BOTH_STORES(ResidentTextIndex);

}  // namespace
}  // namespace helin::test
