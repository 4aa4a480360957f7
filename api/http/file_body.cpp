#include "api/http/file_body.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace helin {

std::optional<FileBody> FileBody::open(const std::filesystem::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  return FileBody(fd, static_cast<std::uint64_t>(st.st_size));
}

std::optional<FileBody> FileBody::temporary() {
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
  if (ec) dir = "/tmp";
  // A file without a name: nothing can open it, and it goes with its
  // descriptor.
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // A file system without O_TMPFILE: a name nobody can guess (mkstemp
    // makes it 0600 and exclusively), removed before anything is written.
    std::string pattern = (dir / "helin-spool-XXXXXX").string();
    fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    ::unlink(pattern.c_str());
  }
  return FileBody(fd, 0);
}

FileBody::FileBody(FileBody&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(std::exchange(other.size_, 0)) {}

FileBody& FileBody::operator=(FileBody&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

FileBody::~FileBody() {
  if (fd_ >= 0) ::close(fd_);
}

bool FileBody::append(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + at, bytes.size() - at, static_cast<off_t>(size_ + at));
    if (n < 0 && errno == EINTR) continue;
    // A failed write leaves at most bytes past size_, which no read sees
    // and the next append writes over.
    if (n <= 0) return false;
    at += static_cast<std::size_t>(n);
  }
  size_ += bytes.size();
  return true;
}

bool FileBody::read_at(std::uint64_t offset, std::size_t n, std::string& out) const {
  out.clear();
  if (offset >= size_) return true;
  n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - offset));
  out.resize(n);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, out.data() + got, n - got, static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      out.resize(got);
      return false;
    }
    got += static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace helin
