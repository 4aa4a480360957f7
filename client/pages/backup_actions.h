// The backup actions of the main page: an encrypted backup made now (also
// reached from the update dialog by every user), the interval backup with
// the password remembered on this PC, download and upload of backup files,
// restoring the register from a backup and clearing it. Every request runs
// on a worker; its outcome box shows on the UI thread, over the main page.
#pragma once

#include <QString>

#include <functional>

class QAbstractButton;

namespace helin::client {

class MainPage;

// Opens the modal dialog "加密备份" over the main page and returns at once:
// the backup password twice (trimmed, at least 6 characters, both alike)
// and "记住本机（自动备份可用）". "开始备份" sends POST /api/backups through
// run_action on it (180 s); after a success the dialog closes, the password
// is remembered on this PC when the box is ticked and forgotten otherwise,
// "完成" names the backup and the security page reloads; a failure shows
// "失败" with the server's message (403 for a user who is not an
// administrator) over the dialog, which stays open. The upload, restore and
// clear dialogs below send their requests alike.
void create_backup_now(MainPage& main);

// POST /api/backups/auto with the password remembered on this PC, through
// run_action on `button`: "自动备份" with the skip and its last backup time,
// or with the new file's name; then the security page reloads. Without a
// remembered password, "提示" asks for "立即备份" first and nothing is sent.
void auto_backup_check(MainPage& main, QAbstractButton* button = nullptr);

// The save-file question of a download: the proposed file name and its
// default suffix (".ebak" or ".zip"); answers the chosen path, "" for cancel.
using SavePathChooser = std::function<QString(const QString& proposed, const QString& suffix)>;
// The open-file question of an upload: the chosen path, "" for cancel.
using OpenPathChooser = std::function<QString()>;

// ".ebak" for a name ending so (any letter case), else ".zip".
QString backup_download_suffix(const QString& name);

// Downloads backup `name` ("" when no row is selected: "提示" "请先选择备份文件")
// to the path `choose` answers, on a worker (60 s). The file is written only
// once the whole reply has arrived, and replaces the chosen file in one
// step, so a failed download leaves no file and never half of an older one.
void download_selected_backup(MainPage& main, const QString& name, const SavePathChooser& choose);

// Administrators only (others: nothing happens). The file `choose` answers,
// then the dialog "上传备份" with its password; "上传" sends the multipart
// request on a worker (120 s); "完成" names the stored file, its export time
// and table count; the security page reloads.
void upload_backup_file(MainPage& main, const OpenPathChooser& choose);

// Administrators only. The dialog "恢复备份" for backup `name`: the safety
// backup box, the password and the typed words "恢复备份", then "再次确认";
// the restore runs on a worker (300 s). After its "完成" box the token is
// cleared and the window shows the login page; a failure keeps the user
// signed in.
void restore_selected_backup(MainPage& main, const QString& name);

// Administrators only. The dialog "清空数据库": the backup box, its password
// and the typed words "清空数据库", then "再次确认"; the clear runs on a
// worker (30 s) and ends at the login page as a restore does.
void clear_database_dialog(MainPage& main);

}  // namespace helin::client
