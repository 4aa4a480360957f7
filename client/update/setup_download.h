// The download of a setup package named by the update manifest, without any
// window: fetched into the user's private temporary folder under a
// temporary name, checked against the digest and the publisher's signature
// the manifest carries, and only then renamed to its own name. What is not
// checked is never given a name the user or the system would start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "client/net/json_util.h"
#include "client/update/check_update.h"

namespace helin::client::setup_download {

inline constexpr int TIMEOUT = 120;               // seconds, connection and each read
inline constexpr std::size_t BLOCK = 262144;      // progress is told after each 256 KiB
inline constexpr std::uint64_t MIN_BYTES = 1024;  // less is an error page, not a setup
inline constexpr std::uint64_t MAX_BYTES = std::uint64_t{1} << 30;
inline constexpr const char* FALLBACK_NAME = "helin-setup.exe";

// The publisher's Ed25519 public key (32 bytes, base64). A package's `sig`
// is this key's signature of the 32 bytes of the package's SHA-256 digest;
// scripts/sign-update-package.sh makes both fields.
inline constexpr const char* PUBLISHER_KEY = "2nQw8+ZbB9IvK5eF08kmR801ST/Grp03p3itolbprmk=";

inline constexpr const char* INVALID_FILE = "下载文件无效，请改用浏览器下载";
inline constexpr const char* VERIFY_FAILED = "安装包校验失败，请改用浏览器下载";

// The name a download is saved under: the URL after its last "/", cut at
// the first "?"; FALLBACK_NAME when that is empty, does not end in ".exe"
// (any case), begins with "." or holds anything but A-Z a-z 0-9 . _ -.
std::string setup_file_name(const std::string& url);

// "正在下载… 37%（1024 KB）" with a known total, else "正在下载… 1024 KB".
std::string progress_text(std::uint64_t bytes, std::uint64_t total);

// Throws VERIFY_FAILED unless `file`'s SHA-256 equals the package's `sha256`
// (hex, any case) and the package's `sig` (base64) is a valid signature of
// that digest under `public_key` (base64 of the raw 32-byte key).
void verify_setup(const std::filesystem::path& file, const Record& package,
                  const std::string& public_key = PUBLISHER_KEY);

// Told each progress text, on the downloading thread.
using Progress = std::function<void(const std::string& text)>;

// Downloads the package's `url` (http or https only; User-Agent
// "HelinClient/1.0"; redirects followed), checks it and returns the path of
// the checked file, <private temp folder>/setup_file_name(url), replacing a
// file of that name. Throws std::runtime_error with the message to show:
// an address that is not http(s), a network failure or HTTP error status,
// more than MAX_BYTES, INVALID_FILE for a reply under MIN_BYTES,
// VERIFY_FAILED, or a cancelled transfer. After a failure nothing of the
// download is left behind.
std::filesystem::path download_setup(const Record& package, const Progress& progress,
                                     check_update::Transfer* transfer = nullptr,
                                     const std::string& public_key = PUBLISHER_KEY);

// --- for the signing tool's tests and the verification ---

// Lower-case hex SHA-256 of the file; throws when it cannot be read.
std::string file_sha256_hex(const std::filesystem::path& file);
// Standard base64 (padding optional); nullopt on any other character.
std::optional<std::string> decode_base64(const std::string& text);

}  // namespace helin::client::setup_download
