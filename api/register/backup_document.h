// The backup document: one JSON object holding the whole register.
//
//   {"exported_at": "YYYY-MM-DD HH:MM:SS",
//    "tables": {"users": [{"id": 1.0, ...}, ...], "farm_plots": {"error": "..."}, ...}}
//
// Rows carry every column under its name in the table's order, every number
// written as a floating-point number (an id 7 as 7.0), dates and times as
// text; a table that could not be read is an object with the one key
// `error`. Written with two-space indentation, non-ASCII characters as
// themselves. Both directions stream: the writer sends the text out in
// pieces as it reads pages of rows, the reader hands rows over one at a time
// as it parses, so neither ever holds the whole document.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/register/backup_archive.h"
#include "api/store/store.h"

namespace helin::backup {

// The backup set's fixed head, in the order of dumping and refilling.
extern const std::vector<std::string> kDumpTables;

// The backup set of the cursor's database: kDumpTables in their order, then
// every other table of the store's catalogue by name (the tables later
// modules make join without a change here). Catalogued names that are not
// plain identifiers are left out.
std::vector<std::string> backup_tables(Cursor& cur);

// --- writing ---

using Sink = std::function<void(std::string_view)>;

// Writes the document of `tables` to `sink` in pieces. Each table is read in
// pages of its primary key on the caller's cursor, so the caller makes the
// reads one snapshot (see begin_snapshot). A table that cannot be read at
// all is written as its error object and the dump goes on; a failure after
// its first rows were written is thrown, since the table can no longer be
// written whole.
void write_document(Cursor& cur, const std::vector<std::string>& tables, const std::string& exported_at,
                    const Sink& sink);

// Starts a read transaction on the cursor, so that every page of a dump
// sees the register as of one moment.
void begin_snapshot(Cursor& cur);

// A number as the document writes it: the shortest text that reads back as
// the same double, always with a fraction or an exponent (7 as "7.0",
// 100000 as "100000.0", 1e16 as "1e+16"); not-a-number and infinities as null.
std::string number_text(double v);

// --- reading ---

// One element of a table's list. Keys longer than 64 bytes (longer than any
// column name) are dropped as they are read; a later repeat of a key
// replaces the earlier value, as in any JSON object.
struct RowElement {
  bool is_object = false;     // false: a number, text, list ... in the list
  bool nested = false;        // some value is itself an object or a list
  bool error_object = false;  // an object whose only key is `error`
  std::vector<std::pair<std::string, Json>> fields;
};

// What a document holds, from a first pass over it.
struct DocumentScan {
  Json exported_at;             // the top-level value, null when absent
  bool tables_valid = false;    // `tables` is an object with at least one entry
  std::size_t table_count = 0;  // entries of `tables` (distinct names)
  // Which of repeated keys count: like any JSON object reader, the last.
  std::size_t tables_occurrence = 0;
  std::map<std::string, std::size_t> last_entry;  // table name -> index of its counted entry
};

// Caps on what a document may hold, beyond the inflated size.
inline constexpr std::size_t kMaxTables = 4096;
inline constexpr std::size_t kMaxTableName = 255;
inline constexpr std::size_t kMaxRowKeys = 4096;

// Reads the whole stream once and returns its summary. Throws ReadError for
// text that is not one JSON value, not UTF-8, or past a cap.
DocumentScan scan_document(std::istream& in);

// Receives the counted entries of `tables`, in the document's order.
class DocumentVisitor {
 public:
  virtual ~DocumentVisitor() = default;
  // The entry is a list: its elements follow, then rows_end().
  virtual void rows_begin(const std::string& table) = 0;
  virtual void row(RowElement& element) = 0;
  virtual void rows_end() = 0;
  // The entry is anything else; `error` when it is an error object.
  virtual void not_rows(const std::string& table, bool error) = 0;
};

// A second pass over the same text, as `scan` found it: the visitor sees
// each counted entry. Throws ReadError as scan_document() does (the text
// should not have changed in between).
void read_document(std::istream& in, const DocumentScan& scan, DocumentVisitor& visitor);

}  // namespace helin::backup
