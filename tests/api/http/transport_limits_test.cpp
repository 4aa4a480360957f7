// The HTTP transport's limits, each against the real server on loopback as
// an attacker on the office network would try it: header blocks without
// end, clients that trickle their headers or bodies, a crowd of slow
// clients, a burst of new connections, too many connections from one
// address or in all, pipelined requests, connections kept idle or used for
// ever, a client that stops reading its reply, and sign-ins with huge user
// names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/http/http_limits.h"
#include "tests/support/api_fixture.h"
#include "tests/support/peak_memory.h"
#include "tests/support/raw_connection.h"
#include "tests/support/served_app.h"

namespace helin::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using SteadyTime = std::chrono::steady_clock;

// An App with a few routes of its own, served on a loopback port.
class Transport : public ServedApp {
 protected:
  void SetUp() override {
    app_.get("/api/test/ping", [](Request&) -> Reply { return Json{{"ok", true}}; });
    app_.get("/api/test/n/{n:int}", [](Request& req) -> Reply { return Json{{"n", req.int_param("n")}}; });
    app_.post("/api/test/size", [](Request& req) -> Reply { return Json{{"size", req.body().size()}}; });
    app_.get("/api/test/mb/{n:int}", [](Request& req) -> Reply {
      return Reply::bytes(std::string(static_cast<std::size_t>(req.int_param("n")) << 20, 'b'), "application/octet-stream");
    });
  }
};

// A refusal of the transport: its status, "Connection: close", and the
// connection closed after it.
void expect_refused(RawConnection& raw, const std::string& status) {
  std::string reply = raw.until_closed();
  EXPECT_EQ(status_line(reply), status) << reply.substr(0, 200);
  EXPECT_EQ(reply_header(reply, "Connection"), "close") << status;
  EXPECT_TRUE(raw.closed) << status;
}

TEST_F(Transport, HeadersBeyondTheirLimitsAreRefusedAndTheConnectionCloses) {
  serve();
  auto lines = [](std::size_t n, std::size_t value_bytes) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += "X-Line-" + std::to_string(i) + ": " + std::string(value_bytes, 'v') + "\r\n";
    return out;
  };
  struct Case {
    std::string name;
    std::string request;
    std::string status;
  } cases[] = {
      // Host is one line of the block.
      {"100 lines", get_request("/api/test/ping", lines(kMaxHeaderLines - 1, 10)), "HTTP/1.1 200 OK"},
      {"101 lines", get_request("/api/test/ping", lines(kMaxHeaderLines, 10)),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a block over 64 KB", get_request("/api/test/ping", lines(20, kMaxHeaderBlock / 16)),
       "HTTP/1.1 431 Request Header Fields Too Large"},
      {"a request line over 8 KB", get_request("/api/test/ping?q=" + std::string(kMaxRequestLine, 'q')),
       "HTTP/1.1 414 URI Too Long"},
      {"no request line", "GARBAGE\r\n\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawConnection raw(port_);
    ASSERT_TRUE(raw.connected());
    raw.send(c.request);
    if (c.status == "HTTP/1.1 200 OK") {
      auto replies = raw.replies(1);
      ASSERT_EQ(replies.size(), 1u);
      EXPECT_EQ(status_line(replies[0]), c.status);
    } else {
      expect_refused(raw, c.status);
    }
  }
}

// Header lines without end, each one short: the server used to keep every
// line (44 MB to 432 MB for 200 MB sent on one connection, and kept).
TEST_F(Transport, AHeaderFloodIsCutOffWithoutHoldingIt) {
  serve();
  constexpr std::size_t kFloodBytes = 64u << 20;
  const std::string line = "X-Flood: " + std::string(1000, 'f') + "\r\n";
  PeakMemory peak;
  RawConnection raw(port_);
  ASSERT_TRUE(raw.connected());
  raw.send("GET /api/test/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  std::size_t sent = 0;
  // The server stops reading at its limit: the sends fail once it has
  // answered and closed.
  while (sent < kFloodBytes && raw.send(line)) sent += line.size();
  expect_refused(raw, "HTTP/1.1 431 Request Header Fields Too Large");
  EXPECT_LT(sent, kFloodBytes) << "the server read every line";
  if (kMemoryBoundsHold) EXPECT_LT(peak.growth(), 16u << 20);
}

// One byte a second: each read arrived well within the old per-read
// time-out, so nothing bounded the whole request.
TEST_F(Transport, SlowHeadersAndSlowBodiesAreCutAtTheirDeadlines) {
  serve();
  RawConnection head(port_), body(port_);
  ASSERT_TRUE(head.connected() && body.connected());
  head.send("GET /api/test/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ");
  body.send("POST /api/test/size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 100000\r\n\r\n");
  struct Trickle {
    RawConnection* raw;
    std::string reply;
    SteadyTime::duration took{};
  } trickles[] = {{&head, {}, {}}, {&body, {}, {}}};
  const auto start = SteadyTime::now();
  const auto give_up = start + kHeadDeadline + kBodyGrace + deadline();
  bool open = true;
  while (open && SteadyTime::now() < give_up) {
    open = false;
    for (auto& t : trickles) {
      if (t.raw->closed) continue;
      // The wait for the server's answer is the pace of the trickle: a byte
      // each time a second passes without one.
      if (!t.raw->read_some(t.reply, milliseconds(1000)) && !t.raw->closed) t.raw->send("a");
      if (t.raw->closed) t.took = SteadyTime::now() - start;
      open = open || !t.raw->closed;
    }
  }
  ASSERT_FALSE(open) << "a trickling client was never cut off";
  EXPECT_EQ(status_line(trickles[0].reply), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(status_line(trickles[1].reply), "HTTP/1.1 408 Request Timeout");
  EXPECT_EQ(Json::parse(reply_body(trickles[1].reply))["detail"], "请求超时");
  for (const auto& t : trickles) EXPECT_EQ(reply_header(t.reply, "Connection"), "close");
  // Cut at the deadline, not before it.
  EXPECT_GE(trickles[0].took, kHeadDeadline - seconds(1));
  EXPECT_GE(trickles[1].took, kBodyGrace - seconds(1));
}

// Three requests sent at once: the second and third used to be dropped, and
// the connection waited for the keep-alive time-out.
TEST_F(Transport, PipelinedRequestsAreAnsweredInOrder) {
  serve();
  RawConnection raw(port_);
  ASSERT_TRUE(raw.connected());
  raw.send(get_request("/api/test/n/1") +
           "POST /api/test/size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Content-Length: 5\r\n\r\nhello" +
           get_request("/api/test/n/3"));
  auto replies = raw.replies(3);
  ASSERT_EQ(replies.size(), 3u);
  const Json want[] = {{{"n", 1}}, {{"size", 5}}, {{"n", 3}}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(status_line(replies[i]), "HTTP/1.1 200 OK") << i;
    EXPECT_EQ(Json::parse(reply_body(replies[i])), want[i]) << i;
  }
  // The connection is kept for more, also for a request that comes in two
  // parts with a pause between them (the server waits for the rest).
  raw.send(get_request("/api/test/n/4"));
  replies = raw.replies(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Json::parse(reply_body(replies[0])), Json({{"n", 4}}));
  const std::string fifth = get_request("/api/test/n/5");
  raw.send(fifth.substr(0, 20));
  std::string early;
  EXPECT_FALSE(raw.read_some(early, milliseconds(50))) << early;  // the pause, and no answer to half a request
  raw.send(fifth.substr(20));
  replies = raw.replies(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Json::parse(reply_body(replies[0])), Json({{"n", 5}}));
}

// The listen backlog was 5: of 100 connections made at once some were
// reset before any reply.
TEST_F(Transport, AHundredNewConnectionsAtOnceEachGetAReply) {
  serve();
  const int somaxconn = system_somaxconn();
  if (somaxconn > 0) EXPECT_EQ(listen_backlog(port_), std::min(somaxconn, kListenBacklog));
  constexpr int kAtOnce = 100;
  std::vector<std::string> statuses(kAtOnce);
  std::latch start(kAtOnce);
  std::vector<std::thread> clients;
  for (int i = 0; i < kAtOnce; ++i)
    clients.emplace_back([&, i] {
      start.arrive_and_wait();
      RawConnection raw(port_);
      if (!raw.connected()) return;
      raw.send(get_request("/api/test/ping", "Connection: close\r\n"));
      statuses[i] = status_line(raw.until_closed());
    });
  for (auto& t : clients) t.join();
  for (int i = 0; i < kAtOnce; ++i)
    EXPECT_TRUE(statuses[i] == "HTTP/1.1 200 OK" || statuses[i] == "HTTP/1.1 503 Service Unavailable")
        << i << ": " << (statuses[i].empty() ? "no reply" : statuses[i]);
}

// A program the process starts (the desktop client restarting itself in a
// new theme) inherited the listening socket and the connections, and then
// could not listen on its own port.
TEST_F(Transport, ProgramsStartedByTheProcessInheritNoSocketOfTheServer) {
  serve();
  RawConnection raw(port_);
  raw.send(get_request("/api/test/ping"));
  ASSERT_EQ(raw.replies(1).size(), 1u);
  // The listening socket and the server's end of the connection; the
  // client's end has a port of its own.
  std::vector<int> fds = server_socket_fds(port_);
  EXPECT_EQ(fds.size(), 2u);
  for (int fd : fds) EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
}

// A client still sending a refused upload, a pipe to a reader that has
// ended: the write fails, and the process goes on.
TEST_F(Transport, AWriteToAPeerThatHasGoneFailsWithoutEndingTheProcess) {
  serve();
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  errno = 0;
  EXPECT_EQ(::write(ends[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  ::close(ends[1]);
}

// One address may hold kMaxConnectionsPerAddress connections; the next gets
// a fixed 503 before a byte of it is read. This machine's own addresses are
// never counted, so the test counts loopback as a foreign address.
TEST_F(Transport, ConnectionsBeyondThePerAddressLimitGetAFixedRefusal) {
  app_.set_address_limit_exemption([](const std::string&) { return false; });
  serve();
  // Each holds its connection with headers begun (the server takes them in
  // the order they came, so these are the first kMaxConnectionsPerAddress).
  std::vector<std::unique_ptr<RawConnection>> held;
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(held.back()->connected()) << i;
    held.back()->send("GET /api/test/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  {
    RawConnection beyond(port_);
    ASSERT_TRUE(beyond.connected());
    std::string reply = beyond.until_closed();  // nothing sent
    EXPECT_EQ(status_line(reply), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(Json::parse(reply_body(reply))["detail"], "服务器繁忙，请稍后再试");
    EXPECT_EQ(reply_header(reply, "Connection"), "close");
    EXPECT_EQ(reply_header(reply, "Access-Control-Allow-Origin"), "*");
    EXPECT_TRUE(beyond.closed);
  }
  // One leaves: a place is free again, as soon as the server has seen it go.
  held.pop_back();
  EXPECT_TRUE(poll_until([&] {
    RawConnection next(port_);
    next.send(get_request("/api/test/ping", "Connection: close\r\n"));
    return status_line(next.until_closed()) == "HTTP/1.1 200 OK";
  }, milliseconds(0))) << "never served again";
}

TEST_F(Transport, LoopbackIsNeverCountedAgainstTheLimit) {
  serve();
  std::vector<std::unique_ptr<RawConnection>> held;
  for (std::size_t i = 0; i < kMaxConnectionsPerAddress + 6; ++i) {
    held.push_back(std::make_unique<RawConnection>(port_));
    held.back()->send(get_request("/api/test/ping"));
    auto replies = held.back()->replies(1);
    ASSERT_EQ(replies.size(), 1u) << i;
    EXPECT_EQ(status_line(replies[0]), "HTTP/1.1 200 OK") << i;
  }
}

// Open connections in all are bounded by the descriptors the process may
// open, less kReservedDescriptors; the next gets the fixed 503. The held
// connections come from a child process, so that only their server ends
// count here, under a limit lowered for the test.
TEST_F(Transport, ConnectionsBeyondTheDescriptorsLeftGetAFixedRefusal) {
  const std::size_t limit = 2 * kReservedDescriptors + 64;
  const std::size_t room = limit - kReservedDescriptors;
  // The held connections' server ends, the one refused, its client end and
  // what the process has open already must fit under the lowered limit.
  ASSERT_LT(open_descriptor_count() + 8, limit - room) << "too many descriptors open to lower the limit";
  DescriptorLimit lowered(limit);
  ASSERT_TRUE(lowered.ok());
  serve();
  {
    ConnectionsElsewhere held(port_, room);
    ASSERT_TRUE(held.ok());
    // Every one accepted (with the listening socket).
    poll_until([&] { return server_socket_fds(port_).size() >= room + 1; });
    ASSERT_EQ(server_socket_fds(port_).size(), room + 1);
    RawConnection beyond(port_);
    ASSERT_TRUE(beyond.connected());
    std::string reply = beyond.until_closed(deadline());  // nothing sent
    EXPECT_EQ(status_line(reply), "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(Json::parse(reply_body(reply))["detail"], "服务器繁忙，请稍后再试");
    EXPECT_EQ(reply_header(reply, "Connection"), "close");
    EXPECT_TRUE(beyond.closed);
  }
  // They have gone: served again as soon as the server has seen them go.
  EXPECT_TRUE(poll_until([&] {
    RawConnection next(port_);
    next.send(get_request("/api/test/ping", "Connection: close\r\n"));
    return status_line(next.until_closed()) == "HTTP/1.1 200 OK";
  }, milliseconds(0))) << "never served again";
}

// A kept-alive connection that sends nothing after its reply closes after
// kKeepAliveIdle, whether its reply went at once from the handler's thread
// or a large one was written on by the I/O thread.
TEST_F(Transport, AnIdleKeptAliveConnectionClosesAfterItsIdleTime) {
  serve();
  const std::string paths[] = {"/api/test/ping", "/api/test/mb/8"};
  std::vector<std::unique_ptr<RawConnection>> idle;
  std::vector<SteadyTime::time_point> answered;
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    idle.push_back(std::make_unique<RawConnection>(port_));
    ASSERT_TRUE(idle.back()->connected());
    idle.back()->send(get_request(path));
    auto replies = idle.back()->replies(1);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(status_line(replies[0]), "HTTP/1.1 200 OK");
    EXPECT_EQ(reply_header(replies[0], "Keep-Alive"),
              "timeout=" + std::to_string(kKeepAliveIdle.count()) + ", max=" + std::to_string(kKeepAliveRequests));
    answered.push_back(SteadyTime::now());
  }
  for (std::size_t i = 0; i < idle.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    EXPECT_EQ(idle[i]->until_closed(kKeepAliveIdle + seconds(10)), "");  // closed without a word
    const auto took = SteadyTime::now() - answered[i];
    EXPECT_TRUE(idle[i]->closed);
    EXPECT_FALSE(idle[i]->was_reset);
    EXPECT_GE(took, kKeepAliveIdle - milliseconds(500));
    EXPECT_LT(took, kKeepAliveIdle + seconds(3));
  }
}

// One connection serves kKeepAliveRequests requests: the last of them is
// answered with "Connection: close", and what follows it is not.
TEST_F(Transport, AConnectionServesAHundredRequestsAndThenCloses) {
  serve();
  RawConnection raw(port_);
  ASSERT_TRUE(raw.connected());
  std::string requests;
  for (std::size_t i = 1; i <= kKeepAliveRequests + 1; ++i) requests += get_request("/api/test/n/" + std::to_string(i));
  raw.send(requests);
  auto replies = raw.replies(kKeepAliveRequests + 1);
  ASSERT_EQ(replies.size(), kKeepAliveRequests);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    EXPECT_EQ(status_line(replies[i]), "HTTP/1.1 200 OK") << i;
    EXPECT_EQ(Json::parse(reply_body(replies[i])), Json({{"n", i + 1}})) << i;
    EXPECT_EQ(reply_header(replies[i], "Connection"), i + 1 < kKeepAliveRequests ? "" : "close") << i;
  }
  EXPECT_EQ(raw.until_closed(deadline()), "");
  EXPECT_TRUE(raw.closed);
}

// A client that asks for a large reply and stops reading it held its
// connection, and the reply's memory, for as long as it stayed; the
// connection now ends once the writing has made no progress for kWriteStall.
TEST_F(Transport, AClientThatStopsReadingALargeReplyIsDropped) {
  serve();
  RawConnection raw(port_);
  ASSERT_TRUE(raw.connected());
  const auto start = SteadyTime::now();
  // Far more than the socket buffers of both ends take.
  raw.send(get_request("/api/test/mb/32"));
  // The reply has begun; from here on the client reads no more of it.
  std::string begun;
  ASSERT_TRUE(raw.read_some(begun, deadline()));
  EXPECT_EQ(status_line(begun), "HTTP/1.1 200 OK");
  // The server's end of the connection is gone; the listening socket stays.
  const bool gone = poll_until([&] { return server_socket_fds(port_).size() <= 1; },
                               start + kWriteStall + seconds(10), milliseconds(50));
  const auto took = SteadyTime::now() - start;
  ASSERT_TRUE(gone) << "the stalled reply still holds its connection";
  EXPECT_GE(took, kWriteStall - seconds(1));
}

// The sign-in over the real routes, on both stores.
class TransportSignIn : public ApiTest {
 protected:
  httplib::Result sign_in(const std::string& source, const std::string& username, milliseconds timeout) {
    auto client = server_->client();
    client->set_connection_timeout(timeout);
    client->set_read_timeout(timeout);
    if (source != "127.0.0.1")
      return call_from(source, "POST", "/api/login", "", {{"username", username}, {"password", kFixturePassword}});
    return client->Post("/api/login", Json{{"username", username}, {"password", kFixturePassword}}.dump(),
                        "application/json");
  }
};

// 530 connections, each sending one header line every few seconds, took
// one server thread each (up to 512), and every new client waited for as
// long as they stayed.
TEST_P(TransportSignIn, ANewClientSignsInWithinTwoSecondsWhileFiveHundredThirtySlowClientsHoldOn) {
  constexpr std::size_t kSlowClients = 530;
  // Both ends of each connection are descriptors of this process.
  DescriptorRoom room(2 * kSlowClients + 512);
  if (!room.ok()) GTEST_SKIP() << "the descriptor limit leaves no room for " << kSlowClients << " connections";
  // Each sends a header byte every second, as the attack does, so that no
  // per-read time-out lets it go, from its connect until the sign-in is done.
  std::vector<std::unique_ptr<RawConnection>> slow(kSlowClients);
  std::atomic<std::size_t> made{0};
  std::mutex mu;
  std::condition_variable done_cv;
  bool done = false;
  std::thread trickle([&] {
    std::unique_lock<std::mutex> lock(mu);
    while (!done_cv.wait_for(lock, seconds(1), [&] { return done; }))
      for (std::size_t i = 0, n = made.load(); i < n; ++i) slow[i]->send("s");
  });
  auto stop_trickling = [&] {
    {
      std::lock_guard<std::mutex> lock(mu);
      done = true;
    }
    done_cv.notify_all();
    trickle.join();
  };
  for (std::size_t i = 0; i < kSlowClients; ++i) {
    slow[i] = std::make_unique<RawConnection>(server_->port());
    if (!slow[i]->connected()) {
      stop_trickling();
      FAIL() << "slow client " << i << " could not connect";
    }
    slow[i]->send("POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\n");
    made = i + 1;
  }
  // A plain build on an idle machine answers within the two seconds; the
  // sanitizers and a crowded machine slow every step (the same scale as the
  // deadline), and the old server, its threads held by the slow clients,
  // never answered while they stayed.
  const milliseconds within = scaled(seconds(2));
  const auto start = SteadyTime::now();
  auto r = sign_in("127.0.0.1", "staff", within);
  const auto took = SteadyTime::now() - start;
  stop_trickling();
  ASSERT_TRUE(r) << "no sign-in within " << within.count() << " ms: " << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_LT(took, within);
}

// Refused sign-ins with megabyte user names each kept their name in the
// sign-in counts: 106 MB to 894 MB after 300 of them, never given back.
TEST_P(TransportSignIn, HugeUserNamesAreRefusedBeforeAnythingIsCounted) {
  // Each try holds a few copies of its body while it is read and
  // refused; kept, forty names would hold forty megabytes. (Under the
  // sanitizers, which leave memory unmeasured, a few show the refusal.)
  const std::string huge(1024 * 1024, 'u');
  const int tries = kMemoryBoundsHold ? 40 : 4;
  PeakMemory peak;
  for (int i = 0; i < tries; ++i) {
    std::string name = std::to_string(i) + huge;
    auto r = call_from("127.0.0.2", "POST", "/api/login", "", {{"username", name}, {"password", "wrong"}});
    ASSERT_TRUE(r) << i;
    ASSERT_EQ(r->status, 422) << i;
    EXPECT_EQ(body_of(r)["detail"][0]["loc"], Json({"body", "username"})) << i;
  }
  if (kMemoryBoundsHold) EXPECT_LT(peak.growth(), 28u << 20);
  // Nothing was counted against the address.
  auto ok = sign_in("127.0.0.2", "staff", deadline());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200) << ok->body;
}

HELIN_BOTH_STORES(TransportSignIn);

}  // namespace
}  // namespace helin::test
