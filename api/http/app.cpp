#include "api/http/app.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "api/http/http_server.h"
#include "api/http/multipart_form.h"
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

Reply Reply::from_file(FileBody file, std::string content_type, std::string filename) {
  Reply r;
  r.raw = true;
  r.file = std::make_shared<const FileBody>(std::move(file));
  r.content_type = std::move(content_type);
  r.filename = std::move(filename);
  return r;
}

Reply xlsx_response(workbook::WorkbookOut book, const std::string& filename) {
  Reply r = Reply::bytes({}, kXlsxContentType, filename);
  r.book = std::make_shared<workbook::WorkbookOut>(std::move(book));
  return r;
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

Request::Request(const RawRequest& raw) : raw_(raw) {}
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

std::string Request::header(const std::string& name) const { return raw_.get_header_value(name); }

const std::string& Request::remote_address() const { return raw_.remote_addr; }

namespace {

std::string ascii_lowered(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string megabytes(std::size_t bytes) {
  double mb = static_cast<double>(bytes) / (1024.0 * 1024.0);
  char buf[32];
  std::snprintf(buf, sizeof buf, mb == static_cast<double>(static_cast<std::uint64_t>(mb)) ? "%.0f" : "%.1f", mb);
  return buf;
}

HttpError too_large(std::size_t limit) { return HttpError(413, "请求内容过大，上限 " + megabytes(limit) + " MB"); }

// A spooled body is read back from its file in pieces of this size.
constexpr std::size_t kSpoolPiece = 256 * 1024;

}  // namespace

// The transport left a body over the route's limit on the socket, unread;
// a spooled one is within the limit (the transport stops at one byte past
// it), so reading it back holds no more than the route allows.
const std::string& Request::body_text() const {
  if (raw_.body_read == BodyRead::over_limit) throw too_large(body_limit());
  if (!raw_.body_file) return raw_.body;
  if (!body_) {
    std::string text, piece;
    text.reserve(static_cast<std::size_t>(raw_.body_file->size()));
    for (std::uint64_t at = 0; at < raw_.body_file->size(); at += piece.size()) {
      if (!raw_.body_file->read_at(at, kSpoolPiece, piece) || piece.empty()) throw HttpError(400, "请求内容不完整");
      text += piece;
    }
    body_ = std::move(text);
  }
  return *body_;
}

const std::string& Request::body() const {
  static const std::string none;
  if (raw_.files.empty() && is_multipart_form_data(raw_.get_header_value("Content-Type"))) {
    form();  // refuses an over-long or malformed form as file() would
    return none;
  }
  return body_text();
}

const FormParts& Request::form() const {
  if (files_) return *files_;
  // A request made by hand brings its parts.
  if (!raw_.files.empty() || !is_multipart_form_data(raw_.get_header_value("Content-Type"))) return raw_.files;
  if (raw_.body_read == BodyRead::over_limit) throw too_large(body_limit());
  auto boundary = multipart_boundary(raw_.get_header_value("Content-Type"));
  if (!boundary) throw HttpError(400, "请求内容不完整");
  MultipartReader reader(*boundary);
  if (raw_.body_file) {
    std::string piece;
    for (std::uint64_t at = 0; at < raw_.body_file->size(); at += piece.size()) {
      if (!raw_.body_file->read_at(at, kSpoolPiece, piece) || piece.empty() || !reader.feed(piece))
        throw HttpError(400, "请求内容不完整");
    }
  } else if (!reader.feed(raw_.body)) {
    throw HttpError(400, "请求内容不完整");
  }
  if (!reader.complete()) throw HttpError(400, "请求内容不完整");
  files_ = reader.take_parts();
  return *files_;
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

const FormPart* Request::file(const std::string& name) const {
  const FormParts& files = form();
  auto it = files.find(name);
  return it == files.end() ? nullptr : &it->second;
}

// ---------------------------------------------------------------------------
// App

App::App()
    : server_(std::make_unique<HttpServer>([this](const RawRequest& raw) { return body_plan(raw); },
                                           [this](const RawRequest& raw, RawResponse& res) {
                                             if (raw.method == "OPTIONS") {
                                               preflight(raw, res);
                                             } else {
                                               dispatch(raw, res);
                                             }
                                           })) {
  configure(settings_);
}
App::~App() { stop(); }

namespace {

// Threads beyond the pool, while every pooled one is busy (see
// connection_workers.h).
constexpr std::size_t kMaxConnectionThreads = 512;

// DNS rebinding: a page of another site whose name was pointed at this
// server's address reads the replies as same-origin. Its requests carry its
// own name as Host; a server reached by address, localhost or a listed name
// is never such a page. A request without Host (HTTP/1.0 tools) comes from
// no browser and passes.
bool host_allowed(const RawRequest& raw, const std::vector<std::string>& allowed) {
  if (!raw.has_header("Host")) return true;
  auto name = host_name(raw.get_header_value("Host"));
  return name && host_is_allowed(*name, allowed);
}

// CORS without credentials: tokens travel in the Authorization header, so a
// credentialed reply would buy nothing and let any origin ride on cookies.
void cors_headers(const RawRequest& req, RawResponse& res, const std::vector<std::string>& origins) {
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

void json_reply(RawResponse& res, int status, const Json& detail) {
  res.status = status;
  res.set_content(Json{{"detail", detail}}.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

// The reply goes out whole and then the connection closes: the unread rest
// of the request body is still on the socket, and reading it as the next
// request would be wrong and reading it at all is what the refusal avoids.
void close_after_reply(RawResponse& res) { res.close = true; }

// A handler's reply as it goes out.
void shape_reply(Reply& reply, RawResponse& res) {
  res.status = reply.status;
  if (reply.raw) {
    if (reply.file) {
      res.file = std::move(reply.file);
      res.set_header("Content-Type", reply.content_type);
    } else {
      res.set_content(std::move(reply.data), reply.content_type.c_str());
    }
    if (!reply.filename.empty()) res.set_header("Content-Disposition", content_disposition(reply.filename));
    // A download is what its type says, never sniffed into a page.
    res.set_header("X-Content-Type-Options", "nosniff");
  } else {
    res.set_content(reply.body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
  }
}

}  // namespace

void App::add(const std::string& method, const std::string& pattern, Handler h, std::size_t body_limit) {
  // Every reply passes its request's filter in this one place, whichever
  // route made it, before it is serialised or written.
  h = [inner = std::move(h)](Request& req) {
    Reply reply = inner(req);
    if (ReplyFilter filter = req.reply_filter()) filter(reply);
    if (reply.book) {
      reply.data = workbook::write(*reply.book);
      reply.book.reset();
    }
    return reply;
  };
  router_.add(method, pattern, std::move(h), body_limit);
}

BodyPlan App::body_plan(const RawRequest& raw) const {
  // A preflight, a refused Host and a path no route serves are answered
  // without their bodies.
  if (raw.method == "OPTIONS" || !host_allowed(raw, settings_.allowed_hosts)) return {};
  std::unordered_map<std::string, std::string> params;
  std::size_t limit = 0;
  if (!router_.match(raw.method, raw.path, params, nullptr, &limit)) return {};
  return {limit, limit > kMaxJsonBody};
}

void App::configure(const HttpSettings& settings) {
  settings_ = settings;
  for (auto& o : settings_.cors_origins) o = ascii_lowered(trim_spaces_tabs(o));
  for (auto& h : settings_.allowed_hosts) h = ascii_lowered(trim_spaces_tabs(h));
}

void App::set_address_limit_exemption(std::function<bool(const std::string&)> exempt) {
  address_exemption_ = std::move(exempt);
}

void App::prepare_serving() {
  std::size_t pool = std::max<std::size_t>(settings_.threads, 1);
  server_->set_workers(pool, std::max(pool, kMaxConnectionThreads), thread_starter_,
                       [this](const std::string& line) { log_error(line); });
  // The transport's own refusals come before any header is read, so they
  // can grant no named origin; an open grant they can.
  HeaderMap refusal;
  if (std::find(settings_.cors_origins.begin(), settings_.cors_origins.end(), "*") != settings_.cors_origins.end())
    refusal.emplace("Access-Control-Allow-Origin", "*");
  server_->set_refusal_headers(std::move(refusal));
  server_->set_address_limit_exemption(address_exemption_);
}

void App::log_error(const std::string& line) const {
  if (error_log_) {
    error_log_(line);
  } else {
    std::fprintf(stderr, "helin: %s\n", line.c_str());
  }
}

void App::dispatch(const RawRequest& raw, RawResponse& res) {
  cors_headers(raw, res, settings_.cors_origins);
  if (raw.body_read != BodyRead::whole) close_after_reply(res);
  Request req(raw);
  if (!host_allowed(raw, settings_.allowed_hosts))
    return json_reply(res, 400, "主机名不被允许：请用 IP 地址或 localhost 访问，或由管理员把该名称加入 HELIN_ALLOWED_HOSTS");
  std::string not_integer;
  const Handler* handler = router_.match(raw.method, raw.path, req.path_params, &not_integer);
  if (!handler && !not_integer.empty()) {
    // A route of this method but for an id that is no whole number.
    return json_reply(res, 422, path_not_integer_detail(not_integer));
  }
  if (!handler) {
    bool known = router_.path_known(raw.path);
    return json_reply(res, known ? 405 : 404, known ? "Method Not Allowed" : "Not Found");
  }
  Reply reply;
  std::optional<FailureReply> failed;
  {
    // The sign-in check, the handler's blocks and the log rows share one
    // store connection, lent at the first block (the body is in by then)
    // and given back at the end of this scope, before a byte of the reply
    // is written: a client that reads slowly holds none.
    RequestConnection one_connection;
    try {
      reply = (*handler)(req);
      if (log_writer_)
        for (const auto& entry : reply.logs) log_writer_(entry);
    } catch (...) {
      // The route and the error's own text go to the log, never the body
      // (it may hold passwords or ID numbers) nor the query; the reply
      // says in our words what happened.
      failed = failure_reply(std::current_exception(), [&](int status, const std::string& cause) {
        log_error(std::to_string(status) + " " + raw.method + " " + raw.path + ": " + cause);
      });
    }
  }
  if (failed) return json_reply(res, failed->status, failed->detail);
  shape_reply(reply, res);
}

void App::preflight(const RawRequest& req, RawResponse& res) const {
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

bool App::listen(const std::string& host, int port) { return bind(host, port) && run(); }
int App::bind_any_port(const std::string& host) { return server_->bind_any_port(host); }
bool App::bind(const std::string& host, int port) { return server_->bind(host, port); }
bool App::run() {
  prepare_serving();
  return server_->run();
}
void App::stop() {
  if (server_) server_->stop();
}
bool App::is_running() const { return server_->is_running(); }
void App::wait_until_ready() const { server_->wait_until_ready(); }

}  // namespace helin
