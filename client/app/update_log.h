// update_log: the client's version and its built-in changelog, fixed when
// the program is built.
#pragma once

#include <string>
#include <vector>

namespace helin::client {

// The client's version, shown on the changelog page and compared by the
// update check.
inline constexpr const char* APP_VERSION = "1.5.55";

struct UpdateRecord {
  std::string date;     // "YYYY-MM-DD"
  std::string version;  // dotted numbers
  std::string title;    // one line
  std::vector<std::string> items;
};

// The releases, newest first; the first one's version is APP_VERSION.
const std::vector<UpdateRecord>& UPDATE_LOG();

}  // namespace helin::client
