#include "api/http/app.h"

#include "common/url_text.h"

#include <httplib.h>

#include <cctype>
#include <chrono>
#include <thread>

namespace helin {

HttpError::HttpError(int status, std::string detail)
    : std::runtime_error(detail), status(status), detail(std::move(detail)) {}
HttpError::HttpError(int status, Json detail)
    : std::runtime_error(detail.is_string() ? detail.get<std::string>() : detail.dump()),
      status(status),
      detail(std::move(detail)) {}

Reply Reply::bytes(std::string data, std::string content_type, std::string filename) {
  Reply r;
  r.raw = true;
  r.data = std::move(data);
  r.content_type = std::move(content_type);
  r.filename = std::move(filename);
  return r;
}

Reply& Reply::log(LogEntry entry) {
  logs.push_back(std::move(entry));
  return *this;
}

// ---------------------------------------------------------------------------
// Request

const std::string& Request::method() const { return raw_.method; }
const std::string& Request::path() const { return raw_.path; }

const std::string& Request::param(const std::string& name) const {
  static const std::string empty;
  auto it = path_params.find(name);
  return it == path_params.end() ? empty : it->second;
}

std::int64_t Request::int_param(const std::string& name) const {
  try {
    return std::stoll(param(name));
  } catch (...) {
    throw HttpError(422, Json::array({{{"loc", {"path", name}},
                                       {"msg", "value is not a valid integer"},
                                       {"type", "type_error.integer"}}}));
  }
}

std::optional<std::string> Request::query(const std::string& name) const {
  auto it = raw_.params.find(name);
  if (it == raw_.params.end()) return std::nullopt;
  return it->second;
}

std::string Request::query_or(const std::string& name, const std::string& fallback) const {
  auto v = query(name);
  return v ? *v : fallback;
}

std::string Request::header(const std::string& name) const { return raw_.get_header_value(name.c_str()); }

const Json& Request::json() const {
  if (!json_) {
    if (raw_.body.empty())
      throw HttpError(422, Json::array({{{"loc", {"body"}}, {"msg", "field required"}, {"type", "value_error.missing"}}}));
    try {
      json_ = Json::parse(raw_.body);
    } catch (const Json::parse_error& e) {
      throw HttpError(422, Json::array({{{"loc", {"body", static_cast<std::int64_t>(e.byte)}},
                                         {"msg", "Expecting value"},
                                         {"type", "value_error.jsondecode"}}}));
    } catch (const Json::out_of_range&) {
      // A number no double holds (1e400) is as undecodable as a syntax error.
      throw HttpError(422, Json::array({{{"loc", {"body"}}, {"msg", "Expecting value"}, {"type", "value_error.jsondecode"}}}));
    }
  }
  return *json_;
}

const httplib::MultipartFormData* Request::file(const std::string& name) const {
  auto it = raw_.files.find(name);
  return it == raw_.files.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// Router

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

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

struct Best {
  size_t order = SIZE_MAX;
  const Handler* handler = nullptr;
  std::vector<std::pair<std::string, std::string>> params;
};

}  // namespace

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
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
  }
  ++count_;
}

namespace {

void walk(const Router::Node* node, const std::vector<std::string_view>& segs, size_t i,
          std::vector<std::pair<std::string, std::string>>& params, Best& best);

}  // namespace

const Handler* Router::match(const std::string& method, std::string_view path,
                             std::unordered_map<std::string, std::string>& out) const {
  auto it = roots_.find(method);
  if (it == roots_.end()) return nullptr;
  auto segs = split_path(path);
  Best best;
  std::vector<std::pair<std::string, std::string>> params;
  walk(it->second.get(), segs, 0, params, best);
  if (!best.handler) return nullptr;
  for (auto& [k, v] : best.params) out[k] = httplib::detail::decode_url(v, false);
  return best.handler;
}

namespace {

void walk(const Router::Node* node, const std::vector<std::string_view>& segs, size_t i,
          std::vector<std::pair<std::string, std::string>>& params, Best& best) {
  if (i == segs.size()) {
    if (node->handler && node->order < best.order) {
      best.order = node->order;
      best.handler = &node->handler;
      best.params = params;
    }
    return;
  }
  auto lit = node->literal.find(std::string(segs[i]));
  if (lit != node->literal.end()) walk(lit->second.get(), segs, i + 1, params, best);
  for (const auto& p : node->params) {
    if (p.kind == Router::Node::Param::integer && !all_digits(segs[i])) continue;
    if (p.kind == Router::Node::Param::rest) {
      if (p.next->handler && p.next->order < best.order) {
        std::string rest;
        for (size_t k = i; k < segs.size(); ++k) rest += (k > i ? "/" : "") + std::string(segs[k]);
        best.order = p.next->order;
        best.handler = &p.next->handler;
        best.params = params;
        best.params.emplace_back(p.name, rest);
      }
      continue;
    }
    params.emplace_back(p.name, std::string(segs[i]));
    walk(p.next.get(), segs, i + 1, params, best);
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

// ---------------------------------------------------------------------------
// App

App::App() : server_(std::make_unique<httplib::Server>()) { install(); }
App::~App() { stop(); }

namespace {

// Open CORS with credentials: the caller's origin is echoed, since a
// credentialed reply may not say "*".
void cors_headers(const httplib::Request& req, httplib::Response& res) {
  std::string origin = req.get_header_value("Origin");
  if (origin.empty()) {
    res.set_header("Access-Control-Allow-Origin", "*");
  } else {
    res.set_header("Access-Control-Allow-Origin", origin);
    res.set_header("Access-Control-Allow-Credentials", "true");
    res.set_header("Vary", "Origin");
  }
}

// RFC 5987 form so that Chinese file names survive every client.
std::string content_disposition(const std::string& filename) {
  std::string ascii;
  for (unsigned char c : filename) ascii += (c < 0x80 && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percent_encode(filename);
}

}  // namespace

void App::install() {
  auto dispatch = [this](const httplib::Request& raw, httplib::Response& res) {
    cors_headers(raw, res);
    Request req(raw);
    const Handler* handler = router_.match(raw.method, raw.path, req.path_params);
    if (!handler) {
      bool known = router_.path_known(raw.path);
      res.status = known ? 405 : 404;
      res.set_content(Json{{"detail", known ? "Method Not Allowed" : "Not Found"}}.dump(), "application/json");
      return;
    }
    try {
      Reply reply = (*handler)(req);
      res.status = reply.status;
      if (reply.raw) {
        res.set_content(std::move(reply.data), reply.content_type.c_str());
        if (!reply.filename.empty()) res.set_header("Content-Disposition", content_disposition(reply.filename));
      } else {
        res.set_content(reply.body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
      }
      if (log_writer_)
        for (const auto& entry : reply.logs) log_writer_(entry);
    } catch (const HttpError& e) {
      res.status = e.status;
      res.set_content(Json{{"detail", e.detail}}.dump(-1, ' ', false, Json::error_handler_t::replace),
                      "application/json");
    } catch (const std::exception& e) {
      res.status = 500;
      res.set_content("Internal Server Error", "text/plain; charset=utf-8");
    } catch (...) {
      res.status = 500;
      res.set_content("Internal Server Error", "text/plain; charset=utf-8");
    }
  };
  const char* any = R"(.*)";
  server_->Get(any, dispatch);
  server_->Post(any, dispatch);
  server_->Put(any, dispatch);
  server_->Patch(any, dispatch);
  server_->Delete(any, dispatch);
  server_->Options(any, [](const httplib::Request& req, httplib::Response& res) {
    cors_headers(req, res);
    std::string methods = req.get_header_value("Access-Control-Request-Method");
    res.set_header("Access-Control-Allow-Methods",
                   methods.empty() ? "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT" : methods);
    std::string headers = req.get_header_value("Access-Control-Request-Headers");
    if (!headers.empty()) res.set_header("Access-Control-Allow-Headers", headers);
    res.set_header("Access-Control-Max-Age", "600");
    res.status = 200;
    res.set_content("OK", "text/plain");
  });
  server_->set_payload_max_length(256u * 1024u * 1024u);
  // Replies go out in several writes; without this, Nagle and delayed ACKs
  // add tens of milliseconds to every small reply on a kept-alive connection.
  server_->set_tcp_nodelay(true);
  // The library's default sets SO_REUSEPORT, with which a second server of
  // the same user binds a port already in use without error and the kernel
  // splits the connections between the two. SO_REUSEADDR alone still allows
  // a restart over connections in TIME_WAIT, and a port in use fails the bind.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

bool App::listen(const std::string& host, int port) { return server_->listen(host, port); }
int App::bind_any_port(const std::string& host) { return server_->bind_to_any_port(host); }
bool App::bind(const std::string& host, int port) { return server_->bind_to_port(host, port); }
bool App::run() { return server_->listen_after_bind(); }
void App::stop() {
  if (server_) server_->stop();
}
bool App::is_running() const { return server_->is_running(); }
void App::wait_until_ready() const {
  for (int i = 0; i < 2000 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace helin
