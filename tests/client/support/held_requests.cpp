/*
 * Stands between a client and the real server and delays chosen requests. One handler serves all
 * four methods: it asks the match, counts and holds a picked request, then forwards it and passes
 * the answer back. The static functions build the usual matches.
 */
#include "tests/client/support/held_requests.h"

#include <utility>

namespace helin::test {

namespace {

bool held_request_is_write(const httplib::Request& req) { return req.method == "POST" || req.method == "PUT" || req.method == "DELETE"; }

}  // namespace

HeldRequests::HeldRequests(std::string upstream, Match held, Hold hold)
    : upstream_(std::move(upstream)), match_(std::move(held)), hold_(std::move(hold)) {
  auto pass = [this](const httplib::Request& req, httplib::Response& res) {
    if (match_(req)) {
      // Counted before the hold, so held() already includes a request that is still waiting;
      // atomic because handlers run on server threads.
      ++held_count_;
      hold_(req);
    }
    forward_request(upstream_, req, res);
  };
  stub.http.Get(".*", pass);
  stub.http.Post(".*", pass);
  stub.http.Put(".*", pass);
  stub.http.Delete(".*", pass);
  stub.start();
}

// Wraps a hold that takes no request, such as a gate's, and delegates to the constructor above.
HeldRequests::HeldRequests(std::string upstream, Match held, std::function<void()> hold)
    : HeldRequests(std::move(upstream), std::move(held), [hold = std::move(hold)](const httplib::Request&) { hold(); }) {}

HeldRequests::Match HeldRequests::path_starts(std::string prefix) {
  // rfind from position 0 can match only at the start, so "/api/a" also picks "/api/ab".
  return [prefix = std::move(prefix)](const httplib::Request& req) { return held_request_is_write(req) && req.path.rfind(prefix, 0) == 0; };
}

HeldRequests::Match HeldRequests::path_is(std::string path) {
  return [path = std::move(path)](const httplib::Request& req) { return held_request_is_write(req) && req.path == path; };
}

HeldRequests::Match HeldRequests::path_with(std::string path, std::string key, std::string value) {
  return [path = std::move(path), key = std::move(key), value = std::move(value)](const httplib::Request& req) {
    return held_request_is_write(req) && req.path == path && req.has_param(key) && req.get_param_value(key) == value;
  };
}

HeldRequests::Match HeldRequests::get_of(std::string path) {
  return [path = std::move(path)](const httplib::Request& req) { return req.method == "GET" && req.path == path; };
}

}  // namespace helin::test
