// The one-card register over HTTP on both stores: validation, uniqueness,
// the older status word, masking, the export and the sync from residents.
#include <gtest/gtest.h>

#include <thread>

#include "common/workbook.h"
#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// Exercises the card records from entry to export, with most requests sent by the clerk and the
// viewer used for refusals and masking. Records come in by three ways: through the route, by SQL
// for older or blank values the route would not store, and through the sync from residents. The
// sync tests first build groups, households and residents by SQL, since the route takes its
// candidates from there. Results are checked in the JSON answers, the exported workbook, the
// tables and the operation log.
class HeadCardRoutes : public test::ApiTest {
 protected:
  // An empty token stands for the clerk, the lowest role used here that may write.
  std::int64_t create(const Json& body, const std::string& token = {}) {
    return as_int(post("/api/head-cards", body, token.empty() ? staff_ : token)["id"]);
  }
  // A stored row, bypassing the routes (older words, blank columns).
  void stored(std::int64_t id, const std::string& name, const Json& status, const Json& group = "") {
    // The caller picks the id, so tests can refer to rows by number and predict the order of the
    // list. The status may be null.
    sql("INSERT INTO head_onecards (id, head_name, status, group_name) VALUES (%s, %s, %s, %s)",
        {id, name, status, group});
  }
  // The query is given without its question mark; an empty one is allowed.
  Json list(const std::string& query, const std::string& token, int status = 200) {
    return get("/api/head-cards?" + query, token, status);
  }
  void group(std::int64_t id, const std::string& name) {
    sql("INSERT INTO village_groups (id, name) VALUES (%s, %s)", {id, name});
  }
  // Has no house. The group may be null, and a deleted household keeps its row with a deletion
  // time set.
  void household(std::int64_t id, Json group_id, bool deleted = false) {
    sql("INSERT INTO households (id, household_no, head_name, group_id, deleted_at) VALUES (%s, %s, %s, %s, %s)",
        {id, "H" + std::to_string(id), "户主", group_id, deleted ? Json("2024-01-02 03:04:05") : Json()});
  }
  void resident(std::int64_t id, Json household_id, const std::string& name, const std::string& id_card,
                const Json& life_status = "在世", bool deleted = false) {
    // The phone is derived from the id, so resident 1 has 13900001001, which the sync test looks
    // for in the card record.
    sql("INSERT INTO residents (id, household_id, name, id_card, phone, life_status, deleted_at)"
        " VALUES (%s, %s, %s, %s, %s, %s, %s)",
        {id, household_id, name, id_card, "1390000" + std::to_string(1000 + id), life_status,
         deleted ? Json("2024-01-02 03:04:05") : Json()});
  }
  Json sync() { return post("/api/head-cards/sync-from-residents", Json::object(), staff_); }
};

// Covers the write rules: text is trimmed, the two account columns are kept equal, and ID numbers
// and accounts must be unique unless blank.
TEST_P(HeadCardRoutes, AccountFormsValidationAndUniqueness) {
  // card_no wins over bank_account; either one lands in both columns.
  std::int64_t a = create({{"head_name", " 张三 "}, {"card_no", " 6230001 "}, {"bank_account", "999"}});
  std::int64_t b = create({{"head_name", "李四"}, {"bank_account", "6230002"}, {"status", "未发卡"}});
  auto rows = sql("SELECT id, head_name, card_no, bank_account, status, issue_date FROM head_onecards ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["head_name"], "张三");
  EXPECT_EQ(rows[0]["card_no"], "6230001");
  EXPECT_EQ(rows[0]["bank_account"], "6230001");
  EXPECT_EQ(rows[1]["card_no"], "6230002");
  EXPECT_EQ(rows[1]["bank_account"], "6230002");
  // The older word 未发卡 is accepted on input but stored as 未登记.
  EXPECT_EQ(rows[1]["status"], "未登记");
  EXPECT_TRUE(rows[0]["issue_date"].is_null());

  // Blank ID numbers and accounts may repeat.
  std::int64_t c = create({{"head_name", "王五"}});
  create({{"head_name", "赵六"}, {"id_card", "  "}, {"card_no", ""}});
  create({{"head_name", "钱七"}, {"id_card", "430100199001011234"}});

  // Each body is sent both as a new record and as a change to 王五, so the two routes must refuse
  // alike. An empty detail means that only the status is compared.
  struct Refusal {
    Json body;
    int status;
    std::string detail;
  } refusals[] = {
      {{{"head_name", " \t"}}, 400, "请填写姓名"},
      {{{"card_no", "1"}}, 400, "请填写姓名"},
      {{{"head_name", "甲"}, {"status", "作废"}}, 400, "状态须为：正常/未登记/挂失/注销"},
      {{{"head_name", "甲"}, {"id_card", "430100199001011234"}}, 400, "该身份证已有一卡通档案"},
      {{{"head_name", "甲"}, {"card_no", "6230002"}}, 400, "该银行账号已存在"},
      {{{"head_name", "甲"}, {"bank_account", "6230001"}}, 400, "该银行账号已存在"},
      {{{"head_name", std::string(65, 'x')}}, 422, ""},
      {{{"head_name", "甲"}, {"household_id", "一户"}}, 422, ""},
      {{{"head_name", "甲"}, {"remark", std::string(501, 'r')}}, 422, ""},
  };
  for (const auto& r : refusals) {
    Json reply = post("/api/head-cards", r.body, staff_, r.status);
    if (!r.detail.empty()) EXPECT_EQ(reply["detail"], r.detail) << r.body.dump();
    // 王五 has neither an ID number nor an account, so the duplicates in these bodies always clash
    // with somebody else's record and not with his own.
    put("/api/head-cards/" + std::to_string(c), r.body, staff_, r.status);
  }
  post("/api/head-cards", {{"head_name", "甲"}}, viewer_, 403);
  // The five records created above; none of the refused posts left a row.
  EXPECT_EQ(sql("SELECT id FROM head_onecards").size(), 5u);

  // A change is checked against the other records only, and rewrites every
  // column; the household and resident it links are live ones.
  household(7, nullptr);
  resident(8, 7, "张三", "");
  // Sends the account this record already has. If the uniqueness check did not leave out the
  // record itself, saving it unchanged would fail.
  put("/api/head-cards/" + std::to_string(a),
      {{"head_name", "张三"}, {"card_no", "6230001"}, {"household_id", 7}, {"resident_id", 8}, {"status", "挂失"}},
      staff_);
  Json item = get("/api/head-cards/" + std::to_string(a), staff_)["item"];
  EXPECT_EQ(item["status"], "挂失");
  EXPECT_EQ(as_int(item["household_id"]), 7);
  EXPECT_EQ(as_int(item["resident_id"]), 8);
  EXPECT_EQ(item["person_name"], "张三");
  EXPECT_EQ(item["group_name"], "");
  // The table has an issue_date column, but the answer does not show it.
  EXPECT_FALSE(item.contains("issue_date"));
  // Nineteen characters is the length of a date and time to the second, such as 2024-01-02
  // 03:04:05.
  EXPECT_EQ(item["created_at"].get<std::string>().size(), 19u);
  EXPECT_EQ(put("/api/head-cards/9999", {{"head_name", "x"}}, staff_, 404)["detail"], "一卡通记录不存在");
  EXPECT_EQ(get("/api/head-cards/9999", staff_, 404)["detail"], "一卡通记录不存在");

  del("/api/head-cards/" + std::to_string(b), viewer_, 403);
  del("/api/head-cards/" + std::to_string(b), staff_);
  // Deleting a second time is an error here and adds no log entry.
  EXPECT_EQ(del("/api/head-cards/" + std::to_string(b), staff_, 404)["detail"], "一卡通记录不存在");

  auto log = sql("SELECT action, target_type, target_id, detail FROM op_logs WHERE target_type = 'head_onecard'"
                 " ORDER BY id");
  ASSERT_EQ(log.size(), 7u);  // five creates, one update, one delete
  EXPECT_EQ(log[0]["detail"], "张三");
  EXPECT_EQ(log[5]["action"], "update");
  EXPECT_EQ(log[6]["action"], "delete");
  EXPECT_EQ(log[6]["detail"], "");
  // The accounts used here begin with 623000, so no log detail may contain an account number.
  for (const Json& row : log) EXPECT_EQ(as_text(row["detail"]).find("623000"), std::string::npos);
}

// Rows stored with older or missing words must be read the same way by the list, the filter and
// the summary: 未发卡 counts as 未登记, blank and null as 正常, and an unknown word stays as it is.
TEST_P(HeadCardRoutes, OlderStatusWordIsUnregisteredEverywhere) {
  stored(1, "甲", "未发卡", "一组");
  stored(2, "乙", "未登记", " 一组 ");
  stored(3, "丙", "", "二组");
  stored(4, "丁", nullptr, "");
  stored(5, "戊", "注销", "");
  stored(6, "己", "待核", "二组");

  Json all = list("", viewer_);
  EXPECT_EQ(all["total"], 6);
  std::map<std::int64_t, std::string> status;
  for (const Json& it : all["items"]) status[as_int(it["id"])] = it["status"];
  EXPECT_EQ(status[1], "未登记");
  EXPECT_EQ(status[3], "正常");
  EXPECT_EQ(status[4], "正常");
  EXPECT_EQ(as_int(all["items"][0]["id"]), 6);  // highest id first

  // Both the current and the older word select the same two rows, and 全部 switches the filter off.
  struct Case {
    std::string query;
    std::vector<std::int64_t> ids;
  } cases[] = {{"status=%E6%9C%AA%E7%99%BB%E8%AE%B0", {2, 1}},  // 未登记
               {"status=%E6%9C%AA%E5%8F%91%E5%8D%A1", {2, 1}},  // 未发卡
               {"status=%E5%85%A8%E9%83%A8", {6, 5, 4, 3, 2, 1}},  // 全部
               {"group_name=%E4%BA%8C%E7%BB%84", {6, 3}},
               {"q=%E4%B8%99", {3}}};
  for (const auto& c : cases) {
    std::vector<std::int64_t> ids;
    Json page = list(c.query, viewer_);
    for (const Json& it : page["items"]) ids.push_back(as_int(it["id"]));
    EXPECT_EQ(ids, c.ids) << c.query;
  }

  Json summary = get("/api/head-cards/summary", viewer_);
  EXPECT_EQ(summary["total"], 6);
  // 正常 is made up of the blank and the null row. 挂失 has no records and is left out, and the
  // unknown word 待核 comes after the known ones.
  EXPECT_EQ(summary["by_status"], Json::parse(R"([{"status":"正常","count":2},{"status":"未登记","count":2},
      {"status":"注销","count":1},{"status":"待核","count":1}])"));
  // The blanks around 一组 in row 2 are ignored, which makes two. Rows without a group are gathered
  // under 未分组 at the end, and the counts add up to the total of 6.
  EXPECT_EQ(summary["by_group"], Json::parse(R"([{"group_name":"一组","count":2},{"group_name":"二组","count":2},
      {"group_name":"未分组","count":2}])"));
}

TEST_P(HeadCardRoutes, FiltersCoverAllRecordsAndPagingIsBounded) {
  // Ids 3, 6, 9 and 12 get no group, the others alternate between 组1 and 组2.
  for (int i = 1; i <= 12; ++i) stored(i, "人" + std::to_string(i), "正常", i % 3 ? "组" + std::to_string(i % 3) : "");
  Json page = list("page=2&page_size=5", viewer_);
  EXPECT_EQ(page["total"], 12);
  EXPECT_EQ(page["items"].size(), 5u);
  // The choices are the distinct group names, with the blank one left out.
  EXPECT_EQ(page["filters"]["groups"], Json({"组1", "组2"}));
  // The four status words are offered although each row here is 正常, so this list does not come
  // from the stored data.
  EXPECT_EQ(page["filters"]["statuses"], Json({"正常", "未登记", "挂失", "注销"}));
  EXPECT_EQ(get("/api/head-cards/filters", viewer_)["groups"], Json({"组1", "组2"}));
  list("page_size=501", viewer_, 422);
  list("page_size=0", viewer_, 422);
  list("page=0", viewer_, 422);
  list("online=maybe", viewer_, 422);
  // 500 is the largest page size accepted; 501 is refused above.
  EXPECT_EQ(list("page_size=500", viewer_)["items"].size(), 12u);
  get("/api/head-cards", "", 401);
}

// List, detail and export must agree on whether personal data is shown in clear. That takes a role
// above viewer and a request not marked offline.
TEST_P(HeadCardRoutes, MaskingByRoleAndOnlineAcrossListDetailAndExport) {
  household(3, nullptr);
  std::int64_t id = create({{"head_name", "张三"},
                            {"id_card", "430100199001011234"},
                            {"phone", "13912345678"},
                            {"card_no", "6230123456789012"},
                            {"household_id", 3},
                            {"group_name", "一组"}});
  // The masked ID number keeps four digits at each end around ten stars, so its length of 18 is
  // unchanged.
  const std::string plain_id = "430100199001011234", masked_id = "4301**********1234";
  const std::string plain_phone = "13912345678", masked_phone = "139****5678";
  // plain is the expected outcome. The value 0 counts as offline just like false, and a viewer
  // gains nothing by asking for online=true.
  struct Case {
    std::string who;
    std::string token;
    std::string online;
    bool plain;
  } cases[] = {{"admin", admin_, "", true},      {"staff", staff_, "true", true},
               {"staff", staff_, "false", false}, {"admin", admin_, "0", false},
               {"viewer", viewer_, "", false},    {"viewer", viewer_, "true", false}};
  for (const auto& c : cases) {
    std::string q = c.online.empty() ? "" : "online=" + c.online;
    std::string what = c.who + " online=" + c.online;
    Json page = list(q, c.token);
    EXPECT_EQ(page["online"], c.plain) << what;
    Json item = get("/api/head-cards/" + std::to_string(id) + "?" + q, c.token)["item"];
    for (const Json& it : {page["items"][0], item}) {
      EXPECT_EQ(it["id_card"], c.plain ? plain_id : masked_id) << what;
      EXPECT_EQ(it["phone"], c.plain ? plain_phone : masked_phone) << what;
      // Account numbers are shown in full to each of the three roles, online or not; masking
      // covers the ID number and the phone.
      EXPECT_EQ(it["card_no"], "6230123456789012") << what;
      EXPECT_EQ(it["bank_account"], "6230123456789012") << what;
    }
    auto book = workbook::read(download("/api/head-cards/export?" + q, c.token));
    const auto& sheet = book.sheets.at(0);
    // The title row, the headings and the one record, so the data is in row 2.
    ASSERT_EQ(sheet.row_count(), 3u) << what;
    EXPECT_EQ(sheet.row(2)[3].to_text(), c.plain ? plain_id : masked_id) << what;
    EXPECT_EQ(sheet.row(2)[4].to_text(), c.plain ? plain_phone : masked_phone) << what;
    EXPECT_EQ(sheet.row(2)[5].to_text(), "6230123456789012") << what;
    // A masked ID number is never searched: a match would reveal its digits one by one.
    EXPECT_EQ(list("q=19900101&" + q, c.token)["total"], c.plain ? 1 : 0) << what;
    // The account is not masked, so searching by part of it works for each caller.
    EXPECT_EQ(list("q=62301234&" + q, c.token)["total"], 1) << what;
  }
}

TEST_P(HeadCardRoutes, ExportWorkbookReadsBack) {
  household(5, nullptr);
  create({{"head_name", "张三"}, {"group_name", "一组"}, {"card_no", "6230001"}, {"bank_name", "农商行"},
          {"household_id", 5}, {"remark", "备注一"}});
  create({{"head_name", "李四"}, {"group_name", "二组"}, {"status", "挂失"}});
  stored(9, "王五", "未发卡", "一组");
  // A plain client is used here because the response headers are needed along with the body.
  auto client = server_->client();
  auto reply = client->Get("/api/head-cards/export?group_name=%E4%B8%80%E7%BB%84&household_id=77",
                           {{"Authorization", "Bearer " + admin_}});
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->status, 200);
  std::string disposition = reply->get_header_value("Content-Disposition");
  // The client library hands the header back with its percent escapes decoded.
  EXPECT_NE(disposition.find("filename*=UTF-8''一卡通.xlsx"), std::string::npos) << disposition;
  auto book = workbook::read(reply->body);
  ASSERT_EQ(book.sheets.size(), 1u);
  const auto& s = book.sheets[0];
  EXPECT_EQ(s.name, "一卡通");
  // Title, headings and the two records of 一组; 李四 is in 二组 and is filtered out.
  ASSERT_EQ(s.row_count(), 4u);  // the household filter does not apply to the export
  std::string title = s.row(0)[0].to_text();
  // rfind from position 0 checks that the title starts with this text; what follows the last dot
  // is left open.
  EXPECT_EQ(title.rfind("禾邻系统导出 · 一卡通（银行账号） · 操作人：系统管理员 · ", 0), 0u) << title;
  std::vector<std::string> headings;
  for (std::size_t c = 0; c < 11; ++c) headings.push_back(s.row(1)[c].to_text());
  EXPECT_EQ(headings, (std::vector<std::string>{"编号", "村民小组", "姓名", "身份证", "手机", "银行账号（一卡通）",
                                                "开户行", "状态", "户籍户ID", "居民ID", "备注"}));
  // Highest id first, as in the list.
  EXPECT_EQ(s.row(2)[0].to_text(), "9");
  // The older word stored in row 9 is translated in the export as well.
  EXPECT_EQ(s.row(2)[7].to_text(), "未登记");
  // A missing link gives an empty cell, not a zero.
  EXPECT_TRUE(s.row(2)[8].is_empty());
  EXPECT_EQ(s.row(3)[0].type(), workbook::Cell::Type::number);
  EXPECT_EQ(s.row(3)[2].to_text(), "张三");
  EXPECT_EQ(s.row(3)[5].to_text(), "6230001");
  EXPECT_EQ(s.row(3)[6].to_text(), "农商行");
  EXPECT_EQ(s.row(3)[7].to_text(), "正常");
  EXPECT_EQ(s.row(3)[8].to_text(), "5");
  EXPECT_TRUE(s.row(3)[9].is_empty());
  EXPECT_EQ(s.row(3)[10].to_text(), "备注一");
  auto log = sql("SELECT action, target_id, detail FROM op_logs ORDER BY id DESC LIMIT 1");
  EXPECT_EQ(log[0]["action"], "export");
  EXPECT_TRUE(log[0]["target_id"].is_null());
  // Counts the exported records without the title and heading rows.
  EXPECT_EQ(log[0]["detail"], "rows=2");
}

// Residents who are dead, deleted or without a name are not candidates and appear in neither
// count. Candidates are skipped if they already have a linked record or if their ID number is
// taken.
TEST_P(HeadCardRoutes, SyncFromResidentsSkipRules) {
  group(1, "一组");
  group(2, "二组");
  household(10, 1);
  household(20, 2, /*deleted=*/true);
  resident(1, 10, " 张三 ", " 430100199001010001 ");
  resident(2, 10, "李四", "430100199001010002");  // ID number typed by hand for another person
  resident(3, 10, "王五", "");                    // linked by resident id
  resident(4, 10, "赵六", "430100199001010004", "死亡");
  resident(5, 10, "钱七", "430100199001010005", "在世", /*deleted=*/true);
  resident(6, 10, "孙八", "430100199001010006", "");  // an empty life status is living
  resident(7, 20, "周九", "430100199001010007");      // household in the recycle bin: no group
  resident(8, nullptr, "吴十", "");
  resident(9, 10, "  ", "430100199001010009");  // no name: not a candidate
  resident(11, 10, "郑一", "430100199001010001");  // an ID number the sync itself just used
  // A null life status counts as living, like the empty one of resident 6.
  sql("UPDATE residents SET life_status = NULL WHERE id = 8");
  create({{"head_name", "别人"}, {"id_card", "430100199001010002"}});
  create({{"head_name", "王五"}, {"resident_id", 3}});

  Json r = sync();
  // Seven candidates: 1, 6, 7 and 8 get a record, while 2, 3 and 11 are skipped. Residents 4, 5
  // and 9 are not counted.
  EXPECT_EQ(r, Json({{"created", 4}, {"skipped", 3}}));
  // Leaves out the two records made by hand, so that only those of the sync remain.
  auto rows = sql(
      "SELECT household_id, resident_id, group_name, head_name, id_card, phone, card_no, bank_account, bank_name,"
      " status, remark, issue_date FROM head_onecards WHERE resident_id IS NOT NULL AND resident_id <> 3"
      " ORDER BY resident_id");
  ASSERT_EQ(rows.size(), 4u);
  std::vector<std::int64_t> ids;
  for (const Json& row : rows) ids.push_back(as_int(row["resident_id"]));
  EXPECT_EQ(ids, (std::vector<std::int64_t>{1, 6, 7, 8}));
  EXPECT_EQ(rows[0]["head_name"], "张三");
  EXPECT_EQ(rows[0]["id_card"], "430100199001010001");
  EXPECT_EQ(rows[0]["group_name"], "一组");
  EXPECT_EQ(as_int(rows[0]["household_id"]), 10);
  EXPECT_EQ(rows[0]["phone"], "13900001001");
  // The sync knows no account, so the record starts with blank ones and the status 未登记.
  EXPECT_EQ(rows[0]["card_no"], "");
  EXPECT_EQ(rows[0]["bank_account"], "");
  EXPECT_EQ(rows[0]["bank_name"], "农村信用社");
  EXPECT_EQ(rows[0]["status"], "未登记");
  EXPECT_EQ(rows[0]["remark"], "由居民#1同步");
  EXPECT_TRUE(rows[0]["issue_date"].is_null());
  EXPECT_EQ(rows[2]["group_name"], "");  // the household is soft-deleted
  // The link to the deleted household is kept even though its group is not taken over.
  EXPECT_EQ(as_int(rows[2]["household_id"]), 20);
  EXPECT_TRUE(rows[3]["household_id"].is_null());

  // Running it again creates nothing: the four new records now cause their residents to be skipped
  // too, which makes seven. The households address gives the same result as the residents one.
  EXPECT_EQ(post("/api/head-cards/sync-from-households", Json::object(), staff_),
            Json({{"created", 0}, {"skipped", 7}}));
  post("/api/head-cards/sync-from-residents", Json::object(), viewer_, 403);
  // Newest first, so log[0] is the second run. The viewer's refused call in between left no entry.
  auto log = sql("SELECT action, target_id, detail FROM op_logs ORDER BY id DESC LIMIT 2");
  EXPECT_EQ(log[1]["detail"], "sync created=4 skipped=3");
  EXPECT_EQ(log[0]["detail"], "sync created=0 skipped=7");
  EXPECT_EQ(log[0]["action"], "create");
  EXPECT_TRUE(log[0]["target_id"].is_null());
}

TEST_P(HeadCardRoutes, ParallelSyncsMakeEachRecordOnce) {
  household(10, nullptr);
  // Residents with even ids have no ID number, so for them a unique ID number cannot prevent
  // duplicates; the check on the resident link has to hold under concurrency.
  for (int i = 1; i <= 40; ++i) resident(i, 10, "居民" + std::to_string(i), i % 2 ? "43010019900101" + std::to_string(1000 + i) : "");
  // Each thread writes its own element, and they are read after both joins, so no lock is needed.
  Json replies[2];
  std::thread t1([&] { replies[0] = sync(); });
  std::thread t2([&] { replies[1] = sync(); });
  t1.join();
  t2.join();
  EXPECT_EQ(as_int(replies[0]["created"]) + as_int(replies[1]["created"]), 40);
  // Each run sees 40 candidates and either creates or skips each one. The two runs make 80
  // decisions, of which 40 are creations, however the threads interleave.
  EXPECT_EQ(as_int(replies[0]["skipped"]) + as_int(replies[1]["skipped"]), 40);
  // Equal counts mean that no resident has two records and no record lacks its resident, since
  // DISTINCT does not count nulls.
  EXPECT_EQ(sql("SELECT COUNT(DISTINCT resident_id) AS n, COUNT(*) AS m FROM head_onecards")[0],
            Json({{"n", 40}, {"m", 40}}));
}

HELIN_BOTH_STORES(HeadCardRoutes);

}  // namespace
}  // namespace helin
