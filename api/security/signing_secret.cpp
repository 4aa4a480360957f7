#include "api/security/signing_secret.h"

#include <openssl/rand.h>

#include <cstdio>
#include <optional>
#include <stdexcept>

#include "common/text.h"
#include "common/utf8_text.h"

namespace helin {

namespace {

constexpr const char* kSettingKey = "jwt_secret";
// Both are public texts, not secrets of any installation.
constexpr const char* kPlaceholders[] = {"mossy-swap-this-key-soon-x7q", "swift-oak-banner-river-pq8"};

// The stored row: nullopt when there is none; the value may be blank.
std::optional<std::string> stored_row(Cursor& cur) {
  auto row = cur.execute("SELECT v FROM app_settings WHERE k = %s", {kSettingKey}).fetchone();
  if (!row) return std::nullopt;
  return as_text((*row)["v"]);
}

// Stores `value` as the secret's row, made or overwritten (the settings'
// one upsert statement).
void store_secret_row(Cursor& cur, const std::string& value) {
  cur.execute("INSERT INTO app_settings (k, v) VALUES (%s, %s) ON DUPLICATE KEY UPDATE v = VALUES(v)",
              {kSettingKey, value});
}

}  // namespace

bool is_placeholder_secret(const std::string& secret) {
  std::string t = trim_copy(secret);
  for (const char* p : kPlaceholders)
    if (t == p) return true;
  return false;
}

bool is_usable_secret(const std::string& secret) {
  return !trim_copy(secret).empty() && !is_placeholder_secret(secret);
}

std::optional<std::string> secret_refusal(const std::string& secret) {
  std::string t = trim_copy(secret);
  if (utf8_length(t) < kMinSetSecretChars) return "密钥至少 16 位";
  if (is_placeholder_secret(t)) return "请勿使用占位密钥";
  return std::nullopt;
}

bool meets_secret_rules(const std::string& secret) { return !secret_refusal(secret); }

std::string random_signing_secret() {
  unsigned char buf[32];
  if (RAND_bytes(buf, sizeof buf) != 1) throw std::runtime_error("no secure random source");
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : buf) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

std::string settle_signing_secret(const ConnectionFactory& db, const std::string& configured) {
  std::optional<std::string> stored;
  std::string unreadable;
  try {
    stored = with_db(db, [](Cursor& cur) { return stored_row(cur); });
  } catch (const std::exception& e) {
    unreadable = e.what();  // no table or no server yet
  }
  if (stored && is_usable_secret(*stored)) return trim_copy(*stored);
  if (is_usable_secret(configured)) return configured;

  std::string fresh = random_signing_secret();
  auto temporary = [&](const std::string& why) {
    std::fprintf(stderr, "helin: 签名密钥未能保存，本次运行使用临时密钥：%s\n", why.c_str());
    return fresh;
  };
  if (!unreadable.empty()) return temporary(unreadable);
  try {
    return with_db(db, [&](Cursor& cur) {
      // Only over the absent, blank or placeholder row seen above: a secret
      // another server stored meanwhile is kept and read back. No read comes
      // before the write, so on MySQL the read below sees the latest row,
      // not a snapshot older than the other server's insert.
      if (!stored) {
        cur.execute("INSERT IGNORE INTO app_settings (k, v) VALUES (%s, %s)", {kSettingKey, fresh});
      } else {
        cur.execute("UPDATE app_settings SET v = %s WHERE k = %s AND (v IS NULL OR v = %s)",
                    {fresh, kSettingKey, *stored});
      }
      auto settled = stored_row(cur);
      return settled && is_usable_secret(*settled) ? trim_copy(*settled) : fresh;
    });
  } catch (const std::exception& e) {
    return temporary(e.what());
  }
}

std::string settle_restored_secret(const ConnectionFactory& db, SecretHolder& secret) {
  std::string restored;
  try {
    restored = with_db(db, [](Cursor& cur) { return stored_row(cur).value_or(""); });
  } catch (const std::exception&) {
    // No settings to read: handled as a backup without a secret.
  }
  if (meets_secret_rules(restored)) {
    secret.set(trim_copy(restored));
    return {};
  }
  const bool keep = meets_secret_rules(secret.get());
  if (keep && trim_copy(restored).empty()) return {};
  const std::string settled = keep ? secret.get() : random_signing_secret();
  try {
    with_db(db, [&](Cursor& cur) { store_secret_row(cur, settled); });
  } catch (const std::exception&) {
    // The process signs with it all the same; a restart settles the secret
    // anew and never takes a placeholder (settle_signing_secret).
  }
  secret.set(settled);
  return keep ? "备份中的签名密钥不合要求，已保留当前密钥" : "备份中的签名密钥不合要求，已换用新的随机密钥";
}

}  // namespace helin
