/*
 * Binds a resident to a party branch from the resident card and keeps the rest of the record as it
 * was stored. The dialog opens at once with a placeholder while a worker fetches the branches; the
 * combo and the save handler share one list of choices, so a picked label can be turned back into
 * its id. Saving reads the resident afresh, lets party_binding_body merge the dialog's values into
 * that reply, and puts the whole body back. After a success the dialog and the old card close and
 * a new card opens.
 */
#include "client/actions/party_binding.h"

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>
#include <utility>
#include <vector>

#include "client/app/style.h"
#include "client/cards/resident_card.h"
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/person_card.h"

namespace helin::client {

namespace {

// bound_party_status returns only texts from this list, so the status combo can always preset its
// result. A changed entry has to be changed there too.
const QStringList kBindStatuses = {"正式党员", "预备党员", "入党积极分子"};
// The combos' and entries' width: room in the 460 frame for margins and a
// vertical scroll bar, so the dialog never scrolls sideways.
constexpr int kBindWidth = 360;

using BranchChoices = std::vector<std::pair<std::string, Record>>;

// Returns a reference into `record`, which must outlive it, or a shared empty object when the
// block is missing or isn't an object. Callers can therefore read fields without checking for the
// block first.
const Record& block_of(const Record& record, const char* key) {
  static const Record none = Record::object();
  if (record.is_object() && record.contains(key) && record[key].is_object()) return record[key];
  return none;
}

QString bind_text(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)); }

// A stored text column as it goes back: empty text for null.
std::string stored_text(const Record& row, const char* key) { return text_at(row, key); }
// A stored date or id as it goes back: null when absent or empty.
Record stored_value(const Record& row, const char* key) {
  // Blank text counts as empty, so "  " goes back as null, while any other value keeps its type: a
  // numeric household id stays a number.
  if (!row.is_object() || !row.contains(key) || row[key].is_null()) return Record();
  const Record& v = row[key];
  if (v.is_string() && QString::fromStdString(v.get<std::string>()).trimmed().isEmpty()) return Record();
  return v;
}
// A stored amount: 0 when empty.
Record stored_amount(const Record& row, const char* key) {
  // Only null, absent or blank becomes 0; a stored 150 goes back as 150.
  const Record v = stored_value(row, key);
  return v.is_null() ? Record(0) : v;
}

QComboBox* bind_combo(QWidget* body, const QString& label, const char* name) {
  QComboBox* combo = _combo(body, label, kBindWidth);
  combo->setObjectName(name);
  return combo;
}

// Puts `choices` into `branch` and chooses the party block's branch (by id,
// else by name), else the placeholder.
void fill_bind_branches(QComboBox* branch, const BranchChoices& choices, const Record& party) {
  const std::string stored_id = text_at(party, "party_branch_id");
  const QString stored_branch = bind_text(party, "party_branch").trimmed();
  // Runs twice per dialog, on opening and when the branches arrive. Only the placeholder can be
  // picked before the second run, so clearing loses no choice.
  branch->clear();
  int preset = -1;
  for (size_t i = 0; i < choices.size(); ++i) {
    const auto& [label, id] = choices[i];
    branch->addItem(QString::fromStdString(label));
    // The first match stays preset; the loop goes on only to add the remaining labels.
    if (preset >= 0) continue;
    if ((!id.is_null() && !stored_id.empty() && text_of(id) == stored_id) ||
        (!stored_branch.isEmpty() && QString::fromStdString(label) == stored_branch))
      preset = static_cast<int>(i);
  }
  branch->setCurrentIndex(preset >= 0 ? preset : 0);
}

}  // namespace

// Short forms are widened after trimming, so " 预备 " gives "预备党员". Empty or unknown text falls back
// to "正式党员".
QString bound_party_status(const QString& stored) {
  const QString s = stored.trimmed();
  if (kBindStatuses.contains(s)) return s;
  if (s == "正式") return "正式党员";
  if (s == "预备") return "预备党员";
  return "正式党员";
}

Record party_binding_body(const Record& reply, const PartyChoice& choice) {
  // These references point into `reply`, so it has to stay alive until the body is built.
  const Record& item = block_of(reply, "item");
  const Record& specials = block_of(reply, "specials");
  // Both flags follow from the presence of the special block, not from a field of the item, so a
  // flag is true exactly when its detail fields are added below.
  const bool veteran = specials.contains("veteran") && specials["veteran"].is_object();
  const bool disabled = specials.contains("disabled") && specials["disabled"].is_object();
  const Record& party = block_of(specials, "party_member");

  Record body = Record::object();
  for (const char* key : {"name", "id_card", "phone", "relation", "ethnicity", "education", "identity_info",
                          "work_info", "remark"})
    body[key] = stored_text(item, key);
  body["birth_date"] = stored_value(item, "birth_date");
  body["household_id"] = stored_value(item, "household_id");
  const std::string gender = stored_text(item, "gender");
  body["gender"] = gender.empty() ? "未知" : gender;
  body["is_veteran"] = veteran;
  body["is_disabled"] = disabled;
  body["is_party_member"] = true;

  body["party_branch_id"] = choice.branch_id;
  body["party_branch"] = choice.branch_label;
  body["party_status"] = choice.status;
  // An emptied date entry is sent as null rather than as empty text.
  body["party_join_date"] = choice.join_date.empty() ? Record() : Record(choice.join_date);
  body["party_duty"] = choice.duty;
  // The prefix keeps equal names apart: the party block's remark goes out as party_remark, while
  // the resident's own was set above as remark. The veteran block does the same with its own
  // prefix.
  for (const char* key : {"introducer", "address", "remark"})
    body[std::string("party_") + key] = stored_text(party, key);
  for (const char* key : {"apply_date", "activist_date", "probation_date", "confirmation_date"})
    body[std::string("party_") + key] = stored_value(party, key);

  if (veteran) {
    const Record& v = specials["veteran"];
    const std::string status = stored_text(v, "service_status");
    body["veteran_service_status"] = status.empty() ? "退役军人" : status;
    for (const char* key : {"enlist_date", "discharge_date"}) body[std::string("veteran_") + key] = stored_value(v, key);
    for (const char* key : {"military_type", "rank_title", "disability_level", "merit_info", "address", "remark"})
      body[std::string("veteran_") + key] = stored_text(v, key);
  }
  if (disabled) {
    const Record& d = specials["disabled"];
    // Written out one by one because the prefix doesn't fit every name: disability_type already
    // carries it, while certificate_no gains it. A veteran's disability_level goes out as
    // veteran_disability_level and so doesn't collide with this one.
    body["disability_type"] = stored_text(d, "disability_type");
    body["disability_level"] = stored_text(d, "disability_level");
    body["disability_certificate_no"] = stored_text(d, "certificate_no");
    body["disability_nursing_amount"] = stored_amount(d, "nursing_amount");
    body["disability_living_amount"] = stored_amount(d, "living_amount");
    body["disability_address"] = stored_text(d, "address");
    body["disability_remark"] = stored_text(d, "remark");
  }
  return body;
}

QDialog* bind_party_branch_dialog(MainPage& main, std::int64_t rid, const Record& person, const Record& specials,
                                  QWidget* refresh_card_win) {
  // Callers must allow for a null dialog, which is what a read-only account gets.
  if (!main.can_write) return nullptr;
  const Record& party = block_of(specials, "party_member");
  DialogShell shell = _dialog_shell(&main, "绑定党支部", "460x420");
  QDialog* dlg = shell.window;
  dlg->setProperty("dialog", "bind_party_branch");
  QWidget* body = shell.body;
  auto* stack = stack_layout(body);

  // Falls back from the person's name to the one in the party block and then to the id, so
  // resident 42 without a name reads "居民#42".
  QString name = bind_text(person, "name").trimmed();
  if (name.isEmpty()) name = bind_text(party, "name").trimmed();
  if (name.isEmpty()) name = QString("居民#%1").arg(rid);
  auto* note = plain_label(body, "为「" + name + "」选择所属党支部", _font(12), "muted");
  note->setObjectName("bind_party_note");
  note->setContentsMargins(10, 6, 10, 4);
  wrap_label_to_layout(note, kBindWidth);
  stack->addWidget(note);

  // The placeholder at once; the branches come from a worker, as the
  // resident form's do, and the stored branch is chosen once they are in.
  auto choices = std::make_shared<BranchChoices>(BranchChoices{{BRANCH_PLACEHOLDER, Record()}});
  QComboBox* branch = bind_combo(body, "党支部*", "bind_party_branch");
  fill_bind_branches(branch, *choices, party);
  // No failure callback is given: if the fetch fails, the placeholder stays, and saving then only
  // asks for a branch because its id is null.
  run_in_worker(
      dlg, [] { return _fetch_party_branch_choices(); },
      [branch, choices, party](BranchChoices fetched) {
        *choices = std::move(fetched);
        fill_bind_branches(branch, *choices, party);
      },
      nullptr);

  QComboBox* status = bind_combo(body, "党员状态*", "bind_party_status");
  status->addItems(kBindStatuses);
  status->setCurrentText(bound_party_status(bind_text(party, "party_status")));

  auto entries = std::make_shared<EntryStore>();
  _entry(body, "入党日期(YYYY-MM-DD)", *entries, "party_join_date", kBindWidth);
  _entry(body, "党内职务", *entries, "party_duty", kBindWidth);
  entries->at("party_join_date")->setObjectName("bind_party_join_date");
  entries->at("party_duty")->setObjectName("bind_party_duty");
  // Keeps the date part only: "2020-07-01T00:00:00" is shown as "2020-07-01".
  entries->at("party_join_date")->setText(bind_text(party, "join_date").left(10));
  entries->at("party_duty")->setText(bind_text(party, "duty"));
  stack->addStretch(1);

  MainPage* page = &main;
  // The card may be closed by the user while the save runs, so it is held weakly and checked
  // before it is closed.
  QPointer<QWidget> card(refresh_card_win);
  QPushButton* save = _primary_btn(shell.card, "保存绑定", {});
  QObject::connect(save, &QPushButton::clicked, dlg, [page, dlg, save, choices, branch, status, entries, rid, card] {
    const QString picked = branch->currentText();
    Record branch_id;
    bool found = false;
    for (const auto& [label, id] : *choices)
      if (!found && QString::fromStdString(label) == picked) {
        found = true;
        branch_id = id;
      }
    // Catches the placeholder too, which is found by its label but has a null id.
    if (!found || branch_id.is_null()) return show_warning(dlg, "提示", "请选择党支部");
    QString chosen_status = status->currentText().trimmed();
    if (chosen_status.isEmpty()) chosen_status = "正式党员";
    PartyChoice choice{branch_id, picked.toStdString(), chosen_status.toStdString(),
                       entries->at("party_join_date")->text().trimmed().toStdString(),
                       entries->at("party_duty")->text().trimmed().toStdString()};
    const std::string path = "/api/residents/" + std::to_string(rid);
    run_action(
        dlg, save,
        [path, choice] {
          // Read at the moment of saving, not when the dialog opened, so changes made to other
          // fields in between go back instead of being overwritten with older values.
          const Record reply = api().get(path, {{"online", "true"}});
          api().put(path, party_binding_body(reply, choice));
        },
        [page, dlg, card, rid, picked] {
          dlg->close();
          show_info(page, "完成", "已绑定党支部：" + picked);
          if (card) card->close();
          open_resident_card(*page, rid);
          // Reloads only when the residents list is the page being shown.
          if (page->current_kind() == "residents") page->reload("residents");
        });
  });
  save->setObjectName("bind_party_save");
  dlg->show();
  return dlg;
}

void register_party_binding(MainPage& main) {
  MainPage* page = &main;
  CardActions actions;
  // Passes on only the specials block of `extras`; without one the dialog opens with the
  // placeholder and the default status. `win` is the card to close after a save.
  actions.bind_party = [page](std::int64_t rid, const Record& m, const Record& extras, QWidget* win) {
    bind_party_branch_dialog(*page, rid, m, block_of(extras, "specials"), win);
  };
  main.register_card_actions(actions);
}

}  // namespace helin::client
