// The machine's LAN addresses, for the URLs other devices use.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace helin::platform {

// IPv4 addresses of the interfaces that are up, without loopback (127.x),
// link-local (169.254.x) and repeats, ordered by order_lan_addresses: the
// address of the interface that carries the default route first, then the
// rest in the system's order. A container bridge or a VPN listed before the
// office network thus never becomes the address handed to phones. Nothing is
// sent anywhere.
std::vector<std::string> lan_ipv4_addresses();

// The rule applied above, for one address in dotted form.
bool is_lan_candidate(const std::string& ip);

// The local IPv4 address the system would send from towards the internet:
// the local end of a UDP socket connected to a documentation address
// (connecting a UDP socket only looks up the route; no packet leaves).
// nullopt without a default route or on any error.
std::optional<std::string> default_route_ipv4();

// `interfaces` (in the system's order) with `outward` moved first: the
// outward address leads when it is a LAN candidate (also when no listed
// interface carries it), then every listed candidate not yet named.
std::vector<std::string> order_lan_addresses(const std::vector<std::string>& interfaces,
                                             const std::optional<std::string>& outward);

}  // namespace helin::platform
