// The house list as a plain operation, for the list route and the Excel export.
#pragma once

#include <string>

#include "api/http/query_params.h"
#include "api/store/store.h"

namespace helin {
class Services;
}

namespace helin::core {

// {total, items}: houses whose building, unit, room number or address
// contains the trimmed `q` and whose building contains the trimmed
// `building` (both literally), whole rows, newest first, one page.
Json list_houses(Cursor& cur, const std::string& q, const std::string& building, const Paging& page);

}  // namespace helin::core
