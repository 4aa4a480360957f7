/*
 * Checks with GoogleTest how captured insurance rows are cleaned, stored, listed and exported, and
 * how the query preferences are read and written. The store tests put data in through bundle
 * saves, page saves or person upserts, then read it back through listings, details, raw SQLite or
 * an exported workbook. The preference tests write the file by hand or through the save function
 * and then load it. The functions under test take no store handle: the store file, the preferences
 * file and the portal host environment variable are state they reach on their own, so the fixtures
 * hold user folders and the tests that set the variable also unset it.
 */
#include "client/yibao/yibao_check.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "common/platform/temp_files.h"
#include "common/workbook.h"
#include "tests/client/support/client_env.h"

namespace helin::client::yibao {
namespace {

// The helpers are static, so they can be called from lambdas that capture nothing and from the
// saver thread without touching the fixture object.
class CaptureStore : public ::testing::Test {
 protected:
  // The card number comes first and has no default because it identifies the person in the store:
  // two calls with the same number describe the same person, even with another name or group.
  static PersonIn person(const std::string& id_card, const std::string& name = "张三",
                         const std::string& group = "一组") {
    return PersonIn{"7", name, id_card, group, "13800000000"};
  }
  // Fills three of the eight insure columns. The status decides whether the row survives cleaning,
  // and the place tells the surviving rows apart.
  static Record insure(const std::string& status, const std::string& place = "长沙") {
    return Record{{"险种名称", "城乡居民基本医疗保险"}, {"人员参保状态", status}, {"参保地", place}};
  }
  // Runs one statement straight on the store file (for what no operation does).
  static void raw_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    // A failed ASSERT returns from this helper only; the calling test carries on after it.
    ASSERT_EQ(sqlite3_open(store_path().c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    // SQLite leaves the pointer null on success, and a std::string must not be built from null.
    // The text is copied here because the next line frees it.
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    // Checked last, so that the message is freed and the connection closed even when the statement
    // failed.
    ASSERT_EQ(rc, SQLITE_OK) << message;
  }
  // Gives an empty string when nothing is thrown, so comparing the result with a message also
  // fails if the call wrongly succeeds. An exception not derived from std::exception passes
  // through.
  static std::string error_of(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return e.what();
    }
    return "";
  }
  // GoogleTest builds a new fixture object for each test, so this member is constructed before the
  // test body runs and destroyed after it.
  test::UserFolders folders_;
};

TEST(CapturePages, OneTableServesEveryPage) {
  ASSERT_EQ(PAGE_SPECS.size(), 3u);
  const std::vector<std::pair<std::string, std::size_t>> expected = {
      {"insure", 8}, {"resident_fee", 13}, {"national_insure", 9}};
  // Compares by position, so the order of the pages is fixed as well as their keys and column
  // counts.
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(PAGE_SPECS[i].key, expected[i].first);
    EXPECT_EQ(PAGE_SPECS[i].columns.size(), expected[i].second);
    EXPECT_EQ(PAGE_HEADERS.at(PAGE_SPECS[i].key), PAGE_SPECS[i].columns);
  }
  EXPECT_EQ(PAGE_STATUS_COL.at("insure"), "人员参保状态");
  EXPECT_EQ(PAGE_STATUS_COL.at("national_insure"), "参保状态");
  // A page without an entry here has no status column to filter on; the fee page therefore keeps
  // rows such as 暂停, as the row cleaning test shows.
  EXPECT_EQ(PAGE_STATUS_COL.count("resident_fee"), 0u);
}

TEST(CapturePages, NormalStatusTest) {
  // Whitespace inside or around the text is ignored, so " 正 常 " counts as normal. Containing 正常 is
  // not enough: 正常暂停 is refused. A blank status is not normal.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"正常参保", true}, {" 正 常 ", true},  {"参保正常", true},      {"暂停参保", false},
      {"正常暂停", false}, {"", false},       {"   ", false},          {"终止参保", false},
      {"正常\t", true}};
  for (const auto& [value, normal] : cases) EXPECT_EQ(_is_normal_insure_status(value), normal) << value;
}

TEST(CapturePages, RowsAreNormalisedBeforeSaving) {
  struct Case {
    const char* what;
    std::string page;
    Record rows;
    std::vector<std::string> places;  // the kept rows' 参保地 (insure) or 缴费状态 (fee)
  };
  // A heading that matches only after its spaces are dropped is used when the exact key is absent
  // or blank. In the fourth case the exact 参保地 holds 己, so 庚 under the spaced key is ignored; in
  // the third the exact status is empty, so the spaced one supplies 正常参保. Values become trimmed
  // text: " 丁 " gives 丁 and the number 12.5 gives "12.5".
  const std::vector<Case> cases = {
      {"status filter, row_no from the kept rows",
       "insure",
       Record::array({Record{{"人员参保状态", "暂停参保"}, {"参保地", "甲"}}, Record{{"人员参保状态", ""}, {"参保地", "乙"}},
                      Record{{"人员参保状态", "正常参保"}, {"参保地", "丙"}}}),
       {"丙"}},
      {"non-objects and empty rows skipped",
       "insure",
       Record::array({1, "x", nullptr, Record::array(), Record{{"险种名称", "  "}},
                      Record{{"人员参保状态", "正常"}, {"参保地", " 丁 "}}}),
       {"丁"}},
      {"a heading written with spaces matches loosely",
       "insure",
       Record::array({Record{{"人员参保状态", ""}, {"参 保 地", "戊"}, {"人员 参保状态", "正常参保"}}}),
       {"戊"}},
      {"an exact key with a value shuts out loose keys",
       "insure",
       Record::array({Record{{"参保地", "己"}, {"参 保 地", "庚"}, {"人员参保状态", "正常参保"}}}),
       {"己"}},
      {"the last loose key wins",
       "insure",
       Record::array({Record{{"参保 地", "辛"}, {"参 保地", "壬"}, {"人员参保状态 ", "正常参保"}}}),
       {"壬"}},
      {"no status filter on the fee page",
       "resident_fee",
       Record::array({Record{{"缴费状态", "暂停"}}, Record{{"缴费状态", 12.5}}}),
       {"暂停", "12.5"}},
      {"not a list", "insure", Record{{"参保地", "癸"}}, {}},
  };
  for (const auto& c : cases) {
    const auto kept = normalize_page_rows(c.page, c.rows);
    const std::string column = c.page == "insure" ? "参保地" : "缴费状态";
    // ASSERT rather than EXPECT, because the loop below indexes c.places by the position of the
    // kept row.
    ASSERT_EQ(kept.size(), c.places.size()) << c.what;
    for (std::size_t i = 0; i < kept.size(); ++i) {
      EXPECT_EQ(kept[i][column], c.places[i]) << c.what;
      // The position counts kept rows, not input rows: in the first case 丙 is the third input row
      // but gets "0".
      EXPECT_EQ(kept[i]["_row_no"], std::to_string(i)) << c.what;
      // Every heading is present even if the input lacked it; the extra one is _row_no.
      EXPECT_EQ(kept[i].size(), PAGE_HEADERS.at(c.page).size() + 1) << c.what;
      EXPECT_EQ(kept[i].begin().key(), PAGE_HEADERS.at(c.page).front()) << c.what;  // column order kept
    }
  }
}

TEST_F(CaptureStore, BundleKeepsNormalRowsAndMarksThePersonCaptured) {
  // Insure sends three rows, of which only 乙 has a normal status. The fee page has no filter and
  // keeps all four, including 暂停. The one national row is suspended and is dropped. Hence the
  // counts 1, 4 and 0 below.
  const Record pages = {
      {"insure", Record::array({insure("暂停参保", "甲"), insure("正常参保", "乙"), insure("", "丙")})},
      {"resident_fee", Record::array({Record{{"费款所属期", "2024"}, {"缴费状态", "暂停"}},
                                      Record{{"费款所属期", ""}, {"个人实缴金额", "1"}},
                                      Record{{"费款所属期", "2023"}}, Record{{"费款所属期", "2022"}}})},
      {"national_insure", Record::array({Record{{"参保状态", "暂停参保"}, {"单位名称", "村委"}}})},
  };
  // The spaces around the card number are trimmed before it is stored, which is why the lookup
  // below finds the person by the bare number.
  const Record result = save_capture_bundle(person(" 430101199001011234 "), pages);
  EXPECT_EQ(result["counts"], (Record{{"insure", 1}, {"resident_fee", 4}, {"national_insure", 0}}));

  const Record detail = get_person_by_id_card("430101199001011234");
  ASSERT_FALSE(detail.empty());
  EXPECT_EQ(detail["person"]["id"], result["person_id"]);
  EXPECT_EQ(detail["person"]["status"], STATUS_CAPTURED);
  EXPECT_EQ(detail["person"]["id_card"], "430101199001011234");
  // The value depends on the clock, so only its length is checked.
  EXPECT_EQ(detail["person"]["captured_at"].get<std::string>().size(), 19u);
  const Record& kept = detail["pages"]["insure"];
  ASSERT_EQ(kept.size(), 1u);
  // Here the position is a number, while the stored row_json checked below carries it as text.
  EXPECT_EQ(kept[0]["row_no"], 0);
  EXPECT_EQ(kept[0]["参保地"], "乙");

  const auto listed = list_persons();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["insure_status"], "正常参保");
  EXPECT_EQ(listed[0]["insure_place"], "乙");
  EXPECT_EQ(listed[0]["fee_periods"], "2024、2023");  // first three rows, the empty period left out
  // Blank although the second fee row has 个人实缴金额 "1": that row's amount does not reach the
  // summary.
  EXPECT_EQ(listed[0]["personal_pay"], "");
  EXPECT_EQ(listed[0]["national_status"], "");
  // Counts all the stored rows, not just the three that feed the period summary.
  EXPECT_EQ(listed[0]["fee_rows"], 4);

  // row_json keeps the column order, unescaped, with the position as text.
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(store_path().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  // Needs no ORDER BY, since only one insure row was kept.
  sqlite3_prepare_v2(db, "SELECT row_json FROM yibao_insure_row", -1, &st, nullptr);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  // The column text belongs to the statement and is gone after sqlite3_finalize, so it is copied
  // into a string first.
  const std::string json = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  sqlite3_finalize(st);
  sqlite3_close(db);
  // rfind with start position 0 can match only at the beginning, which makes this a prefix test:
  // 险种名称 must be the first key.
  EXPECT_EQ(json.rfind("{\"险种名称\":", 0), 0u) << json;
  // The closing brace in the pattern requires _row_no to be the last key.
  EXPECT_NE(json.find("\"_row_no\":\"0\"}"), std::string::npos) << json;
}

TEST_F(CaptureStore, EmptyBundleAndLaterBundleReplaceEveryPage) {
  const Record first = save_capture_bundle(
      person("430101199001011234"),
      Record{{"insure", Record::array({insure("正常参保")})}, {"resident_fee", Record::array({Record{{"缴费状态", "已缴"}}})}});
  // Same card number with a new name and group: the person keeps the id and takes the new fields.
  // Pages absent from the bundle count as empty, so the rows saved above are removed.
  const Record empty = save_capture_bundle(person("430101199001011234", "张三丰", "二组"), Record::object());
  EXPECT_EQ(empty["person_id"], first["person_id"]);
  EXPECT_EQ(empty["counts"], (Record{{"insure", 0}, {"resident_fee", 0}, {"national_insure", 0}}));
  const auto listed = list_persons();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "张三丰");
  EXPECT_EQ(listed[0]["group_name"], "二组");
  // A capture that found no rows is still a capture, so the status does not fall back to pending.
  EXPECT_EQ(listed[0]["status"], STATUS_CAPTURED);
  // With no rows left, the summary fields are empty strings rather than null or missing keys.
  for (const char* field : {"insure_status", "person_type", "insure_place", "fee_periods", "personal_pay",
                            "fiscal_sub", "national_status", "national_unit"})
    EXPECT_EQ(listed[0][field], "") << field;
  for (const char* field : {"insure_rows", "fee_rows", "national_rows"}) EXPECT_EQ(listed[0][field], 0) << field;
}

TEST_F(CaptureStore, ErrorsSayWhatIsWrongAndChangeNothing) {
  EXPECT_EQ(error_of([] { upsert_person(person("   ")); }), "缺少身份证号");
  EXPECT_EQ(error_of([] { save_capture_bundle(person(""), Record::object()); }), "缺少身份证号");
  const long long id = upsert_person(person("430101199001011234"));
  EXPECT_EQ(error_of([&] { save_page_rows(id, "pension", Record::array({insure("正常参保")})); }), "未知页签: pension");
  // The refused page key must leave no trace: a successful page save would have moved the person
  // on from pending.
  EXPECT_EQ(list_persons()[0]["status"], STATUS_PENDING);
  // An unknown id, an unknown card number and a blank one each give an empty object instead of an
  // exception, so callers test with empty().
  EXPECT_EQ(get_person_detail(id + 100), Record::object());
  EXPECT_EQ(get_person_by_id_card("430101199001019999"), Record::object());
  EXPECT_EQ(get_person_by_id_card("  "), Record::object());
}

TEST_F(CaptureStore, PageSaveAndUpsertWithoutStatus) {
  const long long id = upsert_person(person("430101199001011234"));
  // Returns the number of rows kept, and a page save marks the person captured just as a bundle
  // does.
  EXPECT_EQ(save_page_rows(id, "insure", Record::array({insure("正常参保"), insure("正常参保", "株洲")})), 2);
  EXPECT_EQ(list_persons()[0]["status"], STATUS_CAPTURED);
  // A later upsert without a status keeps the status and overwrites the fields.
  EXPECT_EQ(upsert_person(PersonIn{"", "", "430101199001011234", "", ""}), id);
  const Record p = get_person_detail(id)["person"];
  EXPECT_EQ(p["status"], STATUS_CAPTURED);
  EXPECT_EQ(p["name"], "");
  EXPECT_EQ(p["resident_id"], "");
  EXPECT_EQ(p["note"], "");
  // An empty list replaces the page's rows with none; it does not mean "leave as it was".
  EXPECT_EQ(save_page_rows(id, "insure", Record::array()), 0);
  EXPECT_TRUE(get_person_detail(id)["pages"]["insure"].empty());
}

TEST_F(CaptureStore, ListingOrderAndFilters) {
  save_capture_bundle(person("430101199001010001", "李四", "一组"), Record::object());
  upsert_person(person("430101199001010002", "王五", "二组"));
  // The second argument sets a status of its own, neither pending nor captured; such a person is
  // listed after both.
  upsert_person(person("430101199001010003", "赵六", "三组"), std::string("复核"));
  save_capture_bundle(person("430101199001010004", "钱七", "50%组"), Record::object());
  upsert_person(person("430101199001010005", "孙八", "一组"));
  auto names = [](const std::vector<Record>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r["name"]);
    return out;
  };
  using V = std::vector<std::string>;
  // Pending persons come first, then captured ones, then the rest. A blank status and 全部 both mean
  // no status filter, and both arguments are trimmed. The text is looked for inside the card
  // number and the group name, so 0003 finds 赵六 by card. An underscore finds nobody, because it
  // too is taken as a plain character.
  const std::vector<std::tuple<std::string, std::string, V>> cases = {
      {"", "", {"王五", "孙八", "李四", "钱七", "赵六"}},
      {"", "全部", {"王五", "孙八", "李四", "钱七", "赵六"}},
      {" ", " 待查 ", {"王五", "孙八"}},
      {"", "已收录", {"李四", "钱七"}},
      {"一组", "", {"孙八", "李四"}},
      {"三", "", {"赵六"}},  // only in the group name
      {"0003", "", {"赵六"}},
      {"50%", "", {"钱七"}},
      {"%", "", {"钱七"}},  // a typed % is a character, not a wildcard
      {"_", "", {}},
      {"一组", "已收录", {"李四"}},
  };
  // The two filters narrow each other: 一组 alone gives 孙八 and 李四, and with 已收录 only 李四 is left.
  for (const auto& [q, status, expected] : cases) EXPECT_EQ(names(list_persons(q, status)), expected) << q << "|" << status;
}

TEST_F(CaptureStore, ListingByIdCardsMatchesTheFullListing) {
  // Persons with rows on every page, in every status, with rows whose
  // row_no and id disagree (the summary takes the lowest row_no).
  save_capture_bundle(person("430101199001010001", "李四"),
                      Record{{"insure", Record::array({insure("正常参保", "长沙"), insure("正常参保", "株洲")})},
                             {"resident_fee", Record::array({Record{{"费款所属期", "2024"}, {"个人实缴金额", "380"}},
                                                             Record{{"费款所属期", "2023"}},
                                                             Record{{"费款所属期", ""}, {"个人实缴金额", "1"}},
                                                             Record{{"费款所属期", "2021"}}})},
                             {"national_insure", Record::array({Record{{"参保状态", "正常参保"}, {"单位名称", "村委"}}})}});
  upsert_person(person("430101199001010002", "王五"));
  upsert_person(person("430101199001010003", "赵六"), std::string("复核"));
  save_capture_bundle(person("430101199001010004", "钱七"),
                      Record{{"resident_fee", Record::array({Record{{"费款所属期", "2022"}}})}});
  // The 2024 row was saved first, at position 0, and now sorts last. By row_no the first three
  // periods are 2023, blank and 2021, giving "2023、2021"; taken by insertion order they would give
  // "2024、2023".
  raw_sql("UPDATE yibao_resident_fee_row SET row_no = 9 WHERE \"费款所属期\" = '2024'");
  // Keyed by card number, so a row from the narrower listing can be compared with its counterpart
  // whatever its position.
  auto by_card = [](const std::vector<Record>& rows) {
    std::map<std::string, Record> out;
    for (const auto& r : rows) out[r["id_card"]] = r;
    return out;
  };
  const auto all = list_persons();
  ASSERT_EQ(all.size(), 4u);
  const auto full = by_card(all);
  // By row_no: the period moved to row 9 is not among the first three.
  ASSERT_EQ(full.at("430101199001010001")["fee_periods"], "2023、2021");
  using V = std::vector<std::string>;
  // Results follow the listing's order, not the order of the request: the first case asks from
  // 0004 down to 0001 and still gets 王五 first. In the second case six entries shrink to two
  // persons, as blanks and unknown numbers are skipped and a repeated number yields one row.
  const std::vector<std::tuple<const char*, V, V>> cases = {
      {"every person", {"430101199001010004", "430101199001010003", "430101199001010002", "430101199001010001"},
       {"王五", "李四", "钱七", "赵六"}},
      {"blanks, spaces, repeats and unknown numbers",
       {" 430101199001010001 ", "", "   ", "430101199001010001", "430101199001019999", "430101199001010003"},
       {"李四", "赵六"}},
      {"none", {}, {}},
  };
  for (const auto& [what, cards, names] : cases) {
    const auto rows = list_persons_by_id_card(cards);
    V got;
    for (const auto& r : rows) {
      got.push_back(r["name"]);
      EXPECT_EQ(r, full.at(r["id_card"])) << what;  // every column and summary field as the full listing has it
    }
    EXPECT_EQ(got, names) << what;  // the listing's order
  }
}

TEST_F(CaptureStore, AFailedBundleLeavesTheEarlierCaptureWhole) {
  const Record first = save_capture_bundle(person("430101199001011234"),
                                           Record{{"insure", Record::array({insure("正常参保", "长沙")})},
                                                  {"national_insure", Record::array({Record{{"参保状态", "正常参保"}}})}});
  const std::string captured_at = get_person_detail(first["person_id"])["person"]["captured_at"];
  // Makes the insert of one particular national row fail, and only that one, so the bundle below
  // breaks after its person data and insure rows have been supplied.
  raw_sql(
      "CREATE TRIGGER fail_national BEFORE INSERT ON yibao_national_insure_row "
      "WHEN NEW.\"单位名称\" = '坏' BEGIN SELECT RAISE(ABORT, '写入失败'); END");
  const std::string error = error_of([] {
    save_capture_bundle(person("430101199001011234", "改名"),
                        Record{{"insure", Record::array({insure("正常参保", "株洲")})},
                               {"national_insure", Record::array({Record{{"参保状态", "正常参保"}, {"单位名称", "坏"}}})}});
  });
  // The store's own words; SQLite's text (the trigger's here) stands in the log.
  EXPECT_EQ(error, "医保收录库读写失败");
  EXPECT_NE(test::client_log_text().find("医保收录库出错：写入失败"), std::string::npos);
  const Record detail = get_person_detail(first["person_id"]);
  // The new name, the new insure row and the removal of the old rows must all be undone together:
  // the person is still 张三, with 长沙 and one national row.
  EXPECT_EQ(detail["person"]["name"], "张三");
  EXPECT_EQ(detail["person"]["captured_at"], captured_at);
  ASSERT_EQ(detail["pages"]["insure"].size(), 1u);
  EXPECT_EQ(detail["pages"]["insure"][0]["参保地"], "长沙");
  EXPECT_EQ(detail["pages"]["national_insure"].size(), 1u);
}

TEST_F(CaptureStore, ListingWhileAnotherThreadSavesNeverFails) {
  // Runs before the second thread starts, so the tables exist by the time two threads use the
  // store.
  ensure_schema();
  std::atomic<int> failures{0};
  std::string first_error;
  std::thread saver([&] {
    for (int i = 0; i < 40; ++i) {
      // An exception leaving a thread's function ends the whole process, so it is caught and
      // counted here.
      try {
        // Adding 10000 keeps the suffix at five digits, so the number is 18 characters long and
        // differs on each turn: 40 turns make 40 persons.
        save_capture_bundle(person("4301011990010" + std::to_string(10000 + i)),
                            Record{{"insure", Record::array({insure("正常参保"), insure("正常参保")})}});
      } catch (const std::exception& e) {
        // Written only by this thread and read only after join, so it needs no lock; the counter
        // is atomic because both threads raise it.
        if (failures++ == 0) first_error = e.what();
      }
    }
  });
  std::size_t last = 0;
  for (int i = 0; i < 40; ++i) {
    try {
      const auto rows = list_persons();
      // Persons are only added here, so a later listing can never be shorter than an earlier one.
      EXPECT_GE(rows.size(), last);
      last = rows.size();
    } catch (const std::exception& e) {
      ++failures;
      ADD_FAILURE() << e.what();
    }
  }
  // Must come before the final checks, which read first_error and expect all 40 saves to be
  // finished.
  saver.join();
  EXPECT_EQ(failures.load(), 0) << first_error;
  EXPECT_EQ(list_persons().size(), 40u);
}

TEST_F(CaptureStore, FilesAreForTheUserAlone) {
  ensure_schema();
  // Creates the preferences file, as ensure_schema does the store file; stat fails on a path that
  // does not exist.
  save_prefs("https://portal.example/x", 5);
  struct stat st {};
  ASSERT_EQ(::stat(store_path().c_str(), &st), 0);
  // st_mode also holds the file type, so the mask leaves the permission bits alone: read and write
  // for the owner, nothing for others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(check_prefs_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(store_path().parent_path().c_str(), &st), 0);
  // The folder has the owner's execute bit too, without which its files could not be reached.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(CaptureStore, ExportReadsBackThroughTheWorkbookReader) {
  const long long a = save_capture_bundle(person("430101199001010001", "李四", "一组"),
                                          Record{{"insure", Record::array({insure("正常参保", "长沙"), insure("正常参保", "株洲")})}})
                          ["person_id"];
  const long long b = save_capture_bundle(person("430101199001010002", "王五", "二组"), Record::object())["person_id"];
  // Returns the parsed book for its sheet names and a copy of the cells as text, indexed by sheet,
  // row and column.
  auto sheets_of = [](const std::filesystem::path& path) {
    const auto book = workbook::read(*platform::read_file(path));
    std::vector<std::vector<std::vector<std::string>>> out;
    for (const auto& sheet : book.sheets) {
      std::vector<std::vector<std::string>> rows;
      for (std::size_t r = 0; r < sheet.row_count(); ++r) {
        std::vector<std::string> cells;
        for (std::size_t c = 0; c < sheet.row(r).width(); ++c) cells.push_back(sheet.row(r)[c].to_text());
        rows.push_back(cells);
      }
      out.push_back(rows);
    }
    return std::pair(book, out);
  };
  const auto path = folders_.root() / "out.xlsx";

  // Unknown page keys and an unknown id dropped; an unchecked page gets every column.
  EXPECT_EQ(export_selected({b, 999, a}, std::vector<std::string>{"nope", "insure"},
                            Record{{"insure", Record::array({"参保地", "不存在", "险种名称"})},
                                   {"national_insure", Record::array()}},
                            path),
            path);
  auto [book, sheets] = sheets_of(path);
  // The overview sheet plus the single known page. National columns are mentioned in the request,
  // but that page was not selected, so it gets no sheet.
  ASSERT_EQ(book.sheets.size(), 2u);
  EXPECT_EQ(book.sheets[0].name, "人员总览");
  EXPECT_EQ(book.sheets[1].name, "参保信息");
  EXPECT_EQ(sheets[0][0], (std::vector<std::string>{"姓名", "身份证号", "小组", "手机", "状态", "收录时间", "参保行数",
                                                     "缴费行数", "全国参保行数"}));
  ASSERT_EQ(sheets[0].size(), 3u);
  EXPECT_EQ(sheets[0][1][0], "王五");
  EXPECT_EQ(sheets[0][2][0], "李四");
  EXPECT_EQ(sheets[0][2][6], "2");
  EXPECT_EQ(sheets[0][2][7], "0");
  EXPECT_EQ(sheets[1][0], (std::vector<std::string>{"姓名", "身份证号", "小组", "参保地", "险种名称"}));
  // A heading, one line for 王五 and two for 李四, whose person cells are repeated on each insure row.
  ASSERT_EQ(sheets[1].size(), 4u);
  EXPECT_EQ(sheets[1][1], (std::vector<std::string>{"王五", "430101199001010002", "二组"}));  // no rows: one line
  EXPECT_EQ(sheets[1][2], (std::vector<std::string>{"李四", "430101199001010001", "一组", "长沙", "城乡居民基本医疗保险"}));
  EXPECT_EQ(sheets[1][3][3], "株洲");

  // An empty page list writes all three pages; a page whose columns are all unchecked keeps them all.
  export_selected({a}, std::vector<std::string>{}, Record{{"national_insure", Record::array({"不存在"})}}, path);
  auto [book2, sheets2] = sheets_of(path);
  ASSERT_EQ(book2.sheets.size(), 4u);
  EXPECT_EQ(book2.sheets[2].name, "居民缴费信息");
  EXPECT_EQ(book2.sheets[3].name, "全国参保信息");
  // The three person columns 姓名, 身份证号 and 小组 stand before the page's own.
  EXPECT_EQ(sheets2[3][0].size(), 3 + PAGE_HEADERS.at("national_insure").size());
  EXPECT_EQ(sheets2[2][0].size(), 3 + PAGE_HEADERS.at("resident_fee").size());
}

TEST(CapturePreview, SummaryLineAndItsCut) {
  Record summary = {{"insure_status", " 正常参保 "}, {"fee_periods", ""}, {"national_status", "正常参保"},
                    {"note", nullptr}, {"status", "已收录"}};
  // Values are trimmed, and blank or null ones are left out with their separator. Repeated texts
  // stay: 正常参保 appears once for each of its two fields.
  EXPECT_EQ(page_preview(summary), "正常参保；正常参保；已收录");
  EXPECT_EQ(page_preview(Record::object()), "");
  // Each of these characters takes three bytes in UTF-8, so the text is 360 bytes long but 120
  // characters. It passes uncut below, which shows that the limit counts characters.
  const std::string long_120 = [] {
    std::string s;
    for (int i = 0; i < 120; ++i) s += "保";
    return s;
  }();
  EXPECT_EQ(page_preview(Record{{"note", long_120}}), long_120);
  const std::string cut = page_preview(Record{{"note", long_120 + "x"}});
  // 121 characters are over the limit of 120, so 119 are kept (357 bytes) and the ellipsis is the
  // 120th. With a limit of 4, "abcdef" likewise becomes "abc…".
  EXPECT_EQ(cut, long_120.substr(0, 119 * 3) + "…");
  EXPECT_EQ(page_preview(Record{{"note", "abcdef"}}, 4), "abc…");
}

class CapturePrefs : public ::testing::Test {
 protected:
  // Bypasses save_prefs so that malformed content can be stored. The temporary stream closes at
  // the end of the statement, so the text is on file before load_prefs reads it.
  void write(const std::string& text) { std::ofstream(check_prefs_path(), std::ios::binary) << text; }
  test::UserFolders folders_;
};

TEST_F(CapturePrefs, DefaultAddressComesFromTheInstallation) {
  ::unsetenv(PORTAL_HOST_SETTING);
  EXPECT_EQ(DEFAULT_QUERY_URL(), "");  // shipped empty
  ::setenv(PORTAL_HOST_SETTING, "portal.example.cn", 1);
  // The setting holds a bare host; the scheme and the path are added to it. With no saved file,
  // load_prefs gives this same address.
  EXPECT_EQ(DEFAULT_QUERY_URL(), std::string("https://portal.example.cn") + QUERY_PATH);
  EXPECT_EQ(load_prefs().query_url, DEFAULT_QUERY_URL());
  ::setenv(PORTAL_HOST_SETTING, "evil.example/#x", 1);
  // A value with a slash and a # is not a plain host name, so no address is built from it.
  EXPECT_EQ(DEFAULT_QUERY_URL(), "");
  ::unsetenv(PORTAL_HOST_SETTING);
}

TEST_F(CapturePrefs, StoredValuesAreClampedOnRead) {
  ::setenv(PORTAL_HOST_SETTING, "portal.example.cn", 1);
  const std::string fallback = DEFAULT_QUERY_URL();
  // The two fields are judged separately: with 12.9 and a file: address the batch becomes 12 while
  // the address falls back. Batches are held to 1 to 100, so 500 gives 100 and both 0 and -3 give
  // 1; text is converted if it is a number, as " 7 " is. Only http and https addresses are
  // accepted, in either letter case.
  const std::vector<std::tuple<std::string, std::string, int>> cases = {
      {"", fallback, 1},
      {"{oops", fallback, 1},
      {"[1]", fallback, 1},
      {R"({"auto_batch":0,"query_url":"  "})", fallback, 1},
      {R"({"auto_batch":"abc"})", fallback, 1},
      {R"({"auto_batch":500,"query_url":" https://a.example/q "})", "https://a.example/q", 100},
      {R"({"auto_batch":-3,"query_url":"javascript:void 0"})", fallback, 1},
      {R"({"auto_batch":" 7 ","query_url":"HTTP://b.example"})", "HTTP://b.example", 7},
      {R"({"auto_batch":12.9,"query_url":"file:///etc/passwd"})", fallback, 12},
      // Over 64 KiB: not a file of ours.
      {R"({"auto_batch":7,"query_url":"https://a.example/q","pad":")" + std::string(70000, 'x') + "\"}", fallback, 1},
  };
  for (const auto& [content, url, batch] : cases) {
    write(content);
    const CheckPrefs p = load_prefs();
    EXPECT_EQ(p.query_url, url) << content;
    EXPECT_EQ(p.auto_batch, batch) << content;
  }
  ::unsetenv(PORTAL_HOST_SETTING);
}

TEST_F(CapturePrefs, SavingKeepsWhatIsNotGiven) {
  save_prefs(" https://portal.example.cn/q ", 20);
  // Compares the exact bytes: the address trimmed, a two-space indent, query_url first and no
  // newline at the end.
  EXPECT_EQ(*platform::read_file(check_prefs_path()),
            "{\n  \"query_url\": \"https://portal.example.cn/q\",\n  \"auto_batch\": 20\n}");
  save_prefs("  ");  // blank address, no batch: both kept
  CheckPrefs p = load_prefs();
  EXPECT_EQ(p.query_url, "https://portal.example.cn/q");
  EXPECT_EQ(p.auto_batch, 20);
  save_prefs("", "abc");  // does not convert: ignored
  EXPECT_EQ(load_prefs().auto_batch, 20);
  // Zero does convert, so unlike "abc" it replaces the stored 20, after being raised to the
  // minimum of 1.
  save_prefs("", 0);
  EXPECT_EQ(load_prefs().auto_batch, 1);
  // A number given as text is converted first and then limited, so "300" is stored as 100.
  save_prefs("", "300");
  EXPECT_EQ(load_prefs().auto_batch, 100);
}

}  // namespace
}  // namespace helin::client::yibao
