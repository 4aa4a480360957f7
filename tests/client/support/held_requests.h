// A proxy in front of the real register server that holds back some of its
// requests: every request the match picks (a write, usually) is counted and
// waits in `hold` (a test::Gate's hold, usually) before it goes on;
// everything else goes straight through. For showing what a window does
// while its request is on its way, and that a second click sends nothing
// more.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>

#include "tests/client/support/client_env.h"

namespace helin::test {

class HeldRequests {
 public:
  using Match = std::function<bool(const httplib::Request&)>;
  using Hold = std::function<void(const httplib::Request&)>;

  HeldRequests(std::string upstream, Match held, Hold hold);
  HeldRequests(std::string upstream, Match held, std::function<void()> hold);
  // The requests the match picked so far.
  int held() const { return held_count_.load(); }
  std::string url() const { return stub.url(); }

  // A write (POST, PUT or DELETE) whose path starts with `prefix`; whose
  // path is `path`; whose path is `path` and whose query holds `key` =
  // `value`. A GET whose path is `path`.
  static Match path_starts(std::string prefix);
  static Match path_is(std::string path);
  static Match path_with(std::string path, std::string key, std::string value);
  static Match get_of(std::string path);

 private:
  // Declared before the server, so they outlive its handler threads.
  std::string upstream_;
  Match match_;
  Hold hold_;
  std::atomic<int> held_count_{0};

 public:
  StubServer stub;
};

}  // namespace helin::test
