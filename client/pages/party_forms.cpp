// The party page's forms and the actions on its selected rows: a resident
// added to the shown list, a status changed, a member's record edited, a
// branch made or edited, an award recorded, and the deletions.
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <memory>
#include <utility>

#include "client/app/kind_tables.h"
#include "client/forms/pickers.h"
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/pages/party_page.h"
#include "client/pages/party_rows.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"

namespace helin::client {

namespace {

// Entry and choice widths of the dialogs: each leaves room in its frame's
// body for the margins and a vertical scroll bar, so no dialog scrolls sideways.
constexpr int kPromoteWidth = 320;   // in 420
// These widths are each the frame's width less 100: 520 - 420, 460 - 360 and 480 - 380. Change a
// frame size and its width together.
constexpr int kMemberEditWidth = 420;  // in 520
constexpr int kBranchFormWidth = 360;  // in 460
constexpr int kAwardFormWidth = 380;   // in 480

// A stored value as it is sent back; null when the row has none.
Record party_stored(const Record& row, const char* key) {
  // The row is const and can't gain a missing key by being indexed, so contains is asked first.
  return row.is_object() && row.contains(key) ? row[key] : Record();
}
// A stored date or id: null when absent or empty.
Record party_optional(const Record& row, const char* key) {
  // Only strings are tested for blankness: "  " becomes null, while a numeric id or a filled date
  // passes through with its stored type.
  const Record v = party_stored(row, key);
  if (v.is_string() && QString::fromStdString(v.get<std::string>()).trimmed().isEmpty()) return Record();
  return v;
}

// The store's key is appended to the prefix, so "party_edit_" and "duty" give the object name
// "party_edit_duty". Call it after the entries have been created; later ones would stay unnamed.
void name_entries(EntryStore& entries, const char* prefix) {
  for (auto& [key, entry] : entries) entry->setObjectName(QString::fromStdString(prefix + key));
}

// The person fields a roster rewrite sends back from the row as stored.
Record roster_person(const Record& row) {
  // A blank gender is sent as "未知", so a row without one doesn't send an empty text back.
  QString gender = party_text(row, "gender").trimmed();
  if (gender.isEmpty()) gender = "未知";
  Record body = {{"resident_id", party_optional(row, "resident_id")},
                 {"name", text_at(row, "name")},
                 {"id_card", text_at(row, "id_card")},
                 {"phone", text_at(row, "phone")},
                 {"gender", gender.toStdString()}};
  // These dates have no entry in the dialogs that use this body; they are copied from the row so
  // that the update carries them along, blank ones as null.
  for (const char* key : {"apply_date", "activist_date", "probation_date", "confirmation_date"})
    body[key] = party_optional(row, key);
  return body;
}

}  // namespace

// --- roster actions ---

void PartyPage::add_party_to_current_list() {
  if (!main_.can_write) return;
  // When the roster isn't showing, the page first switches to full members. The status is read
  // only after that, so the picker gets whatever the switch has set.
  if (!roster_shows()) _party_seg_changed(kFullMember);
  _pick_party_member(_party_roster_status);
}

// Opens the resident picker for the branch selected on the left, with that branch and the given
// status fixed beforehand. Both branch checks must pass first, because the forced values
// dereference the selected id.
void PartyPage::_pick_party_member(const QString& status) {
  if (!_party_selected_branch_id) return show_info(this, "提示", "请先在左侧选择党支部，再添加人员");
  bool listed = false;
  // The selected id may outlive its row, for instance after the list was reloaded. A row without
  // an id can't match, since the selection is known to hold a value here.
  for (const Record& r : _party_branch_items) listed = listed || id_in(r) == _party_selected_branch_id;
  if (!listed) return show_info(this, "提示", "请先在左侧选择有效的党支部");
  const KindDef* base = find_kind_def("party_members");
  if (!base) return;
  // The kind definition is changed on a copy, so the shared table keeps its label and fields for
  // other users.
  KindDef def = *base;
  def.add_label = ("加入" + status).toStdString();
  def.extra_fields.clear();
  // Branch and status are left out of the picker's extra fields because the forced record supplies
  // them; offering them too would give two sources for one value.
  for (const KeyLabel& field : base->extra_fields)
    if (field.first != "party_branch" && field.first != "party_status") def.extra_fields.push_back(field);
  const Record forced = {{"party_status", status.toStdString()},
                         {"party_branch", _party_selected_branch_name.toStdString()},
                         {"party_branch_id", *_party_selected_branch_id}};
  if (QDialog* dlg = _pick_resident_special(main_, def, forced)) dlg->setProperty("dialog", "party_pick");
}

// Changes only the status, yet sends the member's whole record: the person fields from
// roster_person, then branch, join date and the texts as stored. A new member field that the
// update must carry has to be added here and in the edit dialog.
void PartyPage::promote_party_member_selected() {
  if (!main_.can_write) return;
  if (tree_party_member->selectedItems().isEmpty()) return show_info(this, "提示", "请先选择人员");
  const Record row = selected_row(tree_party_member, _party_member_items);
  if (!row.is_object()) return;
  DialogShell shell = _dialog_shell(&main_, "转换状态 · " + party_text(row, "name"), "420x280", false);
  QDialog* dlg = shell.window;
  dlg->setFixedSize(420, 280);
  dlg->setMinimumSize(400, 260);
  dlg->setProperty("dialog", "party_promote");
  QString current = party_text(row, "party_status").trimmed();
  // A row without a status of its own is taken to have that of the roster it is listed in.
  if (current.isEmpty()) current = _party_roster_status;
  _note(shell.body, "当前：" + current)->setContentsMargins(10, 6, 10, 4);
  QComboBox* combo = _combo(shell.body, "转为", kPromoteWidth);
  combo->setObjectName("party_promote_status");
  combo->addItems({"入党积极分子", "预备党员", "正式党员"});
  // A status outside the three choices can't be preselected, so the combo then starts at full
  // member.
  combo->setCurrentText(combo->findText(current) >= 0 ? current : kFullMember);
  auto* save = _primary_btn(shell.card, "确认转换", {});
  // The row is captured by value, so a reload or a new selection while the dialog is open can't
  // change which member is saved. With dlg as context, the connection ends with the dialog.
  QObject::connect(save, &QPushButton::clicked, dlg, [this, dlg, save, combo, row] {
    const QString status = combo->currentText().trimmed();
    Record body = roster_person(row);
    body["party_branch"] = text_at(row, "party_branch");
    body["party_branch_id"] = party_optional(row, "party_branch_id");
    body["join_date"] = party_optional(row, "join_date");
    for (const char* key : {"duty", "introducer", "address", "remark"}) body[key] = text_at(row, key);
    body["party_status"] = status.toStdString();
    const std::string path = "/api/party_members/" + text_at(row, "id");
    run_action(
        dlg, save, [path, body] { api().put(path, body); },
        [this, dlg, status] {
          dlg->close();
          load_party_members_roster();
          load_party_summary();
          show_info(this, "完成", "已转为「" + status + "」");
        });
  });
  save->setObjectName("party_promote_save");
  dlg->show();
}

// Edits the selected member's branch, status, join date and free texts. What the form doesn't
// show, such as name, ID card and phone, goes back from the row as stored.
void PartyPage::edit_party_member_selected() {
  if (!main_.can_write) return;
  const Record row = selected_row(tree_party_member, _party_member_items);
  if (!row.is_object()) return show_info(this, "提示", "请先选择党员");
  DialogShell shell = _dialog_shell(&main_, "编辑 · " + party_text(row, "name"), "520x520");
  QDialog* dlg = shell.window;
  dlg->setProperty("dialog", "party_member_edit");
  QComboBox* branch = _combo(shell.body, "党支部", kMemberEditWidth);
  branch->setObjectName("party_edit_branch");
  branch->setEditable(true);
  QStringList names = _party_branch_names();
  const QString own = party_text(row, "party_branch").trimmed();
  // With no branch names loaded, the member's own branch becomes the single choice, so saving
  // doesn't blank it.
  if (names.isEmpty() && !own.isEmpty()) names << own;
  branch->addItems(names);
  // A member without a branch is offered the one selected on the left.
  const QString wanted = own.isEmpty() ? _party_selected_branch_name : own;
  branch->setCurrentIndex(names.contains(wanted) ? names.indexOf(wanted) : 0);
  // Shared ownership keeps the store alive after this function returns, because the save handler
  // reads the entries when the button is clicked.
  auto entries = std::make_shared<EntryStore>();
  const std::pair<const char*, const char*> fields[] = {{"party_status", "状态(正式党员/预备党员/入党积极分子)"},
                                                        {"join_date", "入党日期(YYYY-MM-DD)"},
                                                        {"duty", "党内职务"},
                                                        {"introducer", "介绍人"},
                                                        {"address", "地址"},
                                                        {"remark", "备注"}};
  for (const auto& [key, label] : fields) {
    _entry(shell.body, label, *entries, key, kMemberEditWidth);
    entries->at(key)->setText(party_text(row, key));
  }
  name_entries(*entries, "party_edit_");
  auto* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, dlg, [this, dlg, save, branch, entries, row] {
    const EntryStore& e = *entries;
    // Entry values are laid over the stored person fields. The status is free text here and is
    // sent as typed, apart from trimming.
    Record body = roster_person(row);
    body["party_branch"] = branch->currentText().trimmed().toStdString();
    body["party_status"] = party_trimmed(e.at("party_status"));
    body["join_date"] = _none_date(party_trimmed(e.at("join_date")));
    for (const char* key : {"duty", "introducer", "address", "remark"}) body[key] = party_trimmed(e.at(key));
    const std::string path = "/api/party_members/" + text_at(row, "id");
    // The request works on copies of path and body and reads no widget. The branch list is
    // reloaded besides roster and summary, since the member may have moved to another branch.
    run_action(
        dlg, save, [path, body] { api().put(path, body); },
        [this, dlg] {
          dlg->close();
          load_party_branches();
          load_party_members_roster();
          load_party_summary();
        });
  });
  save->setObjectName("party_edit_save");
  dlg->show();
}

void PartyPage::delete_party_member_selected() {
  // The member's name replaces %1 in the question. The last argument names the list to reload, and
  // the shared routine refreshes the summary itself.
  delete_selected(tree_party_member, _party_member_items, "请先选择记录", "删除「%1」的党员档案？", "/api/party_members/", &PartyPage::load_party_members_roster);
}

// --- branch actions ---

void PartyPage::party_branch_form(const Record& edit_item) {
  // One form serves both cases, and the id alone decides: a record with id 7 is prefilled and
  // saved by PUT to /api/party-branches/7, while one without an id opens blank and is saved by
  // POST.
  if (!main_.can_write) return;
  const std::optional<long long> bid = id_in(edit_item);
  DialogShell shell = _dialog_shell(&main_, bid ? "编辑党支部" : "新增党支部", "460x420");
  QDialog* dlg = shell.window;
  dlg->setProperty("dialog", "party_branch_form");
  auto entries = std::make_shared<EntryStore>();
  const std::pair<const char*, const char*> fields[] = {{"name", "支部名称"},  {"code", "编号"},
                                                        {"secretary_name", "书记"}, {"phone", "电话"},
                                                        {"address", "地址"},   {"remark", "备注"}};
  for (const auto& [key, label] : fields) {
    _entry(shell.body, label, *entries, key, kBranchFormWidth);
    if (bid) entries->at(key)->setText(party_text(edit_item, key));
  }
  name_entries(*entries, "party_branch_");
  auto* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, dlg, [this, dlg, save, entries, bid] {
    Record body = Record::object();
    for (const char* key : {"name", "code", "secretary_name", "phone", "address", "remark"})
      body[key] = party_trimmed(entries->at(key));
    // The name is the one required field, tested after trimming, so spaces alone don't pass. The
    // early return leaves the dialog open with its entries intact.
    if (text_at(body, "name").empty()) return show_warning(dlg, "提示", "请填写支部名称");
    run_action(
        dlg, save,
        [bid, body] {
          if (bid) api().put("/api/party-branches/" + std::to_string(*bid), body);
          else api().post("/api/party-branches", body);
        },
        [this, dlg] {
          dlg->close();
          load_party_branches();
          load_party_summary();
        });
  });
  save->setObjectName("party_branch_save");
  dlg->show();
}

void PartyPage::edit_party_branch_selected() {
  if (!main_.can_write) return;
  const Record row = selected_row(tree_party_branch, _party_branch_items);
  if (!row.is_object()) return show_info(this, "提示", "请先选择支部");
  party_branch_form(row);
}

void PartyPage::delete_party_branch_selected() {
  delete_selected(tree_party_branch, _party_branch_items, "请先选择支部", "删除党支部「%1」？", "/api/party-branches/", &PartyPage::load_party_branches);
}

// --- award actions ---

void PartyPage::party_award_form(const Record& prefill) {
  if (!main_.can_write) return;
  const Record none = Record::object();
  // Anything but an object counts as no prefill. p only refers to its source, so none is a named
  // local that lasts as long as p is used.
  const Record& p = prefill.is_object() ? prefill : none;
  DialogShell shell = _dialog_shell(&main_, "优秀党员评选", "480x480");
  QDialog* dlg = shell.window;
  dlg->setProperty("dialog", "party_award_form");
  auto entries = std::make_shared<EntryStore>();
  const std::pair<const char*, const char*> fields[] = {
      {"name", "姓名"},          {"id_card", "身份证"},       {"party_branch", "党支部"},
      {"award_year", "评选年度"}, {"award_title", "荣誉称号"}, {"award_level", "表彰层级(村/镇/县)"},
      {"award_date", "表彰日期"}, {"remark", "备注"}};
  for (const auto& [key, label] : fields) {
    _entry(shell.body, label, *entries, key, kAwardFormWidth);
    entries->at(key)->setText(party_text(p, key));
  }
  // Year and title get defaults only where the prefill left them empty, so this must follow the
  // loop that fills the entries.
  if (entries->at("award_year")->text().isEmpty())
    entries->at("award_year")->setText(QString::number(QDate::currentDate().year()));
  if (entries->at("award_title")->text().isEmpty()) entries->at("award_title")->setText("优秀党员");
  name_entries(*entries, "party_award_");
  // An explicit party_member_id wins; otherwise the prefill's own id is taken as the member's.
  // Both ids are read now because no entry shows them, and they stay null for an award typed in by
  // hand.
  Record member_id = party_optional(p, "party_member_id");
  if (member_id.is_null()) member_id = party_optional(p, "id");
  const Record resident_id = party_optional(p, "resident_id");
  auto* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, dlg, [this, dlg, save, entries, member_id, resident_id] {
    const EntryStore& e = *entries;
    long long year = 0;
    try {
      // A field with no number in it gives the current year. Text that can't be read as a number
      // throws, and the handler shows the error and returns before anything is sent.
      year = whole_number(party_trimmed(e.at("award_year")), "年度").value_or(QDate::currentDate().year());
    } catch (const std::exception& ex) {
      return show_error(dlg, "失败", failure_words(ex));
    }
    std::string title = party_trimmed(e.at("award_title"));
    // The title can be cleared after its default was filled in, so the default is applied again on
    // saving.
    if (title.empty()) title = "优秀党员";
    Record body = {{"party_member_id", member_id}, {"resident_id", resident_id}};
    for (const char* key : {"name", "id_card", "party_branch", "award_level", "remark"})
      body[key] = party_trimmed(e.at(key));
    body["award_year"] = year;
    body["award_title"] = title;
    body["award_date"] = _none_date(party_trimmed(e.at("award_date")));
    run_action(
        dlg, save, [body] { api().post("/api/party-awards", body); },
        [this, dlg] {
          dlg->close();
          load_party_awards();
          load_party_summary();
        });
  });
  save->setObjectName("party_award_save");
  dlg->show();
}

void PartyPage::add_party_award_from_member() {
  if (!main_.can_write) return;
  Record row = selected_row(tree_party_member, _party_member_items);
  if (!row.is_object()) return show_info(this, "提示", "请先在名册中选择人员");
  // The member row's id is stored under the key the form looks at first, replacing any value the
  // row already had there. The row is a copy, so the roster's stored data is unchanged.
  row["party_member_id"] = row["id"];
  party_award_form(row);
}

void PartyPage::delete_party_award_selected() {
  delete_selected(tree_party_award, _party_award_items, "请先选择记录", "删除「%1」的优秀评选记录？", "/api/party-awards/", &PartyPage::load_party_awards);
}

// Shared deletion for members, branches and awards: it checks the write right, needs a selected
// row, asks, sends the DELETE, then reloads the given list and the summary. The question must
// contain %1, and collection must end in a slash because the id is appended directly:
// "/api/party-awards/" and 5 give "/api/party-awards/5".
void PartyPage::delete_selected(QTreeWidget* tree, const Record& rows, const QString& none_selected,
                                const QString& question, const std::string& collection, void (PartyPage::*reload)()) {
  if (!main_.can_write) return;
  const Record row = selected_row(tree, rows);
  if (!row.is_object()) return show_info(this, "提示", none_selected);
  QString name = party_text(row, "name");
  // A row without a name is identified by its id, so the question doesn't show empty brackets.
  if (name.isEmpty()) name = party_text(row, "id");
  if (!ask_yes_no(this, "确认", question.arg(name))) return;
  const std::string path = collection + text_at(row, "id");
  // The button is taken from the signal being handled; the cast gives null when the sender isn't a
  // button. Only path and reload are captured, so the request doesn't depend on the row or the
  // selection any more.
  run_action(
      this, qobject_cast<QAbstractButton*>(sender()), [path] { api().delete_(path); },
      [this, reload] {
        (this->*reload)();
        load_party_summary();
      });
}

}  // namespace helin::client
