#include "api/http/http_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/status.hpp>

#include "api/http/http_limits.h"
#include "api/http/request_guards.h"

namespace helin {

namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::beast::error_code;
using TransportClock = std::chrono::steady_clock;

// What one read from a socket asks for at most.
constexpr std::size_t kReadPiece = 16 * 1024;
// Headers are parsed once they are whole: room for the request line, the
// header block and the line breaks around them.
constexpr std::size_t kHeaderBytes = kMaxRequestLine + kMaxHeaderBlock + 4;
// The read buffer never holds more (a chunk header without end).
constexpr std::size_t kMaxBuffered = kHeaderBytes + kReadPiece;
// After a reply that closes its connection, what the client still sends is
// read and dropped for this long, at most kLingerBytes: a socket closed with
// unread bytes resets the connection, and a client still sending would lose
// the reply it has not read yet.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 256 * 1024;
// A failed accept for want of descriptors or memory is tried again after
// this: the waiting connection makes the listening socket ready at once.
constexpr auto kAcceptRetry = std::chrono::milliseconds(50);
// After a reply on a kept-alive connection, its handler's thread waits this
// long for the next request before it hands the connection back to the I/O
// thread (see HttpConnection::serve_on_worker).
constexpr auto kHotWait = std::chrono::milliseconds(1);

constexpr const char* kBusyDetail = "服务器繁忙，请稍后再试";
constexpr const char* kHeadTimeoutDetail = "请求超时";
constexpr const char* kLineTooLongDetail = "请求地址过长";
constexpr const char* kHeadersTooLargeDetail = "请求头过大";
constexpr const char* kMalformedDetail = "请求格式错误";
constexpr const char* kVersionDetail = "不支持的 HTTP 版本";
constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

std::string transport_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Why a header was refused when the parser reports its limit.
enum class HeadOver { none, request_line, header_block };

// Beast's parser with our own ends: the request's method, target and fields
// go straight into a RawRequest (counted against the header limits as they
// come), and body bytes are appended to the string the reading handler
// gave, never more than it asked for.
class HeadParser final : public beast_http::basic_parser<true> {
 public:
  HeadParser() {
    header_limit(static_cast<std::uint32_t>(kHeaderBytes));
    body_limit(boost::none);  // each route's own limit is applied as the body is read
  }

  RawRequest request;
  std::string target;
  int version = 11;
  bool line_seen = false;
  bool expect_continue = false;
  HeadOver over = HeadOver::none;
  std::string* sink = nullptr;  // where body bytes go, at most `room` more
  std::size_t room = 0;
  std::uint64_t received = 0;  // body bytes handed out so far

 private:
  void on_request_impl(beast_http::verb, boost::beast::string_view method, boost::beast::string_view target_text,
                       int v, error_code& ec) override {
    line_seen = true;
    // "METHOD SP target SP HTTP/1.1 CRLF"
    if (method.size() + target_text.size() + 12 > kMaxRequestLine) {
      over = HeadOver::request_line;
      ec = beast_http::error::header_limit;
      return;
    }
    request.method.assign(method.data(), method.size());
    target.assign(target_text.data(), target_text.size());
    version = v;
  }
  void on_response_impl(int, boost::beast::string_view, int, error_code&) override {}
  void on_field_impl(beast_http::field name, boost::beast::string_view name_text, boost::beast::string_view value,
                     error_code& ec) override {
    block_bytes_ += name_text.size() + value.size() + 4;  // "name: value CRLF"
    if (++lines_ > kMaxHeaderLines || block_bytes_ > kMaxHeaderBlock) {
      over = HeadOver::header_block;
      ec = beast_http::error::header_limit;
      return;
    }
    std::string text(value.data(), value.size());
    if (name == beast_http::field::expect && transport_lowered(text) == "100-continue") expect_continue = true;
    request.headers.emplace(std::string(name_text.data(), name_text.size()), std::move(text));
  }
  void on_header_impl(error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>&, error_code&) override {}
  std::size_t on_body_impl(boost::beast::string_view body, error_code&) override { return take(body); }
  void on_chunk_header_impl(std::uint64_t, boost::beast::string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, boost::beast::string_view body, error_code&) override {
    return take(body);
  }
  void on_finish_impl(error_code&) override {}

  std::size_t take(boost::beast::string_view body) {
    if (!sink) return 0;
    std::size_t n = std::min(room, body.size());
    sink->append(body.data(), n);
    room -= n;
    received += n;
    return n;
  }

  std::size_t lines_ = 0;
  std::size_t block_bytes_ = 0;
};

// "HTTP/1.1 404 Not Found\r\n" and the headers of `res`, then the
// connection's own and the length. Header names or values holding a line
// break or NUL are left out: they would end the header early.
std::string transport_reply_head(const RawResponse& res, bool close) {
  auto reason = beast_http::obsolete_reason(beast_http::int_to_status(static_cast<unsigned>(res.status)));
  std::string reason_text(reason.data(), reason.size());
  if (reason_text.empty() || reason_text.front() == '<') reason_text = "Unknown";
  std::string out = "HTTP/1.1 " + std::to_string(res.status) + " " + reason_text + "\r\n";
  bool typed = false;
  for (const auto& [name, value] : res.headers) {
    if (name.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos ||
        value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
      continue;
    std::string lowered = transport_lowered(name);
    if (lowered == "content-length" || lowered == "connection" || lowered == "keep-alive" ||
        lowered == "transfer-encoding")
      continue;
    typed = typed || lowered == "content-type";
    out += name + ": " + value + "\r\n";
  }
  if (!typed && !res.body.empty()) out += "Content-Type: text/plain\r\n";
  if (close) {
    out += "Connection: close\r\n";
  } else {
    out += "Keep-Alive: timeout=" + std::to_string(kKeepAliveIdle.count()) +
           ", max=" + std::to_string(kKeepAliveRequests) + "\r\n";
  }
  out += "Content-Length: " + std::to_string(res.body.size()) + "\r\n\r\n";
  return out;
}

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

bool default_address_exemption(const std::string& address) {
  return is_loopback_address(address) || is_machine_address(address);
}

// The address a connection is counted under: an IPv4 peer of a dual-stack
// socket counts as itself.
std::string counted_address(const asio::ip::address& a) {
  if (a.is_v6() && a.to_v6().is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, a.to_v6()).to_string();
  return a.to_string();
}

// A program this process starts (the desktop client restarting itself in a
// new theme) must not inherit the listening socket: holding it, the new
// program could not listen on the same port itself.
void keep_from_children(int fd) { ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Open connections the process's descriptors leave room for.
std::size_t descriptor_room() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX / 2;
  auto soft = static_cast<std::size_t>(limit.rlim_cur);
  return soft > 2 * kReservedDescriptors ? soft - kReservedDescriptors : soft / 2;
}

class HttpConnection;

struct ServerCore {
  explicit ServerCore(HttpServer::Dispatch d) : dispatch(std::move(d)), acceptor(io), retry(io) {}

  HttpServer::Dispatch dispatch;
  asio::io_context io{1};
  tcp::acceptor acceptor;
  asio::steady_timer retry;  // the pause after a failed accept
  std::unique_ptr<ConnectionWorkers> workers;
  std::size_t pool = 64;
  std::size_t max_threads = 512;
  ThreadStarter starter;
  std::function<void(const std::string&)> log;
  std::function<bool(const std::string&)> exempt = default_address_exemption;
  HeaderMap refusal_headers;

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
  mutable std::mutex ready_mu;
  mutable std::condition_variable ready_cv;

  void note_ready_change() {
    std::lock_guard<std::mutex> lock(ready_mu);
    ready_cv.notify_all();
  }
};

// One connection, from its accept to its close. It is the I/O thread's but
// while a handler runs: from head_ready() until hand_back() the handler's
// thread holds it (serve_on_worker), and the I/O thread touches it only to
// fetch body pieces the handler asks for (read()) and to close it (end(),
// which waits for a send or wait of that thread under socket_mu_).
class HttpConnection final : public std::enable_shared_from_this<HttpConnection>, public BodySource {
 public:
  HttpConnection(ServerCore& core, tcp::socket socket, std::string address)
      : core_(core), socket_(std::move(socket)), timer_(core.io), buffer_(kMaxBuffered), address_(std::move(address)) {}

  // Serves requests; the connection counts under `counted` ("": uncounted).
  void start(std::string counted) {
    counted_ = std::move(counted);
    enter();
    begin_request(true);
  }
  // A fixed 503, nothing of the request read, and the close.
  void refuse_unread() {
    enter();
    refuse(503, kBusyDetail);
  }
  void close_now() { end(); }

  std::optional<std::uint64_t> length() const override { return length_; }

  // The handler's thread: one piece of the body, taken here while the
  // client sends it at once (read_here), else fetched by the I/O thread.
  Read read(std::string& out, std::size_t max) override {
    if (std::optional<Read> here = read_here(out, max)) return *here;
    std::promise<Read> promise;
    std::future<Read> done = promise.get_future();
    asio::post(core_.io, [self = shared_from_this(), &out, max, &promise] {
      self->read_piece(out, max, [&promise](Read r) { promise.set_value(r); });
    });
    try {
      return done.get();
    } catch (const std::future_error&) {
      return Read::broken;
    }
  }

 private:
  void enter() {
    core_.open.emplace(this, weak_from_this());
    core_.open_count = core_.open.size();
  }

  // --- deadlines ----------------------------------------------------------

  // One timer for whichever deadline is current; when it passes, the
  // pending read or write is cancelled and sees timed_out_.
  void arm(TransportClock::time_point at) {
    const std::uint64_t generation = ++timer_generation_;
    timed_out_ = false;
    timer_.expires_at(at);
    timer_.async_wait([self = shared_from_this(), generation](error_code ec) {
      if (ec || generation != self->timer_generation_ || self->closed_) return;
      self->timed_out_ = true;
      error_code ignored;
      self->socket_.cancel(ignored);
    });
  }
  void disarm() {
    ++timer_generation_;
    timer_.cancel();
  }

  // --- the head -----------------------------------------------------------

  void begin_request(bool first) {
    fresh_request();
    head_started_ = buffer_.size() > 0;
    arm(TransportClock::now() + (first || head_started_ ? kHeadDeadline : kKeepAliveIdle));
    if (head_started_) {
      parse_head();
    } else {
      read_head();
    }
  }

  // Either thread, whichever holds the connection.
  void fresh_request() {
    parser_.emplace();
    length_.reset();
    has_body_ = false;
    body_started_ = false;
    body_failed_ = false;
    // A keep-alive connection gives back what a large request made its buffer hold.
    if (buffer_.size() == 0 && buffer_.capacity() > 4 * kReadPiece) buffer_.shrink_to_fit();
  }

  void read_head() {
    // The deadline passed while the last bytes came in: no further read.
    if (timed_out_) return head_started_ ? refuse(408, kHeadTimeoutDetail) : end();
    socket_.async_read_some(buffer_.prepare(std::min(kReadPiece, kMaxBuffered - buffer_.size())),
                            [self = shared_from_this()](error_code ec, std::size_t n) { self->on_head_read(ec, n); });
  }

  void on_head_read(error_code ec, std::size_t n) {
    if (closed_) return;
    if (ec) {
      // A request begun and not finished in time is told so; an idle
      // connection, or one the client closed, just ends.
      if (timed_out_ && head_started_) return refuse(408, kHeadTimeoutDetail);
      return end();
    }
    buffer_.commit(n);
    if (!head_started_) {
      head_started_ = true;
      arm(TransportClock::now() + kHeadDeadline);
    }
    parse_head();
  }

  void parse_head() {
    switch (step_head()) {
      case HeadStep::more:
        return read_head();
      case HeadStep::refused:
        return refuse(refusal_status_, refusal_detail_);
      case HeadStep::ready:
        return head_ready();
    }
  }

  enum class HeadStep { more, ready, refused };
  // Parses what the buffer holds (either thread); a refusal is left in
  // refusal_status_ and refusal_detail_.
  HeadStep step_head() {
    error_code ec;
    std::size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == beast_http::error::need_more) return HeadStep::more;
    if (ec == beast_http::error::header_limit) {
      bool line = parser_->over == HeadOver::request_line || (parser_->over == HeadOver::none && !parser_->line_seen);
      refusal_status_ = line ? 414 : 431;
      refusal_detail_ = line ? kLineTooLongDetail : kHeadersTooLargeDetail;
      return HeadStep::refused;
    }
    if (ec) {
      refusal_status_ = 400;
      refusal_detail_ = kMalformedDetail;
      return HeadStep::refused;
    }
    if (!parser_->is_header_done()) return HeadStep::more;
    if (parser_->version != 10 && parser_->version != 11) {
      refusal_status_ = 505;
      refusal_detail_ = kVersionDetail;
      return HeadStep::refused;
    }
    take_head();
    return HeadStep::ready;
  }

  // The request of a whole head becomes the one a handler serves.
  void take_head() {
    HeadParser& p = *parser_;
    request_ = std::move(p.request);
    request_.path = decode_path(p.target);
    request_.params = parse_query(p.target);
    request_.remote_addr = address_;
    ++served_;
    keep_alive_ = p.keep_alive() && served_ < kKeepAliveRequests;
    length_.reset();
    if (auto declared = p.content_length(); declared && !p.chunked()) length_ = *declared;
    has_body_ = p.chunked() || length_.value_or(0) > 0;
    expect_continue_ = p.expect_continue && has_body_;
  }

  void head_ready() {
    disarm();
    auto work = asio::make_work_guard(core_.io);  // run() ends only after the handler's reply
    bool taken = core_.workers->enqueue([self = shared_from_this(), work]() mutable {
      self->serve_on_worker(std::move(self));
      work.reset();
    });
    if (!taken) refuse(503, kBusyDetail);
  }

  // The handler's thread: serves the request, sends its reply, and goes on
  // with the connection's next request while its client sends it at once
  // (kHotWait), as a client in a hurry does. Every other way ends with the
  // connection handed back to the I/O thread, which holds no thread for it.
  // Serving a hurried client here spares each of its requests two hand-
  // overs between threads, and so between cores: the handover had cost a
  // list request a tenth of its time.
  void serve_on_worker(std::shared_ptr<HttpConnection> self) {
    for (;;) {
      RawResponse res;
      bool answered = serve(res);
      Sending out = reply_from_worker(std::move(res), answered);
      if (!out.kept_alive()) return hand_back(std::move(self), std::move(out));
      fresh_request();
      HeadStep step = next_head_here();
      if (step == HeadStep::ready) continue;
      return hand_back(std::move(self), std::move(out), step);
    }
  }

  // What the handler's thread made of a reply.
  struct Sending {
    std::string head, body;  // what is still to be written from `sent` on
    std::size_t sent = 0;
    bool close = true;
    bool answered = false;
    bool all_sent = false;
    bool kept_alive() const { return answered && all_sent && !close; }
  };

  // The handler's thread.
  bool serve(RawResponse& res) {
    if (closed_) return false;
    try {
      core_.dispatch(request_, has_body_ ? this : nullptr, res);
      return true;
    } catch (...) {
      return false;  // the dispatcher answers every failure; nothing to say here
    }
  }

  // --- the body (I/O thread) ----------------------------------------------

  void read_piece(std::string& out, std::size_t max, std::function<void(Read)> done) {
    if (closed_ || body_failed_ || !parser_) return done(Read::broken);
    if (parser_->is_done()) return done(Read::end);
    piece_done_ = std::move(done);
    piece_start_ = parser_->received;
    parser_->sink = &out;
    parser_->room = max;
    if (!body_started_) {
      body_started_ = true;
      body_clock_ = TransportClock::now();
      if (expect_continue_ && buffer_.size() == 0) {
        // The client holds the body back until it is asked for it.
        arm(TransportClock::now() + kWriteStall);
        asio::async_write(socket_, asio::buffer(kContinueLine.data(), kContinueLine.size()),
                          [self = shared_from_this()](error_code ec, std::size_t) {
                            if (self->closed_) return self->finish_piece(Read::broken);
                            if (ec) {
                              self->body_failed_ = true;
                              return self->finish_piece(Read::broken);
                            }
                            self->pump_body();
                          });
        return;
      }
    }
    pump_body();
  }

  // Either thread, whichever holds the body: the buffered bytes through the
  // parser into the piece asked for; nullopt when more must be read first.
  std::optional<Read> body_from_buffer() {
    HeadParser& p = *parser_;
    while (buffer_.size() > 0 && p.room > 0 && !p.is_done()) {
      error_code ec;
      std::size_t used = p.put(buffer_.data(), ec);
      buffer_.consume(used);
      if (ec == beast_http::error::need_more) break;
      if (ec) {
        body_failed_ = true;
        return Read::broken;
      }
      if (used == 0) break;
    }
    if (p.received > piece_start_) return Read::data;
    if (p.is_done()) return Read::end;
    if (buffer_.size() >= kMaxBuffered) {
      body_failed_ = true;
      return Read::broken;
    }
    return std::nullopt;
  }

  // At least kMinBodyRate bytes a second once kBodyGrace has passed.
  TransportClock::time_point body_deadline() const {
    return body_clock_ + kBodyGrace + std::chrono::seconds(parser_->received / kMinBodyRate);
  }

  void pump_body() {
    if (std::optional<Read> r = body_from_buffer()) return finish_piece(*r);
    arm(body_deadline());
    socket_.async_read_some(buffer_.prepare(std::min(kReadPiece, kMaxBuffered - buffer_.size())),
                            [self = shared_from_this()](error_code ec, std::size_t n) { self->on_body_read(ec, n); });
  }

  // The handler's thread: the piece from what is buffered and what the
  // socket holds now or within kHotWait, as a client sending its body at
  // once has it there. Fetching each piece through the I/O thread had cost
  // two hand-overs between threads a piece, nearly half of a small JSON
  // request's round trip. nullopt leaves the piece to the I/O thread: a
  // slower client is waited for there under its deadline's timer, and one
  // that waits for "100 Continue" is asked there.
  std::optional<Read> read_here(std::string& out, std::size_t max) {
    if (closed_ || body_failed_ || !parser_) return Read::broken;
    if (parser_->is_done()) return Read::end;
    if (!body_started_) {
      if (expect_continue_ && buffer_.size() == 0) return std::nullopt;
      body_started_ = true;
      body_clock_ = TransportClock::now();
    }
    piece_start_ = parser_->received;
    parser_->sink = &out;
    parser_->room = max;
    std::optional<Read> r = body_here();
    parser_->sink = nullptr;
    parser_->room = 0;
    return r;
  }

  std::optional<Read> body_here() {
    const auto until = TransportClock::now() + kHotWait;
    for (;;) {
      if (std::optional<Read> r = body_from_buffer()) return r;
      if (closed_) return Read::broken;
      // The minimum body rate holds here as on the I/O thread's wait: past
      // its deadline only what the socket holds already is taken.
      const auto deadline = body_deadline();
      const bool late = TransportClock::now() >= deadline;
      switch (take_ready(late ? TransportClock::time_point{} : std::min(until, deadline))) {
        case Ready::bytes:
          continue;
        case Ready::none:
          if (!late) return std::nullopt;
          body_failed_ = true;
          return Read::timed_out;
        case Ready::gone:
          if (closed_) return Read::broken;
          return std::nullopt;  // the I/O thread sees whether it ended or failed
      }
    }
  }

  void on_body_read(error_code ec, std::size_t n) {
    if (closed_) return finish_piece(Read::broken);
    if (ec) {
      body_failed_ = true;
      return finish_piece(timed_out_ ? Read::timed_out : Read::broken);
    }
    buffer_.commit(n);
    pump_body();
  }

  void finish_piece(Read r) {
    disarm();
    if (parser_) {
      parser_->sink = nullptr;
      parser_->room = 0;
    }
    auto done = std::move(piece_done_);
    piece_done_ = nullptr;
    if (done) done(r);
  }

  // --- the reply ------------------------------------------------------------

  // The handler's thread, with the handler done (the I/O thread touches
  // nothing of the connection meanwhile, but may close it: stop()). The
  // reply is sent from here as far as the socket takes it at once; the I/O
  // thread writes what is left.
  Sending reply_from_worker(RawResponse res, bool answered) {
    Sending out;
    out.answered = answered && !closed_;
    if (!out.answered) return out;
    // A body left on the socket, whole or in part, cannot be told from the
    // next request: the connection closes after this reply.
    bool body_whole = !has_body_ || parser_->is_done();
    out.close = res.close || !keep_alive_ || !body_whole || core_.stop_requested;
    out.head = transport_reply_head(res, out.close);
    if (request_.method != "HEAD") out.body = std::move(res.body);
    out.sent = send_now(out.head, out.body);
    out.all_sent = out.sent == out.head.size() + out.body.size();
    if (out.all_sent) {
      out.head.clear();
      out.body = std::string();  // given back on the thread that made it
    }
    return out;
  }

  // The handler's thread, the reply sent whole: the next request's head as
  // the client sends it within kHotWait; HeadStep::more when it does not.
  HeadStep next_head_here() {
    if (buffer_.size() > 0) {  // pipelined
      HeadStep step = step_head();
      if (step != HeadStep::more) return step;
    }
    const auto until = TransportClock::now() + kHotWait;
    for (;;) {
      if (core_.stop_requested || TransportClock::now() >= until) return HeadStep::more;
      if (take_ready(until) != Ready::bytes) return HeadStep::more;
      HeadStep step = step_head();
      if (step != HeadStep::more) return step;
    }
  }

  // What a handler's thread took from the socket.
  enum class Ready { bytes, none, gone };
  // The handler's thread: what the socket holds now, or what arrives by
  // `until`, into the buffer. none: nothing by then; gone: the connection
  // was closed, or its read ended or failed (the I/O thread sees which).
  Ready take_ready(TransportClock::time_point until) {
    std::lock_guard<std::mutex> lock(socket_mu_);  // end() waits for this thread's recv
    if (closed_) return Ready::gone;
    const int fd = socket_.native_handle();
    auto space = buffer_.prepare(std::min(kReadPiece, kMaxBuffered - buffer_.size()));
    ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - TransportClock::now());
      if (left.count() <= 0) return Ready::none;
      pollfd ready{fd, POLLIN, 0};
      timespec wait{0, static_cast<long>(left.count()) * 1000};
      if (::ppoll(&ready, 1, &wait, nullptr) <= 0) return Ready::none;
      n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
    }
    if (n <= 0) return Ready::gone;
    buffer_.commit(static_cast<std::size_t>(n));
    return Ready::bytes;
  }

  // Gives the connection back to the I/O thread with what this thread left
  // it: a reply still to be written, a close, a refusal, or a head begun.
  void hand_back(std::shared_ptr<HttpConnection> self, Sending out, HeadStep step = HeadStep::more) {
    ServerCore& core = core_;
    // The task's hold on the connection goes with it to the I/O thread,
    // where the connection ends.
    asio::post(core.io, [conn = std::move(self), out = std::move(out), step]() mutable {
      if (conn->closed_) return;
      if (!out.answered) return conn->end();
      if (!out.all_sent) return conn->send(std::move(out.head), std::move(out.body), out.close, out.sent);
      if (out.close) return conn->linger();
      if (step == HeadStep::refused) return conn->refuse(conn->refusal_status_, conn->refusal_detail_);
      conn->read_next();
    });
  }

  // The I/O thread takes over the next request, begun or not.
  void read_next() {
    head_started_ = buffer_.size() > 0 || parser_->got_some();
    arm(TransportClock::now() + (head_started_ ? kHeadDeadline : kKeepAliveIdle));
    read_head();
  }

  // What the socket takes of `head` and `body` without waiting; 0 when the
  // connection has been closed.
  std::size_t send_now(const std::string& head, const std::string& body) {
    std::lock_guard<std::mutex> lock(socket_mu_);
    if (closed_) return 0;
    std::size_t at = 0;
    const std::size_t total = head.size() + body.size();
    while (at < total) {
      iovec parts[2];
      int n = 0;
      if (at < head.size()) parts[n++] = {const_cast<char*>(head.data()) + at, head.size() - at};
      std::size_t body_at = at < head.size() ? 0 : at - head.size();
      if (body_at < body.size()) parts[n++] = {const_cast<char*>(body.data()) + body_at, body.size() - body_at};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = static_cast<std::size_t>(n);
      ssize_t written = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (written < 0 && errno == EINTR) continue;
      if (written <= 0) break;  // full for now, or gone: the I/O thread sees which
      at += static_cast<std::size_t>(written);
    }
    return at;
  }

  // A reply of the transport itself, and the close.
  void refuse(int status, const char* detail) {
    disarm();
    RawResponse res;
    res.status = status;
    res.headers = core_.refusal_headers;
    res.set_content(std::string("{\"detail\":\"") + detail + "\"}", "application/json");
    std::string head = transport_reply_head(res, true);
    send(std::move(head), std::move(res.body), true);
  }

  void send(std::string head, std::string body, bool close, std::size_t already = 0) {
    out_head_ = std::move(head);
    out_body_ = std::move(body);
    out_at_ = already;
    closing_ = close;
    write_more();
  }

  void write_more() {
    const std::size_t total = out_head_.size() + out_body_.size();
    if (out_at_ >= total) {
      disarm();
      out_head_.clear();
      out_body_ = std::string();
      if (closing_) return linger();
      return begin_request(false);
    }
    std::array<asio::const_buffer, 2> rest;
    if (out_at_ < out_head_.size()) {
      rest = {asio::buffer(out_head_.data() + out_at_, out_head_.size() - out_at_), asio::buffer(out_body_)};
    } else {
      std::size_t at = out_at_ - out_head_.size();
      rest = {asio::buffer(out_body_.data() + at, out_body_.size() - at), asio::const_buffer()};
    }
    arm(TransportClock::now() + kWriteStall);  // no progress for this long ends the connection
    socket_.async_write_some(rest, [self = shared_from_this()](error_code ec, std::size_t n) {
      if (self->closed_) return;
      if (ec) return self->end();
      self->out_at_ += n;
      self->write_more();
    });
  }

  // The reply is out: no more is sent, and what the client still sends is
  // dropped for a moment so that the close does not reset the connection
  // under the reply.
  void linger() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    if (core_.open.size() > core_.max_open) return end();
    lingered_ = 0;
    buffer_.clear();
    arm(TransportClock::now() + kLingerTime);
    drain();
  }

  void drain() {
    if (timed_out_) return end();
    socket_.async_read_some(buffer_.prepare(kReadPiece), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (self->closed_) return;
      if (ec) return self->end();
      self->buffer_.clear();
      self->lingered_ += n;
      if (self->lingered_ > kLingerBytes) return self->end();
      self->drain();
    });
  }

  void end() {
    if (closed_) return;
    {
      std::lock_guard<std::mutex> lock(socket_mu_);  // no handler's thread is sending on it
      closed_ = true;
    }
    disarm();
    error_code ignored;
    socket_.close(ignored);
    core_.open.erase(this);
    core_.open_count = core_.open.size();
    if (!counted_.empty()) {
      auto it = core_.per_address.find(counted_);
      if (it != core_.per_address.end() && --it->second == 0) core_.per_address.erase(it);
      counted_.clear();
    }
    if (piece_done_) finish_piece(Read::broken);
  }

  ServerCore& core_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  const std::string address_;
  std::string counted_;  // the address this connection counts under, or ""
  std::atomic<bool> closed_{false};
  std::mutex socket_mu_;  // a handler's thread sending its reply, against end()
  std::uint64_t timer_generation_ = 0;
  bool timed_out_ = false;

  std::optional<HeadParser> parser_;
  bool head_started_ = false;
  std::size_t served_ = 0;
  bool keep_alive_ = false;

  // The request a handler is serving; written before it is handed over.
  RawRequest request_;
  std::optional<std::uint64_t> length_;
  bool has_body_ = false;
  bool expect_continue_ = false;
  bool body_started_ = false;
  bool body_failed_ = false;
  TransportClock::time_point body_clock_{};
  std::uint64_t piece_start_ = 0;
  std::function<void(Read)> piece_done_;

  int refusal_status_ = 400;
  const char* refusal_detail_ = kMalformedDetail;

  std::string out_head_;
  std::string out_body_;
  std::size_t out_at_ = 0;
  bool closing_ = false;
  std::size_t lingered_ = 0;
};

void accept_next_connection(ServerCore& core);

void admit_connection(ServerCore& core, tcp::socket socket) {
  error_code ec;
  tcp::endpoint remote = socket.remote_endpoint(ec);
  if (ec) return;  // gone already: the socket closes here
  keep_from_children(socket.native_handle());
  socket.set_option(tcp::no_delay(true), ec);
  std::string counted = counted_address(remote.address());
  auto conn = std::make_shared<HttpConnection>(core, std::move(socket), remote.address().to_string());
  if (core.open.size() >= core.max_open) {
    core.max_open = descriptor_room();  // the limit may have been raised meanwhile
    if (core.open.size() >= core.max_open) return conn->refuse_unread();
  }
  auto it = core.per_address.find(counted);
  if (it != core.per_address.end() && it->second >= kMaxConnectionsPerAddress && !core.exempt(counted))
    return conn->refuse_unread();
  ++core.per_address[counted];
  conn->start(std::move(counted));
}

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

void stop_serving_connections(ServerCore& core) {
  error_code ignored;
  core.acceptor.close(ignored);
  core.retry.cancel();
  std::vector<std::shared_ptr<HttpConnection>> open;
  for (auto& [raw, weak] : core.open)
    if (auto conn = weak.lock()) open.push_back(std::move(conn));
  for (auto& conn : open) conn->close_now();
}

}  // namespace

struct HttpServer::State {
  explicit State(Dispatch dispatch) : core(std::move(dispatch)) {}
  ServerCore core;
};

HttpServer::HttpServer(Dispatch dispatch) : state_(std::make_unique<State>(std::move(dispatch))) {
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
  core.workers = std::make_unique<ConnectionWorkers>(core.pool, core.max_threads, core.starter, core.log);
  core.max_open = descriptor_room();
  accept_next_connection(core);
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
