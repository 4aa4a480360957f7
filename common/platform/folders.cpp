/*
 * Works out the per-user folders from the environment, falling back to the home folder, and finds
 * the running program's own folder. Results are computed anew on each call, so a changed variable
 * takes effect at once.
 */
#include "common/platform/folders.h"

#include "common/platform/private_files.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace helin::platform {
namespace {

std::filesystem::path home_dir() {
  // An empty HOME counts as unset; the account's entry in the user database comes next.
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

std::filesystem::path data_dir_path() { return local_appdata_dir() / "禾邻系统" / "data"; }

std::filesystem::path data_dir() {
  auto dir = data_dir_path();
  auto app = dir.parent_path();
  std::error_code ec;
  // An existing folder is returned without touching its permissions.
  if (!std::filesystem::is_directory(dir, ec)) {
    // Owner-only from the start: the folder will hold the register.
    make_private_dir(app);
    make_private_dir(dir);
  }
  return dir;
}

std::filesystem::path program_dir() {
  std::error_code ec;
  // The kernel's link to the running executable, which does not depend on how the program was
  // started or on the working directory.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::filesystem::current_path();
  return exe.parent_path();
}

}  // namespace helin::platform
