// Attachment files: reading an upload's multipart form with its caps, the
// names files are stored under in the upload folder, and the content types
// they are served with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "api/http/app.h"

namespace helin::attachments {

// The largest file an upload takes, in bytes (20 MiB; exactly this is taken).
inline constexpr std::size_t kMaxUploadBytes = 20971520;
// The body limit of the upload route: the file's cap and room for the form's
// text parts and framing. A body past it is refused before it is read.
inline constexpr std::size_t kUploadBodyLimit = kMaxUploadBytes + 256u * 1024u;
// The longest extension kept in a stored name, in characters.
inline constexpr std::size_t kMaxExtensionChars = 20;

// An upload's form as the route stores it.
struct UploadForm {
  std::string entity_type;
  std::int64_t entity_id = 0;
  std::string category;
  std::string remark;     // cut to 255 characters
  std::string file_name;  // the name as uploaded ("file.bin" without one), uncut
  std::string mime_type;  // the part's content type cut to 100 characters, empty when none
  const std::string* bytes = nullptr;  // the file's content, owned by the request
};

// Reads the upload form of `req` (a multipart body) and checks it, in this
// order: a body past the cap, "文件不能超过 20MB" (400, read no further); a
// missing entity_type, entity_id or file part, or an entity_id that is no
// whole number within INT, or a category longer than its column: 422 in
// the validation shape; an entity type other than resident, household,
// house or visit: 400 "不支持的附件对象"; an empty file: 400 "空文件"; a
// file past kMaxUploadBytes: 400 "文件不能超过 20MB".
UploadForm read_upload_form(const Request& req);

// The extension of an uploaded name as a stored name keeps it: taken from
// the last path component ("/" or "\" ends a component), from its last dot
// on, dot included, cut to kMaxExtensionChars characters. Empty when the
// component has no dot, only leading dots, or ends in the dot, and when the
// extension holds a control character (a NUL would cut the path short).
std::string stored_extension(std::string_view file_name);

// "YYYYMMDD_" + `hex32` + stored_extension(file_name); `day` is "YYYY-MM-DD".
std::string stored_file_name(std::string_view day, std::string_view hex32, std::string_view file_name);

// 32 lower-case hexadecimal digits of a fresh random 128-bit identifier.
std::string random_hex32();

// True when `name` can only name a file directly in the upload folder: not
// empty, not "." and holding no "/", "\", ".." or NUL. A stored name from a
// row (a restored backup may hold any text) is used only when it is.
bool is_bare_stored_name(std::string_view name);

// Whether an attachment previews as a picture: its lower-cased content type
// begins with "image/" or its lower-cased name ends in .png .jpg .jpeg .gif
// .webp or .bmp.
bool counts_as_picture(std::string_view mime_type, std::string_view file_name);

// The content type a preview is sent with: the lower-cased stored type when
// it is image/png, image/jpeg, image/gif, image/webp or image/bmp;
// "image/jpeg" when none is stored; else "application/octet-stream" (an SVG
// or HTML file named .png is never shown as a page).
std::string preview_media_type(std::string_view mime_type);

// The content type a download is sent with: the stored type, else (none, or
// one holding a control character) "application/octet-stream".
std::string download_media_type(std::string_view mime_type);

}  // namespace helin::attachments
