/*
 * Seals small secrets with AES-GCM under a key file of the current user and opens them again. A
 * blob is the magic, the nonce and the sealed bytes, and both directions rely on that order and
 * those sizes. Sealing makes the key file when there is none, but opening only reads it, so a lost
 * key gives nullopt instead of a new key that fits no old blob. The file helpers take the
 * protector in use from a slot guarded by a mutex.
 */
#include "common/platform/data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <stdexcept>

#include <openssl/crypto.h>

#include "common/envelope.h"
#include "common/platform/folders.h"
#include "common/platform/temp_files.h"

namespace helin::platform {
namespace {

constexpr std::string_view BLOB_MAGIC = "HELINDP1";

// The key file's 32 bytes, or nullopt when it is missing, short, not a plain
// file of this user, or open to others (a key others could read protects nothing).
std::optional<std::string> read_key(const std::filesystem::path& key_file) {
  // O_NOFOLLOW refuses a symbolic link in the file's place. The checks below use the open
  // descriptor, so the file examined is the one that is read.
  int fd = ::open(key_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string key(envelope::KEY_SIZE, '\0');
  // Mode 0600 passes; 0640 leaves 040 under the mask and is refused. A file longer than the key is
  // refused too.
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0 &&
            st.st_size == static_cast<off_t>(key.size()) &&
            ::read(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
  ::close(fd);
  if (!ok) return std::nullopt;
  return key;
}

// Makes the key file once. Two processes racing here agree on one key:
// each writes its own temporary file and link() lets only the first take
// the name; the loser reads the winner's key.
std::string load_or_make_key(const std::filesystem::path& key_file) {
  if (auto key = read_key(key_file)) return *key;
  std::error_code ec;
  std::filesystem::create_directories(key_file.parent_path(), ec);
  ::chmod(key_file.parent_path().c_str(), 0700);
  std::string tmp = key_file.string() + ".XXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) throw std::runtime_error("cannot create the user key: " + std::string(std::strerror(errno)));
  ::fchmod(fd, 0600);
  std::string key = envelope::random_bytes(envelope::KEY_SIZE);
  // Flushed before link() gives the file its final name, so that name does not appear ahead of the
  // key bytes.
  bool ok = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
  ::close(fd);
  // link() fails when the name exists, where rename() would replace a key that blobs are already
  // sealed under. EEXIST therefore counts as success here, and the key in place is read below.
  if (ok && ::link(tmp.c_str(), key_file.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(tmp.c_str());
  OPENSSL_cleanse(key.data(), key.size());
  if (!ok) throw std::runtime_error("cannot write the user key " + key_file.string());
  // The key comes from the file, not from the bytes made above, which may have lost the race. If a
  // file exists but read_key() refuses it, this second read fails as well and the call throws,
  // leaving that file as it was.
  if (auto stored = read_key(key_file)) return *stored;
  throw std::runtime_error("the user key " + key_file.string() + " is not usable");
}

// Bytes that GCM authenticates but does not store. The description is absent from the blob, so the
// caller must supply the same one to open it.
std::string aad_of(std::string_view description) { return std::string(BLOB_MAGIC) + std::string(description); }

class UserKeyProtector : public DataProtector {
 public:
  // An empty path: user_key_file() at each call, so the folder follows the environment.
  explicit UserKeyProtector(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

  std::string protect(std::string_view plain, std::string_view description) override {
    std::string key = load_or_make_key(path());
    // Every blob needs a fresh nonce: repeating one under the same key breaks GCM's secrecy and
    // its authentication.
    std::string nonce = envelope::random_bytes(envelope::NONCE_SIZE);
    std::string sealed = envelope::gcm_encrypt(key, nonce, aad_of(description), plain);
    OPENSSL_cleanse(key.data(), key.size());
    return std::string(BLOB_MAGIC) + nonce + sealed;
  }

  std::optional<std::string> unprotect(std::string_view blob, std::string_view description) override {
    // The shortest valid blob holds an empty secret: magic, nonce and tag. Checking this first
    // keeps the substr() offsets below within the blob.
    if (blob.size() < BLOB_MAGIC.size() + envelope::NONCE_SIZE + envelope::TAG_SIZE ||
        blob.substr(0, BLOB_MAGIC.size()) != BLOB_MAGIC)
      return std::nullopt;
    auto key = read_key(path());
    if (!key) return std::nullopt;
    auto plain = envelope::gcm_decrypt(*key, blob.substr(BLOB_MAGIC.size(), envelope::NONCE_SIZE),
                                       aad_of(description), blob.substr(BLOB_MAGIC.size() + envelope::NONCE_SIZE));
    OPENSSL_cleanse(key->data(), key->size());
    return plain;
  }

 private:
  std::filesystem::path path() const { return key_file_.empty() ? user_key_file() : key_file_; }
  std::filesystem::path key_file_;
};

// Guards the slot, not the calls made on the protector. A caller keeps its own shared_ptr, so a
// replacement does not destroy a protector still at work.
std::mutex protector_mu;
std::shared_ptr<DataProtector>& current() {
  static std::shared_ptr<DataProtector> p = std::make_shared<UserKeyProtector>(std::filesystem::path{});
  return p;
}

}  // namespace

std::filesystem::path user_key_file() { return roaming_dir() / "禾邻系统" / "user.key"; }

std::shared_ptr<DataProtector> make_user_key_protector(std::filesystem::path key_file) {
  return std::make_shared<UserKeyProtector>(std::move(key_file));
}

std::shared_ptr<DataProtector> data_protector() {
  std::lock_guard<std::mutex> lock(protector_mu);
  return current();
}

void set_data_protector(std::shared_ptr<DataProtector> protector) {
  std::lock_guard<std::mutex> lock(protector_mu);
  current() = protector ? std::move(protector) : std::make_shared<UserKeyProtector>(std::filesystem::path{});
}

void save_protected(const std::filesystem::path& path, std::string_view secret, std::string_view description) {
  // Sealing finishes before replace_file() is entered, so when protect() throws, the existing file
  // is untouched.
  replace_file(path, data_protector()->protect(secret, description));
}

std::optional<std::string> load_protected(const std::filesystem::path& path, std::string_view description) {
  auto blob = read_file(path);
  if (!blob) return std::nullopt;
  try {
    return data_protector()->unprotect(*blob, description);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace helin::platform
