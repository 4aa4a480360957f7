#include "common/platform/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace helin::platform {
namespace {

std::filesystem::path home_dir() {
  if (const char* h = std::getenv("HOME"); h && *h) return h;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return std::filesystem::temp_directory_path();
}

std::filesystem::path from_env(const char* name, const char* fallback) {
  if (const char* v = std::getenv(name); v && *v) return v;
  return home_dir() / fallback;
}

}  // namespace

std::filesystem::path local_appdata_dir() { return from_env("XDG_DATA_HOME", ".local/share"); }
std::filesystem::path roaming_dir() { return from_env("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path data_dir() {
  auto dir = local_appdata_dir() / "禾邻系统" / "data";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

std::filesystem::path program_dir() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace helin::platform
