/*
 * Turns a JSON array of record ids into distinct 64-bit numbers, stopping with a 422 at the first
 * bad element. Each element passes through the shared body validation as a one-field object, so
 * its errors need their place rewritten before they leave.
 */
#include "api/http/id_list.h"

#include <limits>
#include <unordered_set>

#include "api/http/app.h"
#include "api/http/validate.h"
#include "api/store/store.h"

namespace helin {

namespace {

// A record id: the whole numbers of the id columns (64 bits).
const Schema IdListElementIn = {
    integer("id").required().range(static_cast<double>(std::numeric_limits<std::int64_t>::min()),
                                   static_cast<double>(std::numeric_limits<std::int64_t>::max())),
};

}  // namespace

std::vector<std::int64_t> read_id_list(const Json& list, const std::string& field) {
  if (list.empty())
    throw HttpError(422, Json::array({{{"loc", {"body", field}},
                                       {"msg", "ensure this value has at least 1 items"},
                                       {"type", "value_error.list.min_items"},
                                       {"ctx", {{"limit_value", 1}}}}}));
  std::vector<std::int64_t> ids;
  std::unordered_set<std::int64_t> seen;
  for (size_t i = 0; i < list.size(); ++i) {
    std::int64_t id = 0;
    try {
      id = as_int(validate(Json{{"id", list[i]}}, IdListElementIn)["id"]);
    } catch (const HttpError& e) {
      Json errors = e.detail;
      // The validator saw only a field "id"; a bad third element of "ids" must be reported as
      // ["body", "ids", 2].
      for (Json& err : errors) err["loc"] = {"body", field, i};
      throw HttpError(422, std::move(errors));
    }
    // insert() reports false for a repeat, so [3, 5, 3] gives 3, 5.
    if (seen.insert(id).second) ids.push_back(id);
  }
  return ids;
}

}  // namespace helin
