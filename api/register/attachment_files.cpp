/*
 * Checks a multipart upload and settles the names and media types its file is stored and served
 * under. read_upload_form gathers the parts, validates them and returns a form that points at the
 * request's own bytes. stored_file_name then joins a day, a random identifier and a filtered
 * extension, so only the extension of the uploaded name reaches the disk name. The remaining
 * functions judge names and types that come back from stored rows.
 */
#include "api/register/attachment_files.h"

#include <openssl/rand.h>

#include <stdexcept>

#include "api/http/validate.h"

namespace helin::attachments {

namespace {

const char* const kAttachmentEntities[] = {"resident", "household", "house", "visit"};

// The form's text parts, with the bounds of their columns. The remark is
// cut, not refused, as the row keeps its first 255 characters.
const Schema UploadFieldsIn = {
    text("entity_type").required().keep_blank(),
    integer("entity_id").required().form_part(),
    text("category").max_chars(64),
    text("remark"),
};

// Only ASCII letters change, so the bytes of UTF-8 characters are kept and the locale plays no
// part.
std::string attachment_lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool has_control_char(std::string_view s) {
  // The type must be unsigned: as signed char, UTF-8 bytes from 0x80 up would be negative and
  // count as control characters.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

HttpError too_big() { return HttpError(400, "文件不能超过 20MB"); }

}  // namespace

UploadForm read_upload_form(const Request& req) {
  const FormPart* file = nullptr;
  try {
    file = req.file("file");
  } catch (const HttpError& e) {
    // The body passed the route's limit: refused where the cap was reached,
    // the rest never read.
    if (e.status == 413) throw too_big();
    throw;
  }
  Json fields = Json::object();
  for (const char* name : {"entity_type", "entity_id", "category", "remark"})
    if (const FormPart* part = req.file(name)) fields[name] = part->content;
  // Held back until the other fields are validated, so that one 422 reply can list the missing
  // file beside their errors.
  Json missing_file;
  if (!file)
    missing_file = {{"loc", {"body", "file"}}, {"msg", "field required"}, {"type", "value_error.missing"}};
  Json v;
  try {
    v = validate(fields, UploadFieldsIn);
  } catch (HttpError& e) {
    // The exception is caught by non-const reference and rethrown with a bare `throw`, so the
    // added entry travels on in the same object.
    if (!missing_file.is_null() && e.detail.is_array()) e.detail.push_back(missing_file);
    throw;
  }
  if (!file) throw HttpError(422, Json::array({missing_file}));

  UploadForm form;
  form.entity_type = v["entity_type"].get<std::string>();
  bool known = false;
  for (const char* t : kAttachmentEntities) known = known || form.entity_type == t;
  if (!known) throw HttpError(400, "不支持的附件对象");
  if (file->content.empty()) throw HttpError(400, "空文件");
  if (file->content.size() > kMaxUploadBytes) throw too_big();
  form.entity_id = v["entity_id"].get<std::int64_t>();
  // An optional part that was not sent is no string in `v` and reads as "".
  auto text_of = [&v](const char* name) { return v[name].is_string() ? v[name].get<std::string>() : std::string(); };
  form.category = text_of("category");
  form.remark = utf8_prefix(text_of("remark"), 255);
  form.file_name = file->filename.empty() ? "file.bin" : file->filename;
  form.mime_type = utf8_prefix(file->content_type, 100);
  // A pointer, not a copy: the form is usable only while `req` lives.
  form.bytes = &file->content;
  return form;
}

std::string stored_extension(std::string_view file_name) {
  std::size_t slash = file_name.find_last_of("/\\");
  std::string_view last = slash == std::string_view::npos ? file_name : file_name.substr(slash + 1);
  std::size_t start = last.find_first_not_of('.');  // leading dots start no extension
  if (start == std::string_view::npos) return {};
  std::size_t dot = last.find_last_of('.');
  // For ".profile" `start` is 1 and the last dot 0, so there is no extension; for "..a.txt" they
  // are 2 and 3, which gives ".txt".
  if (dot == std::string_view::npos || dot < start || dot + 1 == last.size()) return {};
  std::string ext = utf8_prefix(std::string(last.substr(dot)), kMaxExtensionChars);
  return has_control_char(ext) ? std::string() : ext;
}

std::string stored_file_name(std::string_view day, std::string_view hex32, std::string_view file_name) {
  std::string digits;
  for (char c : day)
    if (c >= '0' && c <= '9') digits += c;
  return digits + "_" + std::string(hex32) + stored_extension(file_name);
}

std::string random_hex32() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes");
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    // High half first: the byte 0x3f gives "3f", and 16 bytes give 32 digits.
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 15];
  }
  return out;
}

bool is_bare_stored_name(std::string_view name) {
  if (name.empty() || name == ".") return false;
  // The explicit length 3 keeps the NUL in the set; a view built from the bare literal would end
  // before it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
         name.find("..") == std::string_view::npos;
}

bool counts_as_picture(std::string_view mime_type, std::string_view file_name) {
  // rfind from position 0 can match only at the start, which makes it a prefix test.
  if (attachment_lowered(mime_type).rfind("image/", 0) == 0) return true;
  std::string name = attachment_lowered(file_name);
  for (std::string_view ext : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".bmp"})
    if (name.size() >= ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) return true;
  return false;
}

std::string preview_media_type(std::string_view mime_type) {
  std::string type = attachment_lowered(mime_type);
  if (type.empty()) return "image/jpeg";
  // The whole type must match, so "image/png; x=1" is sent as "application/octet-stream".
  for (const char* shown : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"})
    if (type == shown) return type;
  return "application/octet-stream";
}

std::string download_media_type(std::string_view mime_type) {
  // A CR or LF in the type would otherwise end the header line early.
  if (mime_type.empty() || has_control_char(mime_type)) return "application/octet-stream";
  return std::string(mime_type);
}

}  // namespace helin::attachments
