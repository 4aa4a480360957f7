// The token-signing secret a server starts with, and the one it signs with
// after a restore.
//
// The shipped configuration names a placeholder, which is public: a token
// signed with it makes anyone an administrator. So a placeholder never
// signs. Without a usable stored or configured secret the first start makes
// a random one and stores it, and every later start (and every other server
// on the same MySQL register) reads that one back.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "api/store/store.h"

namespace helin {

// The process-wide signing secret. Read by every token check and replaced
// whole by set(); guarded, since requests read it while an administrator
// rotates it.
class SecretHolder {
 public:
  std::string get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return value_;
  }
  void set(std::string v) {
    std::lock_guard<std::mutex> lock(mu_);
    value_ = std::move(v);
  }

 private:
  mutable std::mutex mu_;
  std::string value_;
};

// True for the built-in placeholder secrets (after trimming): the shipped
// default and one that circulated before it. They never sign a token.
bool is_placeholder_secret(const std::string& secret);

// A secret that may sign: not blank and no placeholder.
bool is_usable_secret(const std::string& secret);

// The fewest characters of a secret that an administrator sets.
inline constexpr std::size_t kMinSetSecretChars = 16;

// Why `secret` cannot be set as the signing secret (PUT /api/security/jwt):
// "密钥至少 16 位" when it has fewer than kMinSetSecretChars characters
// after trimming, "请勿使用占位密钥" for a placeholder; nullopt when it can.
std::optional<std::string> secret_refusal(const std::string& secret);

// True when secret_refusal() finds nothing against `secret`. The one rule
// for a secret of the register: a restore adopts a backup's secret only
// when it holds, and the security status calls the stored secret
// customised only when it holds (a placeholder or a short text in the
// settings is public or guessable, whoever put it there).
bool meets_secret_rules(const std::string& secret);

// 32 bytes of the system's secure random source as 64 hexadecimal
// characters. Throws std::runtime_error when the source fails.
std::string random_signing_secret();

// The secret to sign with from now on, settled against the register:
//   1. the stored `jwt_secret` of app_settings, trimmed, when usable;
//   2. else `configured` as it stands, when usable (an operator's own);
//   3. else a new random secret, stored only where the row is still absent,
//      blank or a placeholder, and read back, so that servers starting
//      together on one register agree on whichever was stored first.
// When the register cannot be read or written in step 3 (no table, no
// server), the answer is a random secret that lives only in this process,
// and a line on stderr says so. Never answers a placeholder; throws only
// when the random source fails.
std::string settle_signing_secret(const ConnectionFactory& db, const std::string& configured);

// The signing secret after a restore has replaced the register's settings.
// The backup's own (the stored `jwt_secret`) becomes the server's when it
// meets the rules an administrator's secret must meet (meets_secret_rules),
// so tokens signed under another secret stop working. Any other (a
// placeholder, a short text: a plain ZIP can carry whatever its maker
// chose, and a public secret would let anyone sign an administrator's
// token) never signs: the current secret of `secret` stays when it meets
// the rules, else a fresh random one takes over, and either is stored in
// place of the backup's, so a restart signs with it too. Without a secret
// in the settings, a current one that meets the rules simply stays (nothing
// stored changes). Settings that cannot be read count as a backup without
// a secret; a secret that cannot be stored still signs in this process.
// Answers what the reply tells the administrator: empty unless the
// backup's secret was refused or a fresh one took over.
std::string settle_restored_secret(const ConnectionFactory& db, SecretHolder& secret);

}  // namespace helin
