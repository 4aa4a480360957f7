// The machine's LAN addresses, for the URLs other devices use.
#pragma once

#include <string>
#include <vector>

namespace helin::platform {

// IPv4 addresses of the interfaces that are up, in the system's order,
// without loopback (127.x), link-local (169.254.x) and repeats. Reads the
// interface table only: no packet is sent anywhere.
std::vector<std::string> lan_ipv4_addresses();

// The rule applied above, for one address in dotted form.
bool is_lan_candidate(const std::string& ip);

}  // namespace helin::platform
