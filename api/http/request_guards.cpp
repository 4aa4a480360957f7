/*
 * Judges header texts, addresses and file names without keeping any state. host_name() reduces a
 * Host header to a bare name, which host_is_allowed() then compares exactly, so the two are meant
 * to run in that order. Most comparisons rest on lower_trimmed(), which removes differences of
 * case and outer blanks.
 */
#include "api/http/request_guards.h"
#include "common/text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <iterator>
#include <string>
#include <vector>

namespace helin {

namespace {

std::string lower_trimmed(std::string_view s) {
  std::string out(trim_spaces_tabs(s));
  // tolower() is undefined for negative values, which a plain char above 127 can have; hence the
  // cast.
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool is_ip_literal(const std::string& name) {
  // 16 bytes hold an IPv6 address, the larger of the two.
  unsigned char buf[16];
  return inet_pton(AF_INET, name.c_str(), buf) == 1 || inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

}  // namespace

bool is_json_media_type(std::string_view content_type) {
  std::string type = lower_trimmed(content_type.substr(0, content_type.find(';')));
  constexpr std::string_view suffix = "+json";
  return type == "application/json" ||
         (type.rfind("application/", 0) == 0 && type.size() > suffix.size() &&
          type.compare(type.size() - suffix.size(), suffix.size(), suffix) == 0);
}

std::optional<std::string> host_name(std::string_view header) {
  std::string h = lower_trimmed(header);
  // inet_pton() reads a C string and stops at a NUL, so "[::1" followed by a NUL and other text
  // would otherwise pass as an address.
  if (h.find('\0') != std::string::npos) return std::nullopt;
  std::string name, port;
  if (!h.empty() && h.front() == '[') {
    size_t close = h.find(']');
    if (close == std::string::npos) return std::nullopt;
    name = h.substr(1, close - 1);
    std::string rest = h.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      port = rest.substr(1);
    }
    if (name.find(':') == std::string::npos || !is_ip_literal(name)) return std::nullopt;
  } else {
    size_t colon = h.find(':');
    if (colon != std::string::npos) {
      if (h.find(':', colon + 1) != std::string::npos) return std::nullopt;  // IPv6 needs brackets
      port = h.substr(colon + 1);
      h.resize(colon);
    }
    name = h;
    if (!name.empty() && name.back() == '.') name.pop_back();
    // A DNS name as browsers send it (an international one in its xn-- form).
    if (name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.-_") != std::string::npos) return std::nullopt;
  }
  // An empty port passes, so "localhost:" gives "localhost".
  if (port.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return name;
}

bool host_is_allowed(const std::string& name, const std::vector<std::string>& allowed) {
  // host_name() returns an empty name for "" or ":80"; it is turned away here.
  if (name.empty()) return false;
  if (name == "localhost" || is_ip_literal(name)) return true;
  return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

bool is_loopback_address(std::string_view address) {
  std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

bool origin_is_listed_or_absent(std::string_view origin, const std::vector<std::string>& listed) {
  const std::string page = lower_trimmed(origin);
  // Tests the raw header: a missing Origin passes, while one of blanks alone is refused below.
  if (origin.empty()) return true;
  if (page.empty() || page == "*") return false;
  return std::any_of(listed.begin(), listed.end(), [&](const std::string& o) { return lower_trimmed(o) == page; });
}

// The length 3 given with the separators keeps the NUL among them. Any ".." is refused, so "a..b"
// fails too.
bool is_bare_file_name(std::string_view name) {
  // "\" counts as a separator too: a stored file may be served to, or
  // copied onto, a Windows machine.
  return !name.empty() && name != "." && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

int transfer_coding_status(std::string_view codings) {
  // The registered codings (RFC 9110's and their old aliases); only
  // chunked is decoded here.
  static constexpr std::string_view kKnown[] = {"chunked", "gzip", "x-gzip", "deflate", "compress", "x-compress",
                                                "identity"};
  std::vector<std::string> list;
  while (!codings.empty()) {
    std::size_t comma = codings.find(',');
    std::string_view item = codings.substr(0, comma);
    codings = comma == std::string_view::npos ? std::string_view() : codings.substr(comma + 1);
    std::string coding = lower_trimmed(item.substr(0, item.find(';')));
    // Empty items are skipped, so ", chunked" counts as one coding.
    if (!coding.empty()) list.push_back(std::move(coding));
  }
  bool unknown = false;
  for (const auto& c : list)
    unknown = unknown || std::find(std::begin(kKnown), std::end(kKnown), c) == std::end(kKnown);
  // Comes before the framing test, so "xchunked" gives 501 and not 400.
  if (unknown) return 501;
  if (list.empty() || list.back() != "chunked" || std::count(list.begin(), list.end(), "chunked") > 1) return 400;
  // Here the last coding is the only chunked one; "gzip, chunked" has two entries and gives 501.
  return list.size() == 1 ? 0 : 501;
}

}  // namespace helin
