// Opening an encrypted envelope (a database copy or a backup) from bytes of
// any shape. The first input byte picks the kind; the rest is the file.
// Refusals are EnvelopeError with one of the kind's two texts; a blob that
// opens must be exactly what sealing its content again gives. The rest of
// the input is also sealed and opened again, which must give it back.
// The fuzzing build derives keys in one round (see envelope.cpp).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "common/envelope.h"

namespace env = helin::envelope;

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kPassword = "村委会-fuzz";
constexpr std::string_view kSalt = "0123456789abcdef";
constexpr std::string_view kNonce = "nonce-012345";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const env::Kind& kind = data[0] & 1 ? env::BACKUP : env::DB;
  const env::Kind& other = data[0] & 1 ? env::DB : env::BACKUP;
  const std::string_view blob(reinterpret_cast<const char*>(data) + 1, size - 1);

  try {
    std::string plain = env::open(blob, kPassword, kind);
    check(env::has_magic(blob, kind));
    check(env::seal_with(plain, kPassword, kind, blob.substr(env::MAGIC_SIZE, env::SALT_SIZE),
                         blob.substr(env::MAGIC_SIZE + env::SALT_SIZE, env::NONCE_SIZE)) == blob);
  } catch (const env::EnvelopeError& e) {
    check(std::strcmp(e.what(), kind.not_envelope) == 0 || std::strcmp(e.what(), kind.cannot_open) == 0);
  }

  const std::string sealed = env::seal_with(blob, kPassword, kind, kSalt, kNonce);
  check(sealed.size() == env::MIN_SIZE + blob.size());
  check(env::open(sealed, kPassword, kind) == blob);
  try {
    (void)env::open(sealed, kPassword, other);
    check(false);
  } catch (const env::EnvelopeError& e) {
    check(std::strcmp(e.what(), other.not_envelope) == 0);
  }
  return 0;
}
