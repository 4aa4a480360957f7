#include "api/app/register_setup.h"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "api/app/server.h"
#include "api/register/first_run.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"

namespace helin {

namespace {

std::string set_up_sqlite_register(const Config& config) {
  make_register_private(config);
  const std::string path = default_db_path();
  std::error_code ec;
  const bool kept = std::filesystem::file_size(path, ec) >= 100 && !ec;
  ensure_standalone_db(config.admin_initial_password);
  return kept ? "SQLite 数据库已存在，未改动：" + path : "已建好 SQLite 数据库并添加管理员 admin：" + path;
}

std::string set_up_mysql_register(const Config& config) {
  const ConnectionFactory db = [&config] { return mysql_connect(config.mysql); };
  const FirstAdmin found =
      with_db(db, [&](Cursor& cur) { return add_first_admin(cur, config.admin_initial_password); });
  if (found == FirstAdmin::no_users_table)
    throw std::runtime_error("数据库 " + config.mysql.database + " 中没有基础表：请先导入 sql/mysql_dump_schema.sql");
  if (found == FirstAdmin::accounts_exist) return "数据库 " + config.mysql.database + " 已有账号，未添加管理员";
  return "已在数据库 " + config.mysql.database + " 中添加管理员 admin";
}

}  // namespace

std::string set_up_register(const Config& config) {
  // An administrator with an empty password would let anyone in.
  if (config.admin_initial_password.empty())
    throw std::runtime_error("未配置初始管理员密码 HELIN_ADMIN_INITIAL_PASSWORD");
  return config.standalone ? set_up_sqlite_register(config) : set_up_mysql_register(config);
}

}  // namespace helin
