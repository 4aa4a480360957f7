#include "api/security/masking.h"
#include "api/security/request_user.h"

#include <vector>

namespace helin {

bool can_see_plain(const RequestUser& user, bool online) { return user.role != "viewer" && online; }

namespace {

// Splits UTF-8 text into its characters.
std::vector<std::string> chars_of(const std::string& s) {
  std::vector<std::string> out;
  for (size_t i = 0; i < s.size();) {
    size_t n = 1;
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0xF0) n = 4;
    else if (c >= 0xE0) n = 3;
    else if (c >= 0xC0) n = 2;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string join_range(const std::vector<std::string>& cs, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += cs[i];
  return out;
}

}  // namespace

std::string mask_id_card(const std::string& value, bool plain) {
  if (plain || value.empty()) return value;
  auto cs = chars_of(value);
  if (cs.size() < 8) return value;
  return join_range(cs, 0, 4) + std::string(cs.size() - 8, '*') + join_range(cs, cs.size() - 4, cs.size());
}

std::string mask_phone(const std::string& value, bool plain) {
  if (plain || value.empty()) return value;
  auto cs = chars_of(value);
  if (cs.size() < 7) return value;
  return join_range(cs, 0, 3) + "****" + join_range(cs, cs.size() - 4, cs.size());
}

}  // namespace helin
