/*
 * Adds missing columns by comparing the wanted list with the table's live listing, and remembers
 * which databases a step has already run for. The memory is keyed by store and location, so a
 * second database in the same process gets its own run. The mutex guards only that memory, not the
 * step itself.
 */
#include "api/register_upkeep.h"

namespace helin::upkeep {

std::set<std::string> column_names(Cursor& cur, const std::string& table) {
  std::set<std::string> out;
  try {
    for (const Json& row : cur.execute("SHOW COLUMNS FROM `" + table + "`").fetchall()) out.insert(as_text(row["Field"]));
  } catch (const std::exception&) {
    // Drops names gathered before the failure, so a partial listing never passes for a whole one.
    out.clear();
  }
  return out;
}

void add_missing_columns(Cursor& cur, const std::string& table,
                         const std::vector<std::pair<std::string, std::string>>& columns) {
  std::set<std::string> have = column_names(cur, table);
  // Without this, a failed listing would make every column look missing.
  if (have.empty()) return;
  for (const auto& [name, def] : columns) {
    if (have.count(name)) continue;
    try {
      cur.execute("ALTER TABLE " + table + " ADD COLUMN " + name + " " + def);
    } catch (const std::exception&) {
      // Added meanwhile by another request, or refused: the caller goes on.
    }
  }
}

namespace {

std::string database_key(const Services& s) {
  if (s.standalone()) return "sqlite:" + s.sqlite_path();
  const MysqlSettings& m = s.config.mysql;
  return "mysql:" + m.host + ":" + std::to_string(m.port) + "/" + m.database;
}

}  // namespace

void Once::ensure(const Services& services) {
  std::string key = database_key(services);
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (done_.count(key)) return;
  }
  // Runs unlocked: two first callers may both get here, so a step must bear running twice.
  with_db(services.db, [&](Cursor& cur) { step_(cur); });
  std::lock_guard<std::mutex> lock(mu_);
  done_.insert(key);
}

}  // namespace helin::upkeep
