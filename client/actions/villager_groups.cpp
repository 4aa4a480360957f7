/*
 * Builds the dialogs and list actions that create, edit and delete villager groups, show a group's
 * households and put a household into a group. The list actions start from the selected row's id,
 * look its record up among the rows the page last loaded, and then open a dialog or send a
 * request. Requests run as separate work functions that capture only plain values, while the
 * callbacks touch the widgets. Successful writes end in after_group_change, so lists and filters
 * follow the new state.
 */
#include "client/actions/villager_groups.h"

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
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"
#include "client/shell/list_view.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

namespace {

const QString kNoGroup = "未分组";
// The newest households a group's list shows; the title keeps the full count.
constexpr int kGroupHouseholdsShown = 200;
// The group form's entry width: room in its 480 frame for the margins and a
// vertical scroll bar, so the form never scrolls sideways.
constexpr int kGroupEntryWidth = 380;

// The group form's entries, in order.
const std::vector<std::pair<const char*, const char*>> kGroupFields = {
    {"name", "小组名称*"},   {"code", "小组编号"}, {"leader_name", "组长"},
    {"phone", "联系电话"}, {"sort_order", "排序(数字越小越靠前)"}, {"remark", "备注"}};

QString group_text(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)); }

// The id is parsed from its text form, so text that is not a whole number gives nullopt instead of
// an exception. Callers use the empty result to tell a new group from an edited one and to skip
// unusable rows.
std::optional<std::int64_t> record_id_of(const Record& r) {
  if (!r.is_object() || !r.contains("id") || r["id"].is_null()) return std::nullopt;
  bool ok = false;
  const long long id = QString::fromStdString(text_of(r["id"])).trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return id;
}

// The id of the first selected row of a list page; nullopt when none.
std::optional<std::int64_t> selected_id(const ListView& page) {
  const std::vector<std::string> ids = page.selected_ids();
  if (ids.empty()) return std::nullopt;
  // Only the first row is tried: if its id is not a whole number, the result is "nothing selected"
  // even when later rows have valid ids.
  bool ok = false;
  const long long id = QString::fromStdString(ids.front()).toLongLong(&ok);
  if (!ok) return std::nullopt;
  return id;
}

// The record of `id` among a list page's last loaded rows; null when absent.
Record loaded_record(const ListView& page, std::int64_t id) {
  // A record without a usable id yields nullopt, which never equals `id`, so it is passed over.
  // Callers must expect a null result even for a selected row.
  for (const Record& r : page.last_items())
    if (record_id_of(r) == id) return r;
  return Record();
}

// What follows every change to the groups or a household's group.
void after_group_change(MainPage& main) {
  // Callers do not say which side changed, so both lists and the filter are refreshed each time.
  main.reload("groups");
  main.reload("households");
  main._refresh_group_filter_options();
}

QLabel* body_line(QWidget* body, const QString& text, const char* tone) {
  auto* line = plain_label(body, text, _font(12), tone);
  line->setContentsMargins(10, 8, 10, 4);
  stack_layout(body)->addWidget(line);
  return line;
}

}  // namespace

// The separator holds U+00B7, the character at which group_id_of_choice splits, so the two must
// change together. Id 12 with the name "East" gives "12 · East".
QString group_choice_label(const Record& option) {
  return group_text(option, "id") + " · " + group_text(option, "name");
}

std::optional<std::int64_t> group_id_of_choice(const QString& label,
                                               const std::map<QString, std::optional<std::int64_t>>& ids) {
  // The map decides first, and a hit may itself hold nullopt, meaning no group. The parsing below
  // is reached only for labels the map lacks.
  if (const auto it = ids.find(label); it != ids.end()) return it->second;
  if (label == kNoGroup) return std::nullopt;
  // For "12 · East" the part before the dot is "12 ", trimmed to "12". A label without the dot is
  // taken whole, so a plain "12" also gives 12.
  const QString head = label.section(QChar(0x00B7), 0, 0).trimmed();
  if (head.isEmpty()) return std::nullopt;
  // Checked digit by digit because toLongLong would also accept a sign, as in "-5".
  for (const QChar c : head)
    if (c.unicode() < u'0' || c.unicode() > u'9') return std::nullopt;
  // Still needed after the digit check: a run of digits too long for 64 bits clears ok and means
  // no group.
  bool ok = false;
  const long long id = head.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return id;
}

QString group_household_line(const Record& h) {
  // The four values are filled in by one arg call, so a "%1" inside an address is not replaced by
  // a later value.
  return QString("#%1  %2  %3  %4")
      .arg(group_text(h, "id"), group_text(h, "household_no"), group_text(h, "head_name"),
           group_text(h, "house_address"));
}

QDialog* _group_form(MainPage& main, const Record& edit_item) {
  // The id alone selects the mode: with one, the title, the prefilled entries and the PUT are
  // those of an edit; without one, the form starts blank and posts.
  const std::optional<std::int64_t> gid = record_id_of(edit_item);
  DialogShell shell = _dialog_shell(&main, gid ? "编辑村民小组" : "新增村民小组", "480x420");
  QDialog* dlg = shell.window;
  dlg->setProperty("dialog", "group_form");
  // Shared ownership, because the save handler reads the entries long after this function has
  // returned.
  auto entries = std::make_shared<EntryStore>();
  for (const auto& [key, label] : kGroupFields) {
    _entry(shell.body, label, *entries, key, kGroupEntryWidth);
    QLineEdit* e = entries->at(key);
    e->setObjectName(QString("group_") + key);
    if (gid) e->setText(group_text(edit_item, key));
  }
  MainPage* page = &main;
  QPushButton* save = _primary_btn(shell.card, "保存", {});
  // With the dialog as the connection's context, the handler ends together with the widgets it
  // uses. Failed checks return before a request is sent and leave the dialog open with the typed
  // text.
  QObject::connect(save, &QPushButton::clicked, dlg, [page, dlg, save, entries, gid] {
    auto value = [&](const char* key) { return entries->at(key)->text().trimmed().toStdString(); };
    if (value("name").empty()) return show_error(dlg, "失败", "请填写小组名称");
    Record body = Record::object();
    try {
      // whole_number throws for text it refuses, and the catch shows the reason; when it returns
      // no value, the order is sent as 0.
      body["sort_order"] = whole_number(value("sort_order"), "排序").value_or(0);
    } catch (const std::exception& e) {
      return show_error(dlg, "失败", failure_words(e));
    }
    // Empty texts are sent too, so clearing a remark during an edit reaches the server as an empty
    // string.
    for (const char* key : {"name", "code", "leader_name", "phone", "remark"}) body[key] = value(key);
    run_action(
        dlg, save,
        [gid, body] {
          if (gid) api().put("/api/groups/" + std::to_string(*gid), body);
          else api().post("/api/groups", body);
        },
        [page, dlg] {
          // Closing happens only in the success callback, so the input is still there after a
          // failed save.
          dlg->close();
          after_group_change(*page);
        });
  });
  save->setObjectName("group_save");
  dlg->show();
  return dlg;
}

void edit_group_selected(MainPage& main, ListView& groups) {
  if (!main.can_write) return;
  const std::optional<std::int64_t> gid = selected_id(groups);
  if (!gid) return show_info(groups.widget(), "提示", "请先选择村民小组");
  const Record row = loaded_record(groups, *gid);
  // The form is filled from the loaded record, so without one the edit stops here. Deleting needs
  // only the id and goes on with the number as the name.
  if (!row.is_object()) return show_info(groups.widget(), "提示", "未找到村民小组数据，请先刷新");
  _group_form(main, row);
}

void delete_group_selected(MainPage& main, ListView& groups) {
  if (!main.can_write) return;
  const std::optional<std::int64_t> gid = selected_id(groups);
  if (!gid) return show_info(groups.widget(), "提示", "请先选择村民小组");
  QString name = group_text(loaded_record(groups, *gid), "name");
  if (name.isEmpty()) name = QString::number(*gid);
  if (!ask_yes_no(groups.widget(), "确认", QString("删除村民小组「%1」？\n（仍有户籍户挂靠时不可删）").arg(name))) return;
  MainPage* page = &main;
  const std::string path = "/api/groups/" + std::to_string(*gid);
  run_action(
      groups.widget(), groups.acting_button(), [path] { api().delete_(path); }, [page] { after_group_change(*page); });
}

void open_group_households(MainPage& main, ListView& groups) {
  // Viewing needs no write permission, and without a selection the action ends silently.
  const std::optional<std::int64_t> gid = selected_id(groups);
  if (!gid) return;
  QString name = group_text(loaded_record(groups, *gid), "name");
  if (name.isEmpty()) name = QString("村民小组#%1").arg(*gid);
  MainPage* page = &main;
  const std::string path = "/api/groups/" + std::to_string(*gid) + "/households";
  // The window is built in the success callback, so a failed request shows the error box and no
  // empty dialog.
  run_in_worker(
      &main, [path] { return api().get(path, {{"page_size", kGroupHouseholdsShown}}); },
      [page, name](Record reply) {
        const QString total = QString::fromStdString(text_at(reply, "total"));
        DialogShell shell = _dialog_shell(page, QString("%1 · 户籍户（%2）").arg(name, total.isEmpty() ? "0" : total),
                                          "720x480");
        QDialog* dlg = shell.window;
        dlg->setProperty("dialog", "group_households");
        // A reply without an items array is treated as an empty list and gets the placeholder
        // line.
        const Record items = reply.is_object() && reply.contains("items") && reply["items"].is_array()
                                 ? reply["items"]
                                 : Record::array();
        if (items.empty()) body_line(shell.body, "暂无户籍户归属该村民小组", "muted");
        for (const Record& h : items) {
          auto* row = new QHBoxLayout();
          row->setContentsMargins(kFieldRowMargins);
          auto* line = plain_label(shell.body, group_household_line(h), _font(12), "ink");
          line->setObjectName("group_household_line");
          row->addWidget(line, 1);
          auto* open = bar_button(shell.body, "一户一档", BarSize(80, 30), "ink", "group_household_dossier");
          const std::optional<std::int64_t> hid = record_id_of(h);
          QPointer<QDialog> guard(dlg);
          // The list closes before the dossier opens. A row whose record has no usable id only
          // closes the list.
          QObject::connect(open, &QPushButton::clicked, dlg, [page, guard, hid] {
            if (guard) guard->close();
            if (hid) page->open_dossier(*hid);
          });
          row->addWidget(open);
          stack_layout(shell.body)->addLayout(row);
        }
        stack_layout(shell.body)->addStretch(1);
        dlg->show();
      },
      [page](const QString& error) { show_error(page, "错误", error); });
}

void set_household_group_selected(MainPage& main, ListView& households) {
  if (!main.can_write) return;
  const std::optional<std::int64_t> hid = selected_id(households);
  if (!hid) return show_info(households.widget(), "提示", "请先选中户籍户");
  Record hh = loaded_record(households, *hid);
  // A missing record becomes an empty object, so the dialog still opens with the id alone and no
  // preset. The false means no dossier is opened after the save, since the action came from the
  // list.
  set_household_group_dialog(main, *hid, hh.is_object() ? hh : Record::object(), false);
}

QDialog* set_household_group_dialog(MainPage& main, std::int64_t hid, const Record& hh, bool refresh) {
  DialogShell shell = _dialog_shell(&main, "设置村民小组", "420x280");
  QDialog* dlg = shell.window;
  dlg->setProperty("dialog", "set_household_group");
  body_line(shell.body, QString("户籍户 #%1  %2").arg(hid).arg(group_text(hh, "head_name")), "ink");
  auto* combo = new QComboBox(shell.body);
  combo->setObjectName("household_group_choice");
  combo->setFixedSize(300, 34);
  // Added before the options load, so it is the first entry and stays chosen unless a loaded group
  // matches the household.
  combo->addItem(kNoGroup);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(10, 6, 10, 0);
  row->addWidget(combo, 0, Qt::AlignLeft);
  stack_layout(shell.body)->addLayout(row);
  stack_layout(shell.body)->addStretch(1);

  // Shared by the save handler and the load callback: labels added when the options arrive are
  // visible to a save handler connected earlier.
  auto ids = std::make_shared<std::map<QString, std::optional<std::int64_t>>>();
  (*ids)[kNoGroup] = std::nullopt;
  MainPage* page = &main;
  QPushButton* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, dlg, [page, dlg, save, combo, ids, hid, refresh] {
    const std::optional<std::int64_t> gid = group_id_of_choice(combo->currentText(), *ids);
    // No group is sent as an explicit null rather than by leaving the key out.
    const Record body = {{"group_id", gid ? Record(*gid) : Record()}};
    run_action(
        dlg, save, [hid, body] { api().put("/api/households/" + std::to_string(hid) + "/group", body); },
        [page, dlg, hid, refresh] {
          dlg->close();
          after_group_change(*page);
          if (refresh) page->open_dossier(hid);
        });
  });
  save->setObjectName("household_group_save");
  // 保存 works from the start, with what the combo offers: before the options
  // arrive, or after their load failed, that is "未分组" alone, and saving it
  // takes the household out of its group.

  const std::string current = text_at(hh, "group_id");
  run_in_worker(
      dlg, [] { return api().get("/api/groups/options"); },
      [combo, ids, current](Record reply) {
        // Accepts both reply shapes, an object with "items" or the bare array.
        const Record items = reply.is_object() && reply.contains("items") ? reply["items"] : reply;
        if (items.is_array()) {
          for (const Record& g : items) {
            const std::optional<std::int64_t> id = record_id_of(g);
            // An option without a usable id is not offered, as its label would have no id to save.
            if (!id) continue;
            const QString label = group_choice_label(g);
            (*ids)[label] = id;
            combo->addItem(label);
            // Both ids are compared as text: a household with group_id 12 selects the option whose
            // id reads "12". An empty `current` leaves "未分组" chosen.
            if (!current.empty() && text_of(g["id"]) == current) combo->setCurrentText(label);
          }
        }
      },
      [dlg](const QString& error) { show_error(dlg, "失败", error); });
  dlg->show();
  return dlg;
}

void register_villager_group_actions(MainPage& main) {
  MainPage* page = &main;
  main.register_form("group", nullptr, [page](const KindDef&) { _group_form(*page); });
  main.register_list_action("edit_group_selected", nullptr,
                            [page](ListView& list) { edit_group_selected(*page, list); });
  main.register_list_action("delete_group_selected", nullptr,
                            [page](ListView& list) { delete_group_selected(*page, list); });
  main.register_list_action("open_group_households", nullptr,
                            [page](ListView& list) { open_group_households(*page, list); });
  main.register_list_action("set_household_group_selected", nullptr,
                            [page](ListView& list) { set_household_group_selected(*page, list); });
  main.register_window_action("set_household_group_dialog", nullptr, [page](const MainPage::WindowTarget& t) {
    // The true opens the household's dossier anew after the save, so the id must be a real one;
    // zero or less does nothing.
    if (t.hid > 0) set_household_group_dialog(*page, t.hid, t.record.is_object() ? t.record : Record::object(), true);
  });
}

}  // namespace helin::client
