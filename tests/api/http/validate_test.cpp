// Body validation: defaults, bounds that match the columns, numbers that
// cannot be stored, and the error shape.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "api/http/app.h"
#include "api/http/validate.h"

namespace helin {
namespace {

// The 422 detail of validating `body`, or null when it passes.
Json refusal(const Json& body, const Schema& schema) {
  try {
    validate(body, schema);
    return nullptr;
  } catch (const HttpError& e) {
    EXPECT_EQ(e.status, 422);
    return e.detail;
  }
}

TEST(Validate, ReportsEveryFieldInTheErrorShape) {
  const Schema schema = {text("username").required(), integer("age").range(0, 150),
                         text("note").defaults_to("默认").max_chars(4)};
  Json ok = validate({{"username", "甲"}, {"age", 12}, {"note", "  "}, {"extra", 1}}, schema);
  EXPECT_EQ(ok, Json({{"username", "甲"}, {"age", 12}, {"note", "默认"}}));  // blank takes the default
  EXPECT_EQ(validate({{"username", "甲"}, {"note", nullptr}}, schema)["note"], "默认");
  Json detail = refusal({{"username", " "}, {"age", 200}, {"note", "一二三四五"}}, schema);
  ASSERT_EQ(detail.size(), 3u);
  EXPECT_EQ(detail[0]["loc"], Json({"body", "username"}));
  EXPECT_EQ(detail[1]["type"], "value_error.number.not_le");
  EXPECT_EQ(detail[2]["type"], "value_error.any_str.max_length");
  for (const auto& item : detail) EXPECT_TRUE(item.contains("msg"));
  EXPECT_EQ(refusal(Json::array(), schema)[0]["type"], "type_error.dict");
}

// Each value is refused (want_type) or becomes `stored`; the column bounds
// are those of the register's MySQL columns, so a value MariaDB would
// refuse never reaches it.
TEST(Validate, NumbersOutsideTheirColumnAreRefused) {
  const Schema schema = {integer("id"), number("area").decimal(14, 6), number("lat").lenient().decimal(10, 7),
                         integer("big").range(-9e18, 9e18), integer("part").form_part()};
  struct Case {
    const char* field;
    Json value;
    const char* want_type;  // nullptr: accepted
    Json stored;
  } cases[] = {
      {"id", 2147483647, nullptr, 2147483647},
      {"id", 2147483648LL, "value_error.number.not_le", nullptr},
      {"id", -2147483649LL, "value_error.number.not_ge", nullptr},
      {"id", 1e300, "type_error.integer", nullptr},  // no cast of a huge double
      {"id", 18446744073709551615ULL, "type_error.integer", nullptr},
      {"id", "99999999999999999999", "type_error.integer", nullptr},
      {"id", 3.0, nullptr, 3},
      {"id", 3.5, "type_error.integer", nullptr},
      // A JSON body's integer is a number: true and "1" had been taken as
      // record 1, and a resident filed under household 1.
      {"id", " 42 ", "type_error.integer", nullptr},
      {"id", "1", "type_error.integer", nullptr},
      {"id", true, "type_error.integer", nullptr},
      {"id", false, "type_error.integer", nullptr},
      {"id", Json::array({1}), "type_error.integer", nullptr},
      {"id", "0x10", "type_error.integer", nullptr},
      // A multipart form's part is text: its number is read.
      {"part", " 42 ", nullptr, 42},
      {"part", "0x10", "type_error.integer", nullptr},
      {"part", true, "type_error.integer", nullptr},
      {"area", 99999999.999999, nullptr, 99999999.999999},
      {"area", 1e8, "value_error.decimal.whole_digits", nullptr},
      {"area", 1e12, "value_error.decimal.whole_digits", nullptr},
      {"area", -1e12, "value_error.decimal.whole_digits", nullptr},
      {"area", "inf", "type_error.float", nullptr},
      {"area", "nan", "type_error.float", nullptr},
      {"area", "1e400", "type_error.float", nullptr},
      {"lat", 1e9, "value_error.decimal.whole_digits", nullptr},
      {"lat", "北", nullptr, nullptr},   // unreadable: none, without a refusal
      {"lat", "inf", nullptr, nullptr},
      {"lat", true, nullptr, 1.0},
      {"big", 9000000000000000000LL, nullptr, 9000000000000000000LL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + "=" + c.value.dump());
    Json body = {{c.field, c.value}};
    Json detail = refusal(body, schema);
    if (c.want_type) {
      ASSERT_FALSE(detail.is_null());
      EXPECT_EQ(detail[0]["loc"], Json({"body", c.field}));
      EXPECT_EQ(detail[0]["type"], c.want_type);
    } else {
      ASSERT_TRUE(detail.is_null()) << detail.dump();
      EXPECT_EQ(validate(body, schema)[c.field], c.stored);
    }
  }
}

TEST(Validate, TextKindsKeepTheirRules) {
  const Schema schema = {text("as_sent").as_sent(), text("gender").defaults_to("未知").among({"男", "女", "未知"}),
                         text("loose"), text("kept").required().keep_blank(), date("day"), boolean("flag")};
  Json base = {{"kept", " "}};
  auto with = [&](const char* field, Json v) {
    Json b = base;
    b[field] = std::move(v);
    return b;
  };
  Json out = validate(with("as_sent", "  "), schema);
  EXPECT_EQ(out["as_sent"], "  ");   // stored as sent
  EXPECT_EQ(out["kept"], " ");       // left for the handler to refuse in its own words
  EXPECT_EQ(out["gender"], "未知");  // absent: the default
  EXPECT_EQ(out["loose"], "");
  EXPECT_TRUE(out["day"].is_null());
  EXPECT_EQ(validate(with("loose", 12), schema)["loose"], "12");
  // A text without a bound of its own takes at most kLongestTextChars
  // characters: a backup carries no longer value back.
  EXPECT_EQ(validate(with("loose", std::string(kLongestTextChars, 'x')), schema)["loose"].get<std::string>().size(), kLongestTextChars);
  Json too_long = refusal(with("loose", std::string(kLongestTextChars - 1, 'x') + "字字"), schema);
  EXPECT_EQ(too_long[0]["type"], "value_error.any_str.max_length");
  EXPECT_EQ(too_long[0]["ctx"]["limit_value"], kLongestTextChars);
  EXPECT_EQ(refusal(with("as_sent", 12), schema)[0]["type"], "type_error.str");
  EXPECT_EQ(refusal(with("gender", "M"), schema)[0]["type"], "type_error.enum");
  EXPECT_EQ(refusal(with("day", "2024-02-30"), schema)[0]["type"], "value_error.date");
  EXPECT_EQ(validate(with("day", "2024-02-29"), schema)["day"], "2024-02-29");
  EXPECT_EQ(refusal(Json::object(), schema)[0]["type"], "value_error.missing");
  for (Json v : {Json("TRUE"), Json(" 1 "), Json(1), Json(true)}) EXPECT_EQ(validate(with("flag", v), schema)["flag"], true);
  for (Json v : {Json("false"), Json("0"), Json(0)}) EXPECT_EQ(validate(with("flag", v), schema)["flag"], false);
  for (Json v : {Json("yes"), Json("junk"), Json(2)})
    EXPECT_EQ(refusal(with("flag", v), schema)[0]["type"], "type_error.bool") << v.dump();
}

TEST(Validate, NumberReadersTakeWholeTextOnly) {
  EXPECT_EQ(read_integer(" +7 "), 7);
  EXPECT_EQ(read_integer("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  for (const char* bad : {"", "+", "9223372036854775808", "7a", "0x7", "1e3", "+-1", "7 7"})
    EXPECT_FALSE(read_integer(bad)) << bad;
  EXPECT_DOUBLE_EQ(*read_number("1e3"), 1000);
  for (const char* bad : {"inf", "-inf", "nan", "1e999", "1,5", "0x1p3"}) EXPECT_FALSE(read_number(bad)) << bad;
}

}  // namespace
}  // namespace helin
