// The office seal picture: the upload's checks, the names the seal file may
// have and the data URL it is served as.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace helin::documents {

// The setting that names the current seal file.
inline constexpr const char* kSealFileSetting = "docs_seal_file";
// What the restore and the documents page say when that file is missing.
inline constexpr const char* kSealMissingNote = "印章图片未随备份恢复，请重新上传";

// kSealMissingNote when `setting` (the seal file setting) names a picture
// that the seal folder under `upload_dir` does not hold as a file of this
// system's form: a backup carries the setting, never the picture, so a
// restore on another PC left documents printing without the seal. "" when
// no seal was set or its file is there.
std::string seal_missing_note(const std::filesystem::path& upload_dir, const std::string& setting);

// The largest seal picture taken, in bytes.
inline constexpr std::size_t kMaxSealBytes = 5u * 1024u * 1024u;

// The lower-case extension (".png") of an uploaded file's name; a missing
// name counts as "seal.png".
std::string seal_extension(const std::string& filename);

// The refusal of an upload in the reply's words, or nullopt when it is
// taken: "空文件", "印章图片不能超过 5MB", or "请上传 PNG/JPG 图片" for an
// extension outside .png .jpg .jpeg .webp .gif or bytes that do not begin
// with the signature of the type the extension names.
std::optional<std::string> seal_refusal(const std::string& extension, std::string_view bytes);

// True for a name this system gives a seal file: "seal_", 32 lower-case
// hexadecimal digits and one of the five extensions. Any other name (a
// restored setting may hold any text) is never opened or deleted.
bool is_seal_file_name(std::string_view name);

// "image/png", "image/jpeg", ... by the name's extension.
std::string seal_media_type(const std::string& name);

// Standard Base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace helin::documents
