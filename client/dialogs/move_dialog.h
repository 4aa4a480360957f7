// The single move ("迁入 / 迁出"): one resident into a household by its id,
// or out of any household, with an optional new relation to the head. Opened
// from the change-history page; a free function so any page can open it.
// UI thread only.
#pragma once

class QComboBox;
class QDialog;
class QWidget;

namespace helin::client {

class MainPage;

// move_resident_dialog: nothing (null) for a user who may not write. The
// dialog "迁入 / 迁出" with the entries "居民ID*" (`resident_id`),
// "目标户籍户ID(空=迁出)" (`household_id`) and "说明" (`detail`) and the
// relation choice; "确认" refuses a blank or non-whole resident id and a
// non-whole household id before any request, sends POST
// /api/residents/move, and on success closes, reloads the change-history,
// residents and households pages and shows "完成". A refusal shows "失败"
// with the server's message over the dialog, which stays open.
QDialog* move_resident_dialog(MainPage& main);

// The relation choice of the move dialogs, appended to a dialog body under
// `label`: an empty first entry (keep each resident's word), then the
// relation words in their fixed order; `width` px wide, named "relation".
QComboBox* move_relation_choice(QWidget* body, const char* label, int width);

}  // namespace helin::client
