/*
 * Gives tests TCP connections below the HTTP layer, a view of this process's sockets, and ways to
 * use up descriptors or an accept queue. RawConnection sends bytes as given; replies cuts whole
 * answers by Content-Length and keeps the rest in pending, where until_closed picks it up. The
 * descriptor helpers work on this process's soft limit. The two connection crowds live in forked
 * children, so their client ends cost this process no descriptors; one pipe reports readiness and
 * closing the other ends the child.
 */
#include "tests/support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <netinet/tcp.h>

#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <vector>

namespace helin::test {

RawConnection::RawConnection(int port, const std::string& source, int receive_buffer)
    : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
  if (fd_ < 0) return;
  // Before the connect: the window offered in the handshake follows it.
  if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source.c_str(), &from.sin_addr) != 1 ||
      ::bind(fd_, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0)
    return;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  connected_ = ::connect(fd_, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConnection::send(const std::string& bytes) {
  // The kernel may take only part of the bytes, so the loop sends the rest. MSG_NOSIGNAL turns a
  // closed peer into a false result, where SIGPIPE would end the test process.
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Returns false both when the wait runs out and when the connection ends; closed tells the two
// apart.
bool RawConnection::read_some(std::string& out, std::chrono::milliseconds wait) {
  if (closed) return false;
  pollfd p{fd_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
  char buf[16384];
  ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
  // 0 is an orderly end and a negative result an error. errno means something only in the second
  // case, so was_reset tests the sign first.
  if (n <= 0) {
    closed = true;
    was_reset = n < 0 && errno == ECONNRESET;
    return false;
  }
  out.append(buf, static_cast<size_t>(n));
  return true;
}

// Starts with bytes that replies read but did not use. The wait applies to each read, so it limits
// the silence between chunks and not the total time.
std::string RawConnection::until_closed(std::chrono::milliseconds wait) {
  std::string out = std::move(pending);
  pending.clear();
  while (read_some(out, wait)) {
  }
  return out;
}

namespace {

// The length of the first whole reply in `bytes`, or 0 while it is not whole.
size_t whole_reply_length(const std::string& bytes) {
  size_t end = bytes.find("\r\n\r\n");
  if (end == std::string::npos) return 0;
  // The slice keeps the blank line so that the last header still has a line end for reply_header
  // to find.
  std::string length = reply_header(bytes.substr(0, end + 4), "Content-Length");
  size_t body = length.empty() ? 0 : std::stoul(length);
  // With the headers ending at 40 and a Content-Length of 5, the reply is whole at 49 bytes; at 47
  // the answer is 0. Without the header the body counts as empty.
  return bytes.size() >= end + 4 + body ? end + 4 + body : 0;
}

}  // namespace

std::vector<std::string> RawConnection::replies(std::size_t n, std::chrono::milliseconds wait) {
  std::vector<std::string> out;
  for (;;) {
    // One read can bring several replies, so all whole ones are cut from pending before reading
    // again. On a time-out or close, the caller gets fewer than n and a partial reply stays in
    // pending.
    while (out.size() < n) {
      size_t length = whole_reply_length(pending);
      if (length == 0) break;
      out.push_back(pending.substr(0, length));
      pending.erase(0, length);
    }
    if (out.size() >= n || !read_some(pending, wait)) return out;
  }
}

void RawConnection::reset() {
  // Lingering for zero seconds makes close drop unsent data and send a reset in place of the
  // normal end.
  linger hard{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ::close(fd_);
  // Keeps the destructor from closing a descriptor number that may by then belong to something
  // else.
  fd_ = -1;
}

std::string status_line(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

std::string reply_header(const std::string& reply, const std::string& name) {
  auto lowered = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Lowering ASCII letters keeps the length, so a position found in head also fits reply, and the
  // value is returned in its original case.
  const std::string head = lowered(reply.substr(0, reply.find("\r\n\r\n")));
  // The leading line break ties the match to the start of a header line: asking for Length does
  // not find Content-Length.
  const std::string key = "\r\n" + lowered(name) + ":";
  size_t at = head.find(key);
  if (at == std::string::npos) return "";
  size_t start = reply.find_first_not_of(' ', at + key.size());
  size_t end = reply.find("\r\n", start);
  return reply.substr(start, end - start);
}

std::string reply_body(const std::string& reply) {
  size_t end = reply.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : reply.substr(end + 4);
}

// Looks through this process's own descriptors, so the server must run in the same process.
// Accepted connections share the listener's local port and are returned along with it.
std::vector<int> server_socket_fds(int port) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    int fd = 0;
    try {
      fd = std::stoi(entry.path().filename().string());
    } catch (...) {
      continue;
    }
    sockaddr_storage local{};
    socklen_t local_size = sizeof local;
    // Fails for files and pipes, which are skipped.
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0) continue;
    int local_port = local.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port)
                     : local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                                   : -1;
    if (local_port == port) out.push_back(fd);
  }
  return out;
}

int listen_backlog(int port) {
  for (int fd : server_socket_fds(port)) {
    int listening = 0;
    socklen_t size = sizeof listening;
    // Passes over accepted connections on the same port; only the listener carries the backlog.
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || !listening) continue;
    tcp_info info{};
    socklen_t info_size = sizeof info;
    // For a listening socket the kernel puts its backlog in tcpi_sacked.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_size) == 0) return static_cast<int>(info.tcpi_sacked);
  }
  return -1;
}

int system_somaxconn() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  // Remains -1 if the file cannot be opened.
  int n = -1;
  in >> n;
  return n;
}

DescriptorLimit::DescriptorLimit(std::size_t n) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  before_ = limit.rlim_cur;
  // Only the soft limit moves. The hard limit stays, because an unprivileged process could not
  // raise it again afterwards.
  limit.rlim_cur = static_cast<rlim_t>(n);
  ok_ = ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

DescriptorLimit::~DescriptorLimit() {
  if (!ok_) return;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = static_cast<rlim_t>(before_);
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

DescriptorRoom::DescriptorRoom(std::size_t n) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  // A limit already at n or above is left alone, since setting it to n would lower it.
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= n) {
    ok_ = true;
    return;
  }
  ok_ = raised_.emplace(n).ok();
}

std::size_t open_descriptor_count() {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec))
    ++n;
  return n > 0 ? n - 1 : 0;  // less the iterator's own
}

ConnectionsElsewhere::ConnectionsElsewhere(int port, std::size_t n) {
  // The child writes one byte to ready when its connections stand. Nothing is written to release:
  // the child takes its closing as the signal to end.
  int ready[2], release[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  rlimit room{};
  ::getrlimit(RLIMIT_NOFILE, &room);
  room.rlim_cur = room.rlim_max;
  child_ = ::fork();
  if (child_ == 0) {
    // The child of a process with threads: system calls only.
    ::close(ready[0]);
    ::close(release[1]);
    ::setrlimit(RLIMIT_NOFILE, &room);
    char word = 'k';
    // Stops at the first failure and reports x. The sockets are not closed on purpose; they stay
    // open until the child exits.
    for (std::size_t i = 0; i < n && word == 'k'; ++i) {
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) word = 'x';
    }
    if (::write(ready[1], &word, 1) != 1) ::_exit(1);
    char gone = 0;
    // Blocks until the parent's end of release closes, which also happens if the parent dies, so
    // the child is not left behind.
    while (::read(release[0], &gone, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char word = 0;
  ssize_t got = -1;
  // Without a child there is nothing to read, and ok_ becomes false. A child that exits early
  // gives end of file, got = 0, with the same result.
  if (child_ > 0)
    while ((got = ::read(ready[0], &word, 1)) < 0 && errno == EINTR) {
    }
  ok_ = got == 1 && word == 'k';
  ::close(ready[0]);
}

ConnectionsElsewhere::~ConnectionsElsewhere() {
  // Must come before the wait: the child ends only once this pipe closes, so the other order would
  // hang.
  if (release_ >= 0) ::close(release_);
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

ConnectFlood::ConnectFlood(int port, const std::string& source, std::size_t hold) {
  int ready[2], release[2];
  if (::pipe(ready) != 0) return;
  if (::pipe(release) != 0) {
    ::close(ready[0]);
    ::close(ready[1]);
    return;
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  // Checked here but acted on in the child, whose early exit reaches the parent as end of file and
  // so as ok_ false.
  const bool source_ok = ::inet_pton(AF_INET, source.c_str(), &from.sin_addr) == 1;
  rlimit room{};
  ::getrlimit(RLIMIT_NOFILE, &room);
  room.rlim_cur = room.rlim_max;
  std::vector<int> held(hold, -1);  // made before the fork: the child may not allocate
  child_ = ::fork();
  if (child_ == 0) {
    // The child of a process with threads: system calls only.
    ::close(ready[0]);
    ::close(release[1]);
    if (!source_ok || ::setrlimit(RLIMIT_NOFILE, &room) != 0) ::_exit(1);
    // A connect the full accept queue holds back gives up soon: the flood
    // goes on with the next.
    timeval patience{0, 100 * 1000};
    bool told = false;
    for (std::size_t made = 0;; ++made) {
      // Looks for the closed pipe once in 64 connects to keep the flood fast. If every connect
      // runs into its 100 ms limit, noticing takes up to about 6.4 seconds.
      if (made % 64 == 0) {
        pollfd gone{release[0], POLLIN, 0};
        if (::poll(&gone, 1, 0) > 0) break;  // closed: the test is done
      }
      // The slots form a ring: with hold 100, connect number 100 takes slot 0 and first closes the
      // socket made 100 connects earlier, so at most hold sockets are open.
      const std::size_t slot = made % hold;
      if (held[slot] >= 0) ::close(held[slot]);
      held[slot] = -1;
      int fd = ::socket(AF_INET, SOCK_STREAM, 0);
      if (fd < 0) ::_exit(1);
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
      // Puts off choosing the source port until the connect, when the destination is known;
      // otherwise each bind would reserve a port by itself and they could run out.
      int reuse = 1;
      ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &reuse, sizeof reuse);
      if (::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) ::_exit(1);
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);  // refused or not, held
      held[slot] = fd;
      // Reports once, after the first full round of attempts: with hold 100, when made is 99.
      // Attempts that failed count too.
      if (!told && made + 1 == hold) {
        char word = 'k';
        if (::write(ready[1], &word, 1) != 1) ::_exit(1);
        told = true;
      }
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  release_ = release[1];
  char word = 0;
  ssize_t got = -1;
  if (child_ > 0)
    while ((got = ::read(ready[0], &word, 1)) < 0 && errno == EINTR) {
    }
  ok_ = got == 1 && word == 'k';
  ::close(ready[0]);
}

ConnectFlood::~ConnectFlood() {
  // Closing the pipe first lets the child's next check end its loop, so the wait below can finish.
  if (release_ >= 0) ::close(release_);
  if (child_ > 0) {
    int status = 0;
    while (::waitpid(child_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace helin::test
