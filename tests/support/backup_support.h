// What the backup tests share: opening a backup file the way another
// program would (OpenSSL and libzip calls of their own), sealing documents
// the tests write into backups, and a generic filler that puts rows into
// every table of a register, whatever module made it.
#pragma once

#include <string>
#include <vector>

#include "api/store/store.h"

namespace helin::test {

// The plain content of a backup envelope ("HELINBK1", salt, nonce,
// AES-256-GCM with the magic as associated data, PBKDF2-HMAC-SHA256 200000
// rounds), opened with OpenSSL alone; empty when it does not open.
std::string open_backup_envelope(const std::string& blob, const std::string& password);

// The JSON text of an encrypted backup file's single member (fails the test
// when it is not exactly one member).
std::string backup_document_text(const std::string& file, const std::string& password);

// A backup file's bytes for `document`: a ZIP of one member, sealed with
// `password` unless it is empty (then the older plain ZIP).
std::string backup_file_of(const std::string& document, const std::string& password);

// Inserts `rows` rows into `table` with a value for every stored column (a
// generated one is the server's to work out) chosen by its declared type
// (ids from `first_id` in steps of 7, text with non-ASCII characters, dates,
// times and decimals), on either store.
void fill_table(Cursor& cur, const std::string& table, int rows, std::int64_t first_id);

// Every row of `table` with every column, in a fixed order.
std::vector<Json> table_rows(Cursor& cur, const std::string& table);

}  // namespace helin::test
