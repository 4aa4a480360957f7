// The gram index of the lists' text search (table `search_grams`), what it
// holds and of which columns: written once here for its upkeep (the
// tables, the triggers that keep it, its build: table_upkeep.h) and for the
// register's searches that read it (api/register/text_index.h).
//
// A list's `q` is a LIKE '%q%' over its searched columns, which no b-tree
// index can answer. The gram index holds, for every row of a searched text
// (a kind: one table's columns, the id of the row as `ref`), the pieces a
// search of any length can look up: the text's bigrams that hold a
// character other than a digit and its last character alone (unless a
// digit), and, for the kinds that say so, its trigrams of digits alone.
// Every character of a text begins a bigram or is its last: a search of
// one character reads the grams that begin with it, one of two characters
// its own bigram, a longer one the rows that hold a few of its grams at
// once. Those are candidates only: the search's LIKE still decides on them,
// so it keeps exactly the rows of the plain search.
//
// Digits alone of one or two characters are in nearly every ID and phone
// number: a search for them reads nearly every row anyway and keeps the
// plain scan, and their grams would make most of the index. A text the
// index cannot cover whole (longer than kGramPositions characters; on
// SQLite also one holding a NUL or stored as a blob, which substr() cannot
// see through) has a marker row instead (kind -k, gram ''), and is a
// candidate of every search of its kind.
//
// "Digit" and "the same gram" are the store's, as its LIKE reads them. On
// SQLite: the ASCII digits, and grams folded by SQLite's lower(), which
// folds what its LIKE folds (ASCII letters). On MySQL: every character the
// columns' collation holds equal to an ASCII digit (full-width and other
// digits too), and grams compared in that collation, which the gram column
// takes from the columns: LIKE there compares character by character in the
// same collation, so every text it matches holds grams equal to the
// search's. A kind whose columns have another collation than the gram
// column is not indexed.
//
// Rows are kept by triggers on each source table (insert, and update of
// the kind's columns), so every writer of the register keeps them in step,
// today's and later ones. The triggers add the grams of every new text and
// leave those of a text replaced or deleted behind, as extra candidates the
// LIKE turns down: a save writes to the index's b-tree wherever each gram
// row it changes falls, and deleting the old ones would cost more than
// adding the new; the start's upkeep makes a kind anew once it has grown by
// a quarter since it was made. The tables are derived: the catalogue leaves
// them out of backups, restores and clears (is_gram_table).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/store/store.h"

namespace helin::search_grams {

// The searched texts. The numbers are stored in the index: never reuse one.
enum class GramKind : int {
  resident_name = 1,     // residents.name
  resident_numbers = 2,  // residents.id_card, phone (masked for some callers)
  household_head = 3,    // households.head_name
  household_place = 4,   // households.household_no, actual_address
  house_place = 5,       // houses.address, room_no
  group_name = 6,        // village_groups.name
  card_text = 7,         // head_onecards.head_name, card_no, bank_account, group_name
  card_numbers = 8,      // head_onecards.id_card, phone (masked for some callers)
  // The rosters: each one's searched text, its numbers apart (masked for
  // some callers), the party members' address apart too (their own list
  // does not search it).
  veteran_text = 9,      // veterans.name, military_type, service_status, address
  veteran_numbers = 10,  // veterans.id_card, phone
  party_text = 11,       // party_members.name, party_branch, duty, introducer
  party_address = 12,    // party_members.address
  party_numbers = 13,    // party_members.id_card, phone
  dibao_text = 14,       // dibao_households.head_name, category, address
  dibao_numbers = 15,    // dibao_households.id_card, phone
  tekun_text = 16,       // tekun_households.head_name, support_type, address
  tekun_numbers = 17,    // tekun_households.id_card, phone
  disabled_text = 18,    // disabled_persons.name, disability_type, certificate_no, address
  disabled_numbers = 19, // disabled_persons.id_card, phone
};

struct GramSource {
  GramKind kind;
  const char* table;
  std::vector<std::string> columns;
  // Trigrams of digits alone are kept on SQLite / on MySQL: where no other
  // index answers such a search and the kind's numbers are few enough.
  // (On SQLite the residents' trigram index serves three characters and
  // more; a one-card register's account numbers would make most of the index.)
  bool digit_trigrams_sqlite;
  bool digit_trigrams_mysql;
  // Kept on SQLite too: the residents' own text is not, their text index
  // holds its short grams there (upkeep::residents_text_index).
  bool on_sqlite = true;

  bool digit_trigrams(StoreKind store) const {
    return store == StoreKind::sqlite ? digit_trigrams_sqlite : digit_trigrams_mysql;
  }
  bool kept_on(StoreKind store) const { return store != StoreKind::sqlite || on_sqlite; }
};

// Every searched text, in kind order.
const std::vector<GramSource>& gram_sources();
// The source of `kind`.
const GramSource& gram_source(GramKind kind);
// The kinds of `table` that together hold exactly `columns` (a list's
// searched columns), or none when its kinds do not split that way (a kind
// holding a column searched and one not).
std::vector<GramKind> kinds_of_columns(std::string_view table, const std::vector<std::string>& columns);

// Positions 1..kGramPositions of the text are indexed: the longest searched
// column on MySQL (VARCHAR(255)).
inline constexpr int kGramPositions = 255;

// The index's tables: the grams (kind, gram, ref), the positions 1..n the
// triggers read a text's characters at, each kind's state (what its rows
// were made by), and on MySQL the digits in the columns' collation.
inline constexpr const char* kGramsTable = "search_grams";
inline constexpr const char* kPositionsTable = "search_gram_positions";
inline constexpr const char* kKindsTable = "search_gram_kinds";
inline constexpr const char* kDigitsTable = "search_gram_digits";

// True for the index's own tables, which are derived from the register's.
bool is_gram_table(std::string_view name);

}  // namespace helin::search_grams
