// Routing: which handler serves a method and path.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

namespace helin {

class Request;
struct Reply;

using Handler = std::function<Reply(Request&)>;

// Matches paths to handlers. Patterns are /segments with {name} (one
// segment), {name:int} (one segment of digits) and {name:path} (the rest).
// The first registered pattern that matches wins, so a later route never
// shadows an earlier one. Matching walks a segment tree: its cost grows with
// the path's depth, not with the number of routes.
class Router {
 public:
  Router();
  ~Router();
  void add(const std::string& method, const std::string& pattern, Handler handler);
  // The handler and the path parameters, or nullptr when nothing matches.
  // `path` is percent-decoded already; the parameters are its segments as
  // they stand.
  const Handler* match(const std::string& method, std::string_view path,
                       std::unordered_map<std::string, std::string>& params) const;
  // True when some method has a route for the path (a 405 rather than 404).
  bool path_known(std::string_view path) const;
  size_t size() const { return count_; }

  struct Node;  // one path segment of the tree

 private:
  std::unordered_map<std::string, std::unique_ptr<Node>> roots_;
  size_t count_ = 0;
};

}  // namespace helin
