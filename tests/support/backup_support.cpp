/*
 * Makes and opens backup files for tests, and fills tables with sample rows and reads them back.
 * On the way in, a document is zipped as one member and, when a password is given, encrypted by
 * backup_crypto; on the way out, the envelope is opened with direct OpenSSL calls and unzipped, so
 * the two directions check each other. The filler asks the store for a table's columns, derives
 * one value per column from the row number and inserts row by row. It does not commit; the caller
 * owns the transaction.
 */
#include "tests/support/backup_support.h"

#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <ctime>

#include "api/register/backup_archive.h"
#include "api/security/backup_crypto.h"
#include "api/store/catalog.h"
#include "common/platform/temp_files.h"
#include "tests/support/zip_support.h"

namespace helin::test {

std::string open_backup_envelope(const std::string& blob, const std::string& password) {
  const std::string magic = "HELINBK1";
  // 52 bytes is an envelope with an empty body: 8 of magic, 16 of salt, 12 of nonce and 16 of tag.
  // The check keeps every offset below inside the blob and stops body_len from going negative.
  if (blob.size() < 52 || blob.compare(0, 8, magic) != 0) return {};
  const auto* p = reinterpret_cast<const unsigned char*>(blob.data());
  unsigned char key[32];
  if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), p + 8, 16, 200000, EVP_sha256(),
                        sizeof key, key) != 1)
    return {};
  const unsigned char* nonce = p + 24;
  const unsigned char* body = p + 36;
  int body_len = static_cast<int>(blob.size()) - 36 - 16;
  const unsigned char* tag = p + blob.size() - 16;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(static_cast<size_t>(body_len), '\0');
  int len = 0, total = 0;
  // The order matters: cipher, nonce length, key with nonce, then the magic as associated data
  // (null output), then the body. The && chain stops at the first step that fails.
  bool ok = EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx, nullptr, nullptr, key, nonce) == 1 &&
            EVP_DecryptUpdate(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(magic.data()), 8) == 1 &&
            EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len, body, body_len) == 1;
  total = len;
  // GCM compares the tag in the final call, so the tag must be set before it. Until that call
  // succeeds the bytes in out are unauthenticated, which is why a failure returns an empty string
  // and not partial text.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(tag)) == 1 &&
       EVP_DecryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + total, &len) == 1;
  EVP_CIPHER_CTX_free(ctx);
  return ok ? out : std::string();
}

std::string backup_document_text(const std::string& file, const std::string& password) {
  // An unreadable file becomes an empty blob, which is too short for an envelope, so it fails the
  // same expectation as a wrong password.
  std::string archive = open_backup_envelope(platform::read_file(file).value_or(""), password);
  EXPECT_FALSE(archive.empty()) << file << " does not open";
  Members members = unzip(archive);
  EXPECT_EQ(members.size(), 1u);
  // EXPECT records a failure but carries on, so the empty case must still be handled before
  // indexing.
  return members.empty() ? std::string() : members[0].second;
}

std::string backup_file_of(const std::string& document, const std::string& password) {
  std::string archive = zip_archive({{"helin_backup_20240101_000000.json", document}});
  return password.empty() ? archive : backup_crypto::encrypt_backup_bytes(archive, password);
}

namespace {

// A stored column as the filler sees it. column_type is the full declaration, which for an enum
// lists its values; max_len counts characters, and 0 means no limit.
struct TypedColumn {
  std::string name, type, column_type;
  std::int64_t max_len = 0;
  bool pk = false;
};

std::vector<TypedColumn> typed_columns(Cursor& cur, const std::string& table) {
  std::vector<TypedColumn> out;
  if (cur.kind() == StoreKind::sqlite) {
    // table_info leaves out generated columns, and its pk is the 1-based place in the primary key,
    // so each column of a composite key is above 0.
    for (const Json& r : cur.execute("SELECT name, type, pk FROM pragma_table_info(%s) ORDER BY cid", {table}).fetchall())
      out.push_back({as_text(r["name"]), as_text(r["type"]), as_text(r["type"]), 0, as_int(r["pk"]) > 0});
    return out;
  }
  // Generated columns are filtered out because an INSERT may not give them a value. COALESCE
  // covers servers that report NULL, not an empty string, for ordinary columns.
  for (const Json& r : cur.execute("SELECT column_name AS name, data_type AS type, column_type AS ct, "
                                   "character_maximum_length AS len, column_key AS k FROM information_schema.columns "
                                   "WHERE table_schema = DATABASE() AND table_name = %s "
                                   "AND COALESCE(generation_expression, '') = '' ORDER BY ordinal_position",
                                   {table})
                           .fetchall())
    out.push_back({as_text(r["name"]), as_text(r["type"]), as_text(r["ct"]), as_int(r["len"]), as_text(r["k"]) == "PRI"});
  return out;
}

std::string lower_ascii(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The first characters of UTF-8 text.
std::string cut_to_chars(const std::string& s, std::int64_t chars) {
  if (chars <= 0) return s;
  size_t i = 0;
  for (std::int64_t n = 0; i < s.size() && n < chars; ++n) {
    // Steps over a lead byte and then its continuation bytes (10xxxxxx), so a three-byte character
    // counts as one and is never split.
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(0, i);
}

// Picks a value by type name, testing in order: an integer key must take the id before the general
// integer case sees it. For i = 3, a tinyint gets 1, another integer 4 and a decimal 3.25.
Json fill_value_for(const TypedColumn& c, const std::string& table, int i, std::int64_t id) {
  std::string t = lower_ascii(c.type);
  if (c.pk && t.find("int") != std::string::npos) return id;
  char buf[64];
  if (t.find("int") != std::string::npos) return t == "tinyint" ? Json(i % 2) : Json(i + 1);
  if (t.find("dec") != std::string::npos || t.find("doub") != std::string::npos || t.find("floa") != std::string::npos ||
      t.find("real") != std::string::npos || t.find("num") != std::string::npos)
    return i + 0.25;
  if (t == "datetime" || t == "timestamp") {
    std::snprintf(buf, sizeof buf, "2024-01-02 03:04:%02d", i % 60);
    return buf;
  }
  if (t == "date") {
    // Days run from 1 to 28, valid in every month: i = 27 gives 28 and i = 28 starts again at 1.
    std::snprintf(buf, sizeof buf, "2024-01-%02d", i % 28 + 1);
    return buf;
  }
  if (t == "time") return "03:04:05";
  if (t == "year") return 2024;
  if (t == "enum") {
    // Takes the first listed value: in enum('a','b') the quotes are at 5 and 7, so one character
    // from position 6 gives a.
    size_t a = c.column_type.find('\''), b = c.column_type.find('\'', a + 1);
    return c.column_type.substr(a + 1, b - a - 1);
  }
  // The row number comes first so that cutting to a short column keeps rows distinct while the
  // digits fit: row 12 cut to 3 characters is 12值. The quotes and backslash test that values are
  // bound and escaped properly.
  std::string text = std::to_string(i) + "值\"'`\\" + table;
  return cut_to_chars(text, c.max_len);
}

}  // namespace

void fill_table(Cursor& cur, const std::string& table, int rows, std::int64_t first_id) {
  auto cols = typed_columns(cur, table);
  std::string names, marks;
  for (const auto& c : cols) {
    names += (names.empty() ? "" : ", ") + catalog::quoted(c.name);
    marks += marks.empty() ? "%s" : ", %s";
  }
  // Generated values need not match a parent row, so the checks would refuse them. This is a
  // session setting and stays off on the connection after the call.
  if (cur.kind() == StoreKind::mysql) cur.execute("SET FOREIGN_KEY_CHECKS = 0");
  for (int i = 0; i < rows; ++i) {
    Args args;
    for (const auto& c : cols) args.push_back(fill_value_for(c, table, i, first_id + 7 * i));
    cur.execute("INSERT INTO " + catalog::quoted(table) + " (" + names + ") VALUES (" + marks + ")", args);
  }
}

std::vector<Json> table_rows(Cursor& cur, const std::string& table) {
  size_t n = catalog::table_columns(cur, table).size();
  std::string order;
  // Sorts by column position, "1, 2, 3" for three columns, so only fully equal rows can tie and
  // the result does not depend on insertion order.
  for (size_t i = 1; i <= n; ++i) order += (i > 1 ? ", " : "") + std::to_string(i);
  return cur.execute("SELECT * FROM " + catalog::quoted(table) + (n ? " ORDER BY " + order : std::string())).fetchall();
}

}  // namespace helin::test
