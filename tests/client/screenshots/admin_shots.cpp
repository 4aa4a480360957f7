// The administration pages (accounts, operation log, village settings,
// security) and their dialogs.
#include <QPlainTextEdit>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include "client/dialogs/password_dialog.h"
#include "client/net/api.h"
#include "client/pages/backup_actions.h"
#include "client/pages/record_log_page.h"
#include "client/pages/security_page.h"
#include "client/pages/users_page.h"
#include "client/pages/village_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using AdminShots = test::Shots;

// Fills the register with what the administration pages list: accounts through the server's API,
// log entries through SQL, and backup files written straight into the backup folder. The accounts
// come first because the log entries need their ids. The waits in the test below depend on these
// amounts, such as 18 log entries and 3 backups.
void seed_admin_register(test::RegisterServer& reg) {
  // The accounts of the office, two of them bound to the register's village cadres.
  const auto member = [&](const char* name) {
    // at(0) throws when no member has that name, so the register must already hold both cadres.
    return reg.sql("SELECT id FROM committee_members WHERE name = %s", {name}).at(0)["id"];
  };
  api().post("/api/users", {{"username", "wangjg"}, {"password", "secret66"}, {"committee_member_id", member("王建国")},
                            {"is_reimburse_clerk", true}, {"portal_pin", "2468"}});
  api().post("/api/users", {{"username", "zhoujj"}, {"password", "secret66"}, {"committee_member_id", member("周建军")}});
  api().post("/api/users", {{"username", "luru01"}, {"password", "secret66"}, {"display_name", "录入员小陈"}});
  api().post("/api/users", {{"username", "chakan"}, {"password", "secret66"}, {"role", "viewer"}, {"display_name", "查看员"}});
  reg.sql("UPDATE users SET status = 0 WHERE username = 'chakan'");
  // Each row holds action, target type, target id and detail. An empty id is stored as null below,
  // since std::stoi would throw on it.
  const char* actions[][4] = {{"login", "user", "", ""},
                              {"update", "resident", "12", "修改电话"},
                              {"create", "household", "10", "HN010"},
                              {"export", "residents", "", "导出居民 28 条"},
                              {"delete", "house", "13", ""},
                              {"import", "houses", "", "导入房屋 12 条"}};
  const Json admin_id = reg.sql("SELECT id FROM users WHERE username = 'admin'").at(0)["id"];
  const Json clerk_id = reg.sql("SELECT id FROM users WHERE username = 'luru01'").at(0)["id"];
  // The six actions repeat three times. Every third entry, starting with the first, belongs to the
  // administrator and the rest to the clerk. Times rise from 08:10 (i = 0) to 08:28 (i = 9), then
  // from 09:30 (i = 10) to 09:44 (i = 17), so the single leading zero of the hour holds.
  for (int i = 0; i < 18; ++i) {
    const auto& a = actions[i % 6];
    reg.sql("INSERT INTO op_logs (user_id, action, target_type, target_id, detail, created_at) "
            "VALUES (%s, %s, %s, %s, %s, %s)",
            {i % 3 ? clerk_id : admin_id, a[0], a[1], *a[2] ? Json(std::stoi(a[2])) : Json(), a[3],
             "2026-12-15 0" + std::to_string(8 + i / 10) + ":" + std::to_string(10 + i * 2) + ":00"});
  }
  std::filesystem::create_directories(reg.config().backup_dir);
  // The files are only filler of the given length, enough for a list of names and sizes but not
  // for a real restore.
  for (const auto& [name, size] : std::vector<std::pair<const char*, size_t>>{
           {"helin_backup_20261215_030000.ebak", 524288}, {"helin_backup_20261214_030000.ebak", 522240},
           {"helin_backup_20261120_101500.zip", 498000}})
    std::ofstream(std::filesystem::path(reg.config().backup_dir) / name) << std::string(size, 'x');
}

TEST_F(AdminShots, AdministrationPagesAndDialogs) {
  seed_admin_register(reg());
  set_setting("last_backup_at", "2026-12-15 03:00:00");

  auto* users = open<UsersPage>("users");
  ASSERT_NE(users, nullptr);
  // The picture waits for more than three accounts, so it is not taken of a table still loading.
  shoot_main("users-page.png", [&] { return users->tree_users()->topLevelItemCount() > 3; });
  users->add_user_dialog();
  shoot_window("add_user", "add-user-dialog.png");
  // The clerk bound to a village cadre.
  const auto clerk = users->tree_users()->findItems("wangjg", Qt::MatchExactly, 1);
  ASSERT_EQ(clerk.size(), 1);
  // The three dialogs that follow are opened without naming an account, so this row has to be
  // selected first. wangjg was created with a cadre, the clerk flag and a PIN, which gives those
  // dialogs something to show.
  clerk.front()->setSelected(true);
  users->edit_user_cadre_bind();
  shoot_window("cadre_bind", "cadre-bind-dialog.png");
  users->edit_user_portal_finance();
  shoot_window("portal_finance", "portal-finance-dialog.png");
  users->reset_user_password();
  shoot_window("reset_password", "reset-password-dialog.png");

  auto* logs = open<RecordLogPage>("op_logs");
  ASSERT_NE(logs, nullptr);
  // At least 18, not exactly, since the log may hold entries besides the seeded ones.
  shoot_main("op-logs-page.png", [&] { return logs->tree()->topLevelItemCount() >= 18; });

  auto* village = open<VillagePage>("village");
  ASSERT_NE(village, nullptr);
  shoot_main("village-page.png", [&] { return village->village_intro_box()->toPlainText().startsWith("青山村"); });

  auto* security = open<SecurityPage>("security");
  ASSERT_NE(security, nullptr);
  shoot_main("security-page.png", [&] { return security->tree_backups()->topLevelItemCount() == 3; });
  change_password_dialog(main());
  shoot_window("change_password", "change-password-dialog.png");
  security->db_crypto_dialog();
  shoot_window("db_crypto", "db-crypto-dialog.png");
  // The callback supplies the file name, so no file chooser has to be operated.
  upload_backup_file(main(), [] { return QString("helin_backup_20261201_upload.ebak"); });
  shoot_window("upload_backup", "upload-backup-dialog.png");
  // The name must match one of the seeded backup files.
  restore_selected_backup(main(), "helin_backup_20261215_030000.ebak");
  shoot_window("restore_backup", "restore-backup-dialog.png");
  clear_database_dialog(main());
  shoot_window("clear_database", "clear-database-dialog.png");
}

}  // namespace
}  // namespace helin::client
