// A proxy in front of the real register server that holds back some of its
// writes: every POST, PUT and DELETE the match picks is counted and waits in
// `hold` (a test::Gate's hold, usually) before it goes on; everything else
// goes straight through. For showing what a window does while its write is
// on its way, and that a second click sends nothing more.
#pragma once

#include <httplib.h>

#include <atomic>
#include <functional>
#include <string>

#include "tests/client/support/client_env.h"

namespace helin::test {

class HeldWrites {
 public:
  using Match = std::function<bool(const httplib::Request&)>;
  using Hold = std::function<void(const httplib::Request&)>;

  HeldWrites(std::string upstream, Match held, Hold hold);
  HeldWrites(std::string upstream, Match held, std::function<void()> hold);
  // The writes the match picked so far.
  int writes() const { return writes_.load(); }
  std::string url() const { return stub.url(); }

  // A write whose path starts with `prefix`; whose path is `path`; whose
  // path is `path` and whose query holds `key` = `value`.
  static Match path_starts(std::string prefix);
  static Match path_is(std::string path);
  static Match path_with(std::string path, std::string key, std::string value);

 private:
  // Declared before the server, so they outlive its handler threads.
  std::string upstream_;
  Match held_;
  Hold hold_;
  std::atomic<int> writes_{0};

 public:
  StubServer stub;
};

}  // namespace helin::test
