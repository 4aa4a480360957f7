#include "client/net/api.h"

#include <httplib.h>

#include <chrono>
#include <filesystem>

#include "client/net/client_log.h"
#include "common/platform/temp_files.h"
#include "common/shown_error.h"

namespace helin::client {

namespace {

constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

std::string ascii_lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// The text of one field error: "<loc without body/query>: <msg>".
std::string field_error_text(const Record& item) {
  if (!item.is_object()) return text_of(item);
  std::vector<std::string> loc;
  if (auto it = item.find("loc"); it != item.end() && it->is_array())
    for (const auto& part : *it) loc.push_back(text_of(part));
  std::size_t first = 0;
  while (first < loc.size() && (loc[first] == "body" || loc[first] == "query")) ++first;
  std::string where;
  for (std::size_t i = first; i < loc.size(); ++i) where += (i > first ? "." : "") + loc[i];
  std::string msg = text_at(item, "msg");
  if (msg.empty()) msg = text_at(item, "message");
  if (msg.empty()) return item.dump();
  return where.empty() ? msg : where + ": " + msg;
}

std::string query_string(const Record& params) {
  std::string q;
  if (!params.is_object()) return q;
  for (const auto& [key, value] : params.items()) {
    if (value.is_null()) continue;
    q += (q.empty() ? "?" : "&") + percent_encode(key) + "=" + percent_encode(text_of(value));
  }
  return q;
}

// The path as it goes on the wire: each segment between the "/" percent-
// encoded, so a name that holds a blank, "#", "?" or "%" (a backup file
// copied into the folder by hand) reaches the server as one segment, which
// it decodes once. Callers hand in plain paths; queries travel as params.
std::string wire_path(const std::string& path) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = path.find('/', start);
    out += percent_encode(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

Record parse_json(const std::string& body) {
  try {
    return Record::parse(body);
  } catch (const Record::parse_error& e) {
    client_log(std::string("服务器回复无法解析：") + e.what());
    throw ShownError("服务器回复无法解析");
  }
}

// The finance gate's refusal of a request without a valid unlock token.
constexpr const char* kPortalLocked = "请先二次密码登录账本/报账";

Record parse_or_empty(const std::string& body) { return body.empty() ? Record::object() : parse_json(body); }

std::string read_whole_file(const std::string& filepath) {
  auto data = platform::read_file(filepath);
  if (!data) throw ShownError("无法读取文件：" + filepath);
  return *data;
}

}  // namespace

std::string _err(int status, const std::string& content_type, const std::string& body) {
  if (starts_with(ascii_lower(content_type), "application/json")) {
    const auto data = Record::parse(body, nullptr, /*allow_exceptions=*/false);
    if (data.is_object()) {
      const Record detail = data.value("detail", Record());
      if (detail.is_array()) {
        std::string joined;
        for (const auto& item : detail) joined += (joined.empty() ? "" : "；") + field_error_text(item);
        return detail.empty() ? detail.dump() : joined;
      }
      if (truthy(detail)) return text_of(detail);
      return body;
    }
  }
  return body.empty() ? "HTTP " + std::to_string(status) : body;
}

// One request: a connection of its own, registered with the Api while it
// runs so cancel_all() can abort it.
class Api::Call {
 public:
  Call(Api& api, double timeout_seconds, bool json_mode) : api_(api) {
    const Snapshot s = api.snapshot();
    const auto scheme_end = s.base.find("://");
    const std::string scheme = scheme_end == std::string::npos ? "" : ascii_lower(s.base.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") throw ShownError("服务地址无效：" + s.base);
    const auto path_start = s.base.find('/', scheme_end + 3);
    const std::string origin = path_start == std::string::npos ? s.base : s.base.substr(0, path_start);
    prefix_ = path_start == std::string::npos ? "" : s.base.substr(path_start);
    origin_ = origin;
    client_ = std::make_unique<httplib::Client>(origin);
    if (!client_->is_valid()) throw ShownError("服务地址无效：" + s.base);
    // Paths and queries are encoded here (wire_path, query_string): a second
    // pass by the library would change what the server decodes.
    client_->set_url_encode(false);
    const auto t = std::chrono::milliseconds(static_cast<long long>(timeout_seconds * 1000));
    client_->set_connection_timeout(t);
    client_->set_read_timeout(t);
    client_->set_write_timeout(t);
    if (json_mode) headers_.emplace("Content-Type", "application/json");
    if (!s.token.empty()) headers_.emplace("Authorization", "Bearer " + s.token);
    if (!s.portal_unlock.empty()) headers_.emplace("X-Portal-Unlock", s.portal_unlock);
    sent_unlock_ = s.portal_unlock;
    std::lock_guard<std::mutex> lock(api_.mu_);
    if (api_.cancelled_) throw ShownError("程序正在退出，请求已取消");
    api_.in_flight_.insert(client_.get());
  }
  ~Call() {
    std::lock_guard<std::mutex> lock(api_.mu_);
    api_.in_flight_.erase(client_.get());
  }
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  std::string url(const std::string& path) const { return prefix_ + wire_path(path); }
  httplib::Client& client() { return *client_; }
  // Headers without Content-Type, for calls that pass the body's type apart.
  httplib::Headers headers(bool with_content_type = true) const {
    if (with_content_type) return headers_;
    httplib::Headers h = headers_;
    h.erase("Content-Type");
    return h;
  }

  // The body of a success reply; throws on transport failure or status >= 400.
  std::string finish(const httplib::Result& r) {
    if (!r) {
      {
        std::lock_guard<std::mutex> lock(api_.mu_);
        if (api_.cancelled_) throw ShownError("程序正在退出，请求已取消");
      }
      // The library's word for the failure is for the log; the clerk reads the system's own.
      client_log("无法连接服务器 " + origin_ + "：" + httplib::to_string(r.error()));
      throw ShownError("无法连接服务器，请检查网络和服务地址");
    }
    if (r->status >= 400) {
      std::string message = _err(r->status, r->get_header_value("Content-Type"), r->body);
      if (r->status == 403 && message == kPortalLocked && !sent_unlock_.empty()) {
        // The server no longer takes the unlock token (its secret changed,
        // or the token ran out): dropped, so the next opening of a finance
        // page asks for the PIN again. Only the token this call sent: an
        // unlock made meanwhile stays.
        std::lock_guard<std::mutex> lock(api_.mu_);
        if (api_.portal_unlock_ == sent_unlock_) api_.portal_unlock_.clear();
      }
      throw ApiError(r->status, message);
    }
    return r->body;
  }

 private:
  Api& api_;
  std::unique_ptr<httplib::Client> client_;
  std::string origin_, prefix_;
  httplib::Headers headers_;
  std::string sent_unlock_;
};

Api::Api(std::string base) : base_(strip_trailing_slashes(std::move(base))) {}

std::string Api::base() const {
  std::lock_guard<std::mutex> lock(mu_);
  return base_;
}
void Api::set_base(std::string base) {
  std::lock_guard<std::mutex> lock(mu_);
  base_ = strip_trailing_slashes(std::move(base));
}
std::string Api::token() const {
  std::lock_guard<std::mutex> lock(mu_);
  return token_;
}
void Api::set_token(std::string token) {
  std::lock_guard<std::mutex> lock(mu_);
  token_ = std::move(token);
}
std::string Api::portal_unlock() const {
  std::lock_guard<std::mutex> lock(mu_);
  return portal_unlock_;
}
void Api::set_portal_unlock(std::string value) {
  std::lock_guard<std::mutex> lock(mu_);
  portal_unlock_ = std::move(value);
}

Api::Snapshot Api::snapshot() const {
  std::lock_guard<std::mutex> lock(mu_);
  return {base_, token_, portal_unlock_};
}

void Api::cancel_all() {
  std::lock_guard<std::mutex> lock(mu_);
  cancelled_ = true;
  for (auto* client : in_flight_) client->stop();
}

Record Api::get(const std::string& path, const Record& params) {
  Call call(*this, 30, true);
  return parse_json(call.finish(call.client().Get(call.url(path) + query_string(params), call.headers())));
}

Record Api::post(const std::string& path, const Record& data, double timeout, const Record& params) {
  Call call(*this, timeout, true);
  const std::string body = data.is_null() ? "{}" : data.dump();
  return parse_or_empty(call.finish(
      call.client().Post(call.url(path) + query_string(params), call.headers(false), body, "application/json")));
}

Record Api::put(const std::string& path, const Record& data) {
  Call call(*this, 30, true);
  const std::string body = data.is_null() ? "{}" : data.dump();
  return parse_or_empty(call.finish(call.client().Put(call.url(path), call.headers(false), body, "application/json")));
}

Record Api::delete_(const std::string& path) {
  Call call(*this, 30, true);
  return parse_or_empty(call.finish(call.client().Delete(call.url(path), call.headers())));
}

std::string Api::get_bytes(const std::string& path, const Record& params) {
  Call call(*this, 60, false);
  return call.finish(call.client().Get(call.url(path) + query_string(params), call.headers()));
}

Record Api::post_file(const std::string& path, const std::string& filepath, double timeout,
                      const std::optional<std::string>& mime) {
  return post_file_bytes(path, std::filesystem::path(filepath).filename().string(), read_whole_file(filepath), timeout,
                         mime);
}

Record Api::post_file_bytes(const std::string& path, const std::string& filename, const std::string& bytes,
                            double timeout, const std::optional<std::string>& mime) {
  const std::string type = mime ? *mime : (ascii_lower(filename).ends_with(".zip") ? "application/zip" : kXlsxType);
  httplib::MultipartFormDataItems items = {{"file", bytes, filename, type}};
  Call call(*this, timeout, false);
  return parse_or_empty(call.finish(call.client().Post(call.url(path), call.headers(), items)));
}

Record Api::post_multipart(const std::string& path, const Record& data, const std::string& filepath,
                           const std::string& file_field) {
  httplib::MultipartFormDataItems items;
  if (data.is_object())
    for (const auto& [key, value] : data.items()) items.push_back({key, text_of(value), "", ""});
  items.push_back({file_field, read_whole_file(filepath), std::filesystem::path(filepath).filename().string(), ""});
  Call call(*this, 120, false);
  return parse_json(call.finish(call.client().Post(call.url(path), call.headers(), items)));
}

Api& api() {
  // Pointed at the in-process server by the start-up before any call.
  static Api instance("http://127.0.0.1:18765");
  return instance;
}

}  // namespace helin::client
