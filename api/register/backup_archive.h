// The ZIP container of a backup: one deflated JSON member, written as the
// document is produced and read back as a stream, so neither side ever holds
// the whole document in memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <istream>
#include <memory>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <string_view>

#include "api/http/validate.h"

namespace helin::backup {

// A backup that cannot be read: what() is the reason, a fixed text of this
// system's own, which the routes answer after "无法读取备份：" (or alone when
// `whole`, "备份包内没有 JSON 数据"). `detail` is what the library reading the
// archive or the document said, for the server's log only: the JSON reader
// quotes the token it stopped at, which a crafted file makes as long as the
// file itself.
struct ReadError : std::runtime_error {
  explicit ReadError(const std::string& reason, bool whole_message = false, std::string library_detail = {})
      : std::runtime_error(reason), whole(whole_message), detail(std::move(library_detail)) {}
  bool whole;
  std::string detail;
};

// A member's inflated bytes are capped: a document past this many bytes is
// refused while it inflates, however small the archive.
inline constexpr std::uint64_t kMaxDocumentBytes = 512ull << 20;

// White space between two JSON tokens is capped too: the document reader
// holds a run it skips until the next token, so 600 MiB of blanks deflated
// to a few hundred KB would be held whole. The documents this system writes
// (two-space indentation, scalar values four levels deep) never run past a
// line end and eight blanks; blanks inside strings are the text's own and
// do not count.
inline constexpr std::size_t kMaxBlankRun = 4096;

// One string or number is capped as well: the document reader holds a
// token whole until it ends, so one unterminated string of a few hundred
// MiB of blanks, deflated to kilobytes, was held whole (and quoted whole in
// the reader's error). No column takes a longer text than a request body
// field may carry (kLongestTextChars), so no backup this system writes
// holds a longer value. Counted in characters, an escape sequence as one.
inline constexpr std::size_t kMaxValueChars = kLongestTextChars;

// A ZIP archive (PKWARE APPNOTE, no ZIP64) of one member stored with
// deflate, built in memory from the content as it is written. Member sizes
// past 4 GiB are refused.
class ZipWriter {
 public:
  // `stamp` is the member's modification time (local time).
  ZipWriter(std::string member_name, std::time_t stamp);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  void write(std::string_view data);
  // The whole archive; the writer is spent afterwards.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Feeds a ZipWriter from a worker thread, so that whoever produces the
// content (the dump, reading the register) and the deflater run at the same
// time. At most `depth` pieces wait between the two.
class BackgroundZip {
 public:
  explicit BackgroundZip(ZipWriter& zip, size_t depth = 4);
  // Joins the worker; what it had not written yet is dropped.
  ~BackgroundZip();
  BackgroundZip(const BackgroundZip&) = delete;
  BackgroundZip& operator=(const BackgroundZip&) = delete;

  // Hands a piece over; waits while `depth` pieces wait. Throws what the
  // worker's writing threw.
  void write(std::string_view piece);
  // Waits until every piece is written; throws what the writing threw.
  void finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The JSON member of a backup archive held in memory: of the members whose
// names end in ".json" (any letter case) the one with the largest declared
// size. Each open() gives a fresh stream of its inflated bytes, so a document
// can be read twice (checked, then applied) without being kept. The stream
// throws ReadError when the archive is damaged (a bad CRC included) or when
// more than `cap` bytes come out, a run of more than kMaxBlankRun blanks
// outside a string, or a string or number of more than `value_cap`
// characters.
class JsonMember {
 public:
  // `archive` must outlive this object. Throws ReadError: no archive ("不是
  // 有效的 ZIP 压缩包", the library's reason in `detail`) or no JSON member
  // (the whole message "备份包内没有 JSON 数据").
  explicit JsonMember(std::string_view archive, std::uint64_t cap = kMaxDocumentBytes,
                      std::size_t value_cap = kMaxValueChars);
  ~JsonMember();
  JsonMember(const JsonMember&) = delete;
  JsonMember& operator=(const JsonMember&) = delete;

  const std::string& name() const { return name_; }
  // A stream of the member's bytes from the start; valid until the next
  // open() or the end of this object.
  std::istream& open();

 private:
  class Inflater;
  struct Archive;
  std::unique_ptr<Archive> archive_;
  std::uint64_t index_ = 0;
  std::uint64_t cap_;
  std::size_t value_cap_;
  std::string name_;
  std::unique_ptr<Inflater> buf_;
  std::unique_ptr<std::istream> stream_;
};

}  // namespace helin::backup
