#include "tests/support/schema_support.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "api/register/first_run.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/security/services.h"
#include "api/store/mysql_store.h"
#include "api/store/schema_upkeep.h"
#include "tests/support/test_env.h"

namespace helin::test {

namespace fs = std::filesystem;

namespace {

std::string schema_script() {
  std::ifstream in(find_schema_file(), std::ios::binary);
  std::ostringstream buf;
  buf << in.rdbuf();
  return buf.str();
}

// A freshly initialised register file per administrator password, with
// the upkeep of a start done on it, built on first use and removed when the
// test program ends.
fs::path template_db(const std::string& admin_password) {
  static std::mutex mu;
  static TempDir dir;
  static std::map<std::string, fs::path> built;
  std::lock_guard<std::mutex> lock(mu);
  auto it = built.find(admin_password);
  if (it != built.end()) return it->second;
  fs::path path = dir.path() / ("template-" + std::to_string(built.size()) + ".db");
  init_sqlite_db(path.string(), admin_password);
  Config at;
  at.db_mode = "sqlite";
  at.standalone = true;
  at.sqlite_path = path.string();
  Services upkept(at);
  SchemaOnce::ensure_all(upkept.db, database_key(upkept));
  return built[admin_password] = path;
}

// The register at the config's SQLite path, with its folder, in place of
// any earlier one there.
std::string fresh_sqlite_target(const Config& config) {
  const std::string target = config.sqlite_path.value_or(default_db_path());
  fs::path parent = fs::path(target).parent_path();
  if (!parent.empty()) fs::create_directories(parent);
  // A write-ahead log left from an earlier register at this path would be
  // replayed over the copy.
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(target + suffix);
  return target;
}

}  // namespace

void create_schema(const Config& config) {
  if (config.standalone) {
    fs::copy_file(template_db(config.admin_initial_password), fresh_sqlite_target(config),
                  fs::copy_options::overwrite_existing);
    return;
  }
  auto conn = mysql_connect(config.mysql);
  Cursor& cur = conn->cursor();
  for (const std::string& stmt : split_statements(schema_script())) cur.execute(stmt);
  conn->commit();
}

void create_base_schema(const Config& config) {
  if (!config.standalone) return create_schema(config);
  init_sqlite_db(fresh_sqlite_target(config), config.admin_initial_password);
}

}  // namespace helin::test
