// Data protection for the current user: small secrets (remembered
// passwords) sealed so that a copy of the data folder alone opens nothing.
//
// Linux form: AES-256-GCM under a random 32-byte per-user key kept in the
// roaming settings folder (禾邻系统/user.key, mode 0600), apart from the data
// folder. Tests inject their own protector.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace helin::platform {

class DataProtector {
 public:
  virtual ~DataProtector() = default;
  // A blob that only this user can open. `description` is bound to it: a
  // blob opens only with the description it was made with. Throws
  // std::runtime_error when no blob can be made.
  virtual std::string protect(std::string_view plain, std::string_view description) = 0;
  // The protected bytes, or nullopt when the blob cannot be opened (another
  // user's, damaged, key gone, other description).
  virtual std::optional<std::string> unprotect(std::string_view blob, std::string_view description) = 0;
};

// The protector in use: the user-key protector unless a test set another.
std::shared_ptr<DataProtector> data_protector();
// Replaces the protector in use; nullptr restores the user-key protector.
void set_data_protector(std::shared_ptr<DataProtector> protector);

// The user-key protector on `key_file`, which is made (mode 0600) on the
// first protect. The default protector uses user_key_file().
std::shared_ptr<DataProtector> make_user_key_protector(std::filesystem::path key_file);
// <roaming settings folder>/禾邻系统/user.key, taken anew on every call.
std::filesystem::path user_key_file();

// Protects `secret` and writes it to `path` whole (temporary file, rename). Throws on failure.
void save_protected(const std::filesystem::path& path, std::string_view secret, std::string_view description);
// The secret stored at `path`, or nullopt when the file is missing or cannot be opened.
std::optional<std::string> load_protected(const std::filesystem::path& path, std::string_view description);

}  // namespace helin::platform
