// One connection of the transport (http_server.h), from its accept to its
// close, kept as an explicit state: the phase it is in and the thread that
// holds it.
//
// The I/O thread holds it while it waits for and reads a request's head and
// body, writes what is left of a reply, or lingers after a closing reply.
// A worker thread holds it from the moment a request is handed to it, its
// body in, until it hands the connection back (take_back() runs on the I/O
// thread); meanwhile it runs the handler, sends the reply as far as the
// socket takes it at once, and serves the next request itself while the
// client sends it at once. Only the I/O thread changes the owner, at these
// two hand-overs; each step asserts the phase and the owner it expects (the
// CI build keeps assertions on). While a worker holds the connection the
// I/O thread touches it only to close it (end()), under socket_mu_, which
// every send and read of the worker on the socket holds too.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "api/http/file_body.h"
#include "api/http/http_head.h"
#include "api/http/http_message.h"
#include "api/http/http_server.h"

namespace helin {

struct ServerCore;

// What one read of a head from the socket asks for at most. A body's reads
// start there and grow, while the client keeps them full, to kBodyReadMax:
// a body sent at once comes in a few large reads, a trickled one holds a
// small buffer.
inline constexpr std::size_t kHeadReadPiece = 16 * 1024;
inline constexpr std::size_t kBodyReadMax = 256 * 1024;
// The read buffer never holds more (a chunk header without end).
inline constexpr std::size_t kMaxBuffered = kHeaderBytes + kBodyReadMax;

class HttpConnection final : public std::enable_shared_from_this<HttpConnection> {
 public:
  using Clock = std::chrono::steady_clock;
  using Socket = boost::asio::ip::tcp::socket;

  enum class Phase : unsigned char {
    head,       // waiting for a request's line and headers, or reading them
    body,       // reading the body its route takes
    handling,   // its handler runs (a worker holds the connection)
    replying,   // its reply goes out
    lingering,  // a closing reply is out: what the client still sends is dropped
    closed,
  };
  enum class Owner : unsigned char { io, worker };

  // `counted`: the address the connection counts under in core.per_address.
  HttpConnection(ServerCore& core, Socket socket, std::string address, std::string counted);

  // The I/O thread: serves the connection's requests until it closes.
  void start();
  // The I/O thread: closes the connection now, whoever holds it.
  void close_now() { end(); }

 private:
  // --- the state --------------------------------------------------------
  void expect(Phase phase, Owner owner) const;
  // Empties the request being served, or a string, and gives back its
  // memory: assigning an empty string keeps the old one's capacity, and an
  // idle connection kept the megabytes of its last body or reply.
  void drop_request();
  static void give_back(std::string& s) { std::string().swap(s); }
  void enter(Phase phase);

  // --- deadlines (the I/O thread's timer) --------------------------------
  void arm(Clock::time_point at);
  void disarm();

  // --- the head -----------------------------------------------------------
  enum class HeadStep { more, ready, refused };
  void begin_request(bool first);
  void fresh_request();
  void read_head();
  void on_head_read(boost::beast::error_code ec, std::size_t n);
  void parse_head();
  void read_next();
  HeadStep step_head();
  void take_head();
  void head_ready();

  // --- the body -----------------------------------------------------------
  enum class BodyStart { none, read, refused };
  enum class BodyStep { more, whole, over_limit, broken, spool_failed };
  BodyStart begin_body();
  void leave_body_unread(BodyRead why);
  BodyStep body_from_buffer();
  bool body_step_done(BodyStep step);
  void ask_for_body();
  void read_body();
  void on_body_read(boost::beast::error_code ec, std::size_t n);
  Clock::time_point body_deadline() const;
  std::size_t next_body_read() const;

  // --- the hand-overs and the worker's part -------------------------------
  enum class Next { close_now, write_rest, linger, refuse, head, body };
  void to_worker();
  void serve_on_worker(std::shared_ptr<HttpConnection> self);
  bool run_handler(RawResponse& res);
  void hand_back(std::shared_ptr<HttpConnection> self, Next next);
  void take_back(Next next);
  HeadStep next_head_here();
  BodyStep body_here();
  enum class Ready { bytes, none, gone };
  Ready take_ready(Clock::time_point until);

  // --- the reply (http_connection_reply.cpp) ------------------------------
  Next reply_at_once(RawResponse res, bool answered);
  void start_reply(RawResponse& res, bool close, bool head_only);
  void send_now();
  void advance(std::size_t n);
  bool rest_empty() const;
  bool more_from_file() const;
  bool next_file_piece();
  void hold_rest_within_budget();
  void set_held(std::size_t bytes);
  void write_more();
  void reply_done();
  Clock::time_point reply_deadline() const;
  void refuse(int status, const char* detail);
  void linger();
  void drain();
  void end();

  ServerCore& core_;
  Socket socket_;
  boost::asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  const std::string address_;
  std::string counted_;  // the address this connection counts under, or "" once it no longer does

  std::atomic<Phase> phase_{Phase::head};  // written by the owner
  std::atomic<Owner> owner_{Owner::io};    // written by the I/O thread, at the hand-overs
  std::atomic<bool> closed_{false};        // set by end(), under socket_mu_
  std::mutex socket_mu_;                   // a worker's send or read on the socket, against end()

  // The I/O thread's own.
  std::uint64_t timer_generation_ = 0;
  bool timed_out_ = false;
  std::size_t lingered_ = 0;

  // The owner's: the request being read or served.
  std::optional<RequestParser> parser_;
  bool head_started_ = false;
  std::size_t served_ = 0;
  bool keep_alive_ = false;
  RawRequest request_;
  BodyPlan plan_;
  std::optional<std::uint64_t> length_;  // declared; nullopt for a chunked body
  bool has_body_ = false;
  bool expect_continue_ = false;
  bool body_asked_ = false;  // "100 Continue" sent, or not waited for
  Clock::time_point body_clock_{};
  Clock::time_point body_until_{};  // the body's own deadline
  std::string staging_;             // a spooled body's bytes on their way to its file
  std::size_t read_size_ = 0;       // what the next body read asks for
  TransportRefusal refusal_;

  // The owner's: the reply going out. What is left of the head and of the
  // bytes in memory (the body, or the file's current piece) from their
  // offsets, then the rest of the file.
  std::string out_head_;
  std::size_t out_head_at_ = 0;
  std::string out_body_;
  std::size_t out_body_at_ = 0;
  std::shared_ptr<const FileBody> out_file_;
  std::uint64_t out_file_at_ = 0;
  bool out_close_ = false;
  std::uint64_t out_sent_ = 0;
  Clock::time_point reply_clock_{};
  std::size_t held_ = 0;  // bytes of out_body_ counted in core_.held_reply_bytes
};

}  // namespace helin
