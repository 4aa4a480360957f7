// Path ids are whole numbers, over HTTP on both stores: every route of the
// assembled server with an integer segment, read from its router, answers a
// path whose segment is other text with 422 naming that segment, never the
// generic 404.
#include <gtest/gtest.h>

#include "api/http/router.h"
#include "tests/support/api_fixture.h"

namespace helin {
namespace {

// The segments of a route pattern.
std::vector<std::string> pattern_segments(const std::string& pattern) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < pattern.size()) {
    size_t j = pattern.find('/', i);
    if (j == std::string::npos) j = pattern.size();
    if (j > i) out.push_back(pattern.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

// The name of a {name:int} segment, or "" for any other segment.
std::string integer_segment_name(const std::string& seg) {
  const std::string tail = ":int}";
  if (seg.size() > tail.size() + 1 && seg.front() == '{' && seg.compare(seg.size() - tail.size(), tail.size(), tail) == 0)
    return seg.substr(1, seg.size() - tail.size() - 1);
  return "";
}

class PathIds : public test::ApiTest {};

TEST_P(PathIds, EveryIntegerSegmentRefusesOtherText) {
  const Router& router = server_->server().app.router();
  size_t checked = 0;
  for (const Router::Route& route : router.routes()) {
    const std::vector<std::string> segs = pattern_segments(route.pattern);
    for (size_t bad = 0; bad < segs.size(); ++bad) {
      const std::string name = integer_segment_name(segs[bad]);
      if (name.empty()) continue;
      // The other segments as a matching path has them: digits for the
      // integer ones, a word for the others.
      std::string path;
      for (size_t k = 0; k < segs.size(); ++k) {
        const bool param = segs[k].front() == '{';
        path += "/" + (k == bad ? std::string("abc") : !param ? segs[k]
                                                  : integer_segment_name(segs[k]).empty() ? std::string("x")
                                                                                           : std::string("1"));
      }
      SCOPED_TRACE(route.method + " " + path);
      std::unordered_map<std::string, std::string> params;
      if (router.match(route.method, path, params)) continue;  // another route serves that text
      auto reply = call(route.method, path, admin_);
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->status, 422) << reply->body;
      Json detail = test::body_of(reply)["detail"];
      ASSERT_TRUE(detail.is_array() && !detail.empty()) << reply->body;
      EXPECT_EQ(detail[0]["loc"], Json({"path", name}));
      EXPECT_EQ(detail[0]["type"], "type_error.integer");
      ++checked;
    }
  }
  // The register's, the office's and the assistant's routes alike.
  EXPECT_GT(checked, 60u);
}

HELIN_BOTH_STORES(PathIds);

}  // namespace
}  // namespace helin
