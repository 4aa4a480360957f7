// The HTTP/1.1 transport under App, on Boost.Beast's parser over Boost.Asio.
//
// One I/O thread accepts every connection and reads each request's line,
// headers and body as they arrive, so a slow or idle client holds a socket
// and a buffer, never a thread or a store connection. Once the headers are
// in, the app says how much body the request's route takes (BodyPlan): up
// to that much is read on the I/O thread, into memory, or for an upload
// route into a private temporary file; a body no route takes, or one over
// the route's cap, is left unread (the connection closes after the reply).
// Only then does the request go to a worker thread (connection_workers.h),
// which runs the app's dispatch and sends the reply as far as the socket
// takes it at once; the I/O thread writes the rest, a file reply from its
// file in pieces. The worker serves the connection's next request itself
// while the client sends it, body and all, at once (within a millisecond);
// else the I/O thread reads it. Pipelined requests are answered one after
// the other, in order.
//
// The limits of http_limits.h: a request line or header block beyond its
// limit is answered 414 or 431, headers not complete within kHeadDeadline
// and a body slower than kMinBodyRate or later than its deadline 408, a
// Transfer-Encoding that does not end in "chunked" 400 (501 for a coding
// the server does not decode), a second Host 400, and the connection closes.
// A reply its client reads more slowly than kMinReplyRate, or not at all
// for kWriteStall, ends its connection. Idle kept-alive connections close
// after kKeepAliveIdle.
//
// Refusals that cost nothing: a connection beyond its address's share, or
// beyond the descriptors left to the process, gets a fixed 503 without a
// byte of it read and is closed at once with a reset; a request that finds
// no worker thread gets the same 503 and the connection closes. Every reply
// that closes its connection says "Connection: close", and the socket is
// shut for sending first so that the client reads the reply before the
// close.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "api/http/connection_workers.h"
#include "api/http/http_message.h"

namespace helin {

// What the transport does with a request's body before its handler runs.
struct BodyPlan {
  // The most the route takes, in bytes; 0: none (a body is left unread).
  std::size_t limit = 0;
  // To a private temporary file rather than memory (the upload routes).
  bool spool = false;
};

class HttpServer {
 public:
  // The plan for a request whose headers are in (`request` has no body
  // yet); on the I/O thread, so quick, and must not block or throw.
  using Plan = std::function<BodyPlan(const RawRequest& request)>;
  // Serves one request, its body read as planned, on a worker thread; must
  // not throw.
  using Dispatch = std::function<void(const RawRequest& request, RawResponse& response)>;

  HttpServer(Plan plan, Dispatch dispatch);
  ~HttpServer();  // stops serving and joins the worker threads
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Before run(): the worker threads (see ConnectionWorkers), and the headers
  // every refusal of the transport itself carries besides its own (the CORS
  // grant when every origin is allowed).
  void set_workers(std::size_t pool, std::size_t max_threads, ThreadStarter starter,
                   std::function<void(const std::string&)> log);
  void set_refusal_headers(HeaderMap headers);
  // Which peers kMaxConnectionsPerAddress leaves uncounted: by default
  // loopback and this machine's own addresses. Tests set another. Before run().
  void set_address_limit_exemption(std::function<bool(const std::string& address)> exempt);

  // Binds and listens; false (errno set) when the address cannot be bound.
  bool bind(const std::string& host, int port);
  // Binds to a free port of `host` and returns it; -1 on failure.
  int bind_any_port(const std::string& host);
  // Serves on the calling thread until stop(); false when nothing is bound.
  bool run();
  // Ends run(): no more connections are taken, open ones are closed, and
  // run() returns once the running handlers have ended. From any thread,
  // at any time, more than once; a stop before run() makes it return at once.
  void stop();
  bool is_running() const;
  // Blocks until run() serves, or has ended, or stop() came.
  void wait_until_ready() const;

  // Connections open now (tests).
  std::size_t connection_count() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Raises this process's soft limit of open descriptors to its hard limit,
// so that the connection table is as large as the system allows (Debian's
// soft limit of 1024 left a flood of connections little to take); the
// programs call it once as they start. False when the limit stays as it was.
bool raise_descriptor_limit();

}  // namespace helin
