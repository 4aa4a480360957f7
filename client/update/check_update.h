// check_update: what the client knows of its newer releases, without any
// window. It fetches the small JSON manifest of the update site, compares
// the version there with the client's own and picks the package that suits
// this kind of client. The main page owns the dialogs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/net/json_util.h"

namespace helin::client::check_update {

// The manifest, and the download page offered when the manifest names none.
inline constexpr const char* VERSION_URL = "https://update.helin-xitong.cn/downloads/helin.version.json";
inline constexpr const char* PORTAL_PAGE = "https://update.helin-xitong.cn/site/?k=helin";
// Seconds allowed for the manifest request.
inline constexpr int TIMEOUT = 12;
// A manifest is a few hundred bytes; more than this is not one.
inline constexpr std::size_t MAX_MANIFEST_BYTES = 1 << 20;
// Packages read from a manifest; later entries are dropped.
inline constexpr std::size_t MAX_ITEMS = 64;
// Nesting depth a manifest may reach (its packages sit at depth 2).
inline constexpr std::size_t MAX_DEPTH = 16;

// A version as numbers: three or four of them.
using Version = std::vector<std::uint64_t>;

// Trims `v`, strips leading "v"/"V" and splits it at "."; a part counts as
// its leading digits (0 when it begins otherwise: "3-beta" is 3, "rc1" is 0),
// numbers too large for 64 bits as the largest one. Padded with zeros to
// three parts; only the first four are kept.
Version parse_version(std::string_view v);
// parse_version(remote) > parse_version(local); a fourth number makes the
// longer version the greater one (1.5.55.0 is newer than 1.5.55).
bool is_newer(std::string_view remote, std::string_view local);

// Lets another thread abort a transfer in flight (a closed window, the end
// of the program): cancel() stops the connection at once and every later
// transfer through this object fails as cancelled. Thread-safe.
class Transfer {
 public:
  void cancel();
  bool cancelled() const;
  // For the transfer code: `stop` aborts the connection now running (it is
  // called under this object's lock, so it must not call back into it);
  // false when the transfer is already cancelled. detach() before the
  // connection goes away.
  bool attach(std::function<void()> stop);
  void detach();

 private:
  mutable std::mutex mu_;
  bool cancelled_ = false;
  std::function<void()> stop_;
};

// A manifest body as the update site sends it: bytes that are not UTF-8 are
// replaced, then parsed as JSON. Throws "版本信息无法解析（不是 JSON）" for
// bad JSON, "版本信息格式无效" for JSON that is not an object, and
// "版本信息过大" for a body over MAX_MANIFEST_BYTES or nested deeper than
// MAX_DEPTH. An `items` list is cut to its first MAX_ITEMS entries.
Record read_manifest(std::string_view body);

// GETs the manifest at `url` (http or https; "t=<unix seconds>" appended
// against caches; certificates checked; 12 s) and reads it as above.
// Throws std::runtime_error with a Chinese message on an address that is
// not http(s), a network failure, a time-out, an HTTP error status or a
// cancelled transfer, and the errors of read_manifest.
Record fetch_remote_version(const std::string& url = VERSION_URL, Transfer* transfer = nullptr);

// The package to offer, or null: the first package of the preference list
// with a non-empty `url` ("win7_setup", "win7_green", "setup", "green" for a
// Windows 7 client; "setup", "green", "standalone-setup", "standalone-zip",
// "network-zip" otherwise; a later entry with the same id wins), else the
// first package in order with a `url` (for a Windows 7 client only one whose
// id or name mentions win7, any case).
Record pick_download(const Record& data, bool win7);

// The check result for a manifest already read: ok, local, remote, newer,
// same, message, updatedAt, preferred (null when none), items (the object
// entries), portal (portalUrl, else PORTAL_PAGE), raw and win7. Throws
// "远程未提供版本号" when neither versionName nor version holds a version.
Record check_result(const Record& manifest, const std::string& local_version, bool win7);

// fetch_remote_version(url) followed by check_result.
Record check_update(const std::string& local_version, bool win7, const std::string& url = VERSION_URL,
                    Transfer* transfer = nullptr);

// --- shared with the installer download ---

struct WebAddress {
  std::string origin;  // scheme://host[:port]
  std::string path;    // from the first "/" or "?" after the host, without any "#..."; "/" when none
};
// The parts of an http or https address (scheme in any case) that names a
// host; nullopt for anything else.
std::optional<WebAddress> split_web_address(const std::string& url);
// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

}  // namespace helin::client::check_update
