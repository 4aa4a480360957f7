/*
 * Looks settings up in two layers: the process environment, then a map parsed from the settings
 * file on first use. The map is filled once and not changed afterwards, so later lookups read it
 * without a lock, and edits to the file need a restart to show.
 */
#include "common/config_file.h"

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>

#include "common/platform/folders.h"
#include "common/text.h"

namespace helin {

namespace {

const std::map<std::string, std::string>& file_values() {
  static std::map<std::string, std::string> values;
  static std::once_flag once;
  std::call_once(once, [] {
    std::ifstream in(platform::program_dir() / "helin-server.conf");
    std::string line;
    while (std::getline(in, line)) {
      std::string t = trim_copy(line);
      if (t.empty() || t[0] == '#') continue;
      size_t eq = t.find('=');
      if (eq == std::string::npos) continue;
      // Splitting at the first equals sign lets a value contain more of them: "a = b=c" stores
      // "b=c" under "a". A repeated key keeps its last line.
      values[trim_copy(t.substr(0, eq))] = trim_copy(t.substr(eq + 1));
    }
  });
  return values;
}

}  // namespace

std::optional<std::string> config_file_value(const std::string& key) {
  const auto& values = file_values();
  auto it = values.find(key);
  if (it == values.end()) return std::nullopt;
  return it->second;
}

std::string config_setting(const char* key, const std::string& fallback) {
  if (const char* v = std::getenv(key); v && *v) return v;
  // A key present in the file with nothing after the equals sign yields empty text, not the
  // fallback; an empty environment variable, by contrast, is passed over.
  if (auto f = config_file_value(key)) return *f;
  return fallback;
}

}  // namespace helin
