// The registry of special rosters (`SPECIAL`): one record per roster kind,
// driving the generic list, create, update and delete of api/core/rosters.h.
//
// The server owns one registry, published on its App (special_registry()).
// The core fills it with its five kinds when its routes are registered; the
// civil-relief module adds five more during its own registration. Nothing
// changes it once the server serves, so readers need no lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http/app.h"
#include "api/http/validate.h"

namespace helin {

class Cursor;
class Services;
using Json = nlohmann::json;

struct SpecialKind {
  std::string kind;   // path segment, log target type
  std::string table;  // a fixed name of this code, safe to splice into SQL
  std::string label;  // the roster's name in messages ("军人")
  std::vector<std::string> search;
  Schema model;  // the body of create and update
  std::vector<std::string> fields;  // stored columns in insert order; the first is the link
  bool mask = true;
  std::string detail_field;
  bool log_label = false;  // the create log's detail is the label, not detail_field's value
  std::string civil_link;  // "resident" / "household" on civil-relief kinds, else empty

  // Optional steps of the generic operations, on the request's cursor:
  // preparation of the stored values (may refuse with HttpError) and work
  // after the row was written.
  std::function<void(Cursor&, Json& values)> prepare;
  std::function<void(Cursor&, std::int64_t row_id, const Json& values)> after_save;
  // Benefit types whose current records end when a row is deleted.
  std::vector<std::string> benefit_types;
  // Date-times in list replies as "YYYY-MM-DDTHH:MM:SS" rather than with a blank.
  bool iso_datetimes = false;

  const std::string& link_column() const { return fields.front(); }
  bool per_resident() const { return link_column() == "resident_id"; }
};

class SpecialRegistry {
 public:
  // Enters a kind and returns it; references stay valid for the registry's
  // life. Throws std::logic_error for a kind already entered.
  const SpecialKind& add(SpecialKind kind);
  // The kind's record, or nullptr.
  const SpecialKind* find(std::string_view kind) const;
  // Every kind in the order entered.
  const std::deque<SpecialKind>& kinds() const { return kinds_; }

 private:
  std::deque<SpecialKind> kinds_;
};

// The server's registry: made empty with the App and kept for its life, so
// the references a module takes while registering stay valid.
inline SpecialRegistry& special_registry(App& app) { return app.state<SpecialRegistry>(); }

}  // namespace helin
