// What a request holds while it waits on the network, tried against the
// real server on loopback as a hostile host of the office network would:
// slow bodies in greater numbers than the handler threads and the store's
// connections, bodies no route asked for, a body kept just above the
// minimum rate, uploads, replies whose clients never read them or read
// them a byte now and then, a flood of connections from one address, and
// framings that RFC 9112 refuses.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/http/http_limits.h"
#include "api/http/http_server.h"
#include "tests/support/api_fixture.h"
#include "tests/support/peak_memory.h"
#include "tests/support/raw_connection.h"

namespace helin::test {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;
using HoldClock = std::chrono::steady_clock;

// This process's open files that nothing else can reach: regular files
// without a name left (unlinked, or never named), owner-only, in the
// temporary folder. What the transport spools an upload or a reply to.
std::size_t private_spool_files() {
  const std::string temp = fs::temp_directory_path().string();
  std::size_t n = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    struct stat st {};
    if (::stat(entry.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 0) continue;
    std::error_code link_ec;
    const std::string target = fs::read_symlink(entry.path(), link_ec).string();
    if (target.rfind(temp, 0) == 0 && (st.st_mode & 0777) == 0600) ++n;
  }
  return n;
}

// An App with a few routes of its own, served on a loopback port.
class TransportHolds : public ::testing::Test {
 protected:
  void SetUp() override {
    app_.get("/api/hold/ping", [](Request&) -> Reply { return Json{{"ok", true}}; });
    app_.post("/api/hold/size", [](Request& req) -> Reply { return Json{{"size", req.body().size()}}; });
    app_.post(
        "/api/hold/upload", [](Request& req) -> Reply { return Json{{"size", req.body().size()}}; }, 8u << 20);
    app_.get("/api/hold/mb/{n:int}", [](Request& req) -> Reply {
      return Reply::bytes(std::string(static_cast<std::size_t>(req.int_param("n")) << 20, 'b'),
                          "application/octet-stream");
    });
  }
  void serve() {
    port_ = app_.bind_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    serving_ = std::thread([this] { app_.run(); });
    app_.wait_until_ready();
  }
  void TearDown() override {
    app_.stop();
    if (serving_.joinable()) serving_.join();
  }
  std::string get_request(const std::string& path, const std::string& extra = "") const {
    return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) + "\r\n" + extra + "\r\n";
  }

  App app_;
  std::thread serving_;
  int port_ = -1;
};

// An upload's body used to be held in memory as it came, by the handler's
// thread; it now goes to a file nobody else can open, and the file goes
// with the request.
TEST_F(TransportHolds, AnUploadIsSpooledToAPrivateFileThatGoesWithItsRequest) {
  serve();
  const std::size_t before = private_spool_files();
  RawConnection raw(port_);
  ASSERT_TRUE(raw.connected());
  const std::string half(1u << 20, 'u');
  raw.send("POST /api/hold/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\n"
           "Content-Length: " + std::to_string(2 * half.size()) + "\r\n\r\n" + half);
  EXPECT_TRUE(poll_until([&] { return private_spool_files() == before + 1; })) << "no private file while it comes";
  raw.send(half);
  auto replies = raw.replies(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(status_line(replies[0]), "HTTP/1.1 200 OK");
  EXPECT_EQ(Json::parse(reply_body(replies[0])), Json({{"size", 2 * half.size()}}));
  EXPECT_TRUE(poll_until([&] { return private_spool_files() == before; })) << "the file outlived its request";
}

// A body no handler asked for was read and dropped, up to 2 MB, by the
// handler's thread with the request's store connection lent: 32 of them at
// 1.2 KB/s held every store connection. Now it is not read at all: the
// reply comes at once and the connection closes after it.
TEST_F(TransportHolds, ABodyNoRouteTakesIsLeftUnreadAndItsConnectionCloses) {
  serve();
  struct Case {
    std::string head;
    std::string status;
  } cases[] = {
      {"GET /api/hold/ping HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 200 OK"},
      {"POST /api/nothing-here HTTP/1.1\r\nHost: 127.0.0.1\r\n", "HTTP/1.1 404 Not Found"},
      {"POST /api/hold/size HTTP/1.1\r\nHost: evil.example\r\n", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.head);
    RawConnection raw(port_);
    ASSERT_TRUE(raw.connected());
    const auto start = HoldClock::now();
    raw.send(c.head + "Content-Type: application/json\r\nContent-Length: 2000000\r\n\r\n{\"a\":");
    std::string reply = raw.until_closed();
    const auto took = HoldClock::now() - start;
    EXPECT_EQ(status_line(reply), c.status);
    EXPECT_EQ(reply_header(reply, "Connection"), "close");
    EXPECT_TRUE(raw.closed);
    EXPECT_LT(took, scaled(seconds(1))) << "the reply waited for the body";
  }
}

// A client that keeps its body coming just above the minimum rate is never
// cut by the rate; the body's own deadline ends it.
TEST_F(TransportHolds, ABodyKeptJustAboveTheMinimumRateIsCutAtItsOwnDeadline) {
  serve();
  const std::size_t length = kMaxJsonBody;
  const double pace = 1.02 * kMinBodyRate;  // bytes a second
  ASSERT_GT(static_cast<double>(length) / pace, static_cast<double>(kJsonBodyDeadline.count()) + 1);
  RawConnection raw(port_);
  ASSERT_TRUE(raw.connected());
  raw.send("POST /api/hold/size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(length) + "\r\n\r\n");
  const auto start = HoldClock::now();
  const auto give_up = start + kJsonBodyDeadline + deadline();
  std::size_t sent = 0;
  std::string reply;
  while (!raw.closed && sent < length && HoldClock::now() < give_up) {
    const double elapsed = std::chrono::duration<double>(HoldClock::now() - start).count();
    const std::size_t due = std::min(length, static_cast<std::size_t>(pace * elapsed) + 1);
    if (due > sent && raw.send(std::string(due - sent, ' '))) sent = due;
    // The wait for the server's answer is the pace of the sending.
    raw.read_some(reply, milliseconds(20));
  }
  if (!raw.closed) reply += raw.until_closed();
  const auto took = HoldClock::now() - start;
  EXPECT_EQ(status_line(reply), "HTTP/1.1 408 Request Timeout") << "sent " << sent << " of " << length;
  EXPECT_EQ(reply_header(reply, "Connection"), "close");
  EXPECT_GE(took, kJsonBodyDeadline - seconds(1));
  EXPECT_LT(sent, length);
}

// Replies made in memory that their clients never read: each was held
// whole, 64 of 20 MB held gigabytes for as long as the clients stayed.
// What they have not taken now waits in files. (Each reply is made whole
// once by its handler; the memory its thread's arena keeps after is not
// held by the reply, so what the allocations hold is counted here rather
// than the resident set.)
TEST_F(TransportHolds, UnreadLargeRepliesAreHeldWithinTheirBudget) {
  serve();
  constexpr int kUnread = 64;
  const std::size_t before = heap_in_use();
  std::vector<std::unique_ptr<RawConnection>> unread;
  for (int i = 0; i < kUnread; ++i) {
    // A small window, as a client that does not read offers.
    unread.push_back(std::make_unique<RawConnection>(port_, "127.0.0.1", 16 * 1024));
    ASSERT_TRUE(unread.back()->connected()) << i;
    unread.back()->send(get_request("/api/hold/mb/8"));
    std::string begun;
    ASSERT_TRUE(unread.back()->read_some(begun, deadline())) << i;
    ASSERT_EQ(status_line(begun), "HTTP/1.1 200 OK") << i;
  }
  // The last reply's rest reaches its file once its worker has handed it
  // over; the old server held them all until their writes stalled.
  auto connections = [&] { return server_socket_fds(port_).size() - 1; };
  const std::size_t bound = before + kHeldRepliesInAll / 2;
  poll_until([&] { return heap_in_use() < bound || connections() < kUnread; });
  EXPECT_EQ(connections(), static_cast<std::size_t>(kUnread)) << "the replies ended before their memory was seen";
  if (kMemoryBoundsHold) EXPECT_LT(heap_in_use(), bound) << "held: " << (heap_in_use() - before) << " bytes";
}

// A client reading a byte now and then kept its reply, and the memory it
// held, for as long as it liked: the write stall was re-armed on each
// write. It is now held to a minimum read rate.
TEST_F(TransportHolds, AReplyReadBelowTheMinimumRateIsCut) {
  serve();
  // A small window at both ends, as across the office network: over
  // loopback the kernel would take megabytes of the reply at once, and
  // only free a third of them would let a write go on.
  RawConnection raw(port_, "127.0.0.1", 2048);
  ASSERT_TRUE(raw.connected());
  ASSERT_TRUE(poll_until([&] { return server_socket_fds(port_).size() == 2; }));
  for (int fd : server_socket_fds(port_)) {
    int listening = 0;
    socklen_t size = sizeof listening;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) == 0 && listening) continue;
    int small = 8 * 1024;
    ASSERT_EQ(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small), 0);
  }
  const auto start = HoldClock::now();
  raw.send(get_request("/api/hold/mb/32"));
  std::string begun;
  ASSERT_TRUE(raw.read_some(begun, deadline()));
  ASSERT_EQ(status_line(begun), "HTTP/1.1 200 OK");
  const auto give_up = start + kReplyGrace + seconds(20) + scaled(seconds(10));
  auto server_gone = [&] { return server_socket_fds(port_).size() <= 1; };
  bool gone = false;
  std::size_t taken = begun.size();
  while (!gone && HoldClock::now() < give_up) {
    // A few kilobytes (the small window) every half second: writes go on
    // far more often than the stall allows, at a small fraction of the
    // minimum rate.
    gone = poll_until(server_gone, HoldClock::now() + milliseconds(500));
    std::string piece;
    if (!gone && raw.read_some(piece, milliseconds(0))) taken += piece.size();
  }
  const auto took = HoldClock::now() - start;
  ASSERT_TRUE(gone) << "a reply read at " << taken << " bytes in all still holds its connection";
  EXPECT_GE(took, kReplyGrace - seconds(1));
  EXPECT_LT(took, kWriteStall) << "cut by the write stall, not the rate";
}

// Today's "xchunked" was read as "no body", and the body ran as the next
// request (request smuggling behind a proxy that reads it otherwise).
TEST_F(TransportHolds, ATransferEncodingThatDoesNotEndInChunkedIsRefusedAndCloses) {
  serve();
  const std::string smuggled = get_request("/api/hold/mb/0");
  struct Case {
    std::string codings;
    std::string status;
  } cases[] = {
      {"xchunked", "HTTP/1.1 501 Not Implemented"},
      {"chunked, xchunked", "HTTP/1.1 501 Not Implemented"},
      {"gzip, chunked", "HTTP/1.1 501 Not Implemented"},
      {"gzip", "HTTP/1.1 400 Bad Request"},
      {"chunked, gzip", "HTTP/1.1 400 Bad Request"},
      {"chunked, chunked", "HTTP/1.1 400 Bad Request"},
      {"", "HTTP/1.1 400 Bad Request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("Transfer-Encoding: " + c.codings);
    RawConnection raw(port_);
    ASSERT_TRUE(raw.connected());
    raw.send("POST /api/hold/size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
             "Transfer-Encoding: " + c.codings + "\r\n\r\n" + smuggled);
    std::string reply = raw.until_closed();
    EXPECT_EQ(status_line(reply), c.status);
    EXPECT_EQ(reply_header(reply, "Connection"), "close");
    EXPECT_TRUE(raw.closed);
    EXPECT_EQ(reply.find("HTTP/1.1", 1), std::string::npos) << "the body was answered as a request";
  }
  // One final chunked, in any case, is the framing the server reads.
  RawConnection raw(port_);
  raw.send("POST /api/hold/size HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
           "Transfer-Encoding: Chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  auto replies = raw.replies(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(Json::parse(reply_body(replies[0])), Json({{"size", 5}}));
}

TEST_F(TransportHolds, ASecondHostIsRefusedAndCloses) {
  serve();
  RawConnection raw(port_);
  ASSERT_TRUE(raw.connected());
  raw.send("GET /api/hold/ping HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: evil.example\r\n\r\n");
  std::string reply = raw.until_closed();
  EXPECT_EQ(status_line(reply), "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(reply_header(reply, "Connection"), "close");
  EXPECT_TRUE(raw.closed);
}

// One address connecting as fast as it could, sending nothing: each
// connection it made beyond its limit was answered and lingered 2 s,
// uncounted, and under the usual limit of 1024 descriptors most of another
// host's requests found the table full. Refused connections now close at
// once, and no address takes more than its share.
TEST_F(TransportHolds, AConnectFloodFromOneAddressLeavesAnotherServed) {
  constexpr std::size_t kHeld = 4000;
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < kHeld + 256)
    GTEST_SKIP() << "the hard descriptor limit leaves the flood no room";
  // Loopback stands for the office network here.
  app_.set_address_limit_exemption([](const std::string&) { return false; });
  ASSERT_LT(open_descriptor_count() + 64, 1024u - kReservedDescriptors);
  DescriptorLimit usual(1024);
  ASSERT_TRUE(usual.ok());
  serve();
  ConnectFlood flood(port_, "127.0.0.2", kHeld);
  ASSERT_TRUE(flood.ok());
  for (int i = 0; i < 40; ++i) {
    RawConnection other(port_, "127.0.0.3");
    ASSERT_TRUE(other.connected()) << i;
    other.send(get_request("/api/hold/ping", "Connection: close\r\n"));
    EXPECT_EQ(status_line(other.until_closed()), "HTTP/1.1 200 OK") << i;
  }
}

// The programs' start: the soft limit of a desktop session (1024) held the
// connection table to 896 while the hard limit allowed far more.
TEST(DescriptorLimitRaise, TheSoftLimitIsRaisedToTheHardOne) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= 512) GTEST_SKIP() << "a hard limit of " << limit.rlim_max;
  DescriptorLimit lowered(512);  // and put back after
  ASSERT_TRUE(lowered.ok());
  EXPECT_TRUE(raise_descriptor_limit());
  rlimit raised{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, raised.rlim_max);
}

// The real routes, on both stores.
class HoldingRequests : public ApiTest {};

// 32 health checks announcing 2 MB bodies at 1.2 KB/s held every store
// connection, and 540 sign-ins doing the same every handler thread: every
// other client got 503 or waited for as long as they went on.
TEST_P(HoldingRequests, ANewClientSignsInWhileMoreSlowBodiesThanThreadsAndStoreConnectionsAreInFlight) {
  const std::size_t health_bodies = server_->services().config.db_pool_size + 8;
  constexpr std::size_t kSignInBodies = 540;  // beyond the 512 handler threads
  const std::size_t all = health_bodies + kSignInBodies;
  // Both ends of each connection are descriptors of this process.
  DescriptorRoom room(2 * all + 512);
  if (!room.ok()) GTEST_SKIP() << "the descriptor limit leaves no room for " << all << " connections";
  std::vector<std::unique_ptr<RawConnection>> slow;
  auto begin_slow_body = [&](const std::string& method, const std::string& path) {
    slow.push_back(std::make_unique<RawConnection>(server_->port()));
    slow.back()->send(method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                      "Content-Length: 2000000\r\n\r\n{\"username\":\"" + std::string(1024, 's'));
  };
  for (std::size_t i = 0; i < health_bodies; ++i) begin_slow_body("GET", "/api/health");
  for (std::size_t i = 0; i < kSignInBodies; ++i) begin_slow_body("POST", "/api/login");
  for (const auto& s : slow) ASSERT_TRUE(s->connected());
  // Every one taken in by the server.
  ASSERT_TRUE(poll_until([&] { return server_socket_fds(server_->port()).size() >= kSignInBodies + 1; }));
  const milliseconds within = scaled(seconds(3));
  auto client = server_->client();
  client->set_connection_timeout(within);
  client->set_read_timeout(within);
  const auto start = HoldClock::now();
  auto r = client->Post("/api/login", Json{{"username", "staff"}, {"password", kFixturePassword}}.dump(),
                        "application/json");
  const auto took = HoldClock::now() - start;
  ASSERT_TRUE(r) << "no sign-in within " << within.count() << " ms: " << httplib::to_string(r.error());
  EXPECT_EQ(r->status, 200) << r->body;
  EXPECT_LT(took, within);
  auto health = server_->client()->Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(body_of(health)["ok"], true) << health->body;
}

// 64 downloads of a 20 MB attachment that their client never read took the
// server from 77 MB to 3.46 GB: each reply held the file whole. A file
// reply is now read and sent in pieces.
TEST_P(HoldingRequests, UnreadDownloadsOfALargeAttachmentHoldBoundedMemory) {
  sql("INSERT INTO households (household_no, head_name) VALUES ('H-1', '李梅')");
  const std::string household = as_text(sql("SELECT id FROM households").at(0)["id"]);
  const std::string big(16u << 20, 'a');
  httplib::MultipartFormDataItems items = {{"file", big, "big.bin", "application/octet-stream"},
                                           {"entity_type", "household", "", ""},
                                           {"entity_id", household, "", ""}};
  auto up = server_->client()->Post("/api/attachments", {{"Authorization", "Bearer " + staff_}}, items);
  ASSERT_TRUE(up);
  ASSERT_EQ(up->status, 200) << up->body;
  const std::string path = "/api/attachments/" + as_text(body_of(up)["id"]) + "/download";
  constexpr int kUnread = 64;
  PeakMemory peak;
  std::vector<std::unique_ptr<RawConnection>> unread;
  for (int i = 0; i < kUnread; ++i) {
    unread.push_back(std::make_unique<RawConnection>(server_->port(), "127.0.0.1", 16 * 1024));
    ASSERT_TRUE(unread.back()->connected()) << i;
    unread.back()->send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + viewer_ + "\r\n\r\n");
    std::string begun;
    ASSERT_TRUE(unread.back()->read_some(begun, deadline())) << i;
    ASSERT_EQ(status_line(begun), "HTTP/1.1 200 OK") << i;
  }
  // A piece of the file each, where the whole file each had been 1 GB.
  if (kMemoryBoundsHold) EXPECT_LT(peak.growth(), 48u << 20);
  // And the file comes whole to a client that reads it.
  EXPECT_EQ(download(path, viewer_), big);
}

HELIN_BOTH_STORES(HoldingRequests);

}  // namespace
}  // namespace helin::test
