/*
 * Checks an uploaded seal picture, recognises the names seal files may carry, and encodes picture
 * bytes for a data URL. An upload's name goes through seal_extension first, and its result is what
 * seal_refusal compares with the leading bytes. The stored setting takes another path:
 * seal_missing_note tests it with is_seal_file_name before joining it to a path, so free text in
 * the setting never reaches the file system.
 */
#include "api/register/seal_image.h"

#include <algorithm>
#include <array>

namespace helin::documents {

namespace {

constexpr std::array<const char*, 5> kSealExtensions = {".png", ".jpg", ".jpeg", ".webp", ".gif"};

bool starts_with(std::string_view bytes, std::string_view head) { return bytes.substr(0, head.size()) == head; }

// Expects `ext` in lower case with its dot, as seal_extension returns it. WEBP needs two tests,
// since a RIFF file names its format at bytes 8 to 11, after a four-byte length.
bool has_signature(const std::string& ext, std::string_view b) {
  if (ext == ".png") return starts_with(b, std::string_view("\x89PNG\r\n\x1a\n", 8));
  if (ext == ".jpg" || ext == ".jpeg") return starts_with(b, "\xFF\xD8\xFF");
  if (ext == ".gif") return starts_with(b, "GIF87a") || starts_with(b, "GIF89a");
  if (ext == ".webp") return b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP";
  return false;
}

}  // namespace

std::string seal_extension(const std::string& filename) {
  std::string name = filename.empty() ? "seal.png" : filename;
  std::size_t slash = name.find_last_of("/\\");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  // A leading dot alone (".png") names no extension, as a hidden file's.
  std::size_t start = name.find_first_not_of('.');
  // Compares the last dot with the first character that is not a dot: "a.PNG" has dot 1 and start
  // 0 and goes on to ".png", while ".png" has dot 0 and start 1 and yields "".
  if (dot == std::string::npos || start == std::string::npos || dot < start) return "";
  std::string ext = name.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return c < 0x80 ? std::tolower(c) : c; });
  return ext;
}

std::optional<std::string> seal_refusal(const std::string& extension, std::string_view bytes) {
  if (bytes.empty()) return "空文件";
  // Exactly kMaxSealBytes is still accepted.
  if (bytes.size() > kMaxSealBytes) return "印章图片不能超过 5MB";
  if (std::find(kSealExtensions.begin(), kSealExtensions.end(), extension) == kSealExtensions.end() ||
      !has_signature(extension, bytes))
    return "请上传 PNG/JPG 图片";
  return std::nullopt;
}

bool is_seal_file_name(std::string_view name) {
  if (name.size() < 5 + 32 + 4 || name.substr(0, 5) != "seal_") return false;
  // Positions 5 to 36 hold the 32 digits, and the rest must equal a listed extension, so no slash
  // or ".." can occur in an accepted name.
  for (std::size_t i = 5; i < 37; ++i) {
    char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  std::string_view ext = name.substr(37);
  return std::find(kSealExtensions.begin(), kSealExtensions.end(), ext) != kSealExtensions.end();
}

std::string seal_media_type(const std::string& name) {
  std::string ext = seal_extension(name);
  if (!ext.empty()) ext.erase(0, 1);
  if (ext.empty() || ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  return "image/" + ext;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  // Written as i + 2 < size, since size() - 2 would wrap round for inputs shorter than two bytes.
  // The unsigned char casts keep bytes from 0x80 up from turning negative and spoiling the higher
  // bits.
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                 static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  // One or two bytes are left over. "M" (0x4D) gives the indexes 19 and 16, hence "TQ=="; "Ma"
  // fills a third character and gives "TWE=".
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[v >> 18];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

}  // namespace helin::documents

namespace helin::documents {

std::string seal_missing_note(const std::filesystem::path& upload_dir, const std::string& setting) {
  if (setting.empty()) return {};
  std::error_code ec;
  // A link is not followed, as the seal routes never follow one.
  if (is_seal_file_name(setting) &&
      std::filesystem::is_regular_file(std::filesystem::symlink_status(upload_dir / "docs_seal" / setting, ec)))
    return {};
  return kSealMissingNote;
}

}  // namespace helin::documents
