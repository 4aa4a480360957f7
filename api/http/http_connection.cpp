// A connection's state, its reading of heads and bodies, and its hand-overs
// between the I/O thread and a worker (http_connection.h). The reply's part
// is in http_connection_reply.cpp.
#include "api/http/http_connection.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <ctime>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>

#include "api/http/http_limits.h"
#include "api/http/http_server_core.h"

namespace helin {

namespace {

namespace asio = boost::asio;
namespace beast_http = boost::beast::http;
using boost::beast::error_code;

// After a reply on a kept-alive connection, a worker waits this long for
// the next request before it hands the connection back to the I/O thread
// (serve_on_worker), and this long for each next piece of its body, never
// more than kHotBodyTime for the body in all: a client sending at once is
// served without two hand-overs a request, and one sending slowly holds
// the thread no longer than that.
constexpr auto kHotWait = std::chrono::milliseconds(1);
constexpr auto kHotBodyTime = std::chrono::milliseconds(10);
// A body in memory is given room for this much of its declared length at
// first, and for all of it once a quarter of it, or kBodyReserve, has come:
// a declared length costs the client nothing, and a body sent at once is
// not copied each time it outgrows its string.
constexpr std::size_t kBodyReserve = 256 * 1024;
constexpr std::size_t kBodyFirstRoom = 64 * 1024;
constexpr std::string_view kContinueLine = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

HttpConnection::HttpConnection(ServerCore& core, Socket socket, std::string address, std::string counted)
    : core_(core),
      socket_(std::move(socket)),
      timer_(core.io),
      buffer_(kMaxBuffered),
      address_(std::move(address)),
      counted_(std::move(counted)) {}

// --- the state ---------------------------------------------------------------

void HttpConnection::expect(Phase phase, Owner owner) const {
  assert(phase_ == phase);
  assert(owner_ == owner);
  assert((owner == Owner::io) == core_.on_io_thread());
  (void)phase;
  (void)owner;
}

void HttpConnection::enter(Phase phase) {
  assert(phase_ != Phase::closed);
  assert((owner_ == Owner::io) == core_.on_io_thread());
  phase_ = phase;
}

void HttpConnection::drop_request() {
  RawRequest fresh;
  std::swap(request_, fresh);  // the old one ends with `fresh`, its memory with it
}

void HttpConnection::start() {
  expect(Phase::head, Owner::io);
  core_.open.emplace(this, weak_from_this());
  core_.open_count = core_.open.size();
  begin_request(true);
}

// --- deadlines -----------------------------------------------------------------

// One timer for whichever deadline is current; when it passes, the pending
// read or write is cancelled and sees timed_out_.
void HttpConnection::arm(Clock::time_point at) {
  assert(core_.on_io_thread());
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

void HttpConnection::disarm() {
  assert(core_.on_io_thread());
  ++timer_generation_;
  timed_out_ = false;
  timer_.cancel();
}

// --- the head ------------------------------------------------------------------

void HttpConnection::begin_request(bool first) {
  expect(Phase::head, Owner::io);
  fresh_request();
  head_started_ = buffer_.size() > 0;
  arm(Clock::now() + (first || head_started_ ? kHeadDeadline : kKeepAliveIdle));
  if (head_started_) {
    parse_head();
  } else {
    read_head();
  }
}

// Either thread, whichever holds the connection.
void HttpConnection::fresh_request() {
  assert(phase_ == Phase::head);
  parser_.emplace();
  drop_request();
  plan_ = BodyPlan();
  length_.reset();
  has_body_ = false;
  expect_continue_ = false;
  body_asked_ = false;
  staging_.clear();
  read_size_ = kHeadReadPiece;
  // A keep-alive connection gives back what a large request made its buffer hold.
  if (buffer_.size() == 0 && buffer_.capacity() > 4 * kHeadReadPiece) buffer_.shrink_to_fit();
}

void HttpConnection::read_head() {
  expect(Phase::head, Owner::io);
  // The deadline passed while the last bytes came in: no further read.
  if (timed_out_) return head_started_ ? refuse(408, kTimeoutDetail) : end();
  socket_.async_read_some(buffer_.prepare(std::min(kHeadReadPiece, kMaxBuffered - buffer_.size())),
                          [self = shared_from_this()](error_code ec, std::size_t n) { self->on_head_read(ec, n); });
}

void HttpConnection::on_head_read(error_code ec, std::size_t n) {
  if (closed_) return;
  expect(Phase::head, Owner::io);
  if (ec) {
    // A request begun and not finished in time is told so; an idle
    // connection, or one the client closed, just ends.
    if (timed_out_ && head_started_) return refuse(408, kTimeoutDetail);
    return end();
  }
  buffer_.commit(n);
  if (!head_started_) {
    head_started_ = true;
    arm(Clock::now() + kHeadDeadline);
  }
  parse_head();
}

void HttpConnection::parse_head() {
  switch (step_head()) {
    case HeadStep::more:
      return read_head();
    case HeadStep::refused:
      return refuse(refusal_.status, refusal_.detail);
    case HeadStep::ready:
      return head_ready();
  }
}

// The I/O thread takes over the next request, begun or not.
void HttpConnection::read_next() {
  expect(Phase::head, Owner::io);
  head_started_ = buffer_.size() > 0 || parser_->got_some();
  arm(Clock::now() + (head_started_ ? kHeadDeadline : kKeepAliveIdle));
  read_head();
}

// Either thread: parses what the buffer holds; a refusal is left in refusal_.
HttpConnection::HeadStep HttpConnection::step_head() {
  assert(phase_ == Phase::head);
  error_code ec;
  std::size_t used = parser_->put(buffer_.data(), ec);
  buffer_.consume(used);
  if (ec == beast_http::error::need_more) return HeadStep::more;
  if (ec) {
    refusal_ = parser_->refusal(ec);
    return HeadStep::refused;
  }
  if (!parser_->is_header_done()) return HeadStep::more;
  if (parser_->version != 10 && parser_->version != 11) {
    refusal_ = {505, kVersionDetail};
    return HeadStep::refused;
  }
  take_head();
  return HeadStep::ready;
}

// The request of a whole head becomes the one a handler serves.
void HttpConnection::take_head() {
  RequestParser& p = *parser_;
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

void HttpConnection::head_ready() {
  expect(Phase::head, Owner::io);
  disarm();
  switch (begin_body()) {
    case BodyStart::none:
      return to_worker();
    case BodyStart::refused:
      return refuse(refusal_.status, refusal_.detail);
    case BodyStart::read:
      enter(Phase::body);
      return ask_for_body();
  }
}

// --- the body ------------------------------------------------------------------

// Either thread, the head just taken: what becomes of the body.
HttpConnection::BodyStart HttpConnection::begin_body() {
  assert(phase_ == Phase::head);
  if (!has_body_) return BodyStart::none;  // nothing to plan: most requests
  try {
    plan_ = core_.plan ? core_.plan(request_) : BodyPlan();
  } catch (...) {
    plan_ = BodyPlan();  // the plan may not throw; if it did, no body is read
  }
  request_.body_limit = plan_.limit;
  // A body no route takes is not read, not even to drop it: the reply
  // closes the connection instead, so such a body holds nothing here.
  if (plan_.limit == 0) {
    leave_body_unread(BodyRead::unread);
    return BodyStart::none;
  }
  // Refused unread; the handler still runs, so that a request without a
  // token hears of its token first.
  if (length_ && *length_ > plan_.limit) {
    leave_body_unread(BodyRead::over_limit);
    return BodyStart::none;
  }
  RequestParser& p = *parser_;
  if (plan_.spool) {
    std::optional<FileBody> file = FileBody::temporary();
    if (!file) {
      refusal_ = {503, kBusyDetail};
      return BodyStart::refused;
    }
    request_.body_file = std::make_shared<FileBody>(std::move(*file));
    p.sink = &staging_;
  } else {
    request_.body.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(length_.value_or(0), kBodyFirstRoom)));
    p.sink = &request_.body;
  }
  p.allowance = plan_.limit + 1;  // one past the cap: a chunked body over it is seen there
  body_clock_ = Clock::now();
  const auto upload_time = kBodyGrace + std::chrono::seconds(plan_.limit / kMinBodyRate);
  body_until_ = body_clock_ + (plan_.spool ? std::max<Clock::duration>(kJsonBodyDeadline, upload_time)
                                           : Clock::duration(kJsonBodyDeadline));
  return BodyStart::read;
}

// A body left on the socket, whole or in part, cannot be told from the next
// request: the connection closes after this one's reply.
void HttpConnection::leave_body_unread(BodyRead why) {
  request_.body_read = why;
  give_back(request_.body);
  request_.body_file.reset();
  give_back(staging_);
  parser_->sink = nullptr;
  keep_alive_ = false;
}

// Either thread, whichever holds the body: the buffered bytes through the
// parser into the body.
HttpConnection::BodyStep HttpConnection::body_from_buffer() {
  assert(phase_ == Phase::body);
  RequestParser& p = *parser_;
  if (!request_.body_file && length_ && request_.body.capacity() < *length_ &&
      p.received + buffer_.size() >= std::min<std::uint64_t>(*length_ / 4, kBodyReserve))
    request_.body.reserve(static_cast<std::size_t>(*length_));
  bool broken = false;
  while (buffer_.size() > 0 && !p.is_done() && p.received <= plan_.limit) {
    error_code ec;
    std::size_t used = p.put(buffer_.data(), ec);
    buffer_.consume(used);
    if (ec == beast_http::error::need_more) break;
    if (ec) {
      broken = true;
      break;
    }
    if (used == 0) break;
  }
  if (request_.body_file && !staging_.empty()) {
    const bool written = request_.body_file->append(staging_);
    staging_.clear();
    if (!written) return BodyStep::spool_failed;
  }
  if (broken) return BodyStep::broken;
  if (p.received > plan_.limit) return BodyStep::over_limit;
  if (p.is_done()) return BodyStep::whole;
  if (buffer_.size() >= kMaxBuffered) return BodyStep::broken;
  return BodyStep::more;
}

// Either thread: a body step that ends the reading; true when the request
// goes to its handler, false when it is refused (refusal_), or more is to be
// read.
bool HttpConnection::body_step_done(BodyStep step) {
  switch (step) {
    case BodyStep::whole:
      parser_->sink = nullptr;
      return true;
    case BodyStep::over_limit:
      leave_body_unread(BodyRead::over_limit);
      return true;
    case BodyStep::broken:
      refusal_ = {400, kBodyBrokenDetail};
      return false;
    case BodyStep::spool_failed:
      refusal_ = {507, kSpoolFullDetail};
      return false;
    case BodyStep::more:
      return false;
  }
  return false;
}

void HttpConnection::ask_for_body() {
  expect(Phase::body, Owner::io);
  if (expect_continue_ && !body_asked_ && buffer_.size() == 0) {
    // The client holds its body back until it is asked for it.
    body_asked_ = true;
    arm(Clock::now() + kWriteStall);
    asio::async_write(socket_, asio::buffer(kContinueLine.data(), kContinueLine.size()),
                      [self = shared_from_this()](error_code ec, std::size_t) {
                        if (self->closed_) return;
                        self->expect(Phase::body, Owner::io);
                        if (ec) return self->end();
                        self->read_body();
                      });
    return;
  }
  body_asked_ = true;
  read_body();
}

void HttpConnection::read_body() {
  expect(Phase::body, Owner::io);
  const BodyStep step = body_from_buffer();
  if (body_step_done(step)) return to_worker();
  if (step != BodyStep::more) return refuse(refusal_.status, refusal_.detail);
  const Clock::time_point deadline = body_deadline();
  if (timed_out_ || Clock::now() >= deadline) return refuse(408, kTimeoutDetail);
  arm(deadline);
  socket_.async_read_some(buffer_.prepare(next_body_read()),
                          [self = shared_from_this()](error_code ec, std::size_t n) { self->on_body_read(ec, n); });
}

void HttpConnection::on_body_read(error_code ec, std::size_t n) {
  if (closed_) return;
  expect(Phase::body, Owner::io);
  if (ec) return timed_out_ ? refuse(408, kTimeoutDetail) : end();
  // A read that came back full: the client keeps up, ask for more at once.
  if (n == read_size_) read_size_ = std::min(2 * read_size_, kBodyReadMax);
  buffer_.commit(n);
  read_body();
}

// kMinBodyRate once kBodyGrace has passed, and the body's own deadline.
HttpConnection::Clock::time_point HttpConnection::body_deadline() const {
  const auto by_rate =
      body_clock_ + kBodyGrace + std::chrono::milliseconds(parser_->received * 1000 / kMinBodyRate);
  return std::min(body_until_, by_rate);
}

std::size_t HttpConnection::next_body_read() const {
  std::uint64_t want = read_size_;
  if (length_) want = std::min<std::uint64_t>(want, *length_ - std::min(*length_, parser_->received));
  // body_from_buffer() has refused a buffer this full already.
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(want, 1, kMaxBuffered - buffer_.size()));
}

// --- the hand-overs ----------------------------------------------------------------

void HttpConnection::to_worker() {
  assert(phase_ == Phase::head || phase_ == Phase::body);
  assert(owner_ == Owner::io && core_.on_io_thread());
  disarm();
  enter(Phase::handling);
  owner_ = Owner::worker;
  auto work = asio::make_work_guard(core_.io);  // run() ends only after the handler's reply
  const bool taken = core_.workers->enqueue([self = shared_from_this(), work]() mutable {
    self->serve_on_worker(std::move(self));
    work.reset();
  });
  if (!taken) {
    owner_ = Owner::io;
    refuse(503, kBusyDetail);
  }
}

// The worker: serves the request, sends its reply, and goes on with the
// connection's next request while its client sends it at once (kHotWait),
// as a client in a hurry does. Every other way ends with the connection
// handed back to the I/O thread, which holds no thread for it. Serving a
// hurried client here spares each of its requests two hand-overs between
// threads, and so between cores: the handover had cost a list request a
// tenth of its time, and a JSON post taking its body through the I/O
// thread piece by piece 1.7 times its round trip.
void HttpConnection::serve_on_worker(std::shared_ptr<HttpConnection> self) {
  for (;;) {
    expect(Phase::handling, Owner::worker);
    RawResponse res;
    const bool answered = run_handler(res);
    const Next next = reply_at_once(std::move(res), answered);
    if (next != Next::head) return hand_back(std::move(self), next);
    enter(Phase::head);
    fresh_request();
    switch (next_head_here()) {
      case HeadStep::more:
        return hand_back(std::move(self), Next::head);
      case HeadStep::refused:
        return hand_back(std::move(self), Next::refuse);
      case HeadStep::ready:
        break;
    }
    switch (begin_body()) {
      case BodyStart::none:
        enter(Phase::handling);
        continue;
      case BodyStart::refused:
        return hand_back(std::move(self), Next::refuse);
      case BodyStart::read:
        break;
    }
    enter(Phase::body);
    // A client waiting for "100 Continue" is asked by the I/O thread.
    if (expect_continue_ && buffer_.size() == 0) return hand_back(std::move(self), Next::body);
    body_asked_ = true;
    const BodyStep step = body_here();
    if (body_step_done(step)) {
      enter(Phase::handling);
      continue;
    }
    return hand_back(std::move(self), step == BodyStep::more ? Next::body : Next::refuse);
  }
}

bool HttpConnection::run_handler(RawResponse& res) {
  expect(Phase::handling, Owner::worker);
  if (closed_) return false;
  try {
    core_.dispatch(request_, res);
    return true;
  } catch (...) {
    return false;  // the dispatcher answers every failure; nothing to say here
  }
}

// Gives the connection back to the I/O thread with what this thread left
// it to do.
void HttpConnection::hand_back(std::shared_ptr<HttpConnection> self, Next next) {
  assert(owner_ == Owner::worker && !core_.on_io_thread());
  ServerCore& core = core_;
  // The task's hold on the connection goes with it to the I/O thread,
  // where the connection ends.
  asio::post(core.io, [conn = std::move(self), next] { conn->take_back(next); });
}

void HttpConnection::take_back(Next next) {
  assert(core_.on_io_thread() && owner_ == Owner::worker);
  owner_ = Owner::io;
  if (closed_) {
    // end() came while the worker held it.
    set_held(0);
    phase_ = Phase::closed;
    return;
  }
  switch (next) {
    case Next::close_now:
      return end();
    case Next::write_rest:
      return write_more();
    case Next::linger:
      return linger();
    case Next::refuse:
      return refuse(refusal_.status, refusal_.detail);
    case Next::head:
      return read_next();
    case Next::body:
      return ask_for_body();
  }
}

// The worker, the reply sent whole: the next request's head as the client
// sends it within kHotWait; HeadStep::more when it does not.
HttpConnection::HeadStep HttpConnection::next_head_here() {
  expect(Phase::head, Owner::worker);
  if (buffer_.size() > 0) {  // pipelined
    HeadStep step = step_head();
    if (step != HeadStep::more) return step;
  }
  const auto until = Clock::now() + kHotWait;
  for (;;) {
    if (core_.stop_requested || Clock::now() >= until) return HeadStep::more;
    if (take_ready(until) != Ready::bytes) return HeadStep::more;
    HeadStep step = step_head();
    if (step != HeadStep::more) return step;
  }
}

// The worker: the body from what is buffered and what the socket holds now
// or brings within kHotWait of the last piece, for kHotBodyTime at most, as
// a client sending its body at once has it there. BodyStep::more leaves the
// rest to the I/O thread, which waits for it under the body's deadlines.
HttpConnection::BodyStep HttpConnection::body_here() {
  expect(Phase::body, Owner::worker);
  const auto give_up = Clock::now() + kHotBodyTime;
  for (;;) {
    const BodyStep step = body_from_buffer();
    if (step != BodyStep::more) return step;
    const auto now = Clock::now();
    const auto until = std::min({now + kHotWait, give_up, body_deadline()});
    if (closed_ || core_.stop_requested || now >= until) return BodyStep::more;
    if (take_ready(until) != Ready::bytes) return BodyStep::more;  // the I/O thread sees whether it ended
  }
}

// The worker: what the socket holds now, or what arrives by `until`, into
// the buffer. none: nothing by then; gone: the connection was closed, or
// its read ended or failed (the I/O thread sees which).
HttpConnection::Ready HttpConnection::take_ready(Clock::time_point until) {
  assert(owner_ == Owner::worker);
  std::lock_guard<std::mutex> lock(socket_mu_);  // end() waits for this thread's recv
  if (closed_) return Ready::gone;
  const std::size_t room = kMaxBuffered - buffer_.size();
  if (room == 0) return Ready::none;
  const int fd = socket_.native_handle();
  auto space = buffer_.prepare(std::min(phase_ == Phase::body ? kBodyReadMax : kHeadReadPiece, room));
  ssize_t n = ::recv(fd, space.data(), space.size(), MSG_DONTWAIT);
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
    const auto left = std::chrono::duration_cast<std::chrono::microseconds>(until - Clock::now());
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

}  // namespace helin
