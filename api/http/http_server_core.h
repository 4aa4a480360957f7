// What the transport's connections share (http_server.h): the I/O thread's
// context and listening socket, the worker threads, the app's plan and
// dispatch, and the tables the limits are kept in. Each member says which
// thread may touch it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include "api/http/connection_workers.h"
#include "api/http/http_message.h"
#include "api/http/http_server.h"

namespace helin {

class HttpConnection;

struct ServerCore {
  ServerCore(HttpServer::Plan p, HttpServer::Dispatch d)
      : plan(std::move(p)), dispatch(std::move(d)), acceptor(io), retry(io) {}

  // Set before run(), read by every thread after.
  HttpServer::Plan plan;
  HttpServer::Dispatch dispatch;
  std::size_t pool = 64;
  std::size_t max_threads = 512;
  ThreadStarter starter;
  std::function<void(const std::string&)> log;
  std::function<bool(const std::string&)> exempt;
  HeaderMap refusal_headers;
  std::string busy_refusal;  // the fixed 503 of a refused connection, whole

  boost::asio::io_context io{1};
  boost::asio::ip::tcp::acceptor acceptor;
  boost::asio::steady_timer retry;  // the pause after a failed accept
  std::unique_ptr<ConnectionWorkers> workers;
  std::thread::id io_thread;  // the thread in run()

  // The I/O thread's own.
  std::unordered_map<HttpConnection*, std::weak_ptr<HttpConnection>> open;
  std::unordered_map<std::string, std::size_t> per_address;
  std::size_t max_open = 0;
  bool accept_failing = false;

  // Any thread's.
  std::atomic<bool> bound{false};
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> running{false};
  std::atomic<bool> finished{false};
  std::atomic<std::size_t> open_count{0};
  // Bytes of replies held in memory for clients that have not taken them
  // yet (kHeldRepliesInAll): added by whichever thread hands a reply's rest
  // to the I/O thread, taken off there as it goes.
  std::atomic<std::size_t> held_reply_bytes{0};
  mutable std::mutex ready_mu;
  mutable std::condition_variable ready_cv;

  bool on_io_thread() const { return std::this_thread::get_id() == io_thread; }
  void note_ready_change() {
    std::lock_guard<std::mutex> lock(ready_mu);
    ready_cv.notify_all();
  }
};

}  // namespace helin
