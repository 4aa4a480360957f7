#include "common/platform/private_files.h"

#include <sys/stat.h>

namespace helin::platform {

namespace fs = std::filesystem;

namespace {

// chmod through lstat: a symbolic link planted in the folder never moves
// the change onto the file it points at.
void set_mode(const fs::path& p, mode_t want_dir, mode_t want_file) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return;
  if (S_ISDIR(st.st_mode)) {
    if ((st.st_mode & 0777) != want_dir) ::chmod(p.c_str(), want_dir);
  } else if (S_ISREG(st.st_mode)) {
    if ((st.st_mode & 0777) != want_file) ::chmod(p.c_str(), want_file);
  }
}

}  // namespace

void keep_new_files_private() { ::umask(077); }

void make_private_dir(const fs::path& dir) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  set_mode(dir, 0700, 0600);
}

void make_private_tree(const fs::path& dir) {
  set_mode(dir, 0700, 0600);
  std::error_code ec;
  fs::recursive_directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec), end;
  for (; !ec && it != end; it.increment(ec)) set_mode(it->path(), 0700, 0600);
}

void make_private_file(const fs::path& file) { set_mode(file, 0700, 0600); }

}  // namespace helin::platform
