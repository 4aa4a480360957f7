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
// other site reached through DNS rebinding). A request's body is read whole
// before its handler runs, never beyond the route's body limit; a GET route
// takes none. The handler's store connection is lent at its first block and
// given back before a byte of the reply goes out.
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

#include "api/http/file_body.h"
#include "api/http/http_message.h"
#include "api/http/http_server.h"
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
  // A download sent from `file` in pieces, never read whole into memory
  // (an attachment, a backup, the seal).
  static Reply from_file(FileBody file, std::string content_type, std::string filename = {});
  // Attaches an operation-log row (see LogEntry).
  Reply& log(LogEntry entry);

  int status = 200;
  Json body;
  bool raw = false;  // true: `data`, or `file` when set, is sent as it is
  std::string data;
  std::shared_ptr<const FileBody> file;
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
  // A request as the transport read it, or one made by hand for a handler.
  explicit Request(const RawRequest& raw);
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

  // The body. One larger than the route's body limit was left unread and
  // is refused 413 here; a body cut short or sent too slowly never reaches
  // a handler (the transport answers 400 or 408). An upload's body, spooled
  // to a file by the transport, is read from it on first use.
  const std::string& body() const;

  // The body parsed as JSON. A non-empty body whose Content-Type is not a
  // JSON media type: 415. Unparsable or missing body: 422 in the validation
  // error shape.
  const Json& json() const;

  // A part of a multipart body by its name (the first of that name), or
  // nullptr; the form is read on first use, from the spooled file piece by
  // piece, and a malformed form is refused 400 as a body cut short, one
  // over the limit 413. A multipart body's body() is empty.
  const FormPart* file(const std::string& name) const;

  // The largest body this request's route takes, in bytes, as the
  // transport applied it; kMaxJsonBody for a request made by hand.
  std::size_t body_limit() const { return raw_.body_limit ? raw_.body_limit : kMaxJsonBody; }

  const RawRequest& raw() const { return raw_; }

  // The filter the reply to this request passes (see ReplyFilter); the
  // last one set wins. Null: the reply goes as the handler made it.
  void set_reply_filter(ReplyFilter filter) const { reply_filter_ = filter; }
  ReplyFilter reply_filter() const { return reply_filter_; }

  std::unordered_map<std::string, std::string> path_params;

 private:
  // The body as text: raw_.body, or read from raw_.body_file into body_.
  const std::string& body_text() const;
  const FormParts& form() const;

  const RawRequest& raw_;
  mutable std::optional<std::string> body_;  // a spooled body, once read
  mutable std::optional<FormParts> files_;   // the parts of a multipart body, once read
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
  // own; one over kMaxJsonBody is spooled to a private temporary file as it
  // arrives); larger ones are refused 413 unread. A GET route takes none: a
  // body sent with one is left unread and its connection closes after the
  // reply. What the handler returns goes through the request's reply filter,
  // and a workbook is written after it.
  void get(const std::string& pattern, Handler h) { add("GET", pattern, std::move(h), 0); }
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
  // How much body the transport reads for a request whose headers are in:
  // its route's limit, or none for a request no handler will serve.
  BodyPlan body_plan(const RawRequest& raw) const;
  // One request from the Host check to the reply.
  void dispatch(const RawRequest& raw, RawResponse& res);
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
