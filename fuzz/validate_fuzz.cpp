// A request body as a route receives it: the raw bytes parsed as the
// dispatcher parses them, then validate() against a schema holding every
// kind of field, with bounds, required and blank-keeping fields. The only
// refusal allowed is the 422 HttpError; anything else escaping would reach
// the client as a 500. An accepted body must keep validate()'s promises.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "api/http/app.h"
#include "api/http/validate.h"

namespace {

using helin::Field;
using helin::Json;
using helin::Kind;

const helin::Schema& schema() {
  static const helin::Schema s = [] {
    helin::Schema out;
    auto add = [&out](std::string name, Kind kind) -> Field& {
      Field f;
      f.name = std::move(name);
      f.kind = kind;
      out.push_back(std::move(f));
      return out.back();
    };
    add("text", Kind::text);
    add("integer", Kind::integer);
    add("number", Kind::number);
    add("boolean", Kind::boolean);
    add("list", Kind::list);
    add("object", Kind::object);
    add("date", Kind::date);
    add("any", Kind::any);
    add("name", Kind::text).is_required = true;
    add("note", Kind::text).blank_kept = true;
    Field& code = add("code", Kind::text);
    code.min_length = 2;
    code.max_length = 5;
    Field& age = add("age", Kind::integer);
    age.ge = 0;
    age.le = 150;
    age.fallback = 0;
    Field& area = add("area", Kind::number);
    area.ge = -1.5;
    area.le = 1e6;
    return out;
  }();
  return s;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// nlohmann's own == casts an unsigned value to signed before comparing.
bool same_whole_number(const Json& in, std::int64_t kept) {
  if (in.is_number_unsigned()) return kept >= 0 && static_cast<std::uint64_t>(kept) == in.get<std::uint64_t>();
  return in.get<std::int64_t>() == kept;
}

void check_accepted(const Json& body, const Json& out) {
  check(out.is_object() && out.size() == schema().size());
  for (const Field& f : schema()) {
    check(out.contains(f.name));
    const Json& v = out.at(f.name);
    if (f.is_required) check(!v.is_null());
    if (v.is_null()) continue;
    const Json* in = body.contains(f.name) ? &body.at(f.name) : nullptr;
    switch (f.kind) {
      case Kind::text:
        check(v.is_string());
        // A whole number sent for text is kept as its decimal digits.
        if (in && in->is_number_unsigned()) check(v == std::to_string(in->get<std::uint64_t>()));
        if (in && in->is_number_integer() && !in->is_number_unsigned())
          check(v == std::to_string(in->get<std::int64_t>()));
        if (f.min_length) check(helin::utf8_length(v.get<std::string>()) >= *f.min_length);
        if (f.max_length) check(helin::utf8_length(v.get<std::string>()) <= *f.max_length);
        break;
      case Kind::integer:
        check(v.is_number_integer());
        // A whole number sent as a number is kept as that number.
        if (in && in->is_number_integer()) check(same_whole_number(*in, v.get<std::int64_t>()));
        break;
      case Kind::number:
        check(v.is_number() && std::isfinite(v.get<double>()));
        break;
      case Kind::boolean:
        check(v.is_boolean());
        break;
      case Kind::date:
        check(v.is_string() && v.get<std::string>().size() == 10);
        break;
      default:
        break;
    }
    if (v.is_number()) {
      if (f.ge) check(v.get<double>() >= *f.ge);
      if (f.le) check(v.get<double>() <= *f.le);
    }
  }
  // The record goes back to the client as JSON text.
  (void)out.dump();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  helin::RawRequest raw;
  raw.method = "POST";
  raw.set_header("Content-Type", "application/json");
  raw.body.assign(reinterpret_cast<const char*>(data), size);
  helin::Request req(raw);
  try {
    const Json& body = req.json();
    check_accepted(body, helin::validate(body, schema()));
  } catch (const helin::HttpError& e) {
    check(e.status == 422 && e.detail.is_array() && !e.detail.empty());
    (void)e.detail.dump();
  }
  return 0;
}
