#include "api/store/schema_upkeep.h"

namespace helin {

bool table_exists(Cursor& cur, const std::string& table) {
  if (cur.kind() == StoreKind::sqlite)
    return cur.execute("SELECT name FROM sqlite_master WHERE type = 'table' AND name = %s", {table}).fetchone()
        .has_value();
  return cur
      .execute("SELECT table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND table_name = %s",
               {table})
      .fetchone()
      .has_value();
}

std::set<std::string> column_names(Cursor& cur, const std::string& table) {
  std::set<std::string> out;
  if (!table_exists(cur, table)) return out;
  // SHOW COLUMNS is rewritten to the table-info pragma on SQLite.
  for (const Json& row : cur.execute("SHOW COLUMNS FROM " + table).fetchall()) out.insert(as_text(row["Field"]));
  return out;
}

bool column_exists(Cursor& cur, const std::string& table, const std::string& column) {
  return column_names(cur, table).count(column) > 0;
}

void add_missing_columns(Cursor& cur, const std::string& table,
                         const std::vector<std::pair<std::string, std::string>>& columns) {
  std::set<std::string> have = column_names(cur, table);
  for (const auto& [name, definition] : columns) {
    if (have.count(name)) continue;
    try {
      cur.execute("ALTER TABLE " + table + " ADD COLUMN " + definition);
    } catch (const std::exception&) {
      // Added meanwhile by another request, or refused by this store: the
      // remaining columns are still worth adding.
    }
  }
}

const char* now_expr(StoreKind kind) {
  return kind == StoreKind::sqlite ? "datetime('now','localtime')" : "NOW()";
}

std::string database_key(const Services& services) {
  if (services.standalone()) return "sqlite:" + services.sqlite_path();
  const auto& m = services.config.mysql;
  return "mysql:" + m.host + ":" + std::to_string(m.port) + "/" + m.database;
}

void SchemaOnce::ensure(const Services& services) {
  std::string key = database_key(services);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_.count(key)) return;
  }
  with_db(services.db, [&](Cursor& cur) { step_(cur); });
  std::lock_guard<std::mutex> lock(mu_);
  done_.insert(key);
}

void SchemaOnce::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  done_.clear();
}

}  // namespace helin
