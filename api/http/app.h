// The HTTP application: routes, requests, replies and error replies.
//
// A handler is a function of the request that returns a Reply. Refusals are
// thrown as HttpError; a body that fails validation throws a 422 (see
// validate.h); anything else escaping a handler becomes a 500 with a
// plain-text body, and its route and error text go to the error log.
// Handlers never build error replies by hand.
//
// Before any handler runs, the dispatcher refuses a Host header that names
// neither an IP address, localhost nor an allowed host (400: a page of some
// other site reached through DNS rebinding). A request body is read only
// when the handler asks for it, and never beyond the route's body limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http/http_message.h"
#include "api/http/router.h"

namespace helin {

class HttpServer;
namespace workbook {
struct WorkbookOut;
}

using Json = nlohmann::json;

// A refusal: the reply is `status` with {"detail": detail}.
struct HttpError : std::runtime_error {
  HttpError(int status, std::string detail);
  HttpError(int status, const char* detail) : HttpError(status, std::string(detail)) {}
  // A structured detail (the 422 list of field errors).
  HttpError(int status, Json detail);
  int status;
  Json detail;
};

// One operation-log row that the reply carries. The dispatcher writes it
// after the handler has returned, so it can never be written from inside the
// handler's own connection block, and never for a request that failed.
struct LogEntry {
  std::optional<std::int64_t> user_id;
  std::string action;
  std::string target_type;
  Json target_id;  // null, integer or text
  std::string detail;
};

struct Reply {
  Reply() = default;
  Reply(Json body) : body(std::move(body)) {}  // NOLINT: handlers return records directly
  // A download: `data` with its content type; `filename` (UTF-8) names the file.
  static Reply bytes(std::string data, std::string content_type, std::string filename = {});
  // Attaches an operation-log row (see LogEntry).
  Reply& log(LogEntry entry);

  int status = 200;
  Json body;
  bool raw = false;  // true: `data` is sent as it is
  std::string data;
  std::string content_type;
  std::string filename;
  // A workbook download not written yet (xlsx_response): `data` once the
  // reply has passed the request's reply filter.
  std::shared_ptr<workbook::WorkbookOut> book;
  std::vector<LogEntry> logs;
};

// What a reply passes through after its handler and before it is sent, for
// the request it answers: its JSON body before it is serialised, its
// workbook (Reply::book) before it is written. Set on the request by
// whoever learns who is asking (Request::set_reply_filter).
using ReplyFilter = void (*)(Reply& reply);

// The body limit of a route unless it sets its own: a JSON body is small,
// and the limit keeps a client from making the server hold a huge one.
inline constexpr std::size_t kMaxJsonBody = 2u * 1024u * 1024u;

class Request {
 public:
  // A request whose body is already in `raw` (handlers called directly).
  explicit Request(const RawRequest& raw);
  // A request whose body is read from `reader` when first asked for.
  Request(const RawRequest& raw, BodySource* reader);
  ~Request();

  const std::string& method() const;
  // The path, percent-decoded once.
  const std::string& path() const;

  // A path parameter by name (as written in the pattern), decoded once:
  // "%252e" arrives as "%2e". Always present. A parameter that names a
  // file goes through bare_file_name() (file_names.h) first.
  const std::string& param(const std::string& name) const;
  // A path parameter declared {name:int}, as a number.
  std::int64_t int_param(const std::string& name) const;

  // A query parameter, URL-decoded; nullopt when absent.
  std::optional<std::string> query(const std::string& name) const;
  // The query parameter or `fallback` when absent.
  std::string query_or(const std::string& name, const std::string& fallback) const;

  // A header by name (case-insensitive); empty when absent.
  std::string header(const std::string& name) const;

  // The address the connection comes from, as the socket reports it
  // ("127.0.0.1", "192.168.1.20", "::1"); never a header's word.
  const std::string& remote_address() const;

  // The body, read on first use. A body larger than the body limit is
  // refused 413 before it is read; one cut short is refused 400, one that
  // arrives more slowly than the transport allows 408 (http_limits.h).
  const std::string& body() const;

  // The body parsed as JSON. A non-empty body whose Content-Type is not a
  // JSON media type: 415. Unparsable or missing body: 422 in the validation
  // error shape.
  const Json& json() const;

  // A part of a multipart body by its name (the first of that name), or
  // nullptr; read as body() is, and a malformed form is refused 400 as a
  // body cut short. A multipart body's body() is empty.
  const FormPart* file(const std::string& name) const;

  // The largest body this request may bring, in bytes; kMaxJsonBody unless
  // the route set another (App's body_limit argument). Takes effect only
  // before the body is read.
  std::size_t body_limit() const { return body_limit_; }
  void set_body_limit(std::size_t bytes) { body_limit_ = bytes; }

  const RawRequest& raw() const { return raw_; }

  // The filter the reply to this request passes (see ReplyFilter); the
  // last one set wins. Null: the reply goes as the handler made it.
  void set_reply_filter(ReplyFilter filter) const { reply_filter_ = filter; }
  ReplyFilter reply_filter() const { return reply_filter_; }

  std::unordered_map<std::string, std::string> path_params;

  // For the dispatcher: after the handler, a body the handler left unread is
  // read and dropped when it is small, so the connection can serve the next
  // request; false when the connection must be closed instead (a large or
  // broken body left unread on the socket).
  bool finish_body() const;

 private:
  void read_body() const;

  const RawRequest& raw_;
  BodySource* reader_ = nullptr;  // null: the body is in raw_
  std::size_t body_limit_ = kMaxJsonBody;
  enum class BodyState { unread, read, broken, timed_out };
  mutable BodyState body_state_ = BodyState::unread;
  mutable std::string body_;
  mutable std::optional<FormParts> files_;  // the parts of a multipart body read from reader_
  mutable std::optional<Json> json_;
  mutable ReplyFilter reply_filter_ = nullptr;
};

// Writes operation-log rows; the dispatcher calls it after a handler returned.
using LogWriter = std::function<void(const LogEntry&)>;

// How the server serves; from the configuration (see config.h).
struct HttpSettings {
  // Threads kept ready for requests (HELIN_HTTP_THREADS); more start
  // while every one is busy (see connection_workers.h).
  std::size_t threads = 64;
  // Origins whose pages may read the replies, or "*" for every origin
  // (HELIN_CORS_ORIGINS). Credentials are never allowed: tokens travel in
  // the Authorization header, not in cookies.
  std::vector<std::string> cors_origins = {"*"};
  // Host names the server answers to besides IP addresses and localhost
  // (HELIN_ALLOWED_HOSTS), lower case.
  std::vector<std::string> allowed_hosts;
};

// Writes one line of the server's error log (the 500s).
using ErrorLog = std::function<void(const std::string& line)>;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // `body_limit`: the largest body the route takes (an upload route sets its
  // own); larger ones are refused 413 unread. What the handler returns goes
  // through the request's reply filter, and a workbook is written after it.
  void get(const std::string& pattern, Handler h) { add("GET", pattern, std::move(h), kMaxJsonBody); }
  void post(const std::string& pattern, Handler h, std::size_t body_limit = kMaxJsonBody) {
    add("POST", pattern, std::move(h), body_limit);
  }
  void put(const std::string& pattern, Handler h, std::size_t body_limit = kMaxJsonBody) {
    add("PUT", pattern, std::move(h), body_limit);
  }
  void patch(const std::string& pattern, Handler h, std::size_t body_limit = kMaxJsonBody) {
    add("PATCH", pattern, std::move(h), body_limit);
  }
  void del(const std::string& pattern, Handler h, std::size_t body_limit = kMaxJsonBody) {
    add("DELETE", pattern, std::move(h), body_limit);
  }

  // One object of each type that route modules publish for one another
  // (the change-history writers, ...): made empty on first use and kept for
  // the App's life, so a reference taken while registering stays valid and
  // sees what a later module publishes. Registration runs on one thread.
  template <typename T>
  T& state() {
    std::shared_ptr<void>& slot = state_[std::type_index(typeid(T))];
    if (!slot) slot = std::make_shared<T>();
    return *static_cast<T*>(slot.get());
  }
  const Router& router() const { return router_; }
  void set_log_writer(LogWriter w) { log_writer_ = std::move(w); }
  // Where the 500s are written; stderr unless set.
  void set_error_log(ErrorLog log) { error_log_ = std::move(log); }
  // How the threads that serve requests are started (std::thread unless
  // set), for tests of a start that fails; call before serving.
  void set_thread_starter(std::function<std::thread(std::function<void()>)> starter) {
    thread_starter_ = std::move(starter);
  }
  // Which peers the per-address connection limit leaves uncounted (loopback
  // and this machine's own addresses unless set), for tests that stand in
  // for another machine; call before serving.
  void set_address_limit_exemption(std::function<bool(const std::string& address)> exempt);
  // Writes one line to the error log: for a failure a route answers
  // without its text (the text may name paths, hosts or accounts).
  void log_error(const std::string& line) const;
  // Applies the settings; call before serving.
  void configure(const HttpSettings& settings);

  // Binds and serves until stop(). Returns false when the address cannot be bound.
  bool listen(const std::string& host, int port);
  // Binds to a free port of `host` and returns it (-1 on failure); serve with run().
  int bind_any_port(const std::string& host);
  bool bind(const std::string& host, int port);
  // Serves on the bound socket until stop().
  bool run();
  void stop();
  bool is_running() const;
  // Blocks until the server accepts connections (or has stopped).
  void wait_until_ready() const;

 private:
  // The transport's settings, taken when serving starts.
  void prepare_serving();
  void add(const std::string& method, const std::string& pattern, Handler h, std::size_t body_limit);
  // One request from the Host check to the reply; `reader` is null for a
  // request without a body.
  void dispatch(const RawRequest& raw, RawResponse& res, BodySource* reader);
  void preflight(const RawRequest& raw, RawResponse& res) const;

  Router router_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  LogWriter log_writer_;
  ErrorLog error_log_;
  std::function<std::thread(std::function<void()>)> thread_starter_;
  std::function<bool(const std::string&)> address_exemption_;
  HttpSettings settings_;
  std::unique_ptr<HttpServer> server_;
};

// The handler that calls `route(context..., request)`: the one way a route
// is registered, every route written as a plain function of the services it
// uses, its body limit the registration's last argument when not the default:
//   app.get("/api/houses", route_to(list_route, services));
//   app.post("/api/farm/import", route_to(import_route, services), kImportBody);
// Every `context` must outlive the App.
template <typename... Context>
Handler route_to(Reply (*route)(const std::type_identity_t<Context>&..., Request&), const Context&... context) {
  return [route, &context...](Request& req) { return route(context..., req); };
}
// The same for a route that only reads the request.
template <typename... Context>
Handler route_to(Reply (*route)(const std::type_identity_t<Context>&..., const Request&), const Context&... context) {
  return [route, &context...](Request& req) { return route(context..., req); };
}

}  // namespace helin
