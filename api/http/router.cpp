#include "api/http/router.h"

#include "api/http/app.h"
#include "common/digits.h"

#include <cstdint>
#include <vector>

namespace helin {

struct Router::Node {
  std::unordered_map<std::string, std::unique_ptr<Node>> literal;
  struct Param {
    std::string name;
    enum Kind { any, integer, rest } kind;
    std::unique_ptr<Node> next;
  };
  std::vector<Param> params;
  // Registration index and handler of the route that ends here.
  size_t order = SIZE_MAX;
  Handler handler;
  size_t body_limit = 0;
  size_t rest_order = SIZE_MAX;  // for {name:path} ending at this node's param
};

Router::Router() = default;
Router::~Router() = default;

namespace {

std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    out.push_back(path.substr(i, j - i));
    i = j;
  }
  return out;
}

struct Best {
  size_t order = SIZE_MAX;
  const Handler* handler = nullptr;
  size_t body_limit = 0;
  std::vector<std::pair<std::string, std::string>> params;
  // The first pattern that matches but for the digits of an integer
  // segment, and the name of the first such segment.
  size_t near_order = SIZE_MAX;
  const std::string* not_integer = nullptr;
};

}  // namespace

void Router::add(const std::string& method, const std::string& pattern, Handler handler, size_t body_limit) {
  auto& root = roots_[method];
  if (!root) root = std::make_unique<Node>();
  Node* node = root.get();
  for (std::string_view seg : split_path(pattern)) {
    if (seg.size() >= 2 && seg.front() == '{' && seg.back() == '}') {
      std::string_view inner = seg.substr(1, seg.size() - 2);
      size_t colon = inner.find(':');
      std::string name(inner.substr(0, colon));
      Node::Param::Kind kind = Node::Param::any;
      if (colon != std::string_view::npos) {
        std::string_view t = inner.substr(colon + 1);
        kind = t == "int" ? Node::Param::integer : t == "path" ? Node::Param::rest : Node::Param::any;
      }
      Node* next = nullptr;
      for (auto& p : node->params)
        if (p.name == name && p.kind == kind) next = p.next.get();
      if (!next) {
        node->params.push_back({name, kind, std::make_unique<Node>()});
        next = node->params.back().next.get();
      }
      node = next;
    } else {
      auto& child = node->literal[std::string(seg)];
      if (!child) child = std::make_unique<Node>();
      node = child.get();
    }
  }
  if (node->order == SIZE_MAX) {  // an identical later pattern never replaces the first
    node->order = count_;
    node->handler = std::move(handler);
    node->body_limit = body_limit;
  }
  routes_.push_back({method, pattern});
  ++count_;
}

namespace {

// `not_integer`: the first integer segment on the way here whose text is
// not digits (null while there is none); a route reached with one set is a
// near miss, never a match.
void walk(const Router::Node* node, const std::vector<std::string_view>& segs, size_t i,
          std::vector<std::pair<std::string, std::string>>& params, const std::string* not_integer, Best& best);

}  // namespace

const Handler* Router::match(const std::string& method, std::string_view path,
                             std::unordered_map<std::string, std::string>& out, std::string* not_integer,
                             size_t* body_limit) const {
  auto it = roots_.find(method);
  if (it == roots_.end()) return nullptr;
  auto segs = split_path(path);
  Best best;
  std::vector<std::pair<std::string, std::string>> params;
  walk(it->second.get(), segs, 0, params, nullptr, best);
  if (!best.handler) {
    if (not_integer && best.not_integer) *not_integer = *best.not_integer;
    return nullptr;
  }
  // The path comes decoded once by the HTTP layer; decoding the parameters
  // again would turn "%252e%252e%252f" into "../".
  for (auto& [k, v] : best.params) out[k] = std::move(v);
  if (body_limit) *body_limit = best.body_limit;
  return best.handler;
}

namespace {

// A route ends at `node`, reached with `not_integer` as walk() has it.
// True when it is the best match so far (the caller then fills in the
// parameters); a near miss is only remembered.
bool better_match(const Router::Node* node, const std::string* not_integer, Best& best) {
  if (!node->handler) return false;
  if (not_integer) {
    if (node->order < best.near_order) {
      best.near_order = node->order;
      best.not_integer = not_integer;
    }
    return false;
  }
  if (node->order >= best.order) return false;
  best.order = node->order;
  best.handler = &node->handler;
  best.body_limit = node->body_limit;
  return true;
}

void walk(const Router::Node* node, const std::vector<std::string_view>& segs, size_t i,
          std::vector<std::pair<std::string, std::string>>& params, const std::string* not_integer, Best& best) {
  if (i == segs.size()) {
    if (better_match(node, not_integer, best)) best.params = params;
    return;
  }
  auto lit = node->literal.find(std::string(segs[i]));
  if (lit != node->literal.end()) walk(lit->second.get(), segs, i + 1, params, not_integer, best);
  for (const auto& p : node->params) {
    if (p.kind == Router::Node::Param::rest) {
      if (better_match(p.next.get(), not_integer, best)) {
        std::string rest;
        for (size_t k = i; k < segs.size(); ++k) rest += (k > i ? "/" : "") + std::string(segs[k]);
        best.params = params;
        best.params.emplace_back(p.name, rest);
      }
      continue;
    }
    const bool digits = p.kind != Router::Node::Param::integer || is_digits(segs[i]);
    params.emplace_back(p.name, std::string(segs[i]));
    walk(p.next.get(), segs, i + 1, params, digits || not_integer ? not_integer : &p.name, best);
    params.pop_back();
  }
}

}  // namespace

bool Router::path_known(std::string_view path) const {
  for (const auto& [method, root] : roots_) {
    std::unordered_map<std::string, std::string> ignored;
    if (match(method, path, ignored)) return true;
  }
  return false;
}

}  // namespace helin
