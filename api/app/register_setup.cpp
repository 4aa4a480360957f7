/*
 * Sets up a register on SQLite or MySQL and checks that an SQLite file is one before it is served.
 * set_up_register() turns away an empty password, then hands over to one helper per store, which
 * returns the operator's line or throws. The SQLite helper checks a kept file with the same
 * require_sqlite_register() the in-process start calls, so both refuse the same files.
 */
#include "api/app/register_setup.h"

#include <stdexcept>
#include <string>

#include "api/app/server.h"
#include "api/register/first_run.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"

namespace helin {

namespace {

std::string set_up_sqlite_register(const Config& config) {
  make_register_private(config);
  const std::string path = default_db_path();
  // Asked before ensure_standalone_db(), which may create the file: afterwards a new register
  // would look like a kept one. A 40-byte file gives false here and is reported as built.
  const bool kept = !needs_first_run(path);
  ensure_standalone_db(config.admin_initial_password);
  if (!kept) return "已建好 SQLite 数据库并添加管理员 admin：" + path;
  // Left as it was: an operator told "exists" of a file the plain start
  // then refuses would not know why.
  require_sqlite_register(path);
  return "SQLite 数据库已存在，未改动：" + path;
}

std::string set_up_mysql_register(const Config& config) {
  // Holds `config` by reference, so it must not outlive this call.
  const ConnectionFactory db = [&config] { return mysql_connect(config.mysql); };
  const FirstAdmin found =
      with_db(db, [&](Cursor& cur) { return add_first_admin(cur, config.admin_initial_password); });
  if (found == FirstAdmin::no_users_table)
    throw std::runtime_error("数据库 " + config.mysql.database + " 中没有基础表：请先导入 sql/mysql_dump_schema.sql");
  if (found == FirstAdmin::accounts_exist) return "数据库 " + config.mysql.database + " 已有账号，未添加管理员";
  return "已在数据库 " + config.mysql.database + " 中添加管理员 admin";
}

}  // namespace

std::string sqlite_register_path(const Config& config) {
  return config.sqlite_path ? *config.sqlite_path : default_db_path();
}

void require_sqlite_register(const std::string& path) {
  // Added only where running the set-up would help; a damaged or foreign file is left as it is by
  // it.
  const std::string set_up = "：请先运行 helin-server --init-register 建立数据库";
  switch (inspect_sqlite_file(path, true)) {
    case SqliteFile::register_db:
      return;
    case SqliteFile::missing:
      throw std::runtime_error("找不到数据库文件 " + path + set_up);
    case SqliteFile::empty:
    case SqliteFile::no_tables:
      throw std::runtime_error("数据库文件 " + path + " 是空的" + set_up);
    case SqliteFile::unreadable:
      throw std::runtime_error("数据库文件 " + path + " 已损坏或不是 SQLite 数据库，未打开：请检查该文件，或换用备份");
    case SqliteFile::not_register:
      throw std::runtime_error("数据库文件 " + path + " 不是禾邻系统的数据库（没有 users 表），未打开");
  }
  // The switch has no default: a value outside its cases lands here and is refused.
  throw std::runtime_error("数据库文件 " + path + " 无法识别，未打开");
}

std::string set_up_register(const Config& config) {
  // An administrator with an empty password would let anyone in.
  if (config.admin_initial_password.empty())
    throw std::runtime_error("未配置初始管理员密码 HELIN_ADMIN_INITIAL_PASSWORD");
  return config.standalone ? set_up_sqlite_register(config) : set_up_mysql_register(config);
}

}  // namespace helin
