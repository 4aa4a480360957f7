// The encrypted envelope against bytes computed outside this code base
// (OpenSSL's command-line PBKDF2 and a stand-alone EVP AES-256-GCM program),
// round trips of both uses and every refusal.
#include <gtest/gtest.h>

#include <fstream>

#include "api/security/backup_crypto.h"
#include "api/security/db_crypto.h"
#include "common/envelope.h"
#include "tests/support/data_folder_env.h"

namespace helin {
namespace {

// Takes two digits at a time, so "a0" becomes the single byte 0xA0. An odd last digit is dropped,
// and std::stoi throws on a pair that does not start with a hex digit.
std::string unhex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

const std::string PASSWORD = "村委会密码123";
// Salt (16 bytes) and nonce (12 bytes) are fixed so that sealing gives the same bytes on each run
// and can be compared with literals.
const std::string SALT = unhex("000102030405060708090a0b0c0d0e0f");
const std::string NONCE = unhex("a0a1a2a3a4a5a6a7a8a9aaab");
const std::string CONTENT = "禾邻 register";

// Pins the key derivation by itself, so a failure here tells a wrong key apart from a wrong cipher
// or layout in the next test.
TEST(Envelope, KeyMatchesIndependentPbkdf2) {
  EXPECT_EQ(envelope::derive_key(PASSWORD, SALT),
            unhex("abb4c47b62d7e7ff7796941f3a251c3fc33db03c9036179f87abf8cd4a262186"));
}

TEST(Envelope, KnownAnswerForBothMagics) {
  struct Case {
    const envelope::Kind& kind;
    std::string content;
    std::string sealed_hex;  // ciphertext then tag
  } cases[] = {
      {envelope::DB, CONTENT, "732abd1e38fc9ae2fe0f503359d093e6974f909b18c411af6bc7b02b58b6a7"},
      // Same key stream, other tag: the magic is authenticated.
      {envelope::BACKUP, CONTENT, "732abd1e38fc9ae2fe0f503359d093f1de7f01f44b31f3336ff5dbab7659aa"},
      {envelope::DB, "", "2dfa773ff1205ba337b9971e67488f40"},
  };
  for (const auto& c : cases) {
    // The layout is magic (8 bytes), salt (16), nonce (12), ciphertext as long as the content,
    // then tag (16). CONTENT is 15 bytes in UTF-8, so its sealed part is 31 bytes.
    std::string expected = std::string(c.kind.magic) + SALT + NONCE + unhex(c.sealed_hex);
    std::string blob = envelope::seal_with(c.content, PASSWORD, c.kind, SALT, NONCE);
    EXPECT_EQ(blob, expected) << c.kind.magic;
    EXPECT_EQ(envelope::open(expected, PASSWORD, c.kind), c.content);
  }
  // Empty content leaves only the fixed parts: 8 + 16 + 12 + 16 = 52, the smallest possible
  // envelope.
  EXPECT_EQ(envelope::seal_with("", PASSWORD, envelope::DB, SALT, NONCE).size(), 52u);
}

TEST(Envelope, RoundTripsDrawFreshSaltAndNonce) {
  std::string big(300000, '\0');
  // Since 7 is odd, the pattern runs through all 256 byte values, zero included, so content cut at
  // a NUL or handled as text would not round-trip.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);
  std::string a = db_crypto::encrypt_bytes(big, "pw");
  std::string b = db_crypto::encrypt_bytes(big, "pw");
  // Bytes 8 to 35 are the salt and nonce. Equal ones would mean the same password reuses a key and
  // nonce pair.
  EXPECT_NE(a.substr(8, 28), b.substr(8, 28));
  EXPECT_EQ(a.substr(0, 8), "HELINDB1");
  EXPECT_EQ(db_crypto::decrypt_bytes(a, "pw"), big);
  std::string bk = backup_crypto::encrypt_backup_bytes(big, "  secret7 ");
  EXPECT_EQ(bk.substr(0, 8), "HELINBK1");
  // The password is trimmed on both sides.
  EXPECT_EQ(backup_crypto::decrypt_backup_bytes(bk, "secret7"), big);
}


// Refusals come in stages with different messages: length or magic first, then authentication. The
// "cut tag" blob still has 66 bytes, above the minimum of 52, so it gets the authentication
// message.
TEST(Envelope, EveryRefusal) {
  std::string db = envelope::seal_with(CONTENT, "secret7", envelope::DB, SALT, NONCE);
  std::string bk = envelope::seal_with(CONTENT, "secret7", envelope::BACKUP, SALT, NONCE);
  std::string empty52 = envelope::seal_with("", "secret7", envelope::DB, SALT, NONCE);
  // Works on a copy, so the blobs stay intact for later rows. With this layout, offset 10 falls in
  // the salt, 30 in the nonce and 40 in the ciphertext.
  auto flip = [](std::string s, size_t at) {
    s[at] = static_cast<char>(s[at] ^ 0x01);
    return s;
  };
  // The closure holds its own copies because the call runs later, in the loop, when temporaries
  // such as flip's result are gone.
  auto db_open = [](std::string blob, std::string pw) { return [=] { db_crypto::decrypt_bytes(blob, pw); }; };
  auto bk_open = [](std::string blob, std::string pw) {
    return [=] { backup_crypto::decrypt_backup_bytes(blob, pw); };
  };
  struct Case {
    const char* what;
    std::function<void()> call;
    std::string text;
  } cases[] = {
      {"51 bytes", db_open(empty52.substr(0, 51), "secret7"), "不是有效的加密库文件"},
      {"empty", db_open("", "secret7"), "不是有效的加密库文件"},
      {"backup as database", db_open(bk, "secret7"), "不是有效的加密库文件"},
      {"database as backup", bk_open(db, "secret7"), "不是加密备份文件"},
      {"short backup", bk_open(bk.substr(0, 40), "secret7"), "不是加密备份文件"},
      {"wrong password", db_open(db, "secret8"), "库密码错误或文件已损坏"},
      {"salt bit", db_open(flip(db, 10), "secret7"), "库密码错误或文件已损坏"},
      {"nonce bit", db_open(flip(db, 30), "secret7"), "库密码错误或文件已损坏"},
      {"ciphertext bit", db_open(flip(db, 40), "secret7"), "库密码错误或文件已损坏"},
      {"tag bit", db_open(flip(db, db.size() - 1), "secret7"), "库密码错误或文件已损坏"},
      {"cut tag", db_open(db.substr(0, db.size() - 1), "secret7"), "库密码错误或文件已损坏"},
      {"backup wrong password", bk_open(bk, "secret8"), "备份密码错误或文件已损坏"},
      {"backup tag bit", bk_open(flip(bk, bk.size() - 1), "secret7"), "备份密码错误或文件已损坏"},
      {"backup password 5 + blanks", bk_open(bk, "  abcde  "), "备份密码至少 6 位"},
      {"backup password 5 Chinese", bk_open(bk, "五个汉字啊"), "备份密码至少 6 位"},
      {"backup encrypt short", [] { backup_crypto::encrypt_backup_bytes("x", " 12345 "); }, "备份密码至少 6 位"},
  };
  for (const auto& c : cases) EXPECT_EQ(test::error_text(c.call), c.text) << c.what;
  // Counterpart of the 51-byte row: the same blob uncut is accepted, so the limit is exactly 52.
  EXPECT_EQ(db_crypto::decrypt_bytes(empty52, "secret7"), "");
  // Six Chinese characters are six characters, not eighteen bytes short of anything.
  EXPECT_EQ(backup_crypto::decrypt_backup_bytes(backup_crypto::encrypt_backup_bytes("x", "六个汉字密码"), "六个汉字密码"),
            "x");
}

TEST(Envelope, IsEncryptedBackupReadsTheMagic) {
  test::TempDir dir;
  // The temporary stream closes at the end of its statement, so the bytes are on file before the
  // path is returned.
  auto write = [&](const std::string& name, const std::string& bytes) {
    std::ofstream(dir.file(name), std::ios::binary) << bytes;
    return dir.path() / name;
  };
  EXPECT_TRUE(backup_crypto::is_encrypted_backup(write("b", backup_crypto::encrypt_backup_bytes("x", "secret7"))));
  EXPECT_FALSE(backup_crypto::is_encrypted_backup(write("d", db_crypto::encrypt_bytes("x", "secret7"))));
  // Seven bytes, one short of the magic.
  EXPECT_FALSE(backup_crypto::is_encrypted_backup(write("s", "HELINBK")));
  EXPECT_FALSE(backup_crypto::is_encrypted_backup(dir.path() / "missing"));
}

}  // namespace
}  // namespace helin
