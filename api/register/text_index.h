// Substring search of the lists' text columns from an index.
//
// A list's `q` is a LIKE '%q%' over each searched column, which a store can
// only answer by reading every row. Two indexes name the rows that may hold
// it, and the LIKE still decides on those: the same rows as the plain search.
//
// The gram index (GramSearch; api/store/upkeep/search_grams.h), on both
// stores: the household side of the residents' search (head, household
// number and address, house, group), the one-card records and the rosters,
// and on MySQL the residents' name and numbers, from one character on.
//
// The residents' text index, on SQLite: the residents' name, ID and phone
// numbers are also held in an FTS5 table with the trigram tokenizer
// (`residents_text`, rowid = the resident's id, every row deleted or not),
// with the short grams of each (upkeep::sqlite_short_grams), kept in step by
// triggers on `residents`, so that any writer of the table, today's or a
// later one, keeps it right. A query asks that index which residents hold
// the text, three characters or more by their trigrams, one or two by the
// token of their short gram (it folds case more widely than LIKE, so it
// finds a superset), and the LIKE still decides on those rows: the same rows
// as the plain search. One or two digits alone keep the plain scan.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "api/store/store.h"
#include "api/store/upkeep/search_grams.h"

namespace helin::text_index {

// The index with its triggers, made and filled when missing or incomplete:
// its store upkeep, upkeep::residents_text_index (api/store/upkeep/
// table_upkeep.h), which the resident list's schema step runs. SQLite only
// (nothing on MySQL); DDL, so run it before a block's first write. Throws
// StoreError.
void ensure_resident_text(Cursor& cur);

// Whether `text` (UTF-8) has the three characters the trigrams need.
bool indexable(const std::string& text);

// True on SQLite when the register holds the whole index (ensure_resident_text
// has committed and nothing has dropped it since:
// upkeep::residents_text_index_ready).
bool resident_text_ready(Cursor& cur);

// "<alias>.id IN (SELECT rowid FROM residents_text WHERE … MATCH %s)": the
// residents holding the trimmed `q` in one of `columns` (of name, id_card,
// phone), with its one argument appended to `args`, for a register whose
// index is ready; empty when the index cannot serve `q` (one or two digits
// alone, text that is not UTF-8 or holds a NUL, no column), and the
// caller's LIKE alone searches. Only candidates: AND it with the LIKE test.
std::string resident_candidates(const std::string& alias, const std::string& q, const std::vector<std::string>& columns,
                                Args& args);

// "<id_column> IN (…)" of the rows of `table` that may hold the trimmed
// `q` in any of `columns` (the columns a list searches for this caller),
// from the gram index, its arguments appended to `args`; empty when the
// index does not answer for all of them (no q, the table's kinds do not
// hold exactly those columns, a kind cannot answer q). Reads the index's
// state (GramSearch). Only candidates: the list's own test still decides.
std::string row_candidates(Cursor& cur, const std::string& table, const std::vector<std::string>& columns,
                           const std::string& q, const std::string& id_column, Args& args);

// The candidates' statement `sql` (a UNION of them) as the one SELECT that
// `<id> IN (…)` takes. MariaDB neither semi-joins a subquery that is a
// UNION nor reads it first: it tests the subquery on every row of the
// outer table, all residents or households. Over a derived table of the
// union it reads the candidates and seeks each. SQLite's as it is.
std::string one_select(StoreKind store, const std::string& sql);

// What the gram index can answer for one search text, in one request (its
// block: the same answers its statements find).
class GramSearch {
 public:
  // `q` as the list tests it (trimmed). Reads which kinds are whole and,
  // on MySQL, which of q's characters its collation holds for digits (a
  // statement each; nothing for an empty q).
  GramSearch(Cursor& cur, const std::string& q);

  // "SELECT ref FROM search_grams ..." of the rows of `kind` that may hold
  // q, its arguments appended to `args`, or empty when the index cannot
  // answer: the kind is not whole, q is not UTF-8 or holds a NUL, or it is
  // digits alone of one or two characters (or of more where the kind keeps
  // no trigrams).
  // Only candidates: AND the row's LIKE test to `<id> IN (…)`.
  std::string candidates(search_grams::GramKind kind, Args& args) const;
  // The one SELECT of the refs that any of `kinds` may hold q in (their
  // candidates' union), or empty when one of them cannot answer. On MySQL
  // one derived table over the union of the kinds' own statements: nesting
  // one per kind, as candidates() each are, cost MariaDB's optimizer twice
  // the time of the statement's run (0.8 ms of a three-character name's
  // person half).
  std::string candidates_of(const std::vector<search_grams::GramKind>& kinds, Args& args) const;
  // candidates(kind) as the body of a derived table, `FROM (…) c` with the
  // column `ref` (a UNION ALL of its grams' rows and its marker rows: a ref
  // may come twice), or empty as candidates() is.
  std::string candidate_rows(search_grams::GramKind kind, Args& args) const;
  // Whether candidates(kind) reads every gram that begins with q's one
  // character (a search of one character): many rows for a common one.
  bool by_prefix(search_grams::GramKind kind) const {
    const std::vector<Piece> pieces = lookups(kind);
    return pieces.size() == 1 && pieces[0].size == 1;
  }
  // Whether candidates(kind) would answer.
  bool answers(search_grams::GramKind kind) const;
  StoreKind store() const { return store_; }

 private:
  // One gram of q: the characters [from, from + size).
  struct Piece {
    size_t from, size;
  };
  std::vector<Piece> lookups(search_grams::GramKind kind) const;

  StoreKind store_;
  std::set<search_grams::GramKind> whole_;
  std::vector<std::string> chars_;  // q's characters; empty when the index cannot read q
  std::vector<bool> digit_;         // each a digit, as the store's LIKE reads it
};

}  // namespace helin::text_index
