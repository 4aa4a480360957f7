// The office seal's routes under /api/portal/docs/seal.
//
// The seal picture lives in the docs_seal folder of the upload folder; the
// settings name it. A name is used only when it has the form this module
// gives (seal_<32 hex>.<ext>), so a restored setting can never point a read
// or a delete elsewhere.
#include <openssl/rand.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "api/http/file_body.h"
#include "api/http/query_params.h"
#include "api/register/app_settings.h"
#include "api/register/seal_image.h"
#include "api/routes/documents_shared.h"
#include "api/security/request_user.h"
#include "common/platform/private_files.h"

namespace helin::documents {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSealFileKey = kSealFileSetting;
// Holds "1" or "0". seal_settings takes "1" as the fallback, so a seal counts as enabled until "0"
// is stored.
constexpr const char* kSealEnabledKey = "docs_seal_enabled";

fs::path seal_dir(const Services& s) { return fs::path(s.config.upload_dir) / "docs_seal"; }

// The current seal file, only when the setting names a seal file of this
// module's form and that file exists (a link is not followed).
std::optional<fs::path> seal_path(const Services& s, const std::string& name) {
  if (!is_seal_file_name(name)) return std::nullopt;
  fs::path p = seal_dir(s) / name;
  std::error_code ec;
  // With an error code, symlink_status does not throw: a missing or unreadable path gives a status
  // that is not a regular file, so it ends as nullopt too.
  if (!fs::is_regular_file(fs::symlink_status(p, ec))) return std::nullopt;
  return p;
}

// Reads the whole file into memory. An empty file gives an empty string, not nullopt, because
// streaming nothing sets failbit on buf alone and only in.bad() is checked afterwards.
std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buf;
  buf << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buf.str();
}

}  // namespace

SealSettings seal_settings(Cursor& cur) {
  return {get_setting(cur, kSealFileKey), get_setting(cur, kSealEnabledKey, "1") != "0"};
}

// Puts the picture inline as a data URL, so the client needs no second request. has_seal follows
// from the file having been read, not from the setting, and enabled is reported as stored, whether
// or not a file is there.
Json seal_payload(const Services& s, const SealSettings& st) {
  std::string data_url;
  if (auto p = seal_path(s, st.file))
    if (auto bytes = read_file(*p)) data_url = "data:" + seal_media_type(st.file) + ";base64," + base64(*bytes);
  return {{"enabled", st.enabled},
          {"has_seal", !data_url.empty()},
          {"data_url", data_url},
          {"note", seal_missing_note(s.config.upload_dir, st.file)}};
}

// Has the same keys as seal_payload, so a document printed without a seal gives the client the
// same shape, with no disk read.
Json no_seal() { return {{"enabled", false}, {"has_seal", false}, {"data_url", ""}, {"note", ""}}; }

namespace {

// 16 bytes give 32 digits. The two masks fix the version and variant bits: a b[6] of 0xE7 becomes
// 0x47, a b[8] of 0xE7 becomes 0xA7.
std::string random_hex32() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("no random bytes");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // as a version-4 UUID
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : b) {
    out += kHex[c >> 4];
    out += kHex[c & 15];
  }
  return out;
}

void write_private_file(const fs::path& p, const std::string& bytes) {
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes what is still buffered, so a full disk shows in the stream state tested
    // next. A failed open ends there as well, and a half-written file is removed.
    out.close();
    if (!out) {
      std::error_code ec;
      fs::remove(p, ec);
      throw std::runtime_error("seal file not written: " + p.filename().string());
    }
  }
  platform::make_private_file(p);
}

// ---- routes: the seal ----

Reply seal_route(const Services& s, Request& req) {
  current_user(s, req);
  SealSettings st = with_db(s.db, [](Cursor& cur) { return seal_settings(cur); });
  return seal_payload(s, st);
}

// The order protects the current seal: the new file is written first, then the settings switch to
// it, and only then is the old file deleted. A failure before the switch leaves the old seal in
// use.
Reply upload_seal_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  const FormPart* file = nullptr;
  try {
    file = req.file("file");
  } catch (const HttpError& e) {
    // Refused once the cap has arrived, the rest unread.
    if (e.status == 413) throw HttpError(400, "印章图片不能超过 5MB");
    throw;
  }
  if (!file) throw HttpError(422, missing_field("file"));
  std::string ext = seal_extension(file->filename);
  if (auto refusal = seal_refusal(ext, file->content)) throw HttpError(400, *refusal);
  std::string enabled_text = form_text(req, "enabled", "1");
  // Only these three spellings turn the seal off; other text stores "1".
  std::string enabled = enabled_text == "0" || enabled_text == "false" || enabled_text == "False" ? "0" : "1";

  fs::path dir = seal_dir(s);
  platform::make_private_dir(dir);
  // A new name for each upload keeps the write from touching the current seal. ext already carries
  // its dot.
  std::string name = "seal_" + random_hex32() + ext;
  fs::path fresh = dir / name;
  write_private_file(fresh, file->content);
  std::string old;
  try {
    old = with_db(s.db, [&](Cursor& cur) {
      // Read in the block that replaces it, so the file deleted below is the one this upload took
      // over from.
      std::string previous = get_setting(cur, kSealFileKey);
      set_setting(cur, kSealFileKey, name);
      set_setting(cur, kSealEnabledKey, enabled);
      return previous;
    });
  } catch (...) {
    std::error_code ec;
    fs::remove(fresh, ec);  // the old seal stays the seal
    throw;
  }
  if (old != name)
    if (auto p = seal_path(s, old)) {
      std::error_code ec;
      // A failed delete is ignored: the new seal is already in force, and only a stray file
      // remains.
      fs::remove(*p, ec);
    }
  SealSettings st{name, enabled == "1"};
  return Reply(seal_payload(s, st)).log({user.id, "upload", "docs_seal", nullptr, name});
}

// Changes the switch alone. The file name stays in the settings, so the seal can be turned on
// again without a new upload.
Reply seal_settings_route(const Services& s, Request& req) {
  require_write(s, req);
  bool enabled = query_flag(req, "enabled", true);
  SealSettings st = with_db(s.db, [&](Cursor& cur) {
    set_setting(cur, kSealEnabledKey, enabled ? "1" : "0");
    return seal_settings(cur);
  });
  return seal_payload(s, st);
}

// Serves the picture even while the seal is disabled, since the enabled setting is not read here.
// A name of the wrong form and a vanished file both end as 404.
Reply seal_file_route(const Services& s, Request& req) {
  current_user(s, req);
  std::string name = with_db(s.db, [](Cursor& cur) { return get_setting(cur, kSealFileKey); });
  std::optional<FileBody> file;
  if (auto p = seal_path(s, name)) file = FileBody::open(*p);
  if (!file) throw HttpError(404, "尚未上传印章");
  return Reply::from_file(std::move(*file), seal_media_type(name));
}

}  // namespace

void register_seal_routes(App& app, const Services& s) {
  app.get("/api/portal/docs/seal", route_to(seal_route, s));
  // The cap leaves kFormRoom for the form around the picture, so one at the size limit still fits.
  // Going over it raises the 413 that upload_seal_route turns into a 400.
  app.post("/api/portal/docs/seal", route_to(upload_seal_route, s), kMaxSealBytes + kFormRoom);
  app.put("/api/portal/docs/seal/settings", route_to(seal_settings_route, s));
  app.get("/api/portal/docs/seal/file", route_to(seal_file_route, s));
}

}  // namespace helin::documents
