// libFuzzer target: raw bytes sent on a fresh connection to a server on
// loopback, as any client on the office network may send them: through
// the transport's reading of request lines, headers (with their limits)
// and framings, bodies of both framings read before their handler (into
// memory, spooled to a file for an upload route, left unread for a route
// that takes none or beyond a cap), pipelined requests, the multipart
// reader, and the replies: from memory, from a file in pieces, and large
// ones held within their budget or spooled while the client still sends.
// Promises checked: what comes back is a run of whole HTTP/1.1 replies,
// each with its Content-Length, none a 500 (no exception escapes a step of
// ours); the connection ends once the input does (within 9 s); and the
// server still answers the next client.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "api/http/app.h"
#include "api/http/file_body.h"

namespace {

using namespace helin;

// A broken promise says which before it ends the run.
void check(bool ok, const char* promise) {
  if (ok) return;
  std::fprintf(stderr, "http_request_fuzz: %s (errno %d)\n", promise, errno);
  std::abort();
}

// libFuzzer's own time-out is a SIGALRM every few seconds, without
// SA_RESTART: a connect, send, poll or recv it lands in ends with EINTR,
// which says nothing of the server and is simply waited out again.

// Connects `fd`; false with errno kept when the connect was refused.
bool connect_through_signals(int fd, const sockaddr_in& to) {
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0) return true;
  if (errno != EINTR) return false;
  // An interrupted connect goes on by itself: wait for its outcome.
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int ready = ::poll(&p, 1, 9000);
    if (ready < 0 && errno == EINTR) continue;
    check(ready == 1, "an interrupted connect settles");
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    errno = error;
    return error == 0;
  }
}

// Waits until `fd` can be read or the deadline passes; false on the deadline.
bool readable_before(int fd, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready == 1) return true;
    if (ready == 0) return false;
    check(errno == EINTR, "poll on the connection");
  }
}

int fuzz_server_port() {
  static int port = [] {
    static App* app = new App();
    app->get("/p", [](Request&) -> Reply { return Json{{"ok", true}}; });
    app->post(
        "/b", [](Request& req) -> Reply { return Json{{"size", req.body().size()}}; }, 4096);
    app->post(
        "/f",
        [](Request& req) -> Reply {
          const FormPart* f = req.file("f");
          return Json{{"size", f ? f->content.size() : 0}};
        },
        4096);
    // An upload route: its body is spooled to a temporary file.
    app->post(
        "/u",
        [](Request& req) -> Reply {
          const FormPart* f = req.file("f");
          return Json{{"size", req.body().size()}, {"part", f ? f->content.size() : 0}};
        },
        kMaxJsonBody + 4096);
    // A file reply of a few pieces, and replies made in memory of up to 8 MB.
    static const std::filesystem::path served =
        std::filesystem::temp_directory_path() / ("http_request_fuzz_" + std::to_string(::getpid()) + ".bin");
    {
      std::ofstream out(served, std::ios::binary);
      for (int i = 0; i < 600 * 1024; ++i) out.put(static_cast<char>('a' + i % 26));
    }
    app->get("/d", [](Request&) -> Reply {
      std::optional<FileBody> file = FileBody::open(served);
      if (!file) throw HttpError(404, "文件已丢失");
      return Reply::from_file(std::move(*file), "application/octet-stream", "d.bin");
    });
    app->get("/m/{n:int}", [](Request& req) -> Reply {
      std::int64_t kb = std::clamp<std::int64_t>(req.int_param("n"), 0, 8 * 1024);
      return Reply::bytes(std::string(static_cast<std::size_t>(kb) * 1024, 'm'), "application/octet-stream");
    });
    int p = app->bind_any_port("127.0.0.1");
    if (p <= 0) std::abort();
    std::thread([] { app->run(); }).detach();
    app->wait_until_ready();
    return p;
  }();
  return port;
}

// Sends `bytes` on a new connection, ends the sending side, and returns what
// came back before the server closed (at most 5 s a wait).
std::string exchange(const std::string& bytes) {
  // Each exchange leaves from the next of 250 loopback addresses: the client
  // sends its end first, so its side of every connection waits a minute in
  // TIME_WAIT, and from one address the ports ran out after some 14,000. A
  // port still taken that way is the client's trouble: the next address.
  static unsigned next_source = 0;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(fuzz_server_port()));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  int fd = -1;
  for (int tries = 0; fd < 0; ++tries) {
    check(tries < 250, "a free source address among 250");
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    check(fd >= 0, "a socket");
    int defer = 1;  // the port is chosen at connect, where TIME_WAIT is seen
    ::setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &defer, sizeof defer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl((127u << 24) | (1 + next_source++ % 250));
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 || !connect_through_signals(fd, to)) {
      check(errno == EADDRINUSE || errno == EADDRNOTAVAIL, "a connect refused only for a source port still taken");
      ::close(fd);
      fd = -1;
    }
  }
  for (size_t at = 0; at < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // refused and closed early
    at += static_cast<size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string out;
  char buf[8192];
  // The connection must end: an input that leaves it open is a hang (just
  // within libFuzzer's own time-out of 10 s an input).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(9);
  for (;;) {
    check(readable_before(fd, deadline), "the server ends the connection within 9 s");
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

void check_replies(std::string out) {
  static const std::set<int> allowed = {100, 200, 400, 404, 405, 408, 413, 414, 415, 422, 431, 501, 503, 505, 507};
  while (!out.empty()) {
    if (out.rfind("HTTP/1.1 100 Continue\r\n\r\n", 0) == 0) {
      out.erase(0, 25);
      continue;
    }
    check(out.rfind("HTTP/1.1 ", 0) == 0 && out.size() >= 12, "a reply begins with its status line");
    int status = std::atoi(out.substr(9, 3).c_str());
    check(allowed.count(status) == 1, "a status of the expected set, never a 500");
    size_t end = out.find("\r\n\r\n");
    check(end != std::string::npos, "a reply's head ends");
    std::string head = out.substr(0, end + 2);
    size_t at = head.find("\r\nContent-Length: ");
    check(at != std::string::npos, "a reply carries its Content-Length");
    size_t length = std::strtoul(head.c_str() + at + 18, nullptr, 10);
    size_t whole = end + 4 + length;
    // A reply to HEAD carries the length without the body: the next reply,
    // or the end, follows its head at once (no body here starts so).
    if (out.compare(end + 4, 9, "HTTP/1.1 ") == 0 || out.size() == end + 4) whole = end + 4;
    check(out.size() >= whole, "a reply's body is whole");
    out.erase(0, whole);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_replies(exchange(std::string(reinterpret_cast<const char*>(data), size)));
  // And the server goes on serving.
  std::string health = exchange("GET /p HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  check(health.rfind("HTTP/1.1 200 OK\r\n", 0) == 0, "the server still answers the next client");
  return 0;
}
