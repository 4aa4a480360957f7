// The browser host of the medical-insurance check: the role the executable
// plays when started with --yibao-webview-host.
#pragma once

#include <string>
#include <vector>

namespace helin::client::yibao {

inline constexpr const char* HOST_SWITCH = "--yibao-webview-host";
inline constexpr int EXIT_ARGUMENT_ERROR = 2;

// True when `args` holds HOST_SWITCH anywhere.
bool is_host_start(const std::vector<std::string>& args);

// The host's entry with the whole argument list; returns the process's exit
// code. `--port` (whole number) is required: missing or malformed gives
// EXIT_ARGUMENT_ERROR. This build carries no browser host yet: with a valid
// port it says so on stderr and returns EXIT_ARGUMENT_ERROR's sibling code
// for "the browser form cannot be built" (also 2).
int run_host(const std::vector<std::string>& args);

}  // namespace helin::client::yibao
