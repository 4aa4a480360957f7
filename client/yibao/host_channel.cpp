#include "client/yibao/host_channel.h"
#include "common/text.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <httplib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <cmath>
#include <functional>
#include <optional>
#include <system_error>

namespace helin::client::yibao {

namespace {

using nlohmann::json;

// GET /events hands out at most this many messages a call.
constexpr std::size_t kChannelEventsPerCall = 50;
// Bodies of the channel are a few small fields; the cap keeps a stray
// sender from filling the host's memory.
constexpr std::size_t kChannelMaxBody = 1 << 20;
// Each request is served on a thread of its own while it waits for the UI
// thread, so the pool is wider than the few the one client ever uses.
constexpr std::size_t kChannelThreads = 16;
// Seconds the page may take for each script of the channel.
constexpr double kCaptureScriptSeconds = 12;
constexpr double kTriggerScriptSeconds = 5;
constexpr double kQueryScriptSeconds = 8;

// A request the channel refuses with 400 and the text.
struct ChannelRefusal {
  std::string error;
};

std::string channel_hex(const unsigned char* data, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    out += digits[data[i] >> 4];
    out += digits[data[i] & 0xF];
  }
  return out;
}

std::string channel_dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

void channel_reply(httplib::Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(channel_dump(body), "application/json; charset=utf-8");
}

void channel_fail(httplib::Response& res, int status, const std::string& error) {
  channel_reply(res, status, {{"ok", false}, {"error", error}});
}

// A POST body as an object: none, one that does not parse (or is not valid
// UTF-8) and one that is not an object all count as {}.
json channel_body(const httplib::Request& req) {
  if (req.body.empty()) return json::object();
  json j = json::parse(req.body, nullptr, false);
  return j.is_object() ? j : json::object();
}

// A whole number written as text: optional sign, digits, blanks around.
std::optional<long long> channel_whole_text(const std::string& raw) {
  std::string t = trim_copy(raw);
  if (!t.empty() && t[0] == '+') t.erase(0, 1);
  long long v = 0;
  const char* end = t.data() + t.size();
  auto [ptr, ec] = std::from_chars(t.data(), end, v);
  if (t.empty() || ec != std::errc() || ptr != end) return std::nullopt;
  return v;
}

// JSON truth: false, 0, null, "" and empty lists or objects are false.
bool channel_truthy(const json& v) {
  if (v.is_null()) return false;
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() != 0;
  if (v.is_string()) return !v.get_ref<const std::string&>().empty();
  return !v.empty();
}

int channel_clamp_int(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

// A field of /bounds as a whole number: a false value gives `fallback`,
// fractions are cut, text must hold a whole number.
int bounds_whole_field(const json& body, const char* key, int fallback) {
  const auto it = body.find(key);
  if (it == body.end() || !channel_truthy(*it)) return fallback;
  const json& v = *it;
  if (v.is_boolean()) return 1;
  if (v.is_number_integer()) return channel_clamp_int(v.get<long long>());
  if (v.is_number_unsigned()) return channel_clamp_int(static_cast<long long>(std::min<unsigned long long>(v.get<unsigned long long>(), LLONG_MAX)));
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw HostFailure(std::string(key) + " 不是有限的数");
    return channel_clamp_int(static_cast<long long>(std::clamp(std::trunc(d), -9e18, 9e18)));
  }
  if (v.is_string())
    if (const auto n = channel_whole_text(v.get<std::string>())) return channel_clamp_int(*n);
  throw HostFailure(std::string(key) + " 不是整数");
}

bool channel_flag_field(const json& body, const char* key, bool fallback) {
  const auto it = body.find(key);
  return it == body.end() ? fallback : channel_truthy(*it);
}

WindowPlace bounds_place_of(const json& body) {
  WindowPlace p;
  p.x = bounds_whole_field(body, "x", 0);
  p.y = bounds_whole_field(body, "y", 0);
  p.w = std::max(bounds_whole_field(body, "w", 400), 120);
  p.h = std::max(bounds_whole_field(body, "h", 300), 120);
  p.visible = channel_flag_field(body, "visible", true);
  p.activate = channel_flag_field(body, "activate", false);
  return p;
}

// The first `n` characters (code points) of UTF-8 text.
std::string channel_cut_chars(const std::string& s, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (count++ == n) return s.substr(0, i);
  }
  return s;
}

std::string channel_as_text(const json& v) {
  if (v.is_null()) return "";
  if (v.is_string()) return v.get<std::string>();
  return channel_dump(v);
}

// The summary of a table capture: the first 12 headings of each of the
// first three tables, then the first mapped row as JSON, each cut to `max`.
std::string capture_summary_text(const json& result, std::size_t max) {
  try {
    std::vector<std::string> lines;
    const json tables = result.value("tables", json::array());
    for (std::size_t t = 0; t < std::min<std::size_t>(tables.size(), 3); ++t) {
      const json headers = tables[t].value("headers", json::array());
      std::string line;
      for (std::size_t i = 0; i < std::min<std::size_t>(headers.size(), 12); ++i)
        line += (i ? " | " : "") + channel_as_text(headers[i]);
      lines.push_back(std::move(line));
    }
    const json mapped = result.value("mapped", json::array());
    if (mapped.is_array() && !mapped.empty()) lines.push_back(channel_cut_chars(channel_dump(mapped[0]), max));
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) text += (i ? "\n" : "") + lines[i];
    return channel_cut_chars(text, max);
  } catch (const std::exception&) {
    return "";
  }
}

std::string channel_js_string(const std::string& s) { return channel_dump(json(s)); }

std::string trigger_sweep_script() {
  return "(function(){try{if(typeof window.__helinYibaoRunAutoSweep==='function'){"
         "window.__helinYibaoRunAutoSweep('manual');return 'ok';}return 'no';}"
         "catch(e){return String(e);}})()";
}

std::string query_capture_script(const std::string& id_card) {
  return "(function(){try{if(typeof window.__helinYibaoQueryAndCapture==='function'){"
         "return window.__helinYibaoQueryAndCapture(" +
         channel_js_string(id_card) + ");}return 'no_fn';}catch(e){return String(e);}})()";
}

// A caller that stopped waiting: its connection was aborted or reset.
bool channel_caller_gone(const std::system_error& e) {
  return e.code() == std::errc::broken_pipe || e.code() == std::errc::connection_reset ||
         e.code() == std::errc::connection_aborted;
}

}  // namespace

std::string health_proof(const std::string& token, const std::string& nonce) {
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  HMAC(EVP_sha256(), token.data(), static_cast<int>(token.size()),
       reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(), mac, &n);
  return channel_hex(mac, n);
}

std::string new_host_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("无法生成随机令牌");
  return channel_hex(bytes, sizeof bytes);
}

Handler::Handler(HostSide& host, std::string token, std::string capture_script)
    : host_(host), token_(std::move(token)), capture_script_(std::move(capture_script)),
      server_(std::make_unique<httplib::Server>()) {
  server_->new_task_queue = [] { return new httplib::ThreadPool(kChannelThreads); };
  server_->set_payload_max_length(kChannelMaxBody);
  // SO_REUSEADDR only: httplib's default also sets SO_REUSEPORT, which would
  // let a second host share a port already in use instead of failing.
  server_->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  route();
}

Handler::~Handler() { stop(); }

bool Handler::bind(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
    return port_ > 0;
  }
  if (!server_->bind_to_port("127.0.0.1", port)) return false;
  port_ = port;
  return true;
}

void Handler::start() {
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only reaches a server that has begun its accept loop.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void Handler::stop() {
  if (!listener_.joinable()) return;
  server_->stop();
  listener_.join();
}

void Handler::route() {
  auto& s = *server_;

  s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "GET" && req.path == "/health") return httplib::Server::HandlerResponse::Unhandled;
    const std::string given = req.get_header_value(HOST_TOKEN_HEADER);
    const bool ok = !token_.empty() && given.size() == token_.size() &&
                    CRYPTO_memcmp(given.data(), token_.data(), token_.size()) == 0;
    if (ok) return httplib::Server::HandlerResponse::Unhandled;
    channel_fail(res, 403, "forbidden");
    return httplib::Server::HandlerResponse::Handled;
  });
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (res.status != 404 || !res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    channel_fail(res, 404, "not found");
    return httplib::Server::HandlerResponse::Handled;
  }));

  // A GET's failure answers 500 with its text.
  auto get = [&s](const std::string& pattern, std::function<json(const httplib::Request&)> work) {
    s.Get(pattern, [work](const httplib::Request& req, httplib::Response& res) {
      try {
        channel_reply(res, 200, work(req));
      } catch (const std::exception& e) {
        channel_fail(res, 500, e.what());
      }
    });
  };
  // A POST's failure is logged and answers 500; one from a caller that went
  // away answers success, and a reply that cannot be sent is dropped.
  auto post = [this, &s](const std::string& path, std::function<json(const json& body)> work) {
    s.Post(path, [this, path, work](const httplib::Request& req, httplib::Response& res) {
      try {
        channel_reply(res, 200, work(channel_body(req)));
      } catch (const ChannelRefusal& r) {
        channel_fail(res, 400, r.error);
      } catch (const std::system_error& e) {
        if (channel_caller_gone(e)) return channel_reply(res, 200, {{"ok", true}});
        host_.log("POST " + path + " err: " + e.what());
        channel_fail(res, 500, e.what());
      } catch (const std::exception& e) {
        host_.log("POST " + path + " err: " + e.what());
        channel_fail(res, 500, e.what());
      }
    });
  };

  get("/health", [this](const httplib::Request& req) {
    json out = {{"ok", true}, {"ready", host_.ready()}, {"core", host_.core_ready()}};
    if (req.has_param("nonce")) out["proof"] = health_proof(token_, req.get_param_value("nonce"));
    return out;
  });
  get("/events", [this](const httplib::Request&) {
    return json{{"events", host_.take_events(kChannelEventsPerCall)}};
  });
  get("/capture.*", [this](const httplib::Request& req) {
    long long max = 30000;
    if (req.has_param("max")) {
      const auto given = channel_whole_text(req.get_param_value("max"));
      if (!given) throw HostFailure("max 不是整数");
      max = std::clamp<long long>(*given, 1000, 60000);
    }
    json result = host_.eval_js(capture_script_, kCaptureScriptSeconds);
    if (!result.is_object())
      return json{{"ok", true}, {"text", channel_as_text(result)}, {"tab", ""}, {"url", ""}};
    if (!result.contains("text")) result["text"] = capture_summary_text(result, static_cast<std::size_t>(max));
    json out = {{"ok", true}};
    out.update(result);
    return out;
  });

  post("/navigate", [this](const json& body) {
    const std::string url = trim_copy(body.contains("url") ? channel_as_text(body["url"]) : "");
    if (url.empty()) throw ChannelRefusal{"missing url"};
    host_.navigate(url);
    return json{{"ok", true}};
  });
  post("/bounds", [this](const json& body) {
    host_.place(bounds_place_of(body));
    return json{{"ok", true}};
  });
  post("/visible", [this](const json& body) {
    host_.show(channel_flag_field(body, "visible", true), channel_flag_field(body, "activate", false));
    return json{{"ok", true}};
  });
  post("/inject_auto", [this](const json&) {
    host_.set_auto_enabled();
    host_.inject_auto();
    return json{{"ok", true}};
  });
  post("/trigger_auto", [this](const json&) {
    host_.inject_auto();
    return json{{"ok", true}, {"result", host_.eval_js(trigger_sweep_script(), kTriggerScriptSeconds)}};
  });
  post("/query_and_capture", [this](const json& body) {
    const std::string id_card = trim_copy(body.contains("id_card") ? channel_as_text(body["id_card"]) : "");
    if (id_card.empty()) throw ChannelRefusal{"missing id_card"};
    host_.inject_auto();
    return json{{"ok", true}, {"result", host_.eval_js(query_capture_script(id_card), kQueryScriptSeconds)}};
  });
  post("/quit", [this](const json&) {
    try {
      host_.quit();
    } catch (const std::exception&) {
      // Ending the host is never refused: the loop ends either way.
    }
    return json{{"ok", true}};
  });
}

}  // namespace helin::client::yibao
