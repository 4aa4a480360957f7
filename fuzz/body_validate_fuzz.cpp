// A request body through validation: validate() must never crash, refuse
// only with HttpError 422 and a list of field errors, and whatever it
// accepts must hold to the field table (kinds, lengths, bounds, choices).
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. $(pkg-config --cflags cpp-httplib) \
//     fuzz/body_validate_fuzz.cpp api/http/validate.cpp api/http/app.cpp api/http/router.cpp \
//     api/http/store_errors.cpp common/url_text.cpp $(pkg-config --libs cpp-httplib) -lpthread \
//     -o body_validate_fuzz
//   ./body_validate_fuzz -max_total_time=30 fuzz/corpus/body_validate
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/http/app.h"
#include "api/http/validate.h"

namespace {

using helin::Json;

const helin::Schema& schema() {
  using namespace helin;
  static const Schema s = {
      text("name").required().max_chars(8),
      text("kept").keep_blank().min_chars(1).max_chars(4),
      text("sent").as_sent().max_chars(6),
      text("gender").defaults_to("未知").among({"男", "女", "未知"}),
      integer("id"),
      integer("year").range(1900, 2100),
      integer("count").unsigned_int().defaults_to(1),
      number("area").defaults_to(0.0).decimal(14, 6),
      number("lat").lenient().decimal(10, 7),
      boolean("flag").defaults_to(false),
      date("day"),
      list("items"),
      object("extra"),
      any("raw"),
  };
  return s;
}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Json body = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (body.is_discarded()) return 0;
  Json out;
  try {
    out = helin::validate(body, schema());
  } catch (const helin::HttpError& e) {
    check(e.status == 422 && e.detail.is_array() && !e.detail.empty());
    for (const Json& item : e.detail) check(item.contains("loc") && item.contains("msg") && item.contains("type"));
    return 0;
  }
  for (const helin::Field& f : schema()) {
    check(out.contains(f.name));
    const Json& v = out[f.name];
    if (v.is_null()) continue;
    switch (f.kind) {
      case helin::Kind::text:
        check(v.is_string());
        if (f.max_length) check(helin::utf8_length(v.get<std::string>()) <= *f.max_length);
        break;
      case helin::Kind::integer:
        check(v.is_number_integer());
        if (f.ge) check(static_cast<double>(v.get<std::int64_t>()) >= *f.ge);
        if (f.le) check(static_cast<double>(v.get<std::int64_t>()) <= *f.le);
        break;
      case helin::Kind::number:
        check(v.is_number() && std::isfinite(v.get<double>()));
        break;
      case helin::Kind::boolean:
        check(v.is_boolean());
        break;
      case helin::Kind::date:
        check(v.is_string() && v.get<std::string>().size() == 10);
        break;
      default:
        break;
    }
  }
  check(out["gender"] == "男" || out["gender"] == "女" || out["gender"] == "未知");
  return 0;
}
