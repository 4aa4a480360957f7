/*
 * Collects the IPv4 addresses other devices could use to reach this machine, the likeliest first.
 * One source lists the interfaces that are up, the other asks the routing table which local
 * address faces outward; the ordering step then merges them, filters them and drops repeats.
 * Failure of either source only shortens the list.
 */
#include "common/platform/lan_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace helin::platform {

namespace {

// TEST-NET-2 (RFC 5737): routed like any internet address by the default
// route, and no host answers there should a packet ever leave.
constexpr const char* kOutwardProbeAddress = "198.51.100.1";
constexpr unsigned short kOutwardProbePort = 80;

std::vector<std::string> interface_ipv4_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (ifaddrs* it = list; it; it = it->ifa_next) {
    // An interface can be listed without an address, so the pointer is tested before its family is
    // read.
    if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP)) continue;
    char text[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
    if (::inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text)) out.emplace_back(text);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace

bool is_lan_candidate(const std::string& ip) {
  return !ip.empty() && ip.rfind("127.", 0) != 0 && ip.rfind("169.254.", 0) != 0;
}

std::optional<std::string> default_route_ipv4() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> found;
  sockaddr_in probe{};
  probe.sin_family = AF_INET;
  probe.sin_port = htons(kOutwardProbePort);
  if (::inet_pton(AF_INET, kOutwardProbeAddress, &probe.sin_addr) == 1 &&
      ::connect(fd, reinterpret_cast<const sockaddr*>(&probe), sizeof probe) == 0) {
    sockaddr_in local{};
    socklen_t len = sizeof local;
    char text[INET_ADDRSTRLEN] = {};
    // After connect() the kernel has chosen the socket's local address, which getsockname() reads
    // back. An address of 0 means none was chosen.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0 && local.sin_addr.s_addr != 0 &&
        ::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text))
      found = text;
  }
  ::close(fd);
  return found;
}

std::vector<std::string> order_lan_addresses(const std::vector<std::string>& interfaces,
                                             const std::optional<std::string>& outward) {
  std::vector<std::string> out;
  auto add = [&out](const std::string& ip) {
    if (is_lan_candidate(ip) && std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  };
  if (outward) add(*outward);
  for (const std::string& ip : interfaces) add(ip);
  return out;
}

std::vector<std::string> lan_ipv4_addresses() {
  return order_lan_addresses(interface_ipv4_addresses(), default_route_ipv4());
}

}  // namespace helin::platform
