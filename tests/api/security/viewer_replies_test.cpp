// What a viewer reads: ID and phone numbers typed into any text (a house,
// grid, group or party-branch remark, a notice, a committee duty, a
// dispute's title), in every form people type them, reach a viewer masked
// through every route that serves the text and through the export, as the
// columns are masked; a clerk reads them as typed. Over HTTP on both
// stores.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/security/account_columns.h"
#include "api/security/request_user.h"
#include "api/security/tokens.h"
#include "common/workbook.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

// Every form of a number the mask must know, as a clerk types them.
constexpr const char* kTypedForms =
    "电话 +8613812345678，138 1234 5678，138-1234-5678，１３８１２３４５６７８，13812345678；"
    "身份证 430102 19850712 3456，430102198507123456，４３０１０２１９８５０７１２３４５Ｘ";
constexpr const char* kMaskedForms =
    "电话 +86138****5678，138 **** 5678，138-****-5678，１３８****５６７８，138****5678；"
    "身份证 4301** ******** 3456，4301**********3456，４３０１**********３４５Ｘ";
// What must never reach a viewer, whatever text holds it.
const std::vector<std::string> kPlainNumbers = {
    "13812345678",           "138 1234 5678",  "138-1234-5678", "１３８１２３４５６７８", "1234 5678", "1234-5678",
    "430102 19850712 3456", "430102198507123456", "19850712", "１９８５０７１２"};

class ViewerReplies : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    post("/api/houses", {{"building", "1栋"}, {"lat", 28.2}, {"lng", 112.9}, {"remark", kTypedForms}}, staff_);
    post("/api/grids", {{"name", "一网格"}, {"remark", kTypedForms}}, admin_);
    post("/api/groups", {{"name", "一组"}, {"remark", kTypedForms}}, staff_);
    post("/api/party-branches", {{"name", "第一支部"}, {"remark", kTypedForms}}, staff_);
    post("/api/notices", {{"title", kTypedForms}, {"content", kTypedForms}}, staff_);
    const auto director = as_int(post("/api/residents", {{"name", "赵主任"}}, staff_)["id"]);
    post("/api/committee_members", {{"resident_id", director}, {"duty_desc", kTypedForms}}, staff_);
    post("/api/disputes", {{"title", kTypedForms}}, staff_);
  }

  // All the texts of the houses export, one after another.
  std::string export_texts(const std::string& token) {
    std::string texts;
    for (const auto& sheet : workbook::read(download("/api/export/houses", token)).sheets)
      for (size_t r = 0; r < sheet.row_count(); ++r)
        for (size_t c = 0; c < sheet.row(r).width(); ++c) texts += sheet.row(r)[c].to_text() + "\n";
    return texts;
  }

  // What `token`'s caller is served by `route`, as text.
  std::string served(const std::string& route, const std::string& token) {
    if (route == "export") return export_texts(token);
    auto r = call("GET", route, token);
    EXPECT_TRUE(r && r->status == 200) << route << ": " << (r ? r->body : httplib::to_string(r.error()));
    return r ? r->body : "";
  }
};

TEST_P(ViewerReplies, NumbersTypedAnywhereReachAViewerMasked) {
  for (const char* route : {"/api/houses", "/api/houses/map", "/api/grids", "/api/groups", "/api/party-branches",
                            "/api/workbench", "/api/todos", "/api/sync/offline", "export"}) {
    SCOPED_TRACE(route);
    const std::string viewer = served(route, viewer_);
    EXPECT_NE(viewer.find(kMaskedForms), std::string::npos) << viewer;
    for (const std::string& plain : kPlainNumbers) EXPECT_EQ(viewer.find(plain), std::string::npos) << plain;
    EXPECT_NE(served(route, staff_).find(kTypedForms), std::string::npos);
  }
}

// The figures pages (their keys in the route's order, made as bytes) had
// passed the filter: a grid named with its leader's phone reached a viewer
// plain through the dashboard and the screen.
TEST_P(ViewerReplies, TheFiguresPagesReachAViewerMasked) {
  post("/api/grids", {{"name", "网格长 13812345678"}}, admin_);
  for (const char* route : {"/api/dashboard", "/api/screen"}) {
    SCOPED_TRACE(route);
    const std::string viewer = served(route, viewer_);
    EXPECT_NE(viewer.find("网格长 138****5678"), std::string::npos) << viewer;
    EXPECT_EQ(viewer.find("13812345678"), std::string::npos);
    EXPECT_NE(served(route, staff_).find("网格长 13812345678"), std::string::npos);
  }
}

// The ledger's CSV (made as bytes, as text) passed the filter: a note typed
// with a phone reached a viewer who keeps the books plain, while the same
// note in the ledger's list reached them masked.
TEST_P(ViewerReplies, TheLedgerCsvReachesAViewerMasked) {
  with_db(server_->services().db, [](Cursor& cur) { ensure_account_columns(cur); });
  sql("UPDATE users SET is_reimburse_clerk = 1 WHERE id IN (%s, %s)", {staff_id_, viewer_id_});
  auto unlock = [this](std::int64_t id) {
    RequestUser u;
    u.id = id;
    return create_portal_unlock_token(server_->services(), u);
  };
  auto csv = [this](const std::string& bearer, const std::string& unlock_token) {
    auto client = server_->client();
    auto r = client->Get("/api/portal/ledger/export.csv",
                         {{"Authorization", "Bearer " + bearer}, {"X-Portal-Unlock", unlock_token}});
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : httplib::to_string(r.error()));
    return r ? r->body : "";
  };
  const std::string staff_unlock = unlock(staff_id_);
  auto client = server_->client();
  const Json record = {{"type", "expense"}, {"amount", 120.5}, {"record_date", "2024-01-02"},
                       {"note", "付 138-1234-5678 运费"}};
  auto added = client->Post("/api/portal/ledger/records",
                            {{"Authorization", "Bearer " + staff_}, {"X-Portal-Unlock", staff_unlock}},
                            record.dump(), "application/json");
  ASSERT_TRUE(added && added->status == 200) << (added ? added->body : "no reply");

  const std::string viewer = csv(viewer_, unlock(viewer_id_));
  EXPECT_NE(viewer.find(",2024-01-02,付 138-****-5678 运费,120.50,-120.50\r\n"), std::string::npos) << viewer;
  EXPECT_EQ(viewer.find("1234"), std::string::npos) << viewer;
  EXPECT_NE(csv(staff_, staff_unlock).find("付 138-1234-5678 运费"), std::string::npos);
}

// The columns the routes mask reach a viewer exactly as masked there.
TEST_P(ViewerReplies, MaskedColumnsStayAsTheyWereMasked) {
  auto hid = as_int(post("/api/households", {{"head_name", "李梅"}}, staff_)["id"]);
  post("/api/residents",
       {{"name", "李梅"}, {"household_id", hid}, {"relation", "户主"}, {"id_card", "430102198507123456"},
        {"phone", "0731-88886666"}},
       staff_);
  const Json list = get("/api/residents", viewer_);
  Json row;
  for (const Json& r : list["items"])
    if (r["name"] == "李梅") row = r;
  ASSERT_TRUE(row.is_object()) << list.dump();
  EXPECT_EQ(row["id_card"], "4301**********3456");
  EXPECT_EQ(row["phone"], "073****6666");
}

HELIN_BOTH_STORES(ViewerReplies);

}  // namespace
}  // namespace helin::test
