// The store's own catalogue: which tables a database holds and their
// columns, read from SQLite's schema table and table-information pragma or
// MySQL's information schema. The whole-register operations (backup,
// restore, clear) take every table and column name they put into a
// statement from here, never from a file or a request.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "api/store/store.h"

namespace helin::catalog {

// The tables of the cursor's database, by name: on SQLite every ordinary
// table whose name does not begin with "sqlite_" (the store's own; virtual
// tables and their shadow tables, which a full-text index is made of, are
// left out), on MySQL every base
// table of the connection's schema (no views) but the derived ones (by
// their comment, kDerivedTableComment); on both without the gram index's
// tables (search_grams::is_gram_table), which are derived.
std::vector<std::string> list_tables(Cursor& cur);

// The start of the comment of a MySQL table whose rows the schema upkeep
// works out of other tables (a count kept by triggers): list_tables leaves
// it out, so no backup carries it and no restore or clear writes it; the
// upkeep that runs after a restore or clear makes it right again.
inline constexpr const char* kDerivedTableComment = "derived:";

struct Column {
  std::string name;
  bool primary_key = false;
};

// The columns of `table` that hold stored values, in the table's own
// order; empty when the table does not exist. Generated columns (worked out
// of the others) are left out, as SQLite's table information leaves them
// out: no statement may write them, so no backup carries them and no
// restore puts them back; they follow the restored rows. `table` is bound
// as a value, so any text is safe here.
std::vector<Column> table_columns(Cursor& cur, const std::string& table);

// True for a name that may be spliced into a statement as a quoted
// identifier: 1 to 64 characters of letters, digits, "_" and "$". The
// register's tables and columns all are; a catalogued name that is not is
// left alone by the whole-register operations rather than quoted by guess.
bool plain_identifier(std::string_view name);

// `name` in back-ticks, which both stores read as an identifier. Only for
// names that passed plain_identifier().
std::string quoted(std::string_view name);

}  // namespace helin::catalog
