// The HTTP/1.1 transport under App, on Boost.Beast's parser over Boost.Asio.
//
// One I/O thread accepts every connection and reads each request's line and
// headers as they arrive, so a slow or idle client holds a socket and a few
// kilobytes, never a thread. A request whose headers are in goes to a worker
// thread (connection_workers.h), which runs the app's dispatch; its body is
// read only when the handler asks for it, on the worker while the client
// sends it at once, else each piece fetched by the I/O thread. The worker sends the reply as far as the socket takes it at once
// and serves the connection's next request when the client sends it at once
// (within a millisecond); else the I/O thread writes the rest and waits for
// the next one. Pipelined requests are answered one after the other, in
// order.
//
// The limits of http_limits.h: a request line or header block beyond its
// limit is answered 414 or 431, headers not complete within kHeadDeadline
// and a body slower than kMinBodyRate 408, and the connection closes. Idle
// kept-alive connections close after kKeepAliveIdle.
//
// Refusals that cost nothing: a connection beyond kMaxConnectionsPerAddress
// from its address, or beyond the descriptors left to the process, and a
// request that finds no worker thread, get a fixed 503 without a byte of
// them read, and the connection closes. Every reply that closes its
// connection says "Connection: close", and the socket is shut for sending
// first so that the client reads the reply before the close.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "api/http/connection_workers.h"
#include "api/http/http_message.h"

namespace helin {

class HttpServer {
 public:
  // Serves one request, on a worker thread; must not throw. `body` is null
  // for a request without a body, else readable during the call.
  using Dispatch = std::function<void(const RawRequest& request, BodySource* body, RawResponse& response)>;

  explicit HttpServer(Dispatch dispatch);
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

}  // namespace helin
