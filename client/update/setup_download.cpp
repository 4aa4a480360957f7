/*
 * Downloads a setup package to disk and hands out its path only after its size, SHA-256 digest and
 * Ed25519 signature have been checked. download_setup drives it: the connection's callbacks gather
 * data in memory, whole blocks go to a PartFile, and after the connection ends the file is closed,
 * verified by verify_setup and renamed. The order matters, because the digest is read back from
 * disk and so needs the closed file. PartFile removes the temporary file on each early exit, and a
 * Transfer lets another thread stop the connection.
 */
#include "client/update/setup_download.h"

#include <httplib.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "client/net/client_log.h"
#include "common/platform/temp_files.h"
#include "common/shown_error.h"
#include "common/text.h"

namespace helin::client::setup_download {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Leaves out slashes, backslashes, colons, blanks and "%", so a name that passes cannot lead into
// another folder.
bool safe_name_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
         c == '-';
}

// The raw 32 digest bytes of a 64-digit hex text; nullopt otherwise.
std::optional<std::string> hex_digest(const std::string& text) {
  const std::string hex = lower(trim_line_blanks(text));
  // The fixed length also guarantees that hex[i + 1] below exists.
  if (hex.size() != 64) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      return -1;
    };
    const int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make one byte: "a7" is 10 * 16 + 7 = 167.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// Reads the file block by block, so memory use does not grow with its size. The result is the raw
// digest, the form in which it is compared and signed; file_sha256_hex makes the readable one.
std::string file_sha256_raw(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw ShownError("无法读取下载文件");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) throw ShownError("无法计算校验值");
  std::string block(BLOCK, '\0');
  while (in) {
    in.read(block.data(), static_cast<std::streamsize>(block.size()));
    // The last read usually comes up short and sets the stream's fail state, but the gcount()
    // bytes it did get still belong in the digest.
    if (in.gcount() > 0 && EVP_DigestUpdate(ctx.get(), block.data(), static_cast<std::size_t>(in.gcount())) != 1)
      throw ShownError("无法计算校验值");
  }
  // Reaching the end sets eof and fail, not bad; only a real read error stops here.
  if (in.bad()) throw ShownError("无法读取下载文件");
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &len) != 1) throw ShownError("无法计算校验值");
  return std::string(reinterpret_cast<char*>(digest), len);
}

bool ed25519_verify(const std::string& key, const std::string& message, const std::string& signature) {
  // The raw sizes of an Ed25519 key and signature. decode_base64 accepts other lengths, so they
  // are checked here.
  if (key.size() != 32 || signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                  key.size()),
      EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // No digest is named because Ed25519 does its own hashing; OpenSSL expects null here.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // OpenSSL reports a mismatch as 0 and may report other errors as negative values, so only 1
  // counts as valid.
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// The download's file under its temporary name; removed unless kept.
class PartFile {
 public:
  PartFile() : path_(platform::make_private_temp_file(".part")) {}
  // Runs on normal return and on a throw alike. The error_code form of remove keeps the destructor
  // from throwing while another exception is on its way.
  ~PartFile() {
    if (file_) std::fclose(file_);
    if (!kept_) {
      std::error_code ec;
      std::filesystem::remove(path_, ec);
    }
  }
  // A copy would close the same FILE and remove the same path a second time.
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::filesystem::path& path() const { return path_; }
  bool open() { return (file_ = std::fopen(path_.c_str(), "wb")) != nullptr; }
  bool write(const char* data, std::size_t len) { return std::fwrite(data, 1, len, file_) == len; }
  bool close() {
    const bool ok = std::fflush(file_) == 0 && std::fclose(file_) == 0;
    file_ = nullptr;
    return ok;
  }
  void keep() { kept_ = true; }

 private:
  std::filesystem::path path_;
  std::FILE* file_ = nullptr;
  bool kept_ = false;
};

}  // namespace

std::string setup_file_name(const std::string& url) {
  // The last "/" is sought before the query is cut. "/pkg/a.exe?k=1" gives "a.exe", but
  // "/a.exe?p=b/c" leaves "c" and so yields FALLBACK_NAME.
  std::string name = url.substr(url.rfind('/') == std::string::npos ? 0 : url.rfind('/') + 1);
  name = name.substr(0, name.find('?'));
  const bool safe = !name.empty() && name.front() != '.' &&
                    std::all_of(name.begin(), name.end(), safe_name_char) && lower(name).ends_with(".exe");
  return safe ? name : FALLBACK_NAME;
}

std::string progress_text(std::uint64_t bytes, std::uint64_t total) {
  const std::string kb = std::to_string(bytes / 1024);
  // A total of 0 means the size is unknown, which also keeps the division below from dividing by
  // zero.
  if (total == 0) return "正在下载… " + kb + " KB";
  // Rounds down: 262144 of 1048576 bytes shows 25% and 256 KB. Downloads are capped at MAX_BYTES,
  // so the product stays far within 64 bits.
  return "正在下载… " + std::to_string(bytes * 100 / total) + "%（" + kb + " KB）";
}

// Collects six bits per character in acc and takes a byte out whenever eight are there. Blanks or
// line breaks inside the text are refused; only those trimmed at its ends are tolerated.
std::optional<std::string> decode_base64(const std::string& text) {
  std::string s = trim_line_blanks(text);
  while (!s.empty() && s.back() == '=') s.pop_back();
  std::string out;
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : s) {
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    if (v < 0) return std::nullopt;
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // "TWE=" shows the steps: T and W give 12 bits, 1238, and 1238 >> 4 is 77, "M"; E brings the
      // waiting bits to 10, and 79236 >> 2 masked to a byte is 97, "a". Bits already used stay in
      // acc above the waiting ones, and the mask drops them.
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  if (bits >= 6) return std::nullopt;  // a lone sixth of a byte is no base64
  return out;
}

std::string file_sha256_hex(const std::filesystem::path& file) {
  static constexpr const char* kHex = "0123456789abcdef";
  std::string hex;
  // The unsigned type matters: a signed byte of 0x80 or more would give a negative index into
  // kHex. 0xA7 becomes "a7".
  for (unsigned char c : file_sha256_raw(file)) {
    hex.push_back(kHex[c >> 4]);
    hex.push_back(kHex[c & 15]);
  }
  return hex;
}

void verify_setup(const std::filesystem::path& file, const Record& package, const std::string& public_key) {
  const auto expected = hex_digest(text_at(package, "sha256"));
  const auto signature = decode_base64(text_at(package, "sig"));
  const auto key = decode_base64(public_key);
  // A missing or malformed field is refused like a wrong one, before the file is read.
  if (!expected || !signature || !key) throw ShownError(VERIFY_FAILED);
  const std::string digest = file_sha256_raw(file);
  // The digest must match the file and the signature the digest: a file
  // swapped with its digest is still refused, as only the publisher signs.
  if (digest != *expected || !ed25519_verify(*key, digest, *signature)) throw ShownError(VERIFY_FAILED);
}

std::filesystem::path download_setup(const Record& package, const Progress& progress,
                                     check_update::Transfer* transfer, const std::string& public_key) {
  const std::string url = trim_line_blanks(text_at(package, "url"));
  const auto address = check_update::split_web_address(url);
  if (!address) throw ShownError("下载地址无效（仅支持 http / https）：" + url);

  httplib::Client client(address->origin);
  if (!client.is_valid()) throw ShownError("下载地址无效（仅支持 http / https）：" + url);
  client.enable_server_certificate_verification(true);
  client.set_follow_location(true);
  client.set_connection_timeout(std::chrono::seconds(TIMEOUT));
  client.set_read_timeout(std::chrono::seconds(TIMEOUT));

  // Declared before the transfer starts, so each throw from here on removes the temporary file.
  PartFile part;
  if (!part.open()) throw ShownError("无法写入临时文件");
  int status = 0;
  // received counts what the network delivered and enforces the limit; written counts what went to
  // the file and is what the progress texts report.
  std::uint64_t total = 0, received = 0, written = 0;
  bool too_big = false, write_failed = false;
  // Written and told in whole blocks, so the texts say how much is on disk.
  std::string pending;
  auto write_out = [&](std::size_t n) {
    if (!part.write(pending.data(), n)) return false;
    // Only the first n bytes leave the buffer; the rest waits for the next block. With 300000
    // bytes pending, one block of 262144 goes out and 37856 stay.
    pending.erase(0, n);
    written += n;
    if (progress) progress(progress_text(written, total));
    return true;
  };
  // The callback refers to the local client, so detach() below must come before the client is
  // destroyed.
  if (transfer && !transfer->attach([&client] { client.stop(); })) throw ShownError("已取消");
  const auto result = client.Get(
      address->path, {{"User-Agent", "HelinClient/1.0"}},
      [&](const httplib::Response& res) {
        // Kept in a variable of its own because refusing the reply by returning false leaves no
        // usable result to read the status from.
        status = res.status;
        if (status >= 400) return false;
        const std::string length = res.get_header_value("Content-Length");
        // The checks keep std::stoull from throwing: digits only, and at most 19 of them, which
        // always fit 64 bits. Any other length leaves total at 0, and progress is told without a
        // percentage.
        if (!length.empty() && length.find_first_not_of("0123456789") == std::string::npos && length.size() < 20)
          total = std::stoull(length);
        too_big = total > MAX_BYTES;
        return !too_big;
      },
      [&](const char* data, std::size_t len) {
        // Needed besides the check of the announced size, since a reply may give no length.
        if (received + len > MAX_BYTES) {
          too_big = true;
          return false;
        }
        received += len;
        pending.append(data, len);
        // A loop, because one delivery can complete more than one block.
        while (pending.size() >= BLOCK) {
          if (!write_out(BLOCK)) {
            write_failed = true;
            return false;
          }
        }
        return true;
      });
  if (transfer) transfer->detach();
  // The remainder smaller than a block is written only after a complete transfer; after a failure
  // the file is going to be removed anyway.
  if (result && !too_big && !write_failed && !pending.empty() && !write_out(pending.size())) write_failed = true;
  // Closed before the checks below because writes are buffered: a full disk may show only now, and
  // the size and digest must see the bytes on disk.
  const bool closed = part.close();
  // The order of these checks picks the message. A cancel, an HTTP error, the size limit and a
  // failed write each make Get fail too, so they come before the general network failure.
  if (transfer && transfer->cancelled()) throw ShownError("已取消");
  if (status >= 400) throw ShownError("服务器回复 HTTP " + std::to_string(status));
  if (too_big) throw ShownError("安装包超过 1 GB，请改用浏览器下载");
  if (write_failed || !closed) throw ShownError("写入下载文件失败，请检查磁盘空间");
  if (!result) {
    client_log("下载中断 " + address->origin + "：" + httplib::to_string(result.error()));
    throw ShownError("下载中断，请检查网络后重试");
  }
  std::error_code ec;
  if (written < MIN_BYTES || std::filesystem::file_size(part.path(), ec) < MIN_BYTES)
    throw ShownError(INVALID_FILE);
  // Comes before the rename, so a file that fails the check never gets its .exe name.
  verify_setup(part.path(), package, public_key);

  const std::filesystem::path target = platform::private_temp_dir() / setup_file_name(url);
  std::filesystem::rename(part.path(), target, ec);
  if (ec) throw ShownError("无法保存安装包：" + target.string());
  // After the rename the temporary path no longer belongs to this download, so the destructor must
  // leave it alone.
  part.keep();
  return target;
}

}  // namespace helin::client::setup_download
