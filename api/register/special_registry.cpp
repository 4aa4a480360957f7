#include "api/register/special_registry.h"

#include <stdexcept>

#include "api/app/config.h"
#include "api/http/app.h"

namespace helin {

namespace {

Json field_error(const std::string& field, const std::string& msg, const std::string& type) {
  return {{"loc", {"body", field}}, {"msg", msg}, {"type", type}};
}

}  // namespace

Json BodyModel::parse(const Json& body) const {
  Json out = validate(body, schema);
  for (const Field& f : schema) {
    Json& v = out[f.name];
    if (!v.is_null()) continue;
    if (!f.fallback.is_null()) {
      v = f.fallback;
    } else if (f.kind == Kind::text) {
      v = "";
    }
  }
  Json errors = Json::array();
  for (const auto& name : gender_fields) {
    const Json& v = out[name];
    if (v.is_string() && (v == "男" || v == "女" || v == "未知")) continue;
    errors.push_back(field_error(name, "unexpected value; permitted: '男', '女', '未知'", "value_error.const"));
  }
  if (!errors.empty()) throw HttpError(422, errors);
  return out;
}

const SpecialKind& SpecialRegistry::add(SpecialKind kind) {
  if (find(kind.kind)) throw std::logic_error("roster kind entered twice: " + kind.kind);
  kinds_.push_back(std::move(kind));
  return kinds_.back();
}

const SpecialKind* SpecialRegistry::find(std::string_view kind) const {
  for (const auto& k : kinds_)
    if (k.kind == kind) return &k;
  return nullptr;
}

}  // namespace helin
