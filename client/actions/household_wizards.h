// The change-head wizard ("户主变更向导") and the split-household wizard
// ("分户向导"): opened for writers from the households list (on its
// selected row) and from the household dossier (with the dossier's living
// members, which is opened again afterwards). Each shows the server's
// preview for the chosen new head and sends the change on confirm.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "client/net/json_util.h"

class QDialog;

namespace helin::client {

class ListView;
class MainPage;

// Registers change_head_selected and split_household_selected (list
// actions) and change_head_dialog and split_household_dialog (window
// actions of the dossier), for writers.
void register_household_wizards(MainPage& main);

// The first selected household of the list; "提示" without one.
void change_head_selected(MainPage& main, ListView& page);
void split_household_selected(MainPage& main, ListView& page);

// `members`: the living members handed over (null: loaded from the dossier);
// `refresh`: open the household's dossier again after a success.
QDialog* change_head_dialog(MainPage& main, std::int64_t hid, const Record& members = Record(), bool refresh = false);
QDialog* split_household_dialog(MainPage& main, std::int64_t hid, const Record& members = Record(),
                                bool refresh = false);

// --- pure parts ---

// "#{id} {name}（{relation}）", "-" for an empty relation.
QString wizard_member_label(const Record& member);
// The members whose life status is "在世" or empty, in order.
Record living_wizard_members(const Record& members);
// The index preset in the combo: the first member whose relation is not
// "户主", else 0.
int preset_new_head(const Record& members);
// "{name}　原:{current}　[{tag}]" of a plan item.
QString plan_row_text(const Record& item);
// "{name}（{relation}）" and "　·{reason}" of a split candidate.
QString take_along_text(const Record& candidate);

}  // namespace helin::client
