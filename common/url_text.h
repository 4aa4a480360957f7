// Percent-encoding of URL parts, shared by the server (download names) and
// the client (query values: a "+" must never reach the server as a blank).
#pragma once

#include <string>

namespace helin {

// Every byte except A-Z a-z 0-9 - . _ ~ becomes %XX (upper-case hex).
std::string percent_encode(const std::string& value);

}  // namespace helin
