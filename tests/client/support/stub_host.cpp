/*
 * Plays the host process a client talks to, and gives tests the means to steal a look at it.
 * run_stub_host takes its token, modes, events and query answer from the environment, logs how it
 * was started and then serves HTTP on loopback. Request handlers run on the server's threads and
 * share the event queue and current address under one lock. StubHostEnv is the test's side: it
 * sets the variables before a host starts, reads the log back as JSON lines and restores the old
 * values at its end.
 */
#include "tests/client/support/stub_host.h"

#include <QFile>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "client/yibao/host.h"
#include "client/yibao/yibao_check.h"
#include "client/yibao/yibao_embed_client.h"

namespace helin::test {

namespace {

using nlohmann::json;
namespace yb = helin::client::yibao;

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Tells where a descriptor leads through Linux's /proc; one that is closed gives an empty string.
std::string fd_target(int fd) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  return ec ? "" : p.string();
}

class StubHost {
 public:
  StubHost(std::string token, std::set<std::string> modes) : token_(std::move(token)), modes_(std::move(modes)) {
    // Append mode lets several hosts add to one log without overwriting each other. If opening
    // fails, the descriptor is negative and log() does nothing.
    log_fd_ = ::open(env_text(STUB_HOST_LOG_ENV).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    // Parsed without exceptions: empty or malformed text is no array, so the queue just starts
    // empty.
    const auto events = json::parse(env_text(STUB_HOST_EVENTS_ENV), nullptr, false);
    if (events.is_array())
      for (const auto& e : events) events_.push_back(e);
    query_answer_ = env_text(STUB_HOST_QUERY_ENV);
    if (query_answer_.empty()) query_answer_ = "ok";
  }

  bool has(const std::string& mode) const { return modes_.count(mode) > 0; }

  void log(const json& line) {
    if (log_fd_ < 0) return;
    // Bytes that are not valid UTF-8 are replaced, where dump() would otherwise throw.
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::lock_guard<std::mutex> g(log_lock_);
    [[maybe_unused]] auto n = ::write(log_fd_, text.data(), text.size());
  }

  void serve(httplib::Server& server) {
    auto handle = [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); };
    server.Get(".*", handle);
    server.Post(".*", handle);
  }

 private:
  static void reply(httplib::Response& res, int status, const json& body) {
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, json::error_handler_t::replace), "application/json; charset=utf-8");
  }

  void answer(const httplib::Request& req, httplib::Response& res) {
    json query = json::object();
    // A parameter sent twice keeps its last value here.
    for (const auto& [k, v] : req.params) query[k] = v;
    json body = nullptr;
    if (req.method == "POST") {
      // An empty, malformed or non-object body becomes an empty object, so the lookups by key
      // below have an object to work on.
      body = json::parse(req.body.empty() ? std::string("{}") : req.body, nullptr, false);
      if (body.is_discarded() || !body.is_object()) body = json::object();
    }
    const auto sent = req.get_header_value(yb::HOST_TOKEN_HEADER);
    const bool token_ok = yb::same_secret(sent, token_);
    // Logged before any check, so refused, unknown and never-answered requests show up in the log
    // too.
    log({{"event", "request"}, {"method", req.method}, {"path", req.path}, {"query", query}, {"body", body},
         {"token", token_ok}});
    // The client's worker asks for events again only once it has read the
    // answer that handed them out: they have surely gone out.
    if (exit_at_next_poll_ && req.path == "/events") std::_Exit(0);
    // Never answers (the caller's own time-out ends the wait).
    if (has("mute"))
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));

    const bool get = req.method == "GET";
    if (get && req.path == "/health") {
      // Answered ahead of the token check. A nonce is answered with a proof made from this host's
      // token, or in wrong_proof mode from a fixed string instead.
      json r = {{"ok", true}, {"ready", true}, {"core", true}};
      if (req.has_param("nonce"))
        r["proof"] = yb::health_proof(has("wrong_proof") ? std::string(64, '0') : token_, req.get_param_value("nonce"));
      return reply(res, 200, r);
    }
    static const std::set<std::string> kGets = {"/events", "/capture"};
    static const std::set<std::string> kPosts = {"/navigate", "/bounds", "/visible", "/inject_auto",
                                                 "/trigger_auto", "/query_and_capture", "/quit"};
    // Any GET path that begins with "/capture" counts as known. Unknown paths are refused before
    // the token is looked at, so a bad token there gives 404, not 403.
    const bool known = get ? (kGets.count(req.path) || req.path.rfind("/capture", 0) == 0) : kPosts.count(req.path);
    if (!known) return reply(res, 404, {{"ok", false}, {"error", "not found"}});
    if (!token_ok) return reply(res, 403, {{"ok", false}, {"error", "forbidden"}});

    if (get && req.path == "/events") {
      json list = json::array();
      {
        std::lock_guard<std::mutex> g(events_lock_);
        // Events leave the queue as they are handed out, at most 50 an answer: 120 waiting events
        // go out as 50, 50 and 20.
        while (!events_.empty() && list.size() < 50) {
          list.push_back(events_.front());
          events_.pop_front();
        }
      }
      // An empty answer does not arm the exit, so the host lives on until some events were handed
      // out.
      if (!list.empty() && has("exit_after_events")) exit_at_next_poll_ = true;
      return reply(res, 200, {{"events", list}});
    }
    if (get) {
      long long max = 30000;
      if (req.has_param("max")) {
        const auto t = req.get_param_value("max");
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), max);
        // The whole text must be a number that fits: "5000x" and an empty value both end in a 500.
        if (ec != std::errc() || p != t.data() + t.size())
          return reply(res, 500, {{"ok", false}, {"error", "invalid max"}});
      }
      // 5 becomes 1000 and 90000 becomes 60000; without the parameter it stays 30000.
      max = std::clamp(max, 1000LL, 60000LL);
      std::string url;
      {
        // Copied under the lock, since a /navigate on another thread may be replacing it.
        std::lock_guard<std::mutex> g(events_lock_);
        url = url_;
      }
      return reply(res, 200, {{"ok", true}, {"tables", json::array()}, {"mapped", json::array()}, {"url", url},
                              {"text", "stub page text, max " + std::to_string(max)}, {"tab", " 参保信息 "}});
    }
    if (req.path == "/navigate") {
      const auto url = body.value("url", json("")).is_string() ? body["url"].get<std::string>() : std::string();
      if (url.find_first_not_of(" \t\r\n") == std::string::npos)
        return reply(res, 400, {{"ok", false}, {"error", "missing url"}});
      std::lock_guard<std::mutex> g(events_lock_);
      url_ = url;
    } else if (req.path == "/trigger_auto") {
      return reply(res, 200, {{"ok", true}, {"result", "ok"}});
    } else if (req.path == "/query_and_capture") {
      // A missing or non-string id_card becomes empty and is refused below like a blank one.
      const auto id = body.contains("id_card") && body["id_card"].is_string() ? body["id_card"].get<std::string>() : "";
      if (id.find_first_not_of(" \t\r\n") == std::string::npos)
        return reply(res, 400, {{"ok", false}, {"error", "missing id_card"}});
      // Any other configured answer is passed on as the result, and no bundle follows.
      if (query_answer_ == "ok") queue_bundle(id);
      return reply(res, 200, {{"ok", true}, {"result", query_answer_}});
    } else if (req.path == "/quit") {
      // In ignore_quit mode the request is still answered with ok, but the process stays.
      if (!has("ignore_quit")) exit_soon(0);
    }
    reply(res, 200, {{"ok", true}});
  }

  // The capture bundle the page script would post for `id_card`: one normal
  // row of each page with a status column, one fee row.
  void queue_bundle(const std::string& id_card) {
    json pages = json::object();
    for (const auto& sheet : yb::PAGE_SPECS) {
      json row = json::object();
      // Each cell is its column name and the last four characters of the id: an 18-character id is
      // cut from position 14. A shorter id is used whole, as the unsigned subtraction would wrap.
      for (const auto& col : sheet.columns) row[col] = col + "·" + id_card.substr(id_card.size() > 4 ? id_card.size() - 4 : 0);
      const auto status = yb::PAGE_STATUS_COL.find(sheet.key);
      // Set after the loop, which has already filled the status column like the others.
      if (status != yb::PAGE_STATUS_COL.end()) row[status->second] = "正常参保";
      pages[sheet.key] = json::array({row});
    }
    // Taken once the pages are built; it covers reading the address and both pushes, so the bundle
    // stays directly ahead of its "done" status.
    std::lock_guard<std::mutex> g(events_lock_);
    events_.push_back({{"type", "yibao_capture_bundle"},
                       {"reason", "query_auto"},
                       {"pages", pages},
                       {"url", url_},
                       {"id_card", id_card},
                       {"ts", std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count()}});
    events_.push_back({{"type", "yibao_auto_status"}, {"phase", "done"}, {"tabs", 3}});
  }

  // Ends the process a moment after the current reply has gone out. No test
  // depends on the moment: a client that quits the host waits for it to end,
  // and kills it after its own wait.
  static void exit_soon(int code) {
    std::thread([code] {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // Ends at once without running destructors or exit handlers, as server threads are still at
      // work.
      std::_Exit(code);
    }).detach();
  }

  std::string token_;
  std::set<std::string> modes_;
  // Atomic because handler threads set and read it without a lock.
  std::atomic<bool> exit_at_next_poll_{false};
  int log_fd_ = -1;
  std::mutex log_lock_;
  // Guards the event queue and the current address; the constructor fills the queue before any
  // handler runs.
  std::mutex events_lock_;
  std::deque<json> events_;
  std::string url_;
  std::string query_answer_;
};

// Exactly 64 lower-case hex digits; upper-case ones are refused.
bool is_token(const std::string& t) {
  return t.size() == 64 && t.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

int run_stub_host(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::set<std::string> modes;
  {
    const std::string m = env_text(STUB_HOST_MODE_ENV);
    std::size_t at = 0;
    // "mute,exit2" gives "mute" from 0, then "exit2" from 5. With `<=`, a trailing comma leads to
    // one more round with an empty word, which is dropped.
    while (at <= m.size()) {
      const auto comma = m.find(',', at);
      const auto word = m.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (!word.empty()) modes.insert(word);
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
  }
  // Copied into a string before the variable is removed, after which the start entry can show that
  // none is left.
  const std::string token = env_text(yb::HOST_TOKEN_ENV);
  ::unsetenv(yb::HOST_TOKEN_ENV);
  StubHost host(token, modes);
  int pdeathsig = 0;
  ::prctl(PR_GET_PDEATHSIG, &pdeathsig);
  std::error_code ec;
  // Written before the token and port are checked, so a start that ends with code 2 is logged as
  // well.
  host.log({{"event", "start"},
            {"pid", ::getpid()},
            {"pgid", ::getpgrp()},
            {"ppid", ::getppid()},
            {"args", args},
            {"cwd", std::filesystem::current_path(ec).string()},
            {"stdin", fd_target(0)},
            {"stdout", fd_target(1)},
            {"stderr", fd_target(2)},
            {"pdeathsig", pdeathsig},
            {"token_left", std::getenv(yb::HOST_TOKEN_ENV) != nullptr}});
  if (!is_token(token) || host.has("exit2")) return 2;

  int port = 0;
  // The last --port with a value after it wins; text that is no number reads as 0 and is refused.
  for (std::size_t i = 0; i + 1 < args.size(); ++i)
    if (args[i] == "--port") port = std::atoi(args[i + 1].c_str());
  if (port <= 0 || port > 65535) return 2;

  httplib::Server server;
  host.serve(server);
  // Blocks while the server runs; a port that cannot be bound gives 3.
  return server.listen("127.0.0.1", port) ? 0 : 3;
}

StubHostEnv::StubHostEnv(const QString& mode, const nlohmann::json& events, const QString& query_answer) {
  // An unset variable is kept as nullopt, apart from one set to empty, so the destructor can unset
  // it again.
  for (const char* name : {STUB_HOST_LOG_ENV, STUB_HOST_MODE_ENV, STUB_HOST_EVENTS_ENV, STUB_HOST_QUERY_ENV})
    saved_.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
  log_ = dir_.filePath("stub_host.log");
  qputenv(STUB_HOST_LOG_ENV, QFile::encodeName(log_));
  qputenv(STUB_HOST_MODE_ENV, mode.toUtf8());
  qputenv(STUB_HOST_EVENTS_ENV, QByteArray::fromStdString(events.dump()));
  qputenv(STUB_HOST_QUERY_ENV, query_answer.toUtf8());
}

StubHostEnv::~StubHostEnv() {
  for (const auto& [name, value] : saved_) {
    if (value)
      qputenv(name.constData(), *value);
    else
      qunsetenv(name.constData());
  }
}

// Reaches hosts started from now on; one already running read its modes at its start.
void StubHostEnv::set_mode(const QString& mode) { qputenv(STUB_HOST_MODE_ENV, mode.toUtf8()); }

void StubHostEnv::set_events(const nlohmann::json& events) {
  qputenv(STUB_HOST_EVENTS_ENV, QByteArray::fromStdString(events.dump()));
}

std::vector<nlohmann::json> StubHostEnv::entries() const {
  std::vector<nlohmann::json> out;
  QFile f(log_);
  if (!f.open(QIODevice::ReadOnly)) return out;
  for (const auto& line : f.readAll().split('\n')) {
    if (line.trimmed().isEmpty()) continue;
    auto j = nlohmann::json::parse(line.toStdString(), nullptr, false);
    // A line that does not parse, such as one still being written, is left out; the next call
    // reads the whole log afresh.
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

// An empty `path` picks the requests to every path.
std::vector<nlohmann::json> StubHostEnv::requests(const std::string& path) const {
  std::vector<nlohmann::json> out;
  for (auto& e : entries())
    if (e.value("event", "") == "request" && (path.empty() || e.value("path", "") == path)) out.push_back(e);
  return out;
}

std::vector<nlohmann::json> StubHostEnv::starts() const {
  std::vector<nlohmann::json> out;
  for (auto& e : entries())
    if (e.value("event", "") == "start") out.push_back(e);
  return out;
}

}  // namespace helin::test
