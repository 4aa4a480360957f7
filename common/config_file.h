// The settings file helin-server.conf beside the program, and the HELIN_
// variables over it: read by the server's configuration and by the
// client's settings that ship in the same file (the medical-insurance
// portal's host).
#pragma once

#include <optional>
#include <string>

namespace helin {

// The value of a `key = value` line of the file (both sides trimmed; a
// line that starts with # is a comment), read once per process; nullopt
// when the file is missing or has no such line.
std::optional<std::string> config_file_value(const std::string& key);

// The environment's value of `key` when set and not empty, else the file's,
// else `fallback`.
std::string config_setting(const char* key, const std::string& fallback = "");

}  // namespace helin
