// Replies whose keys go out in the order the route wrote them. The usual
// Json of a Reply keeps its keys sorted; figures that a page shows in server
// order (statistics, dashboards) are built as an ordered record instead.
#pragma once

#include <nlohmann/json.hpp>

#include "api/http/app.h"

namespace helin {

using OrderedJson = nlohmann::ordered_json;

// A 200 JSON reply of `body`, keys in insertion order.
inline Reply ordered_reply(const OrderedJson& body) {
  return Reply::bytes(body.dump(-1, ' ', false, OrderedJson::error_handler_t::replace), "application/json");
}

}  // namespace helin
