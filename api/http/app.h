// The HTTP application: routes, requests, replies and error replies.
//
// A handler is a function of the request that returns a Reply. Refusals are
// thrown as HttpError; a body that fails validation throws a 422 (see
// validate.h); anything else escaping a handler becomes a 500 with a
// plain-text body. Handlers never build error replies by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/http/router.h"

namespace httplib {
class Server;
struct Request;
struct MultipartFormData;
}  // namespace httplib

namespace helin {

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
  std::vector<LogEntry> logs;
};

class Request {
 public:
  explicit Request(const httplib::Request& raw) : raw_(raw) {}

  const std::string& method() const;
  const std::string& path() const;

  // A path parameter by name (as written in the pattern). Always present.
  const std::string& param(const std::string& name) const;
  // A path parameter declared {name:int}, as a number.
  std::int64_t int_param(const std::string& name) const;

  // A query parameter, URL-decoded; nullopt when absent.
  std::optional<std::string> query(const std::string& name) const;
  // The query parameter or `fallback` when absent.
  std::string query_or(const std::string& name, const std::string& fallback) const;

  // A header by name (case-insensitive); empty when absent.
  std::string header(const std::string& name) const;

  // The body parsed as JSON. Unparsable or missing body: 422 in the
  // validation error shape.
  const Json& json() const;

  // A file part of a multipart body, or nullptr.
  const httplib::MultipartFormData* file(const std::string& name) const;

  const httplib::Request& raw() const { return raw_; }

  std::unordered_map<std::string, std::string> path_params;

 private:
  const httplib::Request& raw_;
  mutable std::optional<Json> json_;
};

// Writes operation-log rows; the dispatcher calls it after a handler returned.
using LogWriter = std::function<void(const LogEntry&)>;

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void get(const std::string& pattern, Handler h) { router_.add("GET", pattern, std::move(h)); }
  void post(const std::string& pattern, Handler h) { router_.add("POST", pattern, std::move(h)); }
  void put(const std::string& pattern, Handler h) { router_.add("PUT", pattern, std::move(h)); }
  void patch(const std::string& pattern, Handler h) { router_.add("PATCH", pattern, std::move(h)); }
  void del(const std::string& pattern, Handler h) { router_.add("DELETE", pattern, std::move(h)); }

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
  void install();

  Router router_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> state_;
  LogWriter log_writer_;
  std::unique_ptr<httplib::Server> server_;
};

// The handler that calls `route(context..., request)`, for routes written
// as plain functions of the services they use:
//   app.get("/api/houses", route_to(list_route, services));
// Every `context` must outlive the App.
template <typename... Context>
Handler route_to(Reply (*route)(const std::type_identity_t<Context>&..., Request&), const Context&... context) {
  return [route, &context...](Request& req) { return route(context..., req); };
}

}  // namespace helin
