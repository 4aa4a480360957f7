// The recording stub of the browser host: this test program started with the
// host switch (test_main.cpp hands such a start to run_stub_host before
// anything else) answers the host's loopback control channel the way the
// real host does — the same paths, replies and token rules — without a
// browser, and logs every request it gets, one JSON object a line, to the
// file named by STUB_HOST_LOG_ENV. A query answers "ok" and queues a capture
// bundle for /events at once.
//
// Options, read from the environment at the stub's start (StubHostEnv sets
// them for one test):
//   STUB_HOST_MODE_ENV    comma-separated: "exit2" (exit with code 2 at once),
//                         "mute" (take requests and never answer them),
//                         "ignore_quit" (answer /quit and stay), "wrong_proof"
//                         (prove /health with another key), "exit_after_events"
//                         (exit at the next /events request after a
//                         non-empty /events reply, which is logged first)
//   STUB_HOST_EVENTS_ENV  a JSON array of page messages queued at the start
//   STUB_HOST_QUERY_ENV   the answer of /query_and_capture instead of "ok";
//                         no bundle follows such an answer
//
// Log lines: the first is {"event": "start", "pid", "pgid", "ppid", "args",
// "cwd", "stdin", "stdout", "stderr" (where the three point), "pdeathsig",
// "token_left" (whether the token was still in the environment after it was
// read)}; each request is {"event": "request", "method", "path", "query"
// (object), "body" (the parsed body or null), "token" (whether it carried the
// right token)}, logged before it is answered.
#pragma once

#include <QString>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <optional>
#include <vector>

namespace helin::test {

inline constexpr const char* STUB_HOST_LOG_ENV = "HELIN_STUB_HOST_LOG";
inline constexpr const char* STUB_HOST_MODE_ENV = "HELIN_STUB_HOST_MODE";
inline constexpr const char* STUB_HOST_EVENTS_ENV = "HELIN_STUB_HOST_EVENTS";
inline constexpr const char* STUB_HOST_QUERY_ENV = "HELIN_STUB_HOST_QUERY";

// The stub's entry with the program's own arguments; answers the exit code.
int run_stub_host(int argc, char** argv);

// The stub's options for one test: sets the variables (the log in a fresh
// temporary folder) and puts back what was there before when it ends. Hosts
// started while it lives inherit them.
class StubHostEnv {
 public:
  explicit StubHostEnv(const QString& mode = "", const nlohmann::json& events = nlohmann::json::array(),
                       const QString& query_answer = "");
  ~StubHostEnv();
  StubHostEnv(const StubHostEnv&) = delete;
  StubHostEnv& operator=(const StubHostEnv&) = delete;

  // Changes the options for hosts started from now on; the log stays.
  void set_mode(const QString& mode);
  void set_events(const nlohmann::json& events);

  QString log_path() const { return log_; }
  // Every line logged so far, oldest first.
  std::vector<nlohmann::json> entries() const;
  // The requests logged so far, optionally only those of one path.
  std::vector<nlohmann::json> requests(const std::string& path = "") const;
  // The start lines logged so far.
  std::vector<nlohmann::json> starts() const;

 private:
  QTemporaryDir dir_;
  QString log_;
  std::vector<std::pair<QByteArray, std::optional<QByteArray>>> saved_;
};

}  // namespace helin::test
