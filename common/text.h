// Plain-text helpers shared by the server and the client: trimming.
#pragma once

#include <string>

namespace helin {

// Trims ASCII blanks (space, tab, CR, LF, form feed, vertical tab) from both ends.
std::string trim_copy(const std::string& s);

}  // namespace helin
