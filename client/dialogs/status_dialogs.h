// The small dialogs that change a resident's life status or household and a
// household's flags and land area: death registration and its undoing, the
// batch move and batch death registration of the residents list, and the
// household flags and head's farmland of the households list and the
// dossier. All are for writers, on the one dialog frame; the requests go
// from the UI thread, except the undo, which runs on a worker. UI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

#include "client/net/json_util.h"

class QAbstractButton;
class QDialog;

namespace helin::client {

class ListView;
class MainPage;

// Registers the list actions (decease_selected_resident,
// batch_move_selected, batch_decease_selected,
// edit_household_flags_selected, edit_household_land_selected), the
// dossier's window actions (edit_household_flags_dialog,
// edit_household_land_dialog) and the deceased card's "撤销去世".
void register_status_dialogs(MainPage& main);

// --- the entry points, by the names the shell knows them by ---

// The residents list's "去世登记": refuses no selection, a gap row first,
// and a resident the last load shows as deceased; else the dialog.
void decease_selected_resident(MainPage& main, ListView& page);
// "去世登记" of resident `rid`: a date (today), cause and remark; a question;
// POST /api/residents/{rid}/decease.
QDialog* decease_resident_dialog(MainPage& main, std::int64_t rid, const std::string& name = "");
// Undo a death registration after a question, through run_action on
// `button` (the card's "撤销去世", may be null); then the residents list
// reloads and, with `refresh_hid` > 0, that dossier opens.
void revive_resident_dialog(MainPage& main, std::int64_t rid, std::int64_t refresh_hid = 0,
                            QAbstractButton* button = nullptr);
// The households list's selection entry points: "提示" without a selection,
// else the dialog with the record of the last load (an empty one when not
// found) and no refresh.
void edit_household_flags_selected(MainPage& main, ListView& page);
void edit_household_land_selected(MainPage& main, ListView& page);
// "空挂户 / 人户分离" and "户主耕地面积" of household `hid`, preset from `hh`;
// with `refresh` a fresh dossier of the household opens after a save (the
// dossier it was opened from stays open).
QDialog* edit_household_flags_dialog(MainPage& main, std::int64_t hid, const Record& hh, bool refresh = false);
QDialog* edit_household_land_dialog(MainPage& main, std::int64_t hid, const Record& hh, bool refresh = false);
// The residents list's batches: "提示" without a resident row selected.
void batch_move_selected(MainPage& main, ListView& page);
void batch_decease_selected(MainPage& main, ListView& page);
QDialog* batch_move_dialog(MainPage& main, const std::vector<std::int64_t>& ids);
QDialog* batch_decease_dialog(MainPage& main, const std::vector<std::int64_t>& ids);

// --- pure parts ---

// The selected resident ids of the residents list in table order: gap rows
// and any row id that is not a whole number left out.
std::vector<std::int64_t> _selected_resident_ids(const ListView& page);
// The "完成" text of a batch reply: "成功 {success}，失败 {failed}", the
// former heads (the first 8, with "请及时做户主变更") when `heads`, then
// "#{id} {error}" for the first 8 errors.
QString batch_summary_text(const Record& reply, bool heads);
// The land entry's preset: the shortest form with at most six significant
// digits (3, 2.5, 0.75), a text that is no number as it came, empty for none.
QString land_entry_text(const Record& value);

}  // namespace helin::client
