// Reading a message the portal's page script posted (as text, through
// chrome.webview.postMessage) into the JSON the host passes on. Outside
// input: capped in size and nesting before it is parsed.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

namespace helin::client::yibao {

// Longest post taken (a capture bundle of three pages fits many times
// over); deeper nesting than kPageMessageMaxDepth is refused too.
inline constexpr std::size_t kPageMessageMaxBytes = 4 * 1024 * 1024;
inline constexpr int kPageMessageMaxDepth = 16;

// The posted text parsed as JSON, or {"type": "text", "text": posted} when
// it is not JSON. A post over kPageMessageMaxBytes or nested deeper than
// kPageMessageMaxDepth gives null: it is dropped. Malformed UTF-8 in a
// non-JSON post is replaced (U+FFFD) in its text.
nlohmann::json read_page_message(std::string_view posted);

}  // namespace helin::client::yibao
