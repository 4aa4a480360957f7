// A connection's reply (http_connection.h): sent by the worker as far as
// the socket takes it at once, the rest written by the I/O thread, a file's
// bytes read piece by piece as they go; the transport's own refusals; the
// linger after a closing reply; and the close.
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <string_view>
#include <utility>

#include <boost/asio/buffer.hpp>

#include "api/http/http_connection.h"
#include "api/http/http_limits.h"
#include "api/http/http_server_core.h"

namespace helin {

namespace {

namespace asio = boost::asio;
using boost::beast::error_code;

// After a reply that closes its connection, what the client still sends is
// read and dropped for this long, at most kLingerBytes: a socket closed with
// unread bytes resets the connection, and a client still sending would lose
// the reply it has not read yet.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 256 * 1024;

}  // namespace

// The worker, the handler done (the I/O thread touches nothing of the
// connection meanwhile, but may close it: stop()). The reply is sent from
// here as far as the socket takes it at once; what is left goes to the I/O
// thread.
HttpConnection::Next HttpConnection::reply_at_once(RawResponse res, bool answered) {
  expect(Phase::handling, Owner::worker);
  enter(Phase::replying);
  const bool head_only = request_.method == "HEAD";
  // The request's body goes before a byte of the reply: an upload's file
  // is removed here.
  give_back(request_.body);
  request_.body_file.reset();
  if (!answered || closed_) return Next::close_now;
  const bool close = res.close || !keep_alive_ || core_.stop_requested;
  start_reply(res, close, head_only);
  for (;;) {
    send_now();
    if (!rest_empty()) break;  // the socket is full for now
    if (!more_from_file()) {
      out_head_.clear();
      give_back(out_body_);  // on the thread that made it
      out_file_.reset();
      return close ? Next::linger : Next::head;
    }
    if (!next_file_piece()) return Next::close_now;
  }
  hold_rest_within_budget();
  return Next::write_rest;
}

// Either thread: the reply's head and where its body comes from.
void HttpConnection::start_reply(RawResponse& res, bool close, bool head_only) {
  assert(phase_ == Phase::replying);
  const std::uint64_t size = res.file ? res.file->size() : res.body.size();
  out_head_ = reply_head(res, size, close);
  out_head_at_ = 0;
  out_body_ = head_only ? std::string() : std::move(res.body);
  out_body_at_ = 0;
  out_file_ = head_only ? nullptr : std::move(res.file);
  out_file_at_ = 0;
  out_close_ = close;
  out_sent_ = 0;
  reply_clock_ = Clock::now();
}

bool HttpConnection::rest_empty() const {
  return out_head_at_ >= out_head_.size() && out_body_at_ >= out_body_.size();
}

bool HttpConnection::more_from_file() const { return out_file_ && out_file_at_ < out_file_->size(); }

// Either thread, the bytes in memory all sent: the file's next piece in
// their place. False when the file cannot be read as far as its length
// said: the reply cannot be finished, and the connection ends.
bool HttpConnection::next_file_piece() {
  assert(phase_ == Phase::replying && rest_empty() && more_from_file());
  out_head_.clear();
  out_head_at_ = 0;
  out_body_at_ = 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kReplyPiece, out_file_->size() - out_file_at_));
  if (!out_file_->read_at(out_file_at_, want, out_body_) || out_body_.size() != want) return false;
  out_file_at_ += want;
  return true;
}

void HttpConnection::advance(std::size_t n) {
  out_sent_ += n;
  const std::size_t from_head = std::min(n, out_head_.size() - std::min(out_head_at_, out_head_.size()));
  out_head_at_ += from_head;
  out_body_at_ += n - from_head;
}

// The worker: what the socket takes of the head and the bytes in memory
// without waiting; nothing once the connection has been closed.
void HttpConnection::send_now() {
  assert(owner_ == Owner::worker && phase_ == Phase::replying);
  std::lock_guard<std::mutex> lock(socket_mu_);
  while (!closed_ && !rest_empty()) {
    iovec parts[2];
    int n = 0;
    if (out_head_at_ < out_head_.size())
      parts[n++] = {out_head_.data() + out_head_at_, out_head_.size() - out_head_at_};
    if (out_body_at_ < out_body_.size())
      parts[n++] = {out_body_.data() + out_body_at_, out_body_.size() - out_body_at_};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<std::size_t>(n);
    ssize_t written = ::sendmsg(socket_.native_handle(), &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) break;  // full for now, or gone: the I/O thread sees which
    advance(static_cast<std::size_t>(written));
  }
}

// The worker, handing the rest of a reply to the I/O thread: a reply made
// in memory is held there only within kHeldReplyBytes and, with every other
// connection's, kHeldRepliesInAll; beyond, its rest goes to a private
// temporary file, sent from there piece by piece. 64 clients that asked for
// a 20 MB reply and never read it had held 3.5 GB.
void HttpConnection::hold_rest_within_budget() {
  assert(owner_ == Owner::worker && phase_ == Phase::replying);
  const std::size_t rest = out_body_.size() - std::min(out_body_at_, out_body_.size());
  if (!out_file_ && (rest > kHeldReplyBytes || core_.held_reply_bytes + rest > kHeldRepliesInAll)) {
    std::optional<FileBody> spool = FileBody::temporary();
    if (spool && spool->append(std::string_view(out_body_).substr(out_body_at_))) {
      out_file_ = std::make_shared<const FileBody>(std::move(*spool));
      out_file_at_ = 0;
      give_back(out_body_);
      out_body_at_ = 0;
    }
    // A disk that takes no spool: the rest stays in memory, counted.
  }
  set_held(out_body_.size());
}

void HttpConnection::set_held(std::size_t bytes) {
  core_.held_reply_bytes -= held_;
  held_ = bytes;
  core_.held_reply_bytes += held_;
}

void HttpConnection::write_more() {
  expect(Phase::replying, Owner::io);
  if (rest_empty()) {
    if (!more_from_file()) return reply_done();
    if (!next_file_piece()) return end();
    set_held(out_body_.size());
  }
  std::array<asio::const_buffer, 2> rest = {
      asio::buffer(out_head_.data() + out_head_at_, out_head_.size() - std::min(out_head_at_, out_head_.size())),
      asio::buffer(out_body_.data() + out_body_at_, out_body_.size() - std::min(out_body_at_, out_body_.size()))};
  arm(reply_deadline());
  socket_.async_write_some(rest, [self = shared_from_this()](error_code ec, std::size_t n) {
    if (self->closed_) return;
    self->expect(Phase::replying, Owner::io);
    if (ec) return self->end();
    self->advance(n);
    self->write_more();
  });
}

// No progress for kWriteStall, or less than kMinReplyRate since kReplyGrace
// after the reply began: a client reading a byte now and then had kept its
// connection, and the reply's memory, for as long as it liked.
HttpConnection::Clock::time_point HttpConnection::reply_deadline() const {
  const auto by_rate = reply_clock_ + kReplyGrace + std::chrono::milliseconds(out_sent_ * 1000 / kMinReplyRate);
  return std::min(Clock::now() + kWriteStall, by_rate);
}

void HttpConnection::reply_done() {
  expect(Phase::replying, Owner::io);
  disarm();
  set_held(0);
  out_head_.clear();
  give_back(out_body_);
  out_file_.reset();
  if (out_close_) return linger();
  enter(Phase::head);
  begin_request(false);
}

// The I/O thread: a reply of the transport itself, and the close.
void HttpConnection::refuse(int status, const char* detail) {
  assert(owner_ == Owner::io && core_.on_io_thread());
  assert(phase_ == Phase::head || phase_ == Phase::body || phase_ == Phase::handling || phase_ == Phase::replying);
  disarm();
  RawResponse res;
  res.status = status;
  res.headers = core_.refusal_headers;
  res.set_content(std::string("{\"detail\":\"") + detail + "\"}", "application/json");
  keep_alive_ = false;
  enter(Phase::replying);
  start_reply(res, true, false);
  write_more();
}

// The reply is out: no more is sent, and what the client still sends is
// dropped for a moment so that the close does not reset the connection
// under the reply.
void HttpConnection::linger() {
  assert(phase_ == Phase::replying);
  assert(owner_ == Owner::io && core_.on_io_thread());
  enter(Phase::lingering);
  error_code ignored;
  socket_.shutdown(Socket::shutdown_send, ignored);
  if (core_.open.size() > core_.max_open) return end();
  lingered_ = 0;
  buffer_.clear();
  arm(Clock::now() + kLingerTime);
  drain();
}

void HttpConnection::drain() {
  expect(Phase::lingering, Owner::io);
  if (timed_out_) return end();
  socket_.async_read_some(buffer_.prepare(kHeadReadPiece), [self = shared_from_this()](error_code ec, std::size_t n) {
    if (self->closed_) return;
    self->expect(Phase::lingering, Owner::io);
    if (ec) return self->end();
    self->buffer_.clear();
    self->lingered_ += n;
    if (self->lingered_ > kLingerBytes) return self->end();
    self->drain();
  });
}

// The I/O thread, from any phase; a worker holding the connection finds it
// closed and hands it back (take_back()).
void HttpConnection::end() {
  assert(core_.on_io_thread());
  if (closed_) return;
  {
    std::lock_guard<std::mutex> lock(socket_mu_);  // no worker is sending or reading on it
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
  if (owner_ == Owner::io) {
    set_held(0);
    give_back(out_body_);
    out_file_.reset();
    drop_request();
    phase_ = Phase::closed;
  }
}

}  // namespace helin
