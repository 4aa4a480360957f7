// The lists' text search and query parameters over HTTP on both stores: a
// caller who gets masked numbers cannot find them digit by digit, % and _
// match themselves, and unreadable query numbers and booleans are refused.
#include <gtest/gtest.h>

#include "common/url_text.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

// The one-digit prefixes "4" and "1" of these two numbers are searched as well, and must find
// nothing for a masked caller. Test rows therefore must not put those digits in other text that
// the lists search.
constexpr const char* kIdCard = "430102199001011234";
constexpr const char* kPhone = "13800138000";

class ListSearch : public ApiTest {
 protected:
  // Only q is percent-encoded here, so "5%" travels as "5%25". The path and extra go out as given:
  // extra must start with "&" and be encoded already.
  std::int64_t total(const std::string& path, const std::string& q, const std::string& token,
                     const std::string& extra = "") {
    std::string sep = path.find('?') == std::string::npos ? "?" : "&";
    return as_int(get(path + sep + "q=" + percent_encode(q) + extra, token)["total"]);
  }
};

TEST_P(ListSearch, MaskedCallersCannotFindNumbersDigitByDigit) {
  auto hid = as_int(post("/api/households", {{"household_no", "H-1"}, {"head_name", "张三"}}, staff_)["id"]);
  // The resident carries both numbers. The veteran, party member and only-child rows below send
  // only resident_id, so a number search in their lists has to reach the resident's data.
  auto rid = as_int(post("/api/residents",
                         {{"name", "张三"}, {"household_id", hid}, {"id_card", kIdCard}, {"phone", kPhone}}, staff_)["id"]);
  post("/api/veterans", {{"resident_id", rid}}, staff_);
  post("/api/party_members", {{"resident_id", rid}, {"party_branch", "第一支部"}}, staff_);
  post("/api/dibao_households", {{"household_id", hid}, {"id_card", kIdCard}, {"phone", kPhone}}, staff_);
  post("/api/only_children", {{"resident_id", rid}}, staff_);
  post("/api/party-awards", {{"name", "张三"}, {"id_card", kIdCard}}, staff_);
  // has_phone is false for the awards list because its row is posted with an ID card and no phone.
  struct List {
    std::string path;
    bool has_phone;
  } lists[] = {{"/api/residents", true},     {"/api/veterans", true},     {"/api/party_members", true},
               {"/api/dibao_households", true}, {"/api/only_children", true}, {"/api/party/members", true},
               {"/api/party-awards", false}};
  for (const auto& l : lists) {
    SCOPED_TRACE(l.path);
    // An unmasked caller must find the row first. Without this check, the zeros expected below
    // would also pass on an empty list.
    EXPECT_EQ(total(l.path, kIdCard, admin_), 1);
    EXPECT_EQ(total(l.path, "张三", viewer_), 1);  // names stay searchable
    std::vector<std::string> numbers = {kIdCard};
    if (l.has_phone) {
      EXPECT_EQ(total(l.path, kPhone, staff_), 1);
      numbers.push_back(kPhone);
    }
    // Every prefix is tried, from "4" and "43" up to the full 18 characters, then the same for the
    // 11 digits of the phone. One prefix that matched would let a caller extend it digit by digit.
    for (const std::string& number : numbers)
      for (size_t n = 1; n <= number.size(); ++n) {
        const std::string part = number.substr(0, n);
        EXPECT_EQ(total(l.path, part, viewer_), 0) << part;
        // The same staff token finds the full phone number above without online=false, so the flag
        // alone must switch the number search off.
        EXPECT_EQ(total(l.path, part, staff_, "&online=false"), 0) << part;  // masked by choice: the same
      }
  }
}

TEST_P(ListSearch, PercentAndUnderscoreMatchThemselves) {
  for (const char* address : {"5%楼", "5号楼", "a_b", "axb", "c!d", "c\\d"}) post("/api/houses", {{"address", address}}, staff_);
  // If % or _ acted as a wildcard, "%" and "_" would find all six houses, and "5%" would find
  // "5号楼" too. "!" and "\" are there because an escape character must also match itself. "楼" shows
  // that ordinary text still finds both its rows.
  const std::pair<const char*, std::int64_t> houses[] = {{"5%", 1}, {"%", 1}, {"_", 1}, {"!", 1}, {"\\", 1}, {"楼", 2}};
  for (const auto& [q, want] : houses) EXPECT_EQ(total("/api/houses", q, viewer_), want) << q;
  for (const char* head : {"王%", "王二"}) post("/api/households", {{"head_name", head}}, staff_);
  EXPECT_EQ(total("/api/households", "王%", viewer_), 1);
  for (const char* name : {"张_三", "张三"}) post("/api/residents", {{"name", name}}, staff_);
  EXPECT_EQ(total("/api/residents", "张_", viewer_), 1);
  // Saving the two residents has to leave log rows that this search can tell apart: as a wildcard,
  // "张_" would match the row for "张三" too.
  EXPECT_EQ(total("/api/change_logs", "张_", admin_), 1);
}

TEST_P(ListSearch, UnreadableQueryNumbersAndBooleansAreRefused) {
  // param is the one parameter the refusal must name, even where the path carries another that is
  // acceptable, as in the two check routes.
  struct Case {
    std::string path, param;
  } refused[] = {
      {"/api/households?group_id=99999999999999999999", "group_id"},
      {"/api/residents?group_id=99999999999999999999", "group_id"},
      {"/api/residents?online=junk", "online"},
      {"/api/veterans?online=yes", "online"},
      {"/api/houses/map?marked_only=junk", "marked_only"},
      {"/api/check/household_no?household_no=1&exclude_id=abc", "exclude_id"},
      {"/api/check/id_card?id_card=1&exclude_id=1e3", "exclude_id"},
      {"/api/party/members?branch_id=99999999999999999999", "branch_id"},
      {"/api/houses?page=99999999999999999999", "page"},
  };
  for (const auto& c : refused) {
    Json detail = get(c.path, admin_, 422)["detail"];
    // The first error's location must be the pair "query" and parameter name, so the caller learns
    // which value was refused.
    EXPECT_EQ(detail[0]["loc"], Json({"query", c.param})) << c.path;
  }
  // Text filters that apply only when all digits leave other text alone.
  get("/api/residents?group_id=abc", viewer_);
  get("/api/households?group_id=none", viewer_);
  get("/api/residents?online=0", viewer_);
}

HELIN_BOTH_STORES(ListSearch);

}  // namespace
}  // namespace helin::test
