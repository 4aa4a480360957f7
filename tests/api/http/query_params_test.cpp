// Query parameters: numbers and booleans read, or refused with 422.
#include <gtest/gtest.h>

#include "api/http/query_params.h"

namespace helin {
namespace {

// The 422 `type` of running `f` on a request with `name=value`, or "" when it passes.
template <typename F>
std::string refused_type(const char* name, const char* value, F f) {
  RawRequest raw;
  // A null value leaves the parameter out altogether, which differs from sending it empty.
  if (value) raw.params.emplace(name, value);
  Request req(raw);
  try {
    f(req);
    return "";
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 422);
    EXPECT_EQ(e.detail[0]["loc"], Json({"query", name}));
    // The type is returned for the caller to compare. Only HttpError is caught, so another
    // exception fails the test.
    return e.detail[0]["type"];
  }
}

TEST(QueryParams, NumbersAndBooleansAreReadOrRefused) {
  // With both numbers at 1, an empty page passes, while 0 is refused as below the minimum.
  auto page = [](Request& r) { return query_int(r, "page", 1, 1); };
  EXPECT_EQ(refused_type("page", "3", page), "");
  EXPECT_EQ(refused_type("page", "", page), "");
  EXPECT_EQ(refused_type("page", "0", page), "value_error.number.not_ge");
  EXPECT_EQ(refused_type("page", "abc", page), "type_error.integer");
  // Twenty digits do not fit a 64-bit integer, and are reported as no integer at all instead of as
  // out of range.
  EXPECT_EQ(refused_type("page", "99999999999999999999", page), "type_error.integer");

  // An absent or empty flag reads as true. Letter case and surrounding blanks are ignored, so " 0
  // " is false.
  const std::pair<const char*, bool> flags[] = {{nullptr, true}, {"", true},      {"true", true}, {"1", true},
                                                {"FALSE", false}, {" 0 ", false}};
  for (const auto& [value, want] : flags) {
    RawRequest raw;
    if (value) raw.params.emplace("online", value);
    EXPECT_EQ(online_flag(Request(raw)), want) << (value ? value : "(absent)");
  }
  for (const char* junk : {"junk", "yes", "off", "2"})
    EXPECT_EQ(refused_type("online", junk, [](Request& r) { return online_flag(r); }), "type_error.bool") << junk;

  EXPECT_EQ(digits_filter("group_id", " 12 "), 12);
  // Text that is not all digits yields no filter instead of an error, and the minus sign makes
  // "-3" such text.
  EXPECT_FALSE(digits_filter("group_id", "none"));
  EXPECT_FALSE(digits_filter("group_id", "-3"));
  // All digits but too large is refused, not passed over like other text.
  EXPECT_THROW(digits_filter("group_id", "99999999999999999999"), HttpError);
}

}  // namespace
}  // namespace helin
