/*
 * Puts a stub server between a client and the upstream server: reads are forwarded at once, while
 * a matched write is counted, runs the hold inside its handler and is forwarded when the hold
 * returns.
 */
#include "tests/client/support/held_writes.h"

#include <utility>

namespace helin::test {

HeldWrites::HeldWrites(std::string upstream, Match held, Hold hold)
    : upstream_(std::move(upstream)), held_(std::move(held)), hold_(std::move(hold)) {
  auto forward = [this](const httplib::Request& req, httplib::Response& res) { forward_request(upstream_, req, res); };
  auto write = [this](const httplib::Request& req, httplib::Response& res) {
    if (held_(req)) {
      // Counted before the hold, so a test can see the write in writes() while it is still
      // waiting.
      ++writes_;
      hold_(req);
    }
    forward_request(upstream_, req, res);
  };
  stub.http.Get(".*", forward);
  stub.http.Post(".*", write);
  stub.http.Put(".*", write);
  stub.http.Delete(".*", write);
  stub.start();
}

HeldWrites::HeldWrites(std::string upstream, Match held, std::function<void()> hold)
    : HeldWrites(std::move(upstream), std::move(held), [hold = std::move(hold)](const httplib::Request&) { hold(); }) {}

HeldWrites::Match HeldWrites::path_starts(std::string prefix) {
  // Searching from position 0 backwards can match only at the start: "/a" picks "/a/1" and also
  // "/ab".
  return [prefix = std::move(prefix)](const httplib::Request& req) { return req.path.rfind(prefix, 0) == 0; };
}

HeldWrites::Match HeldWrites::path_is(std::string path) {
  return [path = std::move(path)](const httplib::Request& req) { return req.path == path; };
}

HeldWrites::Match HeldWrites::path_with(std::string path, std::string key, std::string value) {
  return [path = std::move(path), key = std::move(key), value = std::move(value)](const httplib::Request& req) {
    return req.path == path && req.has_param(key) && req.get_param_value(key) == value;
  };
}

}  // namespace helin::test
