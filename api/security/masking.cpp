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

std::string mask_numbers_in_text(std::string text, bool plain) {
  if (plain) return text;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  for (std::size_t i = 0; i < text.size();) {
    if (!digit(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && digit(text[end])) ++end;
    std::size_t length = end - i;
    if (length == 17 && end < text.size() && (text[end] == 'X' || text[end] == 'x')) ++length;
    if (length == 15 || length == 18) {
      text.replace(i, length, mask_id_card(text.substr(i, length), false));
    } else if (length == 11) {
      text.replace(i, length, mask_phone(text.substr(i, length), false));
    }
    i += length;  // each mask keeps its run's length
  }
  return text;
}

bool is_free_text_column(std::string_view key) {
  auto ends_with = [&](std::string_view tail) {
    return key.size() >= tail.size() && key.substr(key.size() - tail.size()) == tail;
  };
  return ends_with("remark") || ends_with("_info") || key == "content" || key == "result" || key == "reason" ||
         key == "death_cause" || key == "duty_desc";
}

void mask_free_text(Json& row, bool plain) {
  if (plain || !row.is_object()) return;
  for (auto& [key, value] : row.items())
    if (value.is_string() && is_free_text_column(key)) value = mask_numbers_in_text(value.get<std::string>(), false);
}

void mask_change_values(Json& change, bool plain) {
  if (plain || !change.is_object()) return;
  const std::string field = change.value("field_name", Json()).is_string() ? change["field_name"].get<std::string>() : "";
  for (const char* key : {"old_value", "new_value"}) {
    if (!change.contains(key) || !change[key].is_string()) continue;
    const std::string v = change[key].get<std::string>();
    if (field == "id_card") change[key] = mask_id_card(v, false);
    else if (field == "phone") change[key] = mask_phone(v, false);
    else if (is_free_text_column(field)) change[key] = mask_numbers_in_text(v, false);
  }
  // The detail is the clerk's own words (a move's reason) or a name.
  if (change.contains("detail") && change["detail"].is_string())
    change["detail"] = mask_numbers_in_text(change["detail"].get<std::string>(), false);
}

}  // namespace helin
