#include "api/http/app.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <thread>

#include "api/http/connection_workers.h"
#include "api/http/request_guards.h"
#include "api/http/store_errors.h"
#include "api/http/xlsx_response.h"
#include "api/store/request_connection.h"
#include "api/store/store.h"
#include "common/url_text.h"
#include "common/text.h"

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

Reply xlsx_response(const workbook::WorkbookOut& book, const std::string& filename) {
  return Reply::bytes(workbook::write(book), kXlsxContentType, filename);
}

Reply& Reply::log(LogEntry entry) {
  logs.push_back(std::move(entry));
  return *this;
}

// ---------------------------------------------------------------------------
// Request

namespace {

// The 422 detail of a path parameter that is no whole number.
Json path_not_integer_detail(const std::string& name) {
  return Json::array(
      {{{"loc", {"path", name}}, {"msg", "value is not a valid integer"}, {"type", "type_error.integer"}}});
}

}  // namespace

struct Request::Parts {
  httplib::MultipartFormDataMap map;
};

Request::Request(const httplib::Request& raw) : raw_(raw) {}
Request::Request(const httplib::Request& raw, const httplib::ContentReader* reader) : raw_(raw), reader_(reader) {}
Request::~Request() = default;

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
    throw HttpError(422, path_not_integer_detail(name));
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

const std::string& Request::remote_address() const { return raw_.remote_addr; }

namespace {

std::string ascii_lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool chunked(const httplib::Request& raw) {
  return ascii_lowered(raw.get_header_value("Transfer-Encoding")).find("chunked") != std::string::npos;
}

// The declared body length: 0 without a Content-Length (a chunked body has
// none), nullopt when the header is not a whole number.
std::optional<std::uint64_t> declared_length(const httplib::Request& raw) {
  if (!raw.has_header("Content-Length")) return 0;
  std::string v = trim_spaces_tabs(raw.get_header_value("Content-Length"));
  if (v.empty() || v.size() > 19 || v.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::stoull(v);
}

bool has_body(const httplib::Request& raw) {
  auto n = declared_length(raw);
  return chunked(raw) || !n || *n > 0;
}

std::string megabytes(std::size_t bytes) {
  double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  char buf[32];
  std::snprintf(buf, sizeof buf, mb == static_cast<double>(static_cast<std::uint64_t>(mb)) ? "%.0f" : "%.1f", mb);
  return buf;
}

HttpError too_large(std::size_t limit) { return HttpError(413, "请求内容过大，上限 " + megabytes(limit) + " MB"); }

}  // namespace

// The body is read here and nowhere else: its length is checked against the
// limit before a byte of it is read, and again while a chunked one arrives,
// so no request makes the server hold more than the route allows.
void Request::read_body() const {
  if (body_state_ == BodyState::read) return;
  if (body_state_ == BodyState::broken) throw HttpError(400, "请求内容不完整");
  if (!reader_) {
    body_ = raw_.body;
    body_state_ = BodyState::read;
    return;
  }
  auto length = declared_length(raw_);
  if (!length) {
    body_state_ = BodyState::broken;
    throw HttpError(400, "请求长度无效");
  }
  if (*length > body_limit_) {
    body_state_ = BodyState::broken;  // left on the socket: the connection closes
    throw too_large(body_limit_);
  }
  if (*length == 0 && !chunked(raw_)) {
    body_state_ = BodyState::read;
    return;
  }
  bool over = false;
  std::size_t total = 0;
  bool ok;
  if (raw_.is_multipart_form_data()) {
    files_ = std::make_unique<Parts>();
    auto current = files_->map.end();
    ok = (*reader_)(
        [&](const httplib::MultipartFormData& part) {
          current = files_->map.emplace(part.name, part);
          return true;
        },
        [&](const char* data, size_t n) {
          total += n;
          if (total > body_limit_) {
            over = true;
            return false;
          }
          if (current != files_->map.end()) current->second.content.append(data, n);
          return true;
        });
  } else {
    if (*length > 0) body_.reserve(*length);
    ok = (*reader_)([&](const char* data, size_t n) {
      if (body_.size() + n > body_limit_) {
        over = true;
        return false;
      }
      body_.append(data, n);
      return true;
    });
  }
  if (over || !ok) {
    body_.clear();
    files_.reset();
    body_state_ = BodyState::broken;
    if (over) throw too_large(body_limit_);
    throw HttpError(400, "请求内容不完整");
  }
  body_state_ = BodyState::read;
}

bool Request::finish_body() const {
  if (body_state_ == BodyState::broken) return false;
  if (body_state_ == BodyState::read || !reader_ || !has_body(raw_)) return true;
  auto length = declared_length(raw_);
  if (!length || *length > kMaxJsonBody) return false;
  std::size_t total = 0;
  auto discard = [&](const char*, size_t n) { return (total += n) <= kMaxJsonBody; };
  // The reader parses a multipart body itself and calls only its two-callback
  // form; its one-callback form would call an empty part handler and throw.
  bool ok = raw_.is_multipart_form_data()
                ? (*reader_)([](const httplib::MultipartFormData&) { return true; }, discard)
                : (*reader_)(discard);
  body_state_ = ok ? BodyState::read : BodyState::broken;
  return ok;
}

const std::string& Request::body() const {
  read_body();
  return body_;
}

const Json& Request::json() const {
  if (!json_) {
    const std::string& text = body();
    if (text.empty())
      throw HttpError(422, Json::array({{{"loc", {"body"}}, {"msg", "field required"}, {"type", "value_error.missing"}}}));
    // A page of another site may send text/plain without asking first (no
    // CORS preflight); a JSON media type needs the preflight, which names
    // the page's origin. So a body is read as JSON only when it says it is.
    if (!is_json_media_type(raw_.get_header_value("Content-Type")))
      throw HttpError(415, "请求内容须为 JSON（Content-Type: application/json）");
    try {
      json_ = Json::parse(text);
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
  read_body();
  const auto& files = files_ ? files_->map : raw_.files;
  auto it = files.find(name);
  return it == files.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// App

App::App() : server_(std::make_unique<httplib::Server>()) { install(); }
App::~App() { stop(); }

namespace {

// Time-outs of the HTTP server: an idle kept-alive connection is closed after
// kKeepAliveIdle and after kKeepAliveRequests requests; one read or write
// that stalls longer than kReadWriteTimeout ends its connection.
constexpr time_t kKeepAliveIdle = 5;
constexpr size_t kKeepAliveRequests = 100;
constexpr time_t kReadWriteTimeout = 15;
// Threads beyond the pool, while every pooled one is busy (see
// connection_workers.h).
constexpr std::size_t kMaxConnectionThreads = 512;
// The outer bound of any body; each route's own limit is far below it.
constexpr std::size_t kMaxAnyBody = 1024u * 1024u * 1024u;

// DNS rebinding: a page of another site whose name was pointed at this
// server's address reads the replies as same-origin. Its requests carry its
// own name as Host; a server reached by address, localhost or a listed name
// is never such a page. A request without Host (HTTP/1.0 tools) comes from
// no browser and passes.
bool host_allowed(const httplib::Request& raw, const std::vector<std::string>& allowed) {
  if (!raw.has_header("Host")) return true;
  auto name = host_name(raw.get_header_value("Host"));
  return name && host_is_allowed(*name, allowed);
}

// CORS without credentials: tokens travel in the Authorization header, so a
// credentialed reply would buy nothing and let any origin ride on cookies.
void cors_headers(const httplib::Request& req, httplib::Response& res, const std::vector<std::string>& origins) {
  if (std::find(origins.begin(), origins.end(), "*") != origins.end()) {
    res.set_header("Access-Control-Allow-Origin", "*");
    return;
  }
  res.set_header("Vary", "Origin");
  std::string origin = req.get_header_value("Origin");
  if (!origin.empty() && std::find(origins.begin(), origins.end(), ascii_lowered(origin)) != origins.end())
    res.set_header("Access-Control-Allow-Origin", origin);
}

// RFC 5987 form so that Chinese file names survive every client. The
// plain name drops control characters: a CR or LF there would end the header.
std::string content_disposition(const std::string& filename) {
  std::string ascii;
  for (unsigned char c : filename) {
    if (c < 0x20 || c == 0x7F || (c & 0xC0) == 0x80) continue;  // controls; a character's trailing bytes
    ascii += (c < 0x80 && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
  }
  return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + percent_encode(filename);
}

void json_reply(httplib::Response& res, int status, const Json& detail) {
  res.status = status;
  res.set_content(Json{{"detail", detail}}.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The reply goes out whole and then the connection closes: the unread rest
// of the request body is still on the socket, and reading it as the next
// request would be wrong and reading it at all is what the refusal avoids.
// (A content provider that reports failure after writing everything is the
// library's one way to end a connection from a handler.)
void close_after_reply(httplib::Response& res) {
  auto body = std::make_shared<std::string>(std::move(res.body));
  std::string type = res.get_header_value("Content-Type");
  res.body.clear();
  res.set_header("Connection", "close");
  res.set_content_provider(body->size(), type.c_str(), [body](size_t offset, size_t length, httplib::DataSink& sink) {
    sink.write(body->data() + offset, length);
    return false;
  });
}

}  // namespace

void App::add(const std::string& method, const std::string& pattern, Handler h, std::size_t body_limit) {
  if (body_limit != kMaxJsonBody) {
    h = [limit = body_limit, inner = std::move(h)](Request& req) {
      req.set_body_limit(limit);
      return inner(req);
    };
  }
  router_.add(method, pattern, std::move(h));
}

void App::configure(const HttpSettings& settings) {
  settings_ = settings;
  for (auto& o : settings_.cors_origins) o = ascii_lowered(trim_spaces_tabs(o));
  for (auto& h : settings_.allowed_hosts) h = ascii_lowered(trim_spaces_tabs(h));
  std::size_t pool = std::max<std::size_t>(settings_.threads, 1);
  server_->new_task_queue = [this, pool] {
    return new ConnectionWorkers(pool, std::max(pool, kMaxConnectionThreads), thread_starter_,
                                 [this](const std::string& line) { log_error(line); });
  };
}

void App::log_error(const std::string& line) const {
  if (error_log_) {
    error_log_(line);
  } else {
    std::fprintf(stderr, "helin: %s\n", line.c_str());
  }
}

void App::dispatch(const httplib::Request& raw, httplib::Response& res, const httplib::ContentReader* reader) {
  cors_headers(raw, res, settings_.cors_origins);
  Request req(raw, reader);
  auto finish = [&] {
    if (!req.finish_body()) close_after_reply(res);
  };
  if (ConnectionWorkers::refusing_here()) {
    // No thread could be started for this connection (connection_workers.h).
    json_reply(res, 503, "服务器繁忙，请稍后再试");
    return close_after_reply(res);
  }
  if (!host_allowed(raw, settings_.allowed_hosts)) {
    json_reply(res, 400, "主机名不被允许：请用 IP 地址或 localhost 访问，或由管理员把该名称加入 HELIN_ALLOWED_HOSTS");
    return finish();
  }
  std::string not_integer;
  const Handler* handler = router_.match(raw.method, raw.path, req.path_params, &not_integer);
  if (!handler && !not_integer.empty()) {
    // A route of this method but for an id that is no whole number.
    json_reply(res, 422, path_not_integer_detail(not_integer));
    return finish();
  }
  if (!handler) {
    bool known = router_.path_known(raw.path);
    json_reply(res, known ? 405 : 404, known ? "Method Not Allowed" : "Not Found");
    return finish();
  }
  // The sign-in check, the handler's blocks and the log rows share one
  // store connection.
  RequestConnection one_connection;
  try {
    Reply reply = (*handler)(req);
    res.status = reply.status;
    if (reply.raw) {
      res.set_content(std::move(reply.data), reply.content_type.c_str());
      if (!reply.filename.empty()) res.set_header("Content-Disposition", content_disposition(reply.filename));
      // A download is what its type says, never sniffed into a page.
      res.set_header("X-Content-Type-Options", "nosniff");
    } else {
      res.set_content(reply.body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
    }
    if (log_writer_)
      for (const auto& entry : reply.logs) log_writer_(entry);
  } catch (...) {
    // The route and the error's own text go to the log, never the body (it
    // may hold passwords or ID numbers) nor the query; the reply says in
    // our words what happened.
    FailureReply failed = failure_reply(std::current_exception(), [&](int status, const std::string& cause) {
      log_error(std::to_string(status) + " " + raw.method + " " + raw.path + ": " + cause);
    });
    // A reply already begun for a download is replaced whole.
    res.headers.erase("Content-Disposition");
    res.headers.erase("X-Content-Type-Options");
    json_reply(res, failed.status, failed.detail);
  }
  finish();
}

void App::preflight(const httplib::Request& req, httplib::Response& res) const {
  cors_headers(req, res, settings_.cors_origins);
  if (!host_allowed(req, settings_.allowed_hosts)) {
    json_reply(res, 400, "主机名不被允许");
    return;
  }
  std::string methods = req.get_header_value("Access-Control-Request-Method");
  res.set_header("Access-Control-Allow-Methods", methods.empty() ? "DELETE, GET, HEAD, OPTIONS, PATCH, POST, PUT" : methods);
  std::string headers = req.get_header_value("Access-Control-Request-Headers");
  if (!headers.empty()) res.set_header("Access-Control-Allow-Headers", headers);
  res.set_header("Access-Control-Max-Age", "600");
  res.status = 200;
  res.set_content("OK", "text/plain");
}

void App::install() {
  const char* any = R"(.*)";
  server_->Get(any, [this](const httplib::Request& raw, httplib::Response& res) { dispatch(raw, res, nullptr); });
  auto with_body = [this](const httplib::Request& raw, httplib::Response& res, const httplib::ContentReader& reader) {
    dispatch(raw, res, &reader);
  };
  server_->Post(any, with_body);
  server_->Put(any, with_body);
  server_->Patch(any, with_body);
  server_->Delete(any, with_body);
  server_->Options(any, [this](const httplib::Request& raw, httplib::Response& res) { preflight(raw, res); });
  // Bodies are read by the handlers through Request (each within its
  // route's limit); this only bounds what the library itself would read.
  server_->set_payload_max_length(kMaxAnyBody);
  server_->set_keep_alive_timeout(kKeepAliveIdle);
  server_->set_keep_alive_max_count(kKeepAliveRequests);
  server_->set_read_timeout(kReadWriteTimeout, 0);
  server_->set_write_timeout(kReadWriteTimeout, 0);
  configure(settings_);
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
