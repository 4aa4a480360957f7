#include "api/store/catalog.h"

#include "api/store/upkeep/search_grams.h"

namespace helin::catalog {

std::vector<std::string> list_tables(Cursor& cur) {
  std::vector<std::string> out;
  // The gram index's tables are derived from the register's, kept by their
  // triggers: never dumped, refilled or emptied.
  auto add = [&out](const Json& row) {
    std::string name = as_text(row["name"]);
    if (!search_grams::is_gram_table(name)) out.push_back(std::move(name));
  };
  if (cur.kind() == StoreKind::sqlite) {
    // Plain tables only: a full-text index (a virtual table and its shadow
    // tables) is rebuilt from its table, never dumped, refilled or emptied.
    for (const Json& row : cur.execute("SELECT name FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
                                       "AND substr(name, 1, 7) <> 'sqlite_' ORDER BY name")
                               .fetchall())
      add(row);
    return out;
  }
  for (const Json& row : cur.execute("SELECT table_name AS name FROM information_schema.tables "
                                     "WHERE table_schema = DATABASE() AND table_type = 'BASE TABLE' "
                                     "AND LEFT(COALESCE(table_comment, ''), CHAR_LENGTH(%s)) <> %s ORDER BY table_name",
                                     {std::string(kDerivedTableComment), std::string(kDerivedTableComment)})
                             .fetchall())
    add(row);
  return out;
}

std::vector<Column> table_columns(Cursor& cur, const std::string& table) {
  std::vector<Column> out;
  if (cur.kind() == StoreKind::sqlite) {
    for (const Json& row :
         cur.execute("SELECT name, pk FROM pragma_table_info(%s) ORDER BY cid", {table}).fetchall())
      out.push_back({as_text(row["name"]), as_int(row["pk"]) > 0});
    return out;
  }
  // A generated column has an expression (NULL or empty for the others:
  // MariaDB and MySQL say it differently).
  for (const Json& row : cur.execute("SELECT column_name AS name, column_key AS k FROM information_schema.columns "
                                     "WHERE table_schema = DATABASE() AND table_name = %s "
                                     "AND COALESCE(generation_expression, '') = '' ORDER BY ordinal_position",
                                     {table})
                             .fetchall())
    out.push_back({as_text(row["name"]), as_text(row["k"]) == "PRI"});
  return out;
}

bool plain_identifier(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
    if (!ok) return false;
  }
  return true;
}

std::string quoted(std::string_view name) { return "`" + std::string(name) + "`"; }

}  // namespace helin::catalog
