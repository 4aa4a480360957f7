// conn_prefs: the login page's connection choice, last user name and the
// remembered login password, kept in the data folder between runs.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace helin::client {

struct ConnPrefs {
  std::string mode = "local";  // "local" or "remote"
  std::string remote_url;
  std::string username = "admin";
  bool remember_password = false;
};

// <data folder>/conn_prefs.json and <data folder>/login_pass.remember.
std::filesystem::path prefs_path();
std::filesystem::path login_pass_path();

// "local" unless `mode` (trimmed, lower-cased) is "remote".
std::string normalize_mode(const std::string& mode);

// The stored preferences, normalised; defaults when the file is missing,
// unreadable, not JSON or not an object.
ConnPrefs load_prefs();
// Overwrites mode and remote_url always, username and remember_password only
// when given, and rewrites the whole file (keys in their fixed order).
// Throws when the file cannot be written; the old file then stays whole.
void save_prefs(const std::string& mode, const std::string& remote_url = "",
                const std::optional<std::string>& username = std::nullopt,
                const std::optional<bool>& remember_password = std::nullopt);

// The remembered login password; nullopt when there is none or it cannot be
// unsealed (other user, other PC, damaged file).
std::optional<std::string> try_load_remembered_login_password();
// Seals the password for the current user and writes it; failures ignored.
void save_remembered_login_password(const std::string& password);
// Deletes the remembered password; failures ignored.
void clear_remembered_login_password();
// After the user changed their own password: re-seals the trimmed new one
// when remembering is on and it is not blank; otherwise does nothing.
void update_remembered_login_if_enabled(const std::string& password);

}  // namespace helin::client
