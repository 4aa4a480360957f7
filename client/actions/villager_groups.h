// The villager-group actions of the groups list, the households list and the
// household dossier: the group form, deleting a group, the households of a
// group, and setting a household's group. After every change the groups and
// households lists reload and the group filters of the residents and
// households lists are refreshed, without a message box. UI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "client/net/json_util.h"

class QDialog;

namespace helin::client {

class ListView;
class MainPage;

// Registers the groups kind's form ("group") and the list and window
// actions edit_group_selected, delete_group_selected, open_group_households,
// set_household_group_selected and set_household_group_dialog.
void register_villager_group_actions(MainPage& main);

// "新增村民小组" / "编辑村民小组" (480 x 420): `edit_item` is a group record
// with an id to edit, anything else for a new group. Returns the window.
QDialog* _group_form(MainPage& main, const Record& edit_item = Record());

// The groups list's buttons and double click, on its selected row.
void edit_group_selected(MainPage& main, ListView& groups);
void delete_group_selected(MainPage& main, ListView& groups);
void open_group_households(MainPage& main, ListView& groups);
// The households list's "设小组".
void set_household_group_selected(MainPage& main, ListView& households);

// "设置村民小组" (420 x 280) for household `hid`; `hh` is the household record
// (its head_name and group_id are read), `refresh` opens the household's
// dossier anew after a save. The combo offers "未分组" until the group
// options arrive (and only it when their load fails: "失败"); "保存" saves
// the choice shown at any time, so a save before the options clears the
// household's group. The choice cannot be typed. Returns the window.
QDialog* set_household_group_dialog(MainPage& main, std::int64_t hid, const Record& hh = Record(),
                                    bool refresh = false);

// --- pure helpers ---

// The label of a group option: "{id} · {name}".
QString group_choice_label(const Record& option);
// The group id a choice stands for: the id the map gives the label; for a
// label the map lacks (and not "未分组"), the whole number before its "·"
// when that part is all digits; otherwise no group.
std::optional<std::int64_t> group_id_of_choice(const QString& label,
                                               const std::map<QString, std::optional<std::int64_t>>& ids);
// The row text of a group's household: "#{id}  {household_no}  {head_name}  {house_address}".
QString group_household_line(const Record& household);

}  // namespace helin::client
