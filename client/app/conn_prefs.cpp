#include "client/app/conn_prefs.h"

#include "client/net/json_util.h"
#include "common/platform/data_protection.h"
#include "common/platform/folders.h"
#include "common/platform/temp_files.h"
#include "common/text.h"

namespace helin::client {

namespace {

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string username_or_admin(const std::string& raw) {
  const std::string name = trim_copy(raw);
  return name.empty() ? "admin" : name;
}

}  // namespace

std::filesystem::path prefs_path() { return platform::data_dir() / "conn_prefs.json"; }
std::filesystem::path login_pass_path() { return platform::data_dir() / "login_pass.remember"; }

std::string normalize_mode(const std::string& mode) {
  return lower(trim_copy(mode)) == "remote" ? "remote" : "local";
}

ConnPrefs load_prefs() {
  ConnPrefs prefs;
  const auto text = platform::read_file(prefs_path());
  if (!text) return prefs;
  const auto data = Record::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!data.is_object()) return prefs;
  prefs.mode = normalize_mode(text_at(data, "mode"));
  prefs.remote_url = trim_copy(text_at(data, "remote_url"));
  prefs.username = data.contains("username") ? username_or_admin(text_at(data, "username")) : "admin";
  prefs.remember_password = truthy(data.value("remember_password", Record()));
  return prefs;
}

void save_prefs(const std::string& mode, const std::string& remote_url, const std::optional<std::string>& username,
                const std::optional<bool>& remember_password) {
  ConnPrefs prefs = load_prefs();
  prefs.mode = normalize_mode(mode);
  prefs.remote_url = trim_copy(remote_url);
  if (username) prefs.username = username_or_admin(*username);
  if (remember_password) prefs.remember_password = *remember_password;
  Record out = Record::object();
  out["mode"] = prefs.mode;
  out["remote_url"] = prefs.remote_url;
  out["username"] = prefs.username;
  out["remember_password"] = prefs.remember_password;
  // Every sign-in saves the preferences before its request goes out, and a
  // safe replace waits on the disk (some 20 ms): a file that already says
  // the same is left as it is.
  const std::string text = out.dump(2);
  if (platform::read_file(prefs_path()) == text) return;
  platform::replace_file(prefs_path(), text);
}

std::optional<std::string> try_load_remembered_login_password() {
  return platform::load_protected(login_pass_path(), "helin-login");
}

void save_remembered_login_password(const std::string& password) {
  try {
    // Sealed anew the bytes differ each time; a file that already holds
    // this password is kept, so a sign-in does not wait on the disk for it.
    if (try_load_remembered_login_password() == password) return;
    platform::save_protected(login_pass_path(), password, "helin-login");
  } catch (const std::exception&) {
    // Remembering is a convenience; the login goes on without it.
  }
}

void clear_remembered_login_password() {
  std::error_code ec;
  std::filesystem::remove(login_pass_path(), ec);
}

void update_remembered_login_if_enabled(const std::string& password) {
  const std::string trimmed = trim_copy(password);
  if (!load_prefs().remember_password || trimmed.empty()) return;
  save_remembered_login_password(trimmed);
}

}  // namespace helin::client
