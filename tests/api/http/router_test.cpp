// Route matching: first registered pattern wins; parameters are taken from
// the path as it arrives, decoded once by the HTTP layer, and never again.
#include <gtest/gtest.h>
#include <httplib.h>

#include "api/http/app.h"
#include "api/http/router.h"

namespace helin {
namespace {

TEST(Router, FirstRegisteredMatchWins) {
  Router r;
  int hit = 0;
  r.add("GET", "/api/residents/{rid:int}", [&](Request&) { hit = 1; return Reply(); });
  r.add("GET", "/api/residents/check-id", [&](Request&) { hit = 2; return Reply(); });
  r.add("GET", "/api/residents/{name}", [&](Request&) { hit = 3; return Reply(); });
  r.add("GET", "/api/files/{rest:path}", [&](Request&) { hit = 4; return Reply(); });
  struct Case {
    const char* path;
    int want;
    const char* param;
    const char* value;
  } cases[] = {
      {"/api/residents/12", 1, "rid", "12"},
      {"/api/residents/check-id", 2, nullptr, nullptr},
      {"/api/residents/abc", 3, "name", "abc"},
      {"/api/residents/甲", 3, "name", "甲"},
      {"/api/residents/%2e%2e", 3, "name", "%2e%2e"},  // "%252e%252e" as sent
      {"/api/files/a/b.png", 4, "rest", "a/b.png"},
  };
  for (const auto& c : cases) {
    std::unordered_map<std::string, std::string> params;
    const Handler* h = r.match("GET", c.path, params);
    ASSERT_TRUE(h) << c.path;
    httplib::Request raw;
    Request req(raw);
    (*h)(req);
    EXPECT_EQ(hit, c.want) << c.path;
    if (c.param) EXPECT_EQ(params[c.param], c.value) << c.path;
  }
  std::unordered_map<std::string, std::string> params;
  EXPECT_FALSE(r.match("POST", "/api/residents/12", params));
  EXPECT_FALSE(r.match("GET", "/api/residents", params));
  EXPECT_TRUE(r.path_known("/api/residents/12"));
}

}  // namespace
}  // namespace helin
