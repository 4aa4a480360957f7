// What a viewer reads: ID and phone numbers typed into any text (a house,
// grid, group or party-branch remark, a notice, a committee duty, a
// dispute's title), in every form people type them, reach a viewer masked
// through every route that serves the text and through the export, as the
// columns are masked; a clerk reads them as typed. Over HTTP on both
// stores.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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
