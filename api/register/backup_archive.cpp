/*
 * Builds a one-member ZIP archive in memory and reads the largest JSON member of an archive back
 * as a capped stream. ZipWriter emits a local header with blank sums, appends deflate output as
 * data arrives, then patches the header and adds the directory in finish. BackgroundZip puts a
 * bounded queue and one worker thread before a ZipWriter; its finish must return before
 * ZipWriter::finish is called, as the two would otherwise touch the writer at once. JsonMember
 * picks the member through libzip, and its stream buffer checks the limits on each refill.
 */
#include "api/register/backup_archive.h"

#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <limits>

namespace helin::backup {

namespace {

// ZIP fields are little-endian; writing byte by byte keeps that on any host: 0x1234 becomes 34 12.
void put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v & 0xffff));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

// Overwrites in place, so `out` must already hold the four bytes from `at` on.
void patch32(std::string& out, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xff);
}

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentral = 0x06054b50;
constexpr std::uint16_t kVersion = 20;         // 2.0: deflate
constexpr std::uint16_t kMadeBy = 3 << 8 | 20;  // Unix, 2.0
constexpr std::uint16_t kDeflate = 8;
// Offsets inside the local header of the fields known only at the end.
constexpr size_t kCrcAt = 14, kCompressedAt = 18, kSizeAt = 22;

bool ends_with_json(const std::string& name) {
  if (name.size() < 5) return false;
  std::string tail = name.substr(name.size() - 5);
  // tolower is undefined for negative values, which plain char can give for non-ASCII bytes.
  for (auto& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".json";
}

}  // namespace

// ---------------------------------------------------------------------------
// Writing

struct ZipWriter::Impl {
  std::string name;
  std::uint16_t dos_time = 0, dos_date = 0;
  z_stream zs{};
  // True while `zs` holds zlib's memory, so the destructor releases it exactly when finish has not
  // done so.
  bool zs_open = false;
  std::string out;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  bool finished = false;

  // Feeds `data` to deflate and collects its output until a call leaves room in the chunk: a full
  // chunk may mean that more is waiting. With Z_FINISH and no input, the same loop drains the
  // tail.
  void pump(const Bytef* data, size_t len, int flush) {
    std::array<Bytef, 1 << 16> chunk;
    zs.next_in = const_cast<Bytef*>(data);
    zs.avail_in = static_cast<uInt>(len);
    do {
      zs.next_out = chunk.data();
      zs.avail_out = static_cast<uInt>(chunk.size());
      int rc = deflate(&zs, flush);
      // Z_BUF_ERROR is no failure here: it comes back when the last output filled the chunk
      // exactly and nothing is left to do.
      if (rc == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
};

ZipWriter::ZipWriter(std::string member_name, std::time_t stamp) : impl_(std::make_unique<Impl>()) {
  Impl& z = *impl_;
  z.name = std::move(member_name);
  std::tm tm{};
  localtime_r(&stamp, &tm);
  // DOS dates count years from 1980, so an earlier year is raised to it while month and day stay.
  int year = std::max(tm.tm_year + 1900, 1980);
  // Hour, minute and two-second units share 16 bits: 13:45:30 is 13 << 11 | 45 << 5 | 15, or
  // 28079.
  z.dos_time = static_cast<std::uint16_t>(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  z.dos_date = static_cast<std::uint16_t>((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  // Raw deflate (no zlib header), as ZIP stores it; zlib's default level.
  if (deflateInit2(&z.zs, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2 failed");
  z.zs_open = true;
  z.crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
  std::string& o = z.out;
  // The order and widths below fix the patch offsets: a 4-byte signature and five 2-byte fields
  // put the CRC at 14, then the sizes at 18 and 22.
  put32(o, kLocalHeader);
  put16(o, kVersion);
  put16(o, 0);  // flags: sizes are in this header (patched at the end)
  put16(o, kDeflate);
  put16(o, z.dos_time);
  put16(o, z.dos_date);
  put32(o, 0);  // crc
  put32(o, 0);  // compressed size
  put32(o, 0);  // size
  put16(o, static_cast<std::uint16_t>(z.name.size()));
  put16(o, 0);  // extra field
  o += z.name;
}

ZipWriter::~ZipWriter() {
  if (impl_ && impl_->zs_open) deflateEnd(&impl_->zs);
}

void ZipWriter::write(std::string_view data) {
  Impl& z = *impl_;
  if (z.finished) throw std::logic_error("ZipWriter: write after finish");
  // zlib counts in uInt: feed large pieces in slices.
  while (!data.empty()) {
    size_t n = std::min<size_t>(data.size(), 1u << 30);
    const auto* p = reinterpret_cast<const Bytef*>(data.data());
    // The CRC and `size` cover the plain bytes, not the deflated ones.
    z.crc = static_cast<std::uint32_t>(crc32(z.crc, p, static_cast<uInt>(n)));
    z.size += n;
    z.pump(p, n, Z_NO_FLUSH);
    data.remove_prefix(n);
  }
}

std::string ZipWriter::finish() {
  Impl& z = *impl_;
  if (z.finished) throw std::logic_error("ZipWriter: finished twice");
  // deflate holds data back until Z_FINISH, so the compressed size can be measured only after
  // this.
  z.pump(nullptr, 0, Z_FINISH);
  z.finished = true;
  deflateEnd(&z.zs);
  z.zs_open = false;
  // 30 bytes is the fixed part of a local header; with a 9-byte name the compressed data starts at
  // 39.
  size_t header_size = 30 + z.name.size();
  std::uint64_t compressed = z.out.size() - header_size;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint32_t>::max();
  // Tested before the casts below narrow to 32 bits. The comparison is >= because ZIP reserves the
  // all-ones value as the Zip64 marker.
  if (z.size >= kMax || compressed >= kMax || z.out.size() >= kMax)
    throw std::runtime_error("备份数据超过 4 GiB，无法写入 ZIP");
  patch32(z.out, kCrcAt, z.crc);
  patch32(z.out, kCompressedAt, static_cast<std::uint32_t>(compressed));
  patch32(z.out, kSizeAt, static_cast<std::uint32_t>(z.size));

  std::string& o = z.out;
  // Taken before the directory is appended, since the end record must state where it starts.
  auto central_at = static_cast<std::uint32_t>(o.size());
  put32(o, kCentralHeader);
  put16(o, kMadeBy);
  put16(o, kVersion);
  put16(o, 0);
  put16(o, kDeflate);
  put16(o, z.dos_time);
  put16(o, z.dos_date);
  put32(o, z.crc);
  put32(o, static_cast<std::uint32_t>(compressed));
  put32(o, static_cast<std::uint32_t>(z.size));
  put16(o, static_cast<std::uint16_t>(z.name.size()));
  put16(o, 0);                      // extra field
  put16(o, 0);                      // comment
  put16(o, 0);                      // disk
  put16(o, 0);                      // internal attributes
  // The Unix mode sits in the upper 16 bits, which readers interpret through the system named in
  // kMadeBy.
  put32(o, 0100600u << 16);         // a regular file, owner read and write
  put32(o, 0);                      // local header offset
  o += z.name;
  auto central_size = static_cast<std::uint32_t>(o.size() - central_at);
  put32(o, kEndOfCentral);
  put16(o, 0);
  put16(o, 0);
  put16(o, 1);
  put16(o, 1);
  put32(o, central_size);
  put32(o, central_at);
  put16(o, 0);  // comment
  // `o` is a reference, so without the move the whole archive would be copied.
  return std::move(o);
}

// ---------------------------------------------------------------------------
// Writing on a worker

struct BackgroundZip::State {
  // Not owned: the writer must outlive this object, whose worker uses it.
  ZipWriter& zip;
  size_t depth;
  std::mutex mu;
  // One condition serves the worker waiting for pieces, writers waiting for room and finish
  // waiting for idleness, hence notify_all throughout.
  std::condition_variable changed;
  std::deque<std::string> pieces;
  bool closing = false;
  bool busy = false;
  std::exception_ptr failure;
  std::thread worker;

  // A depth of 0 would leave write waiting for room that never comes, so it counts as 1.
  State(ZipWriter& z, size_t d) : zip(z), depth(std::max<size_t>(d, 1)) {}

  // The worker's loop takes a piece under the lock but compresses outside it, so the producer can
  // go on queueing. After a failure it still empties the queue, without writing.
  void run() {
    for (;;) {
      std::string piece;
      {
        std::unique_lock<std::mutex> lock(mu);
        changed.wait(lock, [&] { return !pieces.empty() || closing; });
        if (pieces.empty()) return;
        piece = std::move(pieces.front());
        pieces.pop_front();
        // Set under the same lock as the pop; otherwise finish could see an empty queue and an
        // idle worker while a piece is still in hand.
        busy = true;
      }
      changed.notify_all();
      try {
        // Reading `failure` needs no lock here, as only this thread sets it.
        if (!failure) zip.write(piece);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mu);
        failure = std::current_exception();
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        busy = false;
      }
      changed.notify_all();
    }
  }
};

BackgroundZip::BackgroundZip(ZipWriter& zip, size_t depth) : state_(std::make_unique<State>(zip, depth)) {
  state_->worker = std::thread([s = state_.get()] { s->run(); });
}

BackgroundZip::~BackgroundZip() {
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    state_->closing = true;
    // Queued pieces are dropped, so destruction waits at most for the one being compressed. Call
    // finish first to keep them all.
    state_->pieces.clear();
  }
  state_->changed.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
}

void BackgroundZip::write(std::string_view piece) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  // A failure also ends the wait. The error therefore surfaces in a later write or in finish, not
  // in the call that queued the piece.
  s.changed.wait(lock, [&] { return s.pieces.size() < s.depth || s.failure; });
  if (s.failure) std::rethrow_exception(s.failure);
  s.pieces.emplace_back(piece);
  lock.unlock();
  s.changed.notify_all();
}

// Waits until the queue is drained and nothing is in hand. The worker keeps running until
// destruction, and the ZIP itself is not closed.
void BackgroundZip::finish() {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mu);
  s.changed.wait(lock, [&] { return (s.pieces.empty() && !s.busy) || s.failure; });
  if (s.failure) std::rethrow_exception(s.failure);
}

// ---------------------------------------------------------------------------
// Reading

struct JsonMember::Archive {
  zip_t* za = nullptr;
  ~Archive() {
    // zip_discard closes the archive without trying to write anything back.
    if (za) zip_discard(za);
  }
};

// The member's inflated bytes on demand, counted against the cap.
class JsonMember::Inflater : public std::streambuf {
 public:
  Inflater(zip_t* za, std::uint64_t index, std::uint64_t cap, std::size_t value_cap)
      : cap_(cap), value_cap_(value_cap) {
    file_ = zip_fopen_index(za, index, 0);
    if (!file_) throw ReadError("无法打开压缩包中的 JSON 数据", false, zip_strerror(za));
  }
  ~Inflater() override {
    if (file_) zip_fclose(file_);
  }

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    zip_int64_t n = zip_fread(file_, buf_.data(), buf_.size());
    if (n < 0) throw ReadError("压缩包中的 JSON 数据已损坏", false, zip_file_strerror(file_));
    if (n == 0) return traits_type::eof();
    produced_ += static_cast<std::uint64_t>(n);
    // Counts bytes really inflated, so a false size in the directory cannot get round the cap.
    if (produced_ > cap_) throw ReadError("JSON 数据解压后超过 " + std::to_string(cap_ >> 20) + " MiB");
    // Must come before setg, so that the parser sees no byte that has not been counted.
    check_token_runs(buf_.data(), static_cast<std::size_t>(n));
    setg(buf_.data(), buf_.data(), buf_.data() + n);
    return traits_type::to_int_type(*gptr());
  }

 private:
  // The JSON reader keeps the white space it skips between two tokens until
  // the next one begins, and a string or number whole until it ends, so a
  // run of blanks or one long token costs its whole length however well it
  // deflates. Both are counted across reads: blanks outside strings (inside
  // a string they are the text's own characters), a string's characters
  // (an escape sequence as one), a number's or word's characters.
  void check_token_runs(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const char c = p[i];
      if (in_string_) {
        if (hex_left_ > 0) {
          --hex_left_;  // the digits of a \u escape, counted at its backslash
        } else if (escaped_) {
          // Taking the escaped character here keeps \" from ending the string.
          escaped_ = false;
          if (c == 'u') hex_left_ = 4;
        } else if (c == '"') {
          in_string_ = false;
        } else {
          escaped_ = c == '\\';
          // A character begins at every byte but a UTF-8 continuation byte.
          if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) count_value_char();
        }
        continue;
      }
      if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
        if (++blank_run_ > kMaxBlankRun)
          throw ReadError("JSON 数据含超过 " + std::to_string(kMaxBlankRun) + " 个连续空白字符");
        value_chars_ = 0;
        continue;
      }
      blank_run_ = 0;
      if (c == '"') {
        in_string_ = true;
        value_chars_ = 0;
      } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ',' || c == ':') {
        value_chars_ = 0;
      } else {
        count_value_char();
      }
    }
  }

  void count_value_char() {
    if (++value_chars_ > value_cap_)
      throw ReadError("JSON 数据含长于 " + std::to_string(value_cap_) + " 个字符的字符串或数字");
  }

  bool in_string_ = false, escaped_ = false;
  int hex_left_ = 0;
  std::size_t blank_run_ = 0;
  std::size_t value_chars_ = 0;
  zip_file_t* file_ = nullptr;
  std::array<char, 1 << 16> buf_{};
  std::uint64_t produced_ = 0;
  std::uint64_t cap_;
  std::size_t value_cap_;
};

JsonMember::JsonMember(std::string_view archive, std::uint64_t cap, std::size_t value_cap)
    : archive_(std::make_unique<Archive>()), cap_(cap), value_cap_(value_cap) {
  zip_error_t err;
  zip_error_init(&err);
  // The 0 leaves the buffer with the caller and libzip does not copy it, so the bytes behind
  // `archive` must stay alive as long as this object.
  zip_source_t* src = zip_source_buffer_create(archive.data(), archive.size(), 0, &err);
  if (src) {
    archive_->za = zip_open_from_source(src, ZIP_RDONLY, &err);
    // A successful open takes over the source; only after a failed one is it still ours to free.
    if (!archive_->za) zip_source_free(src);
  }
  if (!archive_->za) {
    // Copied before zip_error_fini, because the text belongs to `err`.
    std::string reason = zip_error_strerror(&err);
    zip_error_fini(&err);
    throw ReadError("不是有效的 ZIP 压缩包", false, reason);
  }
  zip_error_fini(&err);

  bool found = false;
  std::uint64_t best = 0;
  zip_int64_t count = zip_get_num_entries(archive_->za, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(archive_->za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME))
      continue;
    std::string name = st.name;
    if (!ends_with_json(name)) continue;
    std::uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    // Strictly larger wins, so the first of equal members is kept; `!found` lets a member of size
    // 0 be chosen.
    if (!found || size > best) {
      found = true;
      best = size;
      index_ = static_cast<std::uint64_t>(i);
      name_ = name;
    }
  }
  if (!found) throw ReadError("备份包内没有 JSON 数据", true);
}

JsonMember::~JsonMember() {
  // The stream goes before the buffer it points to, and the buffer closes its file while the
  // archive is still open.
  stream_.reset();
  buf_.reset();
}

// Each call starts again at the member's first byte with fresh counters, and ends the stream
// returned before.
std::istream& JsonMember::open() {
  stream_.reset();
  buf_.reset();
  buf_ = std::make_unique<Inflater>(archive_->za, index_, cap_, value_cap_);
  stream_ = std::make_unique<std::istream>(buf_.get());
  return *stream_;
}

}  // namespace helin::backup
