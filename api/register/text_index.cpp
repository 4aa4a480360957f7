#include "api/register/text_index.h"

#include <algorithm>
#include <iterator>

namespace helin::text_index {

namespace {

// The last object the build creates: while it stands, the index is whole
// (the build is one transaction), and dropping `residents` (a restore that
// makes the table anew) takes it away with the table.
constexpr const char* kLastTrigger = "residents_text_after_delete";

const char* const kIndexedColumns[] = {"name", "id_card", "phone"};

bool has_object(Cursor& cur, const char* name) {
  return cur.execute("SELECT 1 AS one FROM sqlite_master WHERE name = %s", {std::string(name)}).fetchone().has_value();
}

std::int64_t count_of(Cursor& cur, const char* sql) { return as_int(cur.execute(sql).fetchone()->at("n")); }

// Whole when the triggers stand and the index holds one row per resident.
bool complete(Cursor& cur) {
  return has_object(cur, kLastTrigger) &&
         count_of(cur, "SELECT COUNT(*) AS n FROM residents_text") == count_of(cur, "SELECT COUNT(*) AS n FROM residents");
}

void build(Cursor& cur) {
  cur.execute("DROP TRIGGER IF EXISTS residents_text_after_insert");
  cur.execute("DROP TRIGGER IF EXISTS residents_text_after_update");
  cur.execute("DROP TRIGGER IF EXISTS residents_text_after_delete");
  cur.execute("DROP TABLE IF EXISTS residents_text");
  cur.execute("CREATE VIRTUAL TABLE residents_text USING fts5(name, id_card, phone, tokenize = 'trigram')");
  cur.execute("INSERT INTO residents_text (rowid, name, id_card, phone) SELECT id, name, id_card, phone FROM residents");
  cur.execute(
      "CREATE TRIGGER residents_text_after_insert AFTER INSERT ON residents BEGIN "
      "INSERT INTO residents_text (rowid, name, id_card, phone) VALUES (new.id, new.name, new.id_card, new.phone); END");
  cur.execute(
      "CREATE TRIGGER residents_text_after_update AFTER UPDATE OF id, name, id_card, phone ON residents BEGIN "
      "DELETE FROM residents_text WHERE rowid = old.id; "
      "INSERT INTO residents_text (rowid, name, id_card, phone) VALUES (new.id, new.name, new.id_card, new.phone); END");
  cur.execute(
      "CREATE TRIGGER residents_text_after_delete AFTER DELETE ON residents BEGIN "
      "DELETE FROM residents_text WHERE rowid = old.id; END");
}

// The FTS5 query of `text` as one phrase (any character allowed inside
// double quotes, a quote doubled) in `columns`.
std::string phrase_in(const std::vector<std::string>& columns, const std::string& text) {
  std::string out = "{";
  for (size_t i = 0; i < columns.size(); ++i) out += (i ? " " : "") + columns[i];
  out += "} : \"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

bool indexable(const std::string& text) {
  int chars = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80 && ++chars >= 3) return true;
  return false;
}

void ensure_resident_text(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) return;
  if (complete(cur)) return;
  // The check again under the write lock: another process may have built
  // it meanwhile; the block's commit ends the transaction.
  cur.execute("BEGIN IMMEDIATE");
  try {
    if (!complete(cur)) build(cur);
  } catch (...) {
    // Nothing of a half build may reach the caller's commit.
    try {
      cur.execute("ROLLBACK");
    } catch (...) {
      // The connection's close rolls back as well.
    }
    throw;
  }
}

bool resident_text_ready(Cursor& cur) { return cur.kind() == StoreKind::sqlite && has_object(cur, kLastTrigger); }

std::string resident_candidates(const std::string& alias, const std::string& q, const std::vector<std::string>& columns,
                                Args& args) {
  if (columns.empty() || !indexable(q)) return "";
  for (const std::string& c : columns)
    if (std::find(std::begin(kIndexedColumns), std::end(kIndexedColumns), c) == std::end(kIndexedColumns)) return "";
  args.push_back(phrase_in(columns, q));
  return alias + ".id IN (SELECT rowid FROM residents_text WHERE residents_text MATCH %s)";
}

}  // namespace helin::text_index
