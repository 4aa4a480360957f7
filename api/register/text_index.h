// Substring search of the residents' text columns from an index (SQLite).
//
// A list's `q` is a LIKE '%q%' over each searched column, which SQLite can
// only answer by reading every live resident. On SQLite the residents' name,
// ID and phone numbers are also held in an FTS5 table with the trigram
// tokenizer (`residents_text`, rowid = the resident's id, every row deleted
// or not), kept in step by triggers on `residents`, so that any writer of the
// table, today's or a later one, keeps it right. A query of three characters
// or more asks that index which residents hold the text (it folds case more
// widely than LIKE, so it finds a superset) and the LIKE still decides on
// those rows: the same rows as the plain search. Shorter text has no trigram
// to look up and keeps the plain scan; MySQL keeps the plain search.
#pragma once

#include <string>
#include <vector>

#include "api/store/store.h"

namespace helin::text_index {

// The index with its triggers, made and filled when missing or incomplete:
// its store upkeep, upkeep::residents_text_index (api/store/upkeep/
// table_upkeep.h), which the resident list's schema step runs. SQLite only
// (nothing on MySQL); DDL, so run it before a block's first write. Throws
// StoreError.
void ensure_resident_text(Cursor& cur);

// The characters of `text` (UTF-8) that the index needs at the least: three.
bool indexable(const std::string& text);

// True on SQLite when the register holds the whole index (ensure_resident_text
// has committed and nothing has dropped it since:
// upkeep::residents_text_index_ready).
bool resident_text_ready(Cursor& cur);

// "<alias>.id IN (SELECT rowid FROM residents_text WHERE … MATCH %s)": the
// residents holding the trimmed `q` in one of `columns` (of name, id_card,
// phone), with its one argument appended to `args`, for a register whose
// index is ready; empty when the index cannot serve `q` (fewer than three
// characters, no column), and the caller's LIKE alone searches. Only
// candidates: AND it with the LIKE test.
std::string resident_candidates(const std::string& alias, const std::string& q, const std::vector<std::string>& columns,
                                Args& args);

}  // namespace helin::text_index
