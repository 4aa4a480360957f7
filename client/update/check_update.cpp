/*
 * Asks an update site for its JSON manifest and turns the answer into one record that says whether
 * a newer version exists and which package to offer. check_update runs two steps:
 * fetch_remote_version splits the address, GETs a size-limited body and has read_manifest repair,
 * parse and bound it; check_result then compares versions and calls pick_download. The only state
 * shared between threads is a Transfer: the fetch attaches a way to stop its connection and must
 * detach it before that connection goes out of scope. Failures leave as ShownError carrying the
 * text for the clerk.
 */
#include "client/update/check_update.h"
#include "client/net/client_log.h"
#include "common/shown_error.h"
#include "common/text.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>

namespace helin::client::check_update {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes of UTF-8 text become where char is signed.
std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The leading digits of `part` as a number, saturating at the largest one.
std::uint64_t leading_number(std::string_view part) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t n = 0;
  for (char c : part) {
    if (c < '0' || c > '9') break;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the sum cannot wrap. With n = 1844674407370955161 the digit 5
    // still fits and gives exactly kMax, while 6 saturates. Once n is kMax, each further digit
    // keeps it there.
    n = n > (kMax - digit) / 10 ? kMax : n * 10 + digit;
  }
  return n;
}

// The trimmed text of a manifest field; numbers keep their JSON text.
std::string field_text(const Record& data, const char* key) {
  return std::string(trim_ascii_view(text_at(data, key)));
}

}  // namespace

// Cuts one part per round from the front of the view. "v1.5.55" gives {1,5,55}, "2" gives {2,0,0},
// "1.2.3.4.5" gives {1,2,3,4}, and an empty text gives {0,0,0} because its single empty part
// counts as 0.
Version parse_version(std::string_view v) {
  v = trim_ascii_view(v);
  while (!v.empty() && (v.front() == 'v' || v.front() == 'V')) v.remove_prefix(1);
  Version out;
  while (out.size() < 4) {
    const std::size_t dot = v.find('.');
    // Without a dot, substr(0, npos) takes the whole rest, so the last part needs no case of its
    // own.
    out.push_back(leading_number(v.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  while (out.size() < 3) out.push_back(0);
  return out;
}

bool is_newer(std::string_view remote, std::string_view local) {
  // Lexicographic order of vectors: equal leading numbers and one more
  // number make the longer one greater, as 1.5.55.0 over 1.5.55.
  return parse_version(remote) > parse_version(local);
}

void Transfer::cancel() {
  // Under the lock: the transfer's connection cannot end and go away
  // (detach() waits for the lock) while it is being stopped.
  std::lock_guard<std::mutex> lock(mu_);
  // Nothing sets this back to false, so an object once cancelled refuses each later attach() and
  // cannot be reused for a new try.
  cancelled_ = true;
  if (stop_) stop_();
}

bool Transfer::cancelled() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cancelled_;
}

// The flag is tested and the callback stored under one lock. A cancel() therefore either comes
// first and is seen here, or comes later and finds stop_ to call.
bool Transfer::attach(std::function<void()> stop) {
  std::lock_guard<std::mutex> lock(mu_);
  if (cancelled_) return false;
  stop_ = std::move(stop);
  return true;
}

void Transfer::detach() {
  std::lock_guard<std::mutex> lock(mu_);
  stop_ = nullptr;
}

// Decodes one character at a time and copies it only if it is well formed. Since U+FFFD takes
// three bytes, the result can be longer than the input and than the space reserved.
std::string valid_utf8(std::string_view text) {
  static constexpr const char* kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    // The lead byte fixes the length, and the mask keeps its payload bits. Continuation bytes, C0,
    // C1 and F5 upward match no branch, leaving len at 0, which counts as invalid.
    if (b < 0x80) len = 1, cp = b;
    else if (b >= 0xC2 && b <= 0xDF) len = 2, cp = b & 0x1F;
    else if (b >= 0xE0 && b <= 0xEF) len = 3, cp = b & 0x0F;
    else if (b >= 0xF0 && b <= 0xF4) len = 4, cp = b & 0x07;
    // A character cut off by the end of the text fails here, which keeps the loop below from
    // reading past the end.
    bool ok = len > 0 && i + len <= text.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      ok = (c & 0xC0) == 0x80;
      // Each continuation byte adds six bits: E4 B8 AD goes from 0x4 to 0x138 to 0x4E2D.
      cp = (cp << 6) | (c & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if (ok && len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) ok = false;
    // F0 80 80 80 decodes to 0 and is overlong; F4 90 80 80 decodes to 0x110000 and is past the
    // range.
    if (ok && len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ok = false;
    if (ok) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      // Steps over one byte only, not len, so a good character right after a broken lead byte
      // survives: E4 followed by "A" becomes U+FFFD and "A".
      ++i;
    }
  }
  return out;
}

std::optional<WebAddress> split_web_address(const std::string& url) {
  const std::string l = lower(url.substr(0, 8));
  std::size_t host_at = 0;
  if (l.rfind("http://", 0) == 0) host_at = 7;
  else if (l.rfind("https://", 0) == 0) host_at = 8;
  else return std::nullopt;
  const std::size_t path_at = url.find_first_of("/?#", host_at);
  WebAddress a;
  a.origin = url.substr(0, path_at);
  // Refuses an address with nothing between the scheme and the first "/", "?" or "#".
  if (a.origin.size() <= host_at) return std::nullopt;
  a.path = path_at == std::string::npos ? "/" : url.substr(path_at);
  // The slash goes in before the fragment is cut, so a path is never left empty: "?x=1" becomes
  // "/?x=1", and "#top" becomes "/#top" and then "/".
  if (a.path.front() != '/') a.path.insert(a.path.begin(), '/');
  if (const auto hash = a.path.find('#'); hash != std::string::npos) a.path.erase(hash);
  return a;
}

Record read_manifest(std::string_view body) {
  if (body.size() > MAX_MANIFEST_BYTES) throw ShownError("版本信息过大");
  // A type of its own, so that stopping at the depth limit is told apart from the parser's own
  // exceptions.
  struct TooDeep {};
  Record data;
  try {
    // The bytes are repaired first because the parser rejects text that is not UTF-8. The depth is
    // checked while parsing, so deep nesting stops the work early.
    data = Record::parse(valid_utf8(body), [](int depth, Record::parse_event_t, Record&) {
      if (depth > static_cast<int>(MAX_DEPTH)) throw TooDeep{};
      return true;
    });
  } catch (const TooDeep&) {
    throw ShownError("版本信息过大");
  } catch (const Record::exception&) {
    throw ShownError("版本信息无法解析（不是 JSON）");
  }
  if (!data.is_object()) throw ShownError("版本信息格式无效");
  if (auto it = data.find("items"); it != data.end() && it->is_array() && it->size() > MAX_ITEMS)
    it->erase(it->begin() + MAX_ITEMS, it->end());
  return data;
}

Record fetch_remote_version(const std::string& url, Transfer* transfer) {
  const auto address = split_web_address(url);
  if (!address) throw ShownError("更新地址无效：" + url);
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // The path has already lost its fragment, so the parameter really ends up in the query.
  // "/v.json" gets "?t=...", "/v.json?a=1" gets "&t=...".
  const std::string path = address->path + (address->path.find('?') != std::string::npos ? "&" : "?") + "t=" +
                           std::to_string(now);

  httplib::Client client(address->origin);
  if (!client.is_valid()) throw ShownError("更新地址无效：" + url);
  client.enable_server_certificate_verification(true);
  client.set_follow_location(true);
  client.set_connection_timeout(std::chrono::seconds(TIMEOUT));
  client.set_read_timeout(std::chrono::seconds(TIMEOUT));
  client.set_write_timeout(std::chrono::seconds(TIMEOUT));
  // The callback holds a reference to the local client, so detach() has to run before this
  // function is left.
  if (transfer && !transfer->attach([&client] { client.stop(); }))
    throw ShownError("已取消");
  const httplib::Headers headers = {
      {"User-Agent", "HelinClient/1.0"}, {"Cache-Control", "no-cache"}, {"Pragma", "no-cache"}};
  std::string body;
  bool too_big = false;
  const auto result = client.Get(path, headers, [&](const char* data, std::size_t len) {
    // Checked before appending, so the body never grows past the limit. Returning false makes Get
    // fail, which is why too_big is looked at before the result below.
    if (body.size() + len > MAX_MANIFEST_BYTES) {
      too_big = true;
      return false;
    }
    body.append(data, len);
    return true;
  });
  if (transfer) transfer->detach();
  if (too_big) throw ShownError("版本信息过大");
  // Asked before the result, since a stopped connection also makes Get fail and would otherwise be
  // reported as a network failure.
  if (transfer && transfer->cancelled()) throw ShownError("已取消");
  if (!result) {
    // The library's word for the failure is for the log; the clerk reads the system's own.
    client_log("无法连接更新服务器 " + address->origin + "：" + httplib::to_string(result.error()));
    throw ShownError("无法连接更新服务器，请检查网络");
  }
  if (result->status >= 400) throw ShownError("更新服务器回复 HTTP " + std::to_string(result->status));
  return read_manifest(body);
}

Record pick_download(const Record& data, bool win7) {
  const auto items_it = data.is_object() ? data.find("items") : data.end();
  if (!data.is_object() || items_it == data.end() || !items_it->is_array()) return nullptr;
  const Record& items = *items_it;
  // Points into `data`, which outlives the map; the chosen package is returned as a copy.
  std::map<std::string, const Record*> by_id;
  for (const Record& item : items)
    if (item.is_object()) by_id[text_at(item, "id")] = &item;
  static const std::vector<std::string> kWin7 = {"win7_setup", "win7_green", "setup", "green"};
  static const std::vector<std::string> kOther = {"setup", "green", "standalone-setup", "standalone-zip",
                                                  "network-zip"};
  // The order of the preference list decides, not that of the manifest: with "green" listed before
  // "setup", and both having a url, "setup" is returned. An id whose entry has no url gives way to
  // the next id.
  for (const std::string& id : win7 ? kWin7 : kOther) {
    const auto it = by_id.find(id);
    if (it != by_id.end() && !text_at(*it->second, "url").empty()) return *it->second;
  }
  for (const Record& item : items) {
    if (!item.is_object() || text_at(item, "url").empty()) continue;
    if (win7 && lower(text_at(item, "id")).find("win7") == std::string::npos &&
        lower(text_at(item, "name")).find("win7") == std::string::npos)
      continue;
    return item;
  }
  return nullptr;
}

// Builds its answer from the manifest alone, without network access, so a manifest from
// read_manifest can be judged again for another version or system.
Record check_result(const Record& manifest, const std::string& local_version, bool win7) {
  std::string remote = field_text(manifest, "versionName");
  if (remote.empty()) remote = field_text(manifest, "version");
  if (remote.empty()) throw ShownError("远程未提供版本号");
  Record items = Record::array();
  if (const auto it = manifest.find("items"); it != manifest.end() && it->is_array())
    for (const Record& item : *it)
      if (item.is_object()) items.push_back(item);
  std::string portal = field_text(manifest, "portalUrl");
  if (portal.empty()) portal = PORTAL_PAGE;
  Record r;
  // A returned record is always a success; failures are thrown, not told through this field.
  r["ok"] = true;
  r["local"] = local_version;
  r["remote"] = remote;
  r["newer"] = is_newer(remote, local_version);
  // Compares parsed numbers, not text, so "1.5" and "1.5.0" are the same. When the local version
  // is ahead, both `newer` and `same` are false.
  r["same"] = parse_version(remote) == parse_version(local_version);
  r["message"] = field_text(manifest, "message");
  r["updatedAt"] = field_text(manifest, "updatedAt");
  r["preferred"] = pick_download(manifest, win7);
  r["items"] = std::move(items);
  r["portal"] = portal;
  r["raw"] = manifest;
  r["win7"] = win7;
  return r;
}

Record check_update(const std::string& local_version, bool win7, const std::string& url, Transfer* transfer) {
  return check_result(fetch_remote_version(url, transfer), local_version, win7);
}

}  // namespace helin::client::check_update
