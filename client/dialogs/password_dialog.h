// The dialog "修改密码" of every user (the sidebar's button, the personal
// menu, the weak-password warning and to-do, the security page), and the two
// parts it shares with the security page's other secret dialogs: a note line
// and the masked entries. UI thread only.
#pragma once

#include <QString>

#include "client/shell/dialog_frame.h"

class QFont;
class QLabel;

namespace helin::client {

class MainPage;

// The dialog "修改密码" over the main page (property "dialog" =
// "change_password"): the old password, the new one twice; "确定" sends
// POST /api/me/password on the UI thread. Every user may open it.
void change_password_dialog(MainPage& main);

// A wrapped note of `text` (440 wide, in `tone`) added to the dialog's body.
QLabel* secret_dialog_note(const DialogShell& shell, const QString& text, const QFont& font, const char* tone);
// Every entry of `entries` masked and named by its key.
void mask_secret_entries(EntryStore& entries);

}  // namespace helin::client
