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
// A body is read whole before its handler runs. It arrives at kMinBodyRate
// bytes a second at least, counted from kBodyGrace after its headers, and
// a JSON body (of a route taking at most kMaxJsonBody) within
// kJsonBodyDeadline in all; an upload within the time its route's cap
// takes at the minimum rate, after the grace (and never less than a JSON
// body's). Else 408 and close.
inline constexpr std::chrono::seconds kBodyGrace{2};
inline constexpr std::size_t kMinBodyRate = 64 * 1024;
inline constexpr std::chrono::seconds kJsonBodyDeadline{30};
// Open connections from one address, and at most a kAddressShare-th of the
// connection table (below); a connection beyond gets a fixed 503 and an
// abortive close at once. Loopback and this machine's own addresses are
// not held to it (the in-process client).
inline constexpr std::size_t kMaxConnectionsPerAddress = 64;
inline constexpr std::size_t kAddressShare = 4;
// Open connections in all are bounded by the process's descriptor limit
// (raised to its hard limit at the programs' start), less this many kept
// for the store, uploads and backups; beyond, a fixed 503 and an abortive
// close.
inline constexpr std::size_t kReservedDescriptors = 128;
// An idle kept-alive connection closes after this; one connection serves at
// most kKeepAliveRequests requests.
inline constexpr std::chrono::seconds kKeepAliveIdle{5};
inline constexpr std::size_t kKeepAliveRequests = 100;
// A reply whose writing makes no progress for this long ends its connection,
// and so does one that its client reads more slowly than kMinReplyRate
// bytes a second once kReplyGrace has passed since it began.
inline constexpr std::chrono::seconds kWriteStall{15};
inline constexpr std::chrono::seconds kReplyGrace{10};
inline constexpr std::size_t kMinReplyRate = 64 * 1024;
// A file reply is read and sent in pieces of this size. Of a reply made in
// memory, what its client has not yet taken is held in memory up to
// kHeldReplyBytes a connection and kHeldRepliesInAll in all; more goes to a
// private temporary file and is sent from there in pieces.
inline constexpr std::size_t kReplyPiece = 256 * 1024;
inline constexpr std::size_t kHeldReplyBytes = 1024 * 1024;
inline constexpr std::size_t kHeldRepliesInAll = 64 * 1024 * 1024;
// Connections waiting to be accepted; the kernel caps it at its somaxconn.
inline constexpr int kListenBacklog = 4096;

}  // namespace helin
