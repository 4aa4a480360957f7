#include "common/platform/temp_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace helin::platform {
namespace {

// Carries errno as its code, so that a caller can tell a full disk from
// other failures without reading the (locale's) message.
std::system_error io_error(const std::string& what, const std::filesystem::path& path) {
  return std::system_error(errno, std::generic_category(), what + " " + path.string());
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// A file made by mkstemps from `pattern` (which it rewrites), mode 0600.
int make_unique_file(std::string& pattern, int suffix_len) {
  int fd = ::mkstemps(pattern.data(), suffix_len);
  if (fd >= 0) ::fchmod(fd, 0600);
  return fd;
}

}  // namespace

std::filesystem::path private_temp_dir() {
  std::error_code ec;
  auto dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  dir /= "helin-" + std::to_string(::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) throw io_error("cannot create", dir);
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) throw io_error("cannot inspect", dir);
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    throw std::runtime_error("temporary folder " + dir.string() + " is not private to this user");
  return dir;
}

std::filesystem::path make_private_temp_file(std::string_view suffix, std::string_view contents) {
  std::string pattern = (private_temp_dir() / "tmp-XXXXXX").string() + std::string(suffix);
  int fd = make_unique_file(pattern, static_cast<int>(suffix.size()));
  if (fd < 0) throw io_error("cannot create a temporary file in", private_temp_dir());
  bool ok = write_all(fd, contents);
  ::close(fd);
  if (!ok) {
    ::unlink(pattern.c_str());
    throw io_error("cannot write", pattern);
  }
  return pattern;
}

namespace {

// `contents` in a new file of mode 0600 beside `target`, flushed to disk;
// its path. Throws and leaves nothing behind on failure.
std::string write_beside(const std::filesystem::path& folder, const std::filesystem::path& target,
                         std::string_view contents) {
  std::string tmp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
  int fd = make_unique_file(tmp, 0);
  if (fd < 0) throw io_error("cannot create a temporary file beside", target);
  bool ok = write_all(fd, contents) && ::fsync(fd) == 0;
  int saved = errno;
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmp.c_str());
    errno = saved;
    throw io_error("cannot write", target);
  }
  return tmp;
}

// The rename is only durable once the folder entry is on disk.
void flush_folder(const std::filesystem::path& folder) {
  if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

std::filesystem::path folder_of(const std::filesystem::path& target) {
  return target.parent_path().empty() ? "." : target.parent_path();
}

}  // namespace

void replace_file(const std::filesystem::path& target, std::string_view contents) {
  const std::filesystem::path folder = folder_of(target);
  const std::string tmp = write_beside(folder, target, contents);
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
    throw io_error("cannot write", target);
  }
  flush_folder(folder);
}

bool write_new_file(const std::filesystem::path& target, std::string_view contents) {
  const std::filesystem::path folder = folder_of(target);
  const std::string tmp = write_beside(folder, target, contents);
  // One step that fails when the name is taken: a rename that never
  // replaces, or, where the file system has none, a second link.
  int rc = ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE);
  if (rc != 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
    rc = ::link(tmp.c_str(), target.c_str());
    int saved = errno;
    ::unlink(tmp.c_str());
    errno = saved;
  }
  if (rc != 0) {
    int saved = errno;
    ::unlink(tmp.c_str());
    if (saved == EEXIST) return false;
    errno = saved;
    throw io_error("cannot write", target);
  }
  flush_folder(folder);
  return true;
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(out).str();
}

}  // namespace helin::platform
