// What the workbook's files share; not a contract of its own (that is
// common/workbook.h). The reader (workbook_reader.cpp, which finds the parts,
// and its parts: the markup's small readings in workbook_markup.h, the
// streaming of a part's XML in workbook_xml_stream, the scanner of rows and
// string items in workbook_row_scan.h, the relationships, the date styles,
// the shared strings and the sheet cells, each in the files of that name),
// the writer (workbook_writer.cpp), the cells, rows and sheets with their
// text (workbook_cell_text.cpp) and the archive that holds the reader's caps
// (workbook_caps.cpp) make up the one module.
#pragma once

#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/workbook.h"

namespace helin::workbook {

// What a malformed UTF-8 sequence or escape of text becomes: U+FFFD.
inline constexpr std::uint32_t kReplacement = 0xFFFD;

// The value of a hexadecimal digit, or -1.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-16 unit of an escape "_xHHHH_" at `i`, or -1.
inline int escape_at(std::string_view s, size_t i) {
  if (i + 7 > s.size() || s[i] != '_' || s[i + 1] != 'x' || s[i + 6] != '_') return -1;
  int v = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    int h = hex_value(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// A real day of the proleptic Gregorian calendar.
bool valid_civil(std::int64_t y, unsigned m, unsigned d);

// Throws ReadError(why).
[[noreturn]] void fail(const std::string& why);

// A hint that the whole 2 MiB pages inside [p, p + bytes) be huge pages
// (workbook_sheet_cells.cpp says why); nothing where the kernel declines.
void advise_huge_pages(void* p, std::size_t bytes);

// Inflated bytes over all parts read, counted as they are produced: an
// entry's header may claim any size. Past kMaxInflatedBytes, spend() fails.
class Budget {
 public:
  void spend(size_t n) {
    used_ += n;
    if (used_ > kMaxInflatedBytes) fail("the parts inflate past " + std::to_string(kMaxInflatedBytes) + " bytes");
  }
  size_t used() const { return used_; }

 private:
  size_t used_ = 0;
};

// The workbook's archive, opened over the caller's bytes (which must outlive
// it). Fails on a file over kMaxFileBytes, on one that is no readable
// archive, and on one of more than kMaxEntries entries.
class Archive {
 public:
  explicit Archive(std::string_view bytes);
  ~Archive();
  Archive(const Archive&) = delete;
  Archive& operator=(const Archive&) = delete;

  // The entry of a part name (case-insensitive, as part names are), or -1.
  zip_int64_t find(const std::string& part) const { return zip_name_locate(zip_, part.c_str(), ZIP_FL_NOCASE); }
  zip_t* handle() const { return zip_; }
  // The inflated size an entry's header claims, 0 when it claims none. A
  // header may lie: room is reserved from it, never trusted beyond that.
  std::uint64_t claimed_size(zip_int64_t index) const;

 private:
  zip_t* zip_ = nullptr;
};

// One entry, inflated chunk by chunk, every byte spent from the budget.
class PartStream {
 public:
  PartStream(const Archive& archive, zip_int64_t index, Budget& budget);
  ~PartStream();
  PartStream(const PartStream&) = delete;
  PartStream& operator=(const PartStream&) = delete;

  static constexpr size_t kPiece = 64 * 1024;

  // Appends `want` bytes to `buf`, fewer only at the end of the part; false
  // when nothing was left. libzip hands out a little at a time: the request
  // is filled in one go, so the buffer grows once per call. It is opened a
  // piece at a time: a request of a megabyte for the last few kilobytes of a
  // part would otherwise clear, and so make resident, the whole megabyte.
  bool read(std::string& buf, size_t want);

 private:
  zip_file_t* file_ = nullptr;
  Budget& budget_;
  bool done_ = false;
};

}  // namespace helin::workbook
