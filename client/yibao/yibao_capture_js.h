// The page scripts of the medical-insurance check, kept as resources of the
// program (client/yibao/scripts/) and run by the browser in the portal's
// pages, and the reading of the messages they post.
//
// - auto_capture_js(): the page script. Run as one expression it defines the
//   entries __helinYibaoQueryAndCapture(id_card) and
//   __helinYibaoRunAutoSweep(reason), installs the listener on the portal's
//   query button, posts yibao_capture_ready and yields "ok".
// - page_capture_js(): the table-capture script. Run as an expression it
//   yields {"tables", "mapped", "url"}: every table of the page's own
//   document and the rows of the best one keyed by the wanted columns.
//
// The scripts' column lists come from PAGE_SPECS when the text is made.
#pragma once

#include <QString>

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "client/yibao/page_message.h"

namespace helin::client::yibao {

// The name of the heading-matching rule the page script announces.
inline constexpr const char* COLUMN_RULE = "v4_header_exact_longfirst";

QString auto_capture_js();
// The table-capture script with the columns of the page `page_key` of
// PAGE_SPECS as the wanted headings (the host's capture asks for insure).
QString page_capture_js(std::string_view page_key = "insure");
// The same with any wanted column list.
QString page_capture_js_for(const std::vector<std::string>& wanted);

// A posted page message as the host passes it on (read_page_message of its
// UTF-8 text): the parsed JSON, {"type": "text", "text": posted} for text
// that is not JSON, null for a post too large or too deep (dropped).
nlohmann::json page_message(const QString& posted);

}  // namespace helin::client::yibao
