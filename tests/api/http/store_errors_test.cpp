// A value a column refuses (DataError) is answered 422 naming the column,
// never 500.
#include <gtest/gtest.h>

#include "api/http/store_errors.h"
#include "api/store/store.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

// Checks the error mapping twice: first the message parser alone on literal texts, then a
// DataError thrown inside a route and read back as an HTTP reply, once per store.
TEST(StoreErrors, TheRefusedColumnIsNamedWhereTheMessageNamesIt) {
  // The 1366 text quotes the value 'x' before the column, and of its three backquoted parts only
  // the last, household_id, goes into loc. A name with no closing quote falls back to plain body.
  const std::pair<const char*, Json> cases[] = {
      {"1406: Data too long for column 'name' at row 1", Json({"body", "name"})},
      {"1264: Out of range value for column 'lat' at row 1", Json({"body", "lat"})},
      {"1366: Incorrect integer value: 'x' for column `helin`.`residents`.`household_id` at row 1",
       Json({"body", "household_id"})},
      {"integer overflow: value too large", Json({"body"})},
      {"1406: Data too long for column 'a b' at row 1", Json({"body"})},  // not a column name of ours
      {"for column '", Json({"body"})},
  };
  for (const auto& [msg, loc] : cases) {
    Json detail = refused_value_detail(msg);
    EXPECT_EQ(detail[0]["loc"], loc) << msg;
    EXPECT_EQ(detail[0]["type"], "value_error.store");
  }
}

class StoreErrorReplies : public test::StoreTest {};

TEST_P(StoreErrorReplies, DataErrorIsA422) {
  auto server = std::make_unique<test::TestServer>(config_);
  // The handler throws by itself, so no table or bad row is needed.
  server->server().app.get("/api/test/data-error", [](Request&) -> Reply {
    throw DataError("1406: Data too long for column 'name' at row 1");
  });
  auto r = server->client()->Get("/api/test/data-error");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 422);
  EXPECT_EQ(test::body_of(r)["detail"][0]["loc"], Json({"body", "name"}));
}

HELIN_BOTH_STORES(StoreErrorReplies);

}  // namespace
}  // namespace helin
