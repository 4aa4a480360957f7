// Route matching: first registered pattern wins; parameters are taken from
// the path as it arrives, decoded once by the HTTP layer, and never again.
#include <gtest/gtest.h>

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
    RawRequest raw;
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

// A path that matches but for an integer segment names that segment (the
// first registered such pattern's); a real match anywhere wins over it.
TEST(Router, NamesTheIntegerSegmentThatKeptAPatternFromMatching) {
  Router r;
  auto none = [](Request&) { return Reply(); };
  r.add("GET", "/api/plots/{pid:int}/plantings", none);
  r.add("GET", "/api/plots/{pid:int}/plantings/{row:int}", none);
  r.add("GET", "/api/notes/{nid:int}", none);
  r.add("GET", "/api/notes/{word}/x", none);
  r.add("GET", "/api/files/{fid:int}/{rest:path}", none);
  struct Case {
    const char* path;
    bool matches;
    const char* not_integer;  // "" when none is named
  } cases[] = {
      {"/api/plots/abc/plantings", false, "pid"},
      {"/api/plots/abc/plantings/7", false, "pid"},
      {"/api/plots/7/plantings/x1", false, "row"},
      {"/api/plots/7/plantings", true, ""},
      {"/api/plots/abc/other", false, ""},  // no pattern that close
      {"/api/notes/abc", false, "nid"},
      {"/api/notes/abc/x", true, ""},  // {word} takes it
      {"/api/files/a/b/c", false, "fid"},
      {"/api/plots/-1/plantings", false, "pid"},
  };
  for (const auto& c : cases) {
    std::unordered_map<std::string, std::string> params;
    std::string not_integer;
    EXPECT_EQ(r.match("GET", c.path, params, &not_integer) != nullptr, c.matches) << c.path;
    EXPECT_EQ(not_integer, c.not_integer) << c.path;
  }
  std::unordered_map<std::string, std::string> params;
  std::string not_integer;
  EXPECT_FALSE(r.match("PUT", "/api/notes/abc", params, &not_integer));
  EXPECT_EQ(not_integer, "");  // another method's route is no near miss
  EXPECT_EQ(r.routes().size(), 5u);
  EXPECT_EQ(r.routes()[1].pattern, "/api/plots/{pid:int}/plantings/{row:int}");
}

}  // namespace
}  // namespace helin
