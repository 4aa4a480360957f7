#include "api/http/http_server.h"

#include <cerrno>
#include <csignal>
#include <exception>
#include <thread>

#include <boost/asio/post.hpp>

#include "api/http/http_accept.h"
#include "api/http/http_limits.h"
#include "api/http/http_server_core.h"

namespace helin {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

}  // namespace

struct HttpServer::State {
  State(Plan plan, Dispatch dispatch) : core(std::move(plan), std::move(dispatch)) {
    core.exempt = default_address_exemption;
  }
  ServerCore core;
};

HttpServer::HttpServer(Plan plan, Dispatch dispatch)
    : state_(std::make_unique<State>(std::move(plan), std::move(dispatch))) {
  // A write to a peer that has gone (a socket, the store's connection, a
  // pipe to a reader that ended) fails with EPIPE instead of ending the
  // process. The server's old HTTP library set this for the whole process
  // when a server was made, and what runs beside the server relies on it.
  ::signal(SIGPIPE, SIG_IGN);
}

HttpServer::~HttpServer() {
  stop();
  if (state_->core.workers) state_->core.workers->shutdown();
}

void HttpServer::set_workers(std::size_t pool, std::size_t max_threads, ThreadStarter starter,
                             std::function<void(const std::string&)> log) {
  ServerCore& core = state_->core;
  core.pool = pool;
  core.max_threads = max_threads;
  core.starter = std::move(starter);
  core.log = std::move(log);
}

void HttpServer::set_refusal_headers(HeaderMap headers) { state_->core.refusal_headers = std::move(headers); }

void HttpServer::set_address_limit_exemption(std::function<bool(const std::string&)> exempt) {
  state_->core.exempt = exempt ? std::move(exempt) : std::function<bool(const std::string&)>(default_address_exemption);
}

bool HttpServer::bind(const std::string& host, int port) {
  ServerCore& core = state_->core;
  error_code ec;
  tcp::endpoint endpoint;
  asio::ip::address address = asio::ip::make_address(host, ec);
  if (!ec) {
    endpoint = tcp::endpoint(address, static_cast<unsigned short>(port));
  } else {
    tcp::resolver resolver(core.io);
    auto found = resolver.resolve(host, std::to_string(port), ec);
    if (ec || found.empty()) {
      errno = EADDRNOTAVAIL;
      return false;
    }
    endpoint = *found.begin();
  }
  auto failed = [&] {
    errno = ec.value();
    error_code ignored;
    core.acceptor.close(ignored);
    return false;
  };
  core.acceptor.open(endpoint.protocol(), ec);
  if (ec) return failed();
  keep_from_children(core.acceptor.native_handle());
  // SO_REUSEADDR allows a restart over connections in TIME_WAIT; without
  // SO_REUSEPORT a port in use still fails the bind, so a second server
  // never silently shares it.
  core.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  core.acceptor.bind(endpoint, ec);
  if (ec) return failed();
  core.acceptor.listen(kListenBacklog, ec);
  if (ec) return failed();
  core.bound = true;
  return true;
}

int HttpServer::bind_any_port(const std::string& host) {
  if (!bind(host, 0)) return -1;
  error_code ec;
  auto endpoint = state_->core.acceptor.local_endpoint(ec);
  return ec ? -1 : endpoint.port();
}

bool HttpServer::run() {
  ServerCore& core = state_->core;
  if (!core.bound) {
    core.finished = true;
    core.note_ready_change();
    return false;
  }
  core.io_thread = std::this_thread::get_id();
  core.workers = std::make_unique<ConnectionWorkers>(core.pool, core.max_threads, core.starter, core.log);
  accept_connections(core);
  if (core.stop_requested) stop_serving_connections(core);
  core.running = true;
  core.note_ready_change();
  for (;;) {
    try {
      core.io.run();
      break;
    } catch (const std::exception& e) {
      // Nothing may end the serving: a failure in one connection's step
      // leaves the others served.
      if (core.log) core.log(std::string("transport: ") + e.what());
    }
  }
  core.workers->shutdown();
  core.running = false;
  core.finished = true;
  core.note_ready_change();
  return true;
}

void HttpServer::stop() {
  ServerCore& core = state_->core;
  core.stop_requested = true;
  core.note_ready_change();
  asio::post(core.io, [&core] { stop_serving_connections(core); });
}

bool HttpServer::is_running() const { return state_->core.running; }

void HttpServer::wait_until_ready() const {
  const ServerCore& core = state_->core;
  std::unique_lock<std::mutex> lock(core.ready_mu);
  core.ready_cv.wait(lock, [&] { return core.running || core.finished || core.stop_requested; });
}

std::size_t HttpServer::connection_count() const { return state_->core.open_count; }

}  // namespace helin
