// The backup actions of the main page. For now the one every user can reach
// from the update dialog: an encrypted backup made now.
#pragma once

namespace helin::client {

class MainPage;

// Opens the modal dialog "加密备份" over the main page and returns at once:
// the backup password twice (trimmed, at least 6 characters, both alike)
// and "记住本机（自动备份可用）". "开始备份" closes it and sends
// POST /api/backups on a worker (180 s); after a success the password is
// remembered on this PC when the box is ticked and forgotten otherwise,
// "完成" names the backup and the security page reloads; a failure shows
// "失败" with the server's message (403 for a user who is not an administrator).
void create_backup_now(MainPage& main);

}  // namespace helin::client
