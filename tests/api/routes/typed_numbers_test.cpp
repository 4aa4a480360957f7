// ID and phone numbers typed into free text (a remark, a resident's
// identity notes, a visit's reason, a dispute's account, a change's detail)
// reach a caller who may not see plain values masked as the columns are,
// wherever the text is served: the resident detail and list, the dossier,
// the export, the visits, the disputes and the change history, over HTTP on
// both stores. Callers who see plain values get the text whole.
#include <gtest/gtest.h>

#include "common/workbook.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

constexpr const char* kTyped = "身份证 430102198507123456，电话 13812345678";
constexpr const char* kMasked = "身份证 4301**********3456，电话 138****5678";

class TypedNumbers : public ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    if (IsSkipped()) return;
    hid_ = as_int(post("/api/households", {{"head_name", "李梅"}, {"remark", kTyped}}, staff_)["id"]);
    rid_ = as_int(post("/api/residents",
                       {{"name", "李梅"}, {"household_id", hid_}, {"relation", "户主"}, {"remark", "旧备注"},
                        {"identity_info", kTyped}, {"is_veteran", true}, {"veteran_remark", kTyped}},
                       staff_)["id"]);
    // The remark's change goes to the history with both values.
    put("/api/residents/" + std::to_string(rid_),
        {{"name", "李梅"}, {"household_id", hid_}, {"relation", "户主"}, {"remark", kTyped}, {"identity_info", kTyped},
         {"is_veteran", true}, {"veteran_remark", kTyped}},
        staff_);
    post("/api/visits", {{"household_id", hid_}, {"visit_date", "2024-06-01"}, {"reason", kTyped}}, staff_);
    post("/api/disputes", {{"title", "纠纷"}, {"household_id", hid_}, {"content", kTyped}}, staff_);
  }

  std::int64_t hid_ = 0, rid_ = 0;

  // Every text the caller is served for the resident and the household.
  std::vector<Json> served(const std::string& token, const std::string& online = "") {
    const std::string q = online.empty() ? "" : "?online=" + online;
    const std::string a = online.empty() ? "?" : q + "&";
    Json detail = get("/api/residents/" + std::to_string(rid_) + q, token);
    Json list = get("/api/residents" + q, token)["items"][0];
    Json dossier = get("/api/households/" + std::to_string(hid_) + "/dossier" + q, token);
    Json changes = get("/api/change_logs" + a + "entity_type=resident&entity_id=" + std::to_string(rid_), token);
    Json remark_change;
    for (const Json& c : changes["items"])
      if (c["field_name"] == "remark") remark_change = c;
    return {detail["item"]["remark"],
            detail["item"]["identity_info"],
            detail["specials"]["veteran"]["remark"],
            list["remark"],
            dossier["household"]["remark"],
            dossier["members"][0]["identity_info"],
            dossier["visits"][0]["reason"],
            remark_change["new_value"],
            get("/api/households" + q, token)["items"][0]["remark"],
            get("/api/visits" + q, token)["items"][0]["reason"],
            get("/api/disputes" + q, token)["items"][0]["content"],
            get("/api/veterans" + q, token)["items"][0]["remark"]};
  }
};

TEST_P(TypedNumbers, AreMaskedForCallersWhoMayNotSeePlainValues) {
  for (const auto& [who, token, online, plain] :
       {std::tuple{"viewer", viewer_, "", false}, std::tuple{"viewer", viewer_, "true", false},
        std::tuple{"staff offline", staff_, "false", false}, std::tuple{"staff", staff_, "", true},
        std::tuple{"admin", admin_, "true", true}}) {
    SCOPED_TRACE(std::string(who) + " online=" + online);
    const std::vector<Json> texts = served(token, online);
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], plain ? kTyped : kMasked) << "text " << i;
  }
  // The export: the remark cell of the resident's row.
  for (const auto& [token, plain] : {std::pair{viewer_, false}, std::pair{staff_, true}}) {
    auto book = workbook::read(download("/api/export/residents", token));
    const auto& sheet = book.sheets.at(0);
    size_t remark_col = 0;
    for (size_t c = 0; c < sheet.row(1).width(); ++c)
      if (sheet.row(1)[c].to_text() == "备注") remark_col = c;
    ASSERT_GT(remark_col, 0u);
    EXPECT_EQ(sheet.row(2)[remark_col].to_text(), plain ? kTyped : kMasked);
  }
}

HELIN_BOTH_STORES(TypedNumbers);

}  // namespace
}  // namespace helin::test
