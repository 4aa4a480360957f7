/*
 * Opens a workbook's zip archive from memory and inflates its parts piece by piece under the
 * reader's caps. Archive checks the file's size before libzip sees the bytes, and the entry count
 * right after opening. A PartStream then reads one entry of the open archive and charges what it
 * inflates to the caller's Budget. Failures found here leave through fail() as ReadError.
 */
#include "common/workbook_internal.h"

#include <algorithm>

namespace helin::workbook {

void fail(const std::string& why) { throw ReadError(why); }

Archive::Archive(std::string_view bytes) {
  if (bytes.size() > kMaxFileBytes) fail("the file is larger than " + std::to_string(kMaxFileBytes) + " bytes");
  zip_error_t error;
  zip_error_init(&error);
  // The 0 leaves the buffer with the caller: libzip reads these bytes in place, so they must
  // outlive the Archive.
  zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
  if (!src) {
    zip_error_fini(&error);
    fail("cannot open the archive");
  }
  zip_ = zip_open_from_source(src, ZIP_RDONLY, &error);
  if (!zip_) {
    // libzip takes over the source only when the open succeeds.
    zip_source_free(src);
    std::string why = zip_error_strerror(&error);
    zip_error_fini(&error);
    fail("not a readable archive: " + why);
  }
  zip_error_fini(&error);
  zip_int64_t n = zip_get_num_entries(zip_, 0);
  if (n < 0 || static_cast<std::uint64_t>(n) > kMaxEntries) {
    // A constructor that throws runs no destructor: the open archive is
    // let go here, or every refused file would leak it.
    zip_discard(zip_);
    fail("the archive holds more than " + std::to_string(kMaxEntries) + " entries");
  }
}

Archive::~Archive() {
  if (zip_) zip_discard(zip_);
}

std::uint64_t Archive::claimed_size(zip_int64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(zip_, static_cast<zip_uint64_t>(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) return 0;
  return std::min<std::uint64_t>(st.size, kMaxInflatedBytes);
}

PartStream::PartStream(const Archive& archive, zip_int64_t index, Budget& budget) : budget_(budget) {
  file_ = zip_fopen_index(archive.handle(), static_cast<zip_uint64_t>(index), 0);
  if (!file_) fail("cannot open a part: " + std::string(zip_strerror(archive.handle())));
}

PartStream::~PartStream() {
  if (file_) zip_fclose(file_);
}

bool PartStream::read(std::string& buf, size_t want) {
  if (done_) return false;
  const size_t old = buf.size();
  size_t filled = 0;
  if (buf.capacity() < old + want) buf.reserve(old + want);
  while (filled < want) {
    if (buf.size() == old + filled) buf.resize(old + filled + std::min(want - filled, kPiece));
    zip_int64_t got = zip_fread(file_, buf.data() + old + filled, buf.size() - old - filled);
    if (got < 0) {
      buf.resize(old + filled);
      fail("a part is damaged: " + std::string(zip_file_strerror(file_)));
    }
    if (got == 0) {
      done_ = true;
      break;
    }
    filled += static_cast<size_t>(got);
    // Charges the bytes really inflated, not the size the entry claims.
    budget_.spend(static_cast<size_t>(got));
  }
  buf.resize(old + filled);
  // With 30 bytes left and a want of 100, this call adds 30 and returns true; the next returns
  // false.
  return filled > 0;
}

}  // namespace helin::workbook
