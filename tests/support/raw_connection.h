// A raw TCP connection to a test server, for requests an HTTP client would
// not send (broken, endless or trickled ones) and for reading replies as
// they arrive, pipelined ones included.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/deadline.h"

namespace helin::test {

class RawConnection {
 public:
  // Connects to 127.0.0.1:`port` from `source` (an address of this machine),
  // with a receive buffer of `receive_buffer` bytes when it is not 0 (a
  // client that reads slowly, whose window the server sees small).
  explicit RawConnection(int port, const std::string& source = "127.0.0.1", int receive_buffer = 0);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return connected_; }
  // Sends all of `bytes`; false once the server stops taking them (it closed
  // or reset the connection).
  bool send(const std::string& bytes);
  // Waits up to `wait` for bytes and appends what arrived to `out`; false
  // when nothing came in time or the connection has ended (`closed`).
  bool read_some(std::string& out, std::chrono::milliseconds wait);
  // What arrives until the server closes the connection, or until `wait`
  // passes without a byte (then `closed` stays false).
  std::string until_closed(std::chrono::milliseconds wait = deadline());
  // Reads until `n` whole replies (by their Content-Length) have arrived,
  // the connection ends, or `wait` passes without a byte; returns them.
  std::vector<std::string> replies(std::size_t n, std::chrono::milliseconds wait = deadline());
  // Closes the connection with a reset instead of a FIN.
  void reset();

  bool closed = false;      // the server ended the connection
  bool was_reset = false;   // ... with a reset
  std::string pending;      // bytes read but not yet handed out by replies()

 private:
  int fd_ = -1;
  bool connected_ = false;
};

// The status line of a reply ("HTTP/1.1 200 OK").
std::string status_line(const std::string& reply);
// The value of header `name` in a reply (case-insensitive), or "".
std::string reply_header(const std::string& reply, const std::string& name);
// The body of a reply.
std::string reply_body(const std::string& reply);

// This process's descriptors of TCP sockets whose local port is `port`:
// the server's listening socket and its ends of the connections.
std::vector<int> server_socket_fds(int port);
// The backlog of this process's socket listening on `port` (Linux reports
// it in TCP_INFO), or -1 when there is none.
int listen_backlog(int port);
// The system's cap on any listen backlog (net.core.somaxconn), or -1.
int system_somaxconn();

// Sets this process's soft limit of open descriptors to `n` for the
// object's life, and puts it back after.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(std::size_t n);
  ~DescriptorLimit();
  DescriptorLimit(const DescriptorLimit&) = delete;
  DescriptorLimit& operator=(const DescriptorLimit&) = delete;
  // False when the limit could not be set (a hard limit below `n`).
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  unsigned long long before_ = 0;
};

// Room for at least `n` open descriptors for the object's life: the soft
// limit raised to `n` where it is lower, left as it is otherwise.
class DescriptorRoom {
 public:
  explicit DescriptorRoom(std::size_t n);
  // False when the hard limit is below `n`.
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  std::optional<DescriptorLimit> raised_;
};

// The descriptors this process has open now.
std::size_t open_descriptor_count();

// `n` connections to 127.0.0.1:`port` held open by a child process, so that
// only the server's ends of them are descriptors of this one (and count
// against its limit). The child starts with this process's soft limit of
// descriptors raised to its hard limit. They close when the object goes.
class ConnectionsElsewhere {
 public:
  ConnectionsElsewhere(int port, std::size_t n);
  ~ConnectionsElsewhere();
  ConnectionsElsewhere(const ConnectionsElsewhere&) = delete;
  ConnectionsElsewhere& operator=(const ConnectionsElsewhere&) = delete;
  // True once all `n` are connected.
  bool ok() const { return ok_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;  // closed: the child closes its connections and ends
  bool ok_ = false;
};

// Connections to 127.0.0.1:`port` from `source`, opened by a child process
// one after another as fast as it can and held open without a byte sent,
// the oldest closed once `hold` are open: one address flooding the server
// with connections, their client ends the child's descriptors. It goes on
// until the object goes.
class ConnectFlood {
 public:
  ConnectFlood(int port, const std::string& source, std::size_t hold);
  ~ConnectFlood();
  ConnectFlood(const ConnectFlood&) = delete;
  ConnectFlood& operator=(const ConnectFlood&) = delete;
  // True once the child has opened its first `hold` connections.
  bool ok() const { return ok_; }

 private:
  pid_t child_ = -1;
  int release_ = -1;  // closed: the child closes its connections and ends
  bool ok_ = false;
};

}  // namespace helin::test
