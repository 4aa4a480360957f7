#include "client/net/client_log.h"

#include <ctime>
#include <fstream>
#include <mutex>

#include "common/platform/folders.h"
#include "common/platform/private_files.h"

namespace helin::client {

void client_log(const std::string& line) {
  static std::mutex writing;
  try {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
    const auto path = platform::data_dir() / "client.log";
    std::lock_guard<std::mutex> lock(writing);
    {
      std::ofstream out(path, std::ios::app | std::ios::binary);
      out << stamp << ' ' << line << '\n';
    }
    platform::make_private_file(path);
  } catch (...) {
    // The log is a help for the support desk, never a reason to fail.
  }
}

}  // namespace helin::client
