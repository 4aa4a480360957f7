// The bytes of a file on disk, held open: a file a reply is sent from (an
// attachment, a backup, the seal), or a private temporary file that an
// upload, or a large reply its client is slow to read, is spooled to. The
// transport reads either in pieces, so neither is ever held whole in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace helin {

class FileBody {
 public:
  // The regular file at `path`, opened for reading; its size is taken now,
  // and only that many bytes are ever read from it. nullopt when it cannot
  // be opened or is no regular file (a folder, a device).
  static std::optional<FileBody> open(const std::filesystem::path& path);
  // A new, empty temporary file that nothing else can reach: made
  // owner-only in the temporary folder ($TMPDIR) without a name (O_TMPFILE)
  // or with an unpredictable one removed at once, so it is gone as soon as
  // it is closed, by a crash as well. nullopt when none can be made.
  static std::optional<FileBody> temporary();

  FileBody(FileBody&& other) noexcept;
  FileBody& operator=(FileBody&& other) noexcept;
  FileBody(const FileBody&) = delete;
  FileBody& operator=(const FileBody&) = delete;
  ~FileBody();

  // Appends `bytes` at the end (a temporary file); false when the disk
  // refuses them (full), with the size as it was.
  bool append(std::string_view bytes);
  std::uint64_t size() const { return size_; }
  // Replaces `out` with the bytes from `offset`, at most `n` of them and
  // never past size(); false when the read fails or the file has become
  // shorter than size() says (`out` then holds what could be read).
  bool read_at(std::uint64_t offset, std::size_t n, std::string& out) const;

 private:
  explicit FileBody(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

}  // namespace helin
