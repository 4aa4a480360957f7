#include "api/http/http_accept.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "api/http/http_connection.h"
#include "api/http/http_head.h"
#include "api/http/http_limits.h"
#include "api/http/http_server_core.h"
#include "api/http/request_guards.h"

namespace helin {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::beast::error_code;

// A failed accept for want of descriptors or memory is tried again after
// this: the waiting connection makes the listening socket ready at once.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);

// True when `address` is one of this machine's interfaces' addresses.
bool is_machine_address(const std::string& address) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    found = address == text;
  }
  freeifaddrs(list);
  return found;
}

// The address a connection is counted under: an IPv4 peer of a dual-stack
// socket counts as itself.
std::string counted_address(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// The fixed 503 as far as the socket takes it at once (a new connection's
// buffer takes it whole), and the close with a reset (SO_LINGER 0): the
// descriptor is free at once, with nothing left to send or to wait for. A
// refused connection had been answered and lingered for 2 s, uncounted:
// one address connecting as fast as it could held every descriptor, and
// other hosts were refused for want of them.
void refuse_at_accept(ServerCore& core, tcp::socket& socket) {
  const int fd = socket.native_handle();
  ::send(fd, core.busy_refusal.data(), core.busy_refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  error_code ignored;
  socket.close(ignored);
}

void admit_connection(ServerCore& core, tcp::socket socket) {
  assert(core.on_io_thread());
  error_code ec;
  tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return;  // gone already: the socket closes here
  keep_from_children(socket.native_handle());
  socket.set_option(tcp::no_delay(true), ec);
  std::string counted = counted_address(remote.address());
  // Counted against its address from here on, while it exists, refused or not.
  std::size_t& from_address = ++core.per_address[counted];
  auto refused = [&] {
    refuse_at_accept(core, socket);
    if (--core.per_address[counted] == 0) core.per_address.erase(counted);
  };
  if (core.open.size() >= core.max_open) {
    core.max_open = descriptor_room();  // the limit may have been raised meanwhile
    if (core.open.size() >= core.max_open) return refused();
  }
  if (from_address > address_cap(core.max_open) && !core.exempt(counted)) return refused();
  auto conn = std::make_shared<HttpConnection>(core, std::move(socket), remote.address().to_string(), counted);
  conn->start();
}

void accept_next_connection(ServerCore& core);

void on_connection_accepted(ServerCore& core, error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || !core.acceptor.is_open()) return;
  if (ec) {
    bool starved = ec == asio::error::no_descriptors || ec.value() == ENFILE || ec == asio::error::no_buffer_space ||
                   ec == asio::error::no_memory;
    if (!starved) return accept_next_connection(core);  // the peer gave up before its accept
    if (!core.accept_failing && core.log) core.log("cannot accept a connection: " + ec.message());
    core.accept_failing = true;
    core.retry.expires_after(kAcceptRetry);
    core.retry.async_wait([&core](error_code wait_ec) {
      if (!wait_ec) accept_next_connection(core);
    });
    return;
  }
  core.accept_failing = false;
  admit_connection(core, std::move(socket));
  accept_next_connection(core);
}

void accept_next_connection(ServerCore& core) {
  core.acceptor.async_accept(
      [&core](error_code ec, tcp::socket socket) { on_connection_accepted(core, ec, std::move(socket)); });
}

}  // namespace

void accept_connections(ServerCore& core) {
  core.max_open = descriptor_room();
  core.busy_refusal = busy_refusal_bytes(core.refusal_headers);
  accept_next_connection(core);
}

void stop_serving_connections(ServerCore& core) {
  error_code ignored;
  core.acceptor.close(ignored);
  core.retry.cancel();
  std::vector<std::shared_ptr<HttpConnection>> open;
  for (auto& [raw, weak] : core.open)
    if (auto conn = weak.lock()) open.push_back(std::move(conn));
  for (auto& conn : open) conn->close_now();
}

bool default_address_exemption(const std::string& address) {
  return is_loopback_address(address) || is_machine_address(address);
}

std::size_t descriptor_room() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX / 2;
  auto soft = static_cast<std::size_t>(limit.rlim_cur);
  return soft > 2 * kReservedDescriptors ? soft - kReservedDescriptors : soft / 2;
}

// No address takes more than its share of the table, so that while one
// floods it another is still let in.
std::size_t address_cap(std::size_t room) {
  return std::max<std::size_t>(1, std::min(kMaxConnectionsPerAddress, room / kAddressShare));
}

std::string busy_refusal_bytes(const HeaderMap& headers) {
  RawResponse res;
  res.status = 503;
  res.headers = headers;
  res.set_content(std::string("{\"detail\":\"") + kBusyDetail + "\"}", "application/json");
  return reply_head(res, res.body.size(), true) + res.body;
}

void keep_from_children(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

bool raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return false;
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace helin
