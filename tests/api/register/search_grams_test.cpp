// The gram index of the lists' text search gives the rows of the plain
// search (the LIKE over every row), for text of one character and more, on
// both stores: `%`, `_` and `!` in q, letters mixed with digits, full-width
// and accented forms, deleted and dead residents, a viewer who must find
// nobody by a masked number, the household side of the residents' search
// and the households, one-card and roster lists. The index is kept in step with
// every writer of the register by its triggers, built at the start on a
// register without it, and left out of backups and clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "api/register/text_index.h"
#include "api/store/catalog.h"
#include "api/store/upkeep/table_upkeep.h"
#include "common/url_text.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

using search_grams::GramKind;

class SearchGrams : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    seed();
  }

  // A village with the text each case looks for.
  void seed() {
    group1_ = as_int(post("/api/groups", {{"name", "东风组"}, {"code", "G1"}, {"sort_order", 1}}, admin_)["id"]);
    group2_ = as_int(post("/api/groups", {{"name", "3组"}, {"code", "G3"}, {"sort_order", 2}}, admin_)["id"]);
    house1_ = as_int(post("/api/houses", {{"address", "幸福路8号"}, {"room_no", "5%楼"}}, staff_)["id"]);
    house2_ = as_int(post("/api/houses", {{"address", "ＡＢ街１２号"}, {"room_no", "301"}}, staff_)["id"]);
    h1_ = household({{"household_no", "H-001"}, {"head_name", "张伟"}, {"house_id", house1_}, {"group_id", group1_}});
    h2_ = household({{"household_no", "0702"}, {"head_name", "李明华"}, {"house_id", house2_}, {"group_id", group2_}});
    h3_ = household({{"household_no", "X_9"}, {"head_name", "王!芳"}});
    auto zhang = resident({{"name", "张伟"}, {"household_id", h1_}, {"relation", "户主"},
                           {"id_card", "430102199001011234"}, {"phone", "13800138000"}});
    auto liu = resident({{"name", "刘芳"}, {"household_id", h1_}, {"relation", "妻"}, {"id_card", "43010219920202123X"},
                         {"phone", "13912341381"}});
    resident({{"name", "张小伟"}, {"household_id", h1_}, {"relation", "子"}, {"phone", "010-1234"}});
    auto li = resident({{"name", "李明华"}, {"household_id", h2_}, {"relation", "户主"}, {"phone", "１３８１２３４"}});
    auto percent = resident({{"name", "百分%之_百"}, {"household_id", h2_}, {"relation", "子"}});
    auto wang = resident({{"name", "王!芳"}, {"household_id", h3_}, {"relation", "户主"}, {"id_card", "11010119900307123x"}});
    // The rosters, their own text beside the resident's.
    post("/api/veterans", {{"resident_id", zhang}, {"military_type", "陆军"}, {"address", "幸福路8号"}}, staff_);
    post("/api/veterans", {{"resident_id", percent}, {"military_type", "5%_兵"}}, staff_);
    post("/api/party_members", {{"resident_id", liu}, {"party_branch", "东风支部"}, {"duty", "委员"}, {"address", "ＡＢ街"}},
         staff_);
    post("/api/party_members", {{"resident_id", wang}, {"party_branch", "3支部"}, {"introducer", "张伟"}}, staff_);
    post("/api/disabled_persons", {{"resident_id", li}, {"disability_type", "视力"}, {"certificate_no", "A1381"}}, staff_);
    post("/api/dibao_households", {{"household_id", h1_}, {"id_card", "430102199001011234"}, {"phone", "13800138000"},
                                   {"category", "一类"}, {"address", "幸福路8号"}},
         staff_);
    post("/api/tekun_households", {{"household_id", h3_}, {"support_type", "分散_供养"}, {"address", "X_9"}}, staff_);
    resident({{"name", "Anna2"}, {"id_card", "A123B"}});
    resident({{"name", "ＡＮＮＡ张"}, {"phone", "1381"}});
    resident({{"name", "José Li"}});
    resident({{"name", "无名氏"}, {"phone", "(138)12"}});
    // The dead and the deleted are searched as the plain search does.
    auto dead = resident({{"name", "张伟"}, {"household_id", h2_}, {"relation", "父"}});
    sql("UPDATE residents SET life_status = '去世', death_date = '2020-01-01' WHERE id = %s", {dead});
    auto gone = resident({{"name", "张伟伟"}, {"id_card", "430102198001011381"}});
    del("/api/residents/" + std::to_string(gone), staff_);
    // Text holding a NUL (past which SQLite's substr() sees nothing) and, on
    // SQLite, text longer than the positions the index covers: candidates
    // of every search.
    sql("INSERT INTO residents (name, phone) VALUES (%s, %s)", {std::string("零") + std::string(1, '\0') + "张伟", ""});
    if (GetParam() == StoreKind::sqlite) sql("INSERT INTO residents (name) VALUES (%s)", {std::string(300, 'a') + "张伟"});
    card("张伟", "430102199001011234", "13800138000", "6217001234567890");
    card("王!芳", "", "", "ＡＢ1381");
  }

  std::int64_t household(const Json& body) { return as_int(post("/api/households", body, staff_)["id"]); }
  std::int64_t resident(const Json& body) { return as_int(post("/api/residents", body, staff_)["id"]); }
  void card(const std::string& name, const std::string& id_card, const std::string& phone, const std::string& no) {
    post("/api/head-cards", {{"head_name", name}, {"id_card", id_card}, {"phone", phone}, {"card_no", no}}, staff_);
  }

  // "path: total id id ..." of every case for the administrator and the
  // viewer (or the administrator alone).
  std::vector<std::string> answers() { return answers({admin_, viewer_}); }
  std::vector<std::string> answers(const std::vector<std::string>& tokens) {
    static const char* const texts[] = {
        "张", "伟", "张伟", "芳", "王芳", "王!芳", "!", "!芳", "%", "%之", "_", "之_百", "_9", "X_", "李明华",
        "明华", "3", "12", "138", "1381", "0101", "1234", "123X", "3x", "x", "X", "A1", "a2", "anna", "NNA",
        "ａｎ", "ＡＮ", "an", "１２", "12号", "ＡＢ", "ab", "AB街", "jose", "José", "é", "路8", "5%", "5%楼",
        "301", "东风", "3组", "组", "H-0", "0702", "070", "-1", "(138)", "零", "张伟伟", "aaa", "aa张",
        "6217", "001234"};
    const std::string lists[] = {"/api/residents?page_size=50&q=", "/api/residents?page=2&page_size=3&q=",
                                 "/api/residents?life_status=%E5%85%A8%E9%83%A8&q=",
                                 "/api/households?page_size=50&q=", "/api/head-cards?page_size=50&q=",
                                 "/api/veterans?q=", "/api/party_members?q=", "/api/party/members?q=",
                                 "/api/disabled_persons?q=", "/api/dibao_households?q=", "/api/tekun_households?q="};
    std::vector<std::string> out;
    for (const std::string& token : tokens)
      for (const std::string& list : lists)
        for (const char* q : texts) {
          const std::string path = list + percent_encode(q);
          Json page = get(path, token);
          std::string line = path + ": " + std::to_string(as_int(page["total"]));
          for (const Json& row : page["items"]) line += " " + std::to_string(as_int(row["id"]));
          out.push_back(line + (token == viewer_ ? " (viewer)" : ""));
        }
    return out;
  }

  std::set<GramKind> whole() {
    return with_db(server_->services().db, [](Cursor& cur) { return upkeep::search_grams_whole(cur); });
  }
  void expect_every_kind_whole() {
    std::set<GramKind> all;
    for (const auto& s : search_grams::gram_sources())
      if (s.kept_on(GetParam())) all.insert(s.kind);
    EXPECT_EQ(whole(), all);
  }
  // The index out of use (and on SQLite the trigram index): the plain search.
  void index_out_of_use() {
    sql("DELETE FROM search_gram_kinds");
    if (GetParam() == StoreKind::sqlite) sql("DROP TRIGGER residents_text_after_delete");
    ASSERT_TRUE(whole().empty());
  }
  // Both built again as the start builds them.
  void index_back() {
    with_db(server_->services().db, [](Cursor& cur) {
      std::vector<GramKind> kinds;
      for (const auto& s : search_grams::gram_sources()) kinds.push_back(s.kind);
      upkeep::search_grams_index(cur, kinds);
    });
    if (GetParam() == StoreKind::sqlite)
      with_db(server_->services().db, [](Cursor& cur) { text_index::ensure_resident_text(cur); });
    expect_every_kind_whole();
  }
  std::int64_t gram_rows() { return as_int(sql("SELECT COUNT(*) AS n FROM search_grams")[0]["n"]); }
  // Every gram out of the index, its state left as it was.
  // (On SQLite the residents' text index too, which holds their grams.)
  void empty_index() {
    sql("DELETE FROM search_grams");
    if (GetParam() == StoreKind::sqlite) sql("DELETE FROM residents_text");
  }
  // A register of an earlier version: no gram index at all.
  void drop_index() {
    const auto triggers = GetParam() == StoreKind::sqlite
                              ? sql("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE 'search!_grams!_%' ESCAPE '!'")
                              : sql("SELECT trigger_name AS name FROM information_schema.triggers WHERE trigger_schema = "
                                    "DATABASE() AND trigger_name LIKE 'search!_grams!_%' ESCAPE '!'");
    for (const Json& t : triggers) sql("DROP TRIGGER " + as_text(t["name"]));
    for (const char* table : {"search_grams", "search_gram_kinds"}) sql(std::string("DROP TABLE ") + table);
    // (On SQLite the residents' text index reads the positions too.)
    if (GetParam() == StoreKind::mysql)
      for (const char* table : {"search_gram_positions", "search_gram_digits"}) sql(std::string("DROP TABLE ") + table);
  }

  // The answers with the index are the plain search's, and the rows the
  // triggers kept are the rows a build makes from the tables.
  void expect_same_as_plain(const std::string& step, bool admin_alone = false) {
    SCOPED_TRACE(step);
    expect_every_kind_whole();
    const std::vector<std::string> tokens = admin_alone ? std::vector<std::string>{admin_} : std::vector<std::string>{admin_, viewer_};
    const std::vector<std::string> indexed = answers(tokens);
    const std::int64_t kept = gram_rows();
    index_out_of_use();
    const std::vector<std::string> plain = answers(tokens);
    EXPECT_EQ(indexed, plain);
    index_back();
    // The triggers leave the rows of texts replaced or deleted behind.
    EXPECT_GE(kept, gram_rows()) << "the triggers kept fewer rows than a build makes";
  }

  std::int64_t group1_ = 0, group2_ = 0, house1_ = 0, house2_ = 0, h1_ = 0, h2_ = 0, h3_ = 0;
};

TEST_P(SearchGrams, SameRowsInSameOrderAsThePlainSearch) { expect_same_as_plain("the seeded village"); }

// With the grams gone (and their kinds still counted whole) a search the
// index answers finds nothing of what only they lead to: the lists read
// the index rather than every row.
TEST_P(SearchGrams, SearchesReadTheIndex) {
  auto total = [&](const std::string& path) { return as_int(get(path, admin_)["total"]); };
  const std::string one = "/api/residents?q=" + percent_encode("刘");    // a wife's name: no household holds it
  const std::string two = "/api/residents?q=" + percent_encode("小伟");  // a child's
  const std::string households = "/api/households?q=" + percent_encode("东风");
  const std::string cards = "/api/head-cards?q=" + percent_encode("王!");
  const std::string rosters[] = {"/api/veterans?q=" + percent_encode("陆军"), "/api/party_members?q=" + percent_encode("支部"),
                                 "/api/party/members?q=" + percent_encode("支部"),
                                 "/api/disabled_persons?q=" + percent_encode("视力"),
                                 "/api/dibao_households?q=" + percent_encode("一类"),
                                 "/api/tekun_households?q=" + percent_encode("供养")};
  EXPECT_EQ(total(one), 1);
  EXPECT_EQ(total(two), 1);
  EXPECT_EQ(total(households), 1);
  EXPECT_EQ(total(cards), 1);
  for (const std::string& roster : rosters) EXPECT_GE(total(roster), 1) << roster;
  empty_index();
  EXPECT_EQ(total(one), 0);
  EXPECT_EQ(total(two), 0);
  EXPECT_EQ(total(households), 0);
  EXPECT_EQ(total(cards), 0);
  for (const std::string& roster : rosters) EXPECT_EQ(total(roster), 0) << roster;
  if (GetParam() == StoreKind::mysql) {
    // Three characters and more, digits alone too, come from it on MySQL.
    EXPECT_EQ(total("/api/residents?q=" + percent_encode("张小伟")), 0);
    EXPECT_EQ(total("/api/residents?q=1341381"), 0);
  }
}

TEST_P(SearchGrams, KeptInStepByEveryWriter) {
  // The register's saves.
  auto added = resident({{"name", "新来的张伟"}, {"household_id", h3_}, {"id_card", "43010219991231001X"}});
  put("/api/residents/" + std::to_string(added),
      {{"name", "改名的李"}, {"household_id", h2_}, {"phone", "13612345678"}}, staff_);
  put("/api/households/" + std::to_string(h3_), {{"household_no", "Y-7"}, {"head_name", "赵六"}}, staff_);
  put("/api/houses/" + std::to_string(house2_), {{"address", "新街1381号"}, {"room_no", "A1"}}, staff_);
  put("/api/groups/" + std::to_string(group1_), {{"name", "红旗组"}, {"code", "G1"}, {"sort_order", 1}}, staff_);
  auto zhang = as_int(sql("SELECT id FROM residents WHERE name = '张小伟'")[0]["id"]);
  post("/api/households/" + std::to_string(h1_) + "/change-head", {{"new_head_resident_id", zhang}}, staff_);
  post("/api/disabled_persons", {{"resident_id", added}, {"disability_type", "听力"}}, staff_);
  del("/api/residents/" + std::to_string(added), staff_);
  post("/api/recycle/restore", {{"entity_type", "resident"}, {"ids", {added}}}, staff_);
  del("/api/households/" + std::to_string(h2_), staff_);
  expect_same_as_plain("after the saves");

  // Writes of whole tables: a backup restored over the register, then its
  // rows cleared.
  const std::string backup = as_text(post("/api/backups", {{"password", "Backup#Pass1"}}, admin_)["name"]);
  resident({{"name", "备份后的人"}});
  post("/api/backups/" + backup + "/restore",
       {{"confirm_text", "恢复备份"}, {"backup_first", false}, {"password", "Backup#Pass1"}}, admin_);
  EXPECT_TRUE(sql("SELECT id FROM residents WHERE name = '备份后的人'").empty());
  expect_same_as_plain("after a restore");

  // Writes the server does not make: the triggers keep them too.
  sql("UPDATE residents SET name = 'ＡＮＮＡ改' WHERE name = 'ＡＮＮＡ张'");
  sql("UPDATE households SET head_name = NULL WHERE head_name = '赵六'");
  sql("UPDATE houses SET id = id + 100 WHERE address = '幸福路8号'");
  sql("DELETE FROM village_groups WHERE name = '3组'");
  sql("UPDATE residents SET phone = NULL, id_card = 'Q1381' WHERE name = '无名氏'");
  sql("UPDATE veterans SET military_type = '海军陆战', phone = '1381' WHERE military_type = '陆军'");
  sql("DELETE FROM party_members WHERE party_branch = '3支部'");
  sql("UPDATE tekun_households SET address = NULL, support_type = '集中供养'");
  // Texts the index covers whole no longer, or again.
  sql("UPDATE residents SET name = %s WHERE name = '张小伟'", {std::string("张") + std::string(1, '\0') + "小伟"});
  sql("UPDATE residents SET name = '零张伟' WHERE name LIKE '零%'");
  if (GetParam() == StoreKind::sqlite) {
    sql("UPDATE residents SET name = '短的张伟' WHERE name LIKE 'aaa%'");
    sql("UPDATE houses SET room_no = %s WHERE room_no = '301'", {std::string(260, '3') + "号"});
  }
  expect_same_as_plain("after writes by hand");
}

TEST_P(SearchGrams, BuiltAtTheStartOnAnOlderRegister) {
  expect_every_kind_whole();
  const std::vector<std::string> before = answers();
  const std::int64_t rows = gram_rows();
  drop_index();
  resident({{"name", "张伟"}, {"phone", "13800001381"}});  // a write while there is none
  start_server_anew();
  expect_every_kind_whole();
  // On MySQL 张伟, 伟 and the seven trigrams of the phone number (SQLite
  // holds the residents' grams in their text index).
  EXPECT_EQ(gram_rows(), rows + (GetParam() == StoreKind::sqlite ? 0 : 9));
  std::vector<std::string> after = answers();
  EXPECT_NE(after, before);  // the new resident is found
  expect_same_as_plain("built at the start");
}

// On SQLite the rows of replaced texts stay behind until the start finds a
// kind grown by a quarter since it was made, and makes it anew.
TEST_P(SearchGrams, MadeExactAgainAtTheStartOnceGrown) {
  const std::int64_t rows = gram_rows();
  // Heads of names never seen before: each brings grams of its own.
  auto cjk = [](int code) {  // a character of the CJK block, in UTF-8
    return std::string{static_cast<char>(0xE0 | (code >> 12)), static_cast<char>(0x80 | ((code >> 6) & 0x3F)),
                       static_cast<char>(0x80 | (code & 0x3F))};
  };
  for (int i = 0; i < 700; ++i)
    sql("UPDATE households SET head_name = %s WHERE id = %s", {cjk(0x4E00 + i) + cjk(0x5E00 + i), h3_});
  sql("UPDATE households SET head_name = '王!芳' WHERE id = %s", {h3_});
  const std::int64_t grown = gram_rows();
  EXPECT_GT(grown, rows + 1000);
  expect_same_as_plain("with rows left behind");
  start_server_anew();
  EXPECT_EQ(gram_rows(), rows);
  expect_same_as_plain("made anew");
}

TEST_P(SearchGrams, LeftOutOfBackupsAndClears) {
  const auto tables = with_db(server_->services().db, [](Cursor& cur) { return catalog::list_tables(cur); });
  for (const std::string& t : tables) EXPECT_FALSE(search_grams::is_gram_table(t)) << t;
  EXPECT_NE(std::find(tables.begin(), tables.end(), "residents"), tables.end());
  Json cleared = post("/api/security/clear-database", {{"confirm_text", "清空数据库"}, {"backup_first", false}}, admin_);
  ASSERT_TRUE(cleared["cleared_tables"].contains("residents"));
  for (const auto& [table, n] : cleared["cleared_tables"].items())
    EXPECT_FALSE(search_grams::is_gram_table(table)) << table;
  EXPECT_EQ(gram_rows(), 0);  // the clear's deletes took the rows along
  // The administrator is the one account left.
  post("/api/residents", {{"name", "清空后的张伟"}, {"phone", "13800001381"}}, admin_);
  expect_same_as_plain("after a clear", true);
}

HELIN_BOTH_STORES(SearchGrams);

}  // namespace
}  // namespace helin::test
