// Routing: which handler serves a method and path.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace helin {

class Request;
struct Reply;

using Handler = std::function<Reply(Request&)>;

// Matches paths to handlers. Patterns are /segments with {name} (one
// segment), {name:int} (one segment of digits) and {name:path} (the rest).
// The first registered pattern that matches wins, so a later route never
// shadows an earlier one. Matching walks a segment tree: its cost grows with
// the path's depth, not with the number of routes.
//
// A path that no pattern matches, but one would if its segments under
// {name:int} were digits, names that parameter (the caller answers 422, as
// for any other parameter that is no whole number, not 404).
class Router {
 public:
  Router();
  ~Router();
  // `body_limit`: the largest request body the route takes, in bytes (0:
  // none; the transport reads a body before the handler runs).
  void add(const std::string& method, const std::string& pattern, Handler handler, std::size_t body_limit = 0);
  // The handler and the path parameters, or nullptr when nothing matches.
  // `path` is percent-decoded already; the parameters are its segments as
  // they stand. When nothing matches and `not_integer` is given, it is set
  // to the {name:int} parameter that kept the first registered pattern
  // from matching, or left empty when no pattern comes that close. When
  // one matches and `body_limit` is given, it is set to the route's.
  const Handler* match(const std::string& method, std::string_view path,
                       std::unordered_map<std::string, std::string>& params, std::string* not_integer = nullptr,
                       std::size_t* body_limit = nullptr) const;
  // True when some method has a route for the path (a 405 rather than 404).
  bool path_known(std::string_view path) const;
  size_t size() const { return count_; }

  // Every route as registered: its method and pattern, in registration order.
  struct Route {
    std::string method, pattern;
  };
  const std::vector<Route>& routes() const { return routes_; }

  struct Node;  // one path segment of the tree

 private:
  std::unordered_map<std::string, std::unique_ptr<Node>> roots_;
  size_t count_ = 0;
  std::vector<Route> routes_;
};

}  // namespace helin
