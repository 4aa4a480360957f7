// The limits of the HTTP transport (http_server.h), one constant each; the
// README's configuration notes list them. The body caps of the routes are
// theirs (kMaxJsonBody in app.h, the upload routes' own).
#pragma once

#include <chrono>
#include <cstddef>

namespace helin {

// The request line ("GET /api/... HTTP/1.1"), else 414 and the connection closes.
inline constexpr std::size_t kMaxRequestLine = 8 * 1024;
// The header fields after it, in bytes and in lines, else 431 and close.
inline constexpr std::size_t kMaxHeaderBlock = 64 * 1024;
inline constexpr std::size_t kMaxHeaderLines = 100;
// From a request's first byte to the end of its headers, else 408 and close.
inline constexpr std::chrono::seconds kHeadDeadline{10};
// A body arrives at kMinBodyRate bytes a second at least, counted from
// kBodyGrace after the handler starts reading it, else 408 and close.
inline constexpr std::chrono::seconds kBodyGrace{10};
inline constexpr std::size_t kMinBodyRate = 1024;
// Open connections from one address, else a fixed 503 and close. Loopback
// and this machine's own addresses are not counted (the in-process client).
inline constexpr std::size_t kMaxConnectionsPerAddress = 64;
// Open connections in all are bounded by the process's descriptor limit,
// less this many kept for the store, uploads and backups; beyond, a fixed
// 503 and close.
inline constexpr std::size_t kReservedDescriptors = 128;
// An idle kept-alive connection closes after this; one connection serves at
// most kKeepAliveRequests requests.
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
inline constexpr std::size_t kKeepAliveRequests = 100;
// A reply whose writing makes no progress for this long ends its connection.
inline constexpr std::chrono::seconds kWriteStall{15};
// Connections waiting to be accepted; the kernel caps it at its somaxconn.
inline constexpr int kListenBacklog = 4096;

}  // namespace helin
