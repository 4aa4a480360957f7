#include "client/yibao/page_message.h"

#include <string>

namespace helin::client::yibao {

namespace {

// Deeper than `limit` anywhere; brackets inside strings do not count.
bool message_nested_deeper_than(std::string_view text, int limit) {
  int depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

}  // namespace

nlohmann::json read_page_message(std::string_view posted) {
  if (posted.size() > kPageMessageMaxBytes) return nullptr;
  if (message_nested_deeper_than(posted, kPageMessageMaxDepth)) return nullptr;
  nlohmann::json parsed = nlohmann::json::parse(posted.begin(), posted.end(), nullptr, false);
  if (!parsed.is_discarded()) return parsed;
  // Keep the text as valid UTF-8 whatever came in, so the message can be
  // dumped and shown.
  nlohmann::json text = std::string(posted);
  return nlohmann::json::parse(nlohmann::json{{"type", "text"}, {"text", text}}.dump(
      -1, ' ', false, nlohmann::json::error_handler_t::replace));
}

}  // namespace helin::client::yibao
