/*
 * Turns a selection in the residents or households list, or a call from a dossier or card, into
 * one request that changes a status. The selection functions resolve rows to ids, show a hint when
 * nothing usable is selected, and open a dialog. Its button checks the entries, builds the request
 * body and passes it to run_action, whose success step closes the window, reports and reloads the
 * list. The dialogs are shown without waiting, so their handlers hold copies of the ids and a
 * shared entry store. register_status_dialogs ties the functions to the names and the card
 * callback through which the main page reaches them.
 */
#include "client/dialogs/status_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "client/app/style.h"
#include "client/dialogs/move_dialog.h"
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"
#include "client/shell/list_view.h"
#include "client/shell/list_rows.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/window_parts.h"
#include "common/shown_error.h"

namespace helin::client {

namespace {

// How many former heads and errors the "完成" text of a batch lists.
constexpr size_t kSummaryLines = 8;

QString qtext(const std::string& s) { return QString::fromStdString(s); }
QString today_text() { return QDate::currentDate().toString("yyyy-MM-dd"); }

// The width of the entries of a dialog `dialog_w` wide: the body's width
// inside the frame, the card and the scroll bar.
int field_width(int dialog_w) { return dialog_w - 100; }

// A dialog shell named for the tests and the screenshots by `name`.
DialogShell status_shell(MainPage& main, const char* name, const QString& title, const QString& size) {
  DialogShell shell = _dialog_shell(&main, title, size);
  shell.window->setProperty("dialog", name);
  return shell;
}

// The entries of a dialog, each named by its key.
void name_entries(const EntryStore& store) {
  for (const auto& [key, edit] : store) edit->setObjectName(qtext(key));
}

// The key must be one that _entry has already put into the store, since at does not create a
// missing one. Outer blanks are dropped, so an entry of blanks counts as empty.
std::string entry_text(const EntryStore& store, const char* key) {
  return store.at(key)->text().trimmed().toStdString();
}

// A line of plain text (size 12) in the body, in `tone`.
QLabel* body_line(QWidget* body, const QString& text, const char* tone, const char* name) {
  auto* label = plain_label(body, text, _font(12), tone);
  label->setObjectName(name);
  label->setContentsMargins(kCaptionMargins);
  wrap_label_to_layout(label);
  stack_layout(body)->addWidget(label);
  return label;
}

// The death entries shared by the single and the batch registration.
void death_entries(QWidget* body, EntryStore& store, int width) {
  _entry(body, "去世日期*", store, "death_date", width);
  _entry(body, "去世原因", store, "death_cause", width);
  _entry(body, "备注", store, "death_remark", width);
  name_entries(store);
  // Has to follow the _entry calls, which create the entry. The preset is the local calendar day;
  // the user can clear it, hence the test for an empty date in both confirm handlers.
  store.at("death_date")->setText(today_text());
}

// The record of `id` among the records of the page's last load; null when none.
const Record* last_loaded(const ListView& page, std::int64_t id) {
  // The result points into the page's own list and holds only until that list is loaded again, so
  // callers read or copy what they need at once.
  for (const Record& item : page.last_items())
    if (record_id(item) == id) return &item;
  return nullptr;
}

// The first selected row of the households table; 0 when none.
std::int64_t first_selected_household(const ListView& page) {
  // Looks at the first id alone. An empty selection, a blank id and one that does not convert all
  // end as 0, which the callers treat like no selection.
  const std::vector<std::string> ids = page.selected_ids();
  if (ids.empty()) return 0;
  try {
    return whole_number(ids.front(), "户籍户ID").value_or(0);
  } catch (const std::exception&) {
    return 0;
  }
}

// After a household save: the households list again and, with `refresh`, a
// fresh dossier of the household beside the one the dialog came from, which
// stays open, as after every dossier action.
void after_household_save(MainPage& main, std::int64_t hid, bool refresh) {
  main.reload("households");
  if (refresh) main.open_dossier(hid);
}


}  // namespace

// --- pure parts ---

std::vector<std::int64_t> _selected_resident_ids(const ListView& page) {
  std::vector<std::int64_t> ids;
  for (const std::string& text : page.selected_ids()) {
    try {
      // With the row ids "12", "x", "0" and "15" the result is 12 and 15: "x" throws and is
      // skipped by the catch, "0" fails the test. One odd row therefore does not spoil the batch.
      if (auto id = whole_number(text, "居民ID"); id && *id > 0) ids.push_back(*id);
    } catch (const std::exception&) {
      // Not a record row.
    }
  }
  return ids;
}

QString batch_summary_text(const Record& reply, bool heads) {
  // record_id serves here as the reader of a whole-number field under another key, not of an id.
  auto count = [&](const char* key) { return record_id(reply, key); };
  QStringList lines = {QString("成功 %1，失败 %2").arg(count("success")).arg(count("failed"))};
  // A missing list falls back to an empty array, and a null or other non-array is passed over by
  // the is_array tests, so a reply without former heads or errors still gives the count line.
  const Record former = reply.value("warn_heads", Record::array());
  if (heads && former.is_array() && !former.empty()) {
    QStringList names;
    // With 10 former heads the first 8 are named, joined in one line, and the reminder follows as
    // a line of its own. The counts in the first line are not cut.
    for (size_t i = 0; i < former.size() && i < kSummaryLines; ++i)
      names << QString("%1(户#%2)").arg(qtext(record_text(former[i], "name"))).arg(qtext(record_text(former[i], "household_id")));
    lines << "原户主：" + names.join("、") << "请及时做户主变更";
  }
  // A reply with success 3, failed 1 and one error of id 7 gives two lines: "成功 3，失败 1" and "#7 "
  // with the error's words.
  const Record errors = reply.value("errors", Record::array());
  if (errors.is_array())
    for (size_t i = 0; i < errors.size() && i < kSummaryLines; ++i)
      lines << QString("#%1 %2").arg(qtext(record_text(errors[i], "id"))).arg(qtext(record_text(errors[i], "error")));
  return lines.join('\n');
}

QString land_entry_text(const Record& value) {
  if (value.is_null()) return {};
  // Numbers and numeric texts take the same form, so 2.5 and "2.50" both show as "2.5". A text
  // that does not convert throws below and is shown as it came, so the user sees what is stored.
  if (value.is_number()) return QString::number(value.get<double>(), 'g', 6);
  const std::string text = text_of(value);
  try {
    return QString::number(decimal_number(text, "户主耕地面积", 0), 'g', 6);
  } catch (const std::exception&) {
    return qtext(text);
  }
}

// --- death registration ---

void decease_selected_resident(MainPage& main, ListView& page) {
  // Does nothing, without a hint, for a user who may not write or on a list other than the
  // residents.
  if (!main.can_write || page.def().kind != "residents") return;
  QTreeWidget* tree = page.tree();
  const QTreeWidgetItem* first = nullptr;
  // Goes through the rows from top to bottom, so of several selected rows the upper one counts,
  // whatever the order they were clicked in. A page without a tree ends as no selection.
  for (int i = 0; tree && i < tree->topLevelItemCount() && !first; ++i)
    if (tree->topLevelItem(i)->isSelected()) first = tree->topLevelItem(i);
  if (!first) {
    show_info(page.widget(), "提示", "请先选中一名居民");
    return;
  }
  const std::string row_id = first->data(0, Qt::UserRole).toString().toStdString();
  std::int64_t rid = 0;
  try {
    // A gap row gives 0 before any conversion is tried. A row id that throws leaves rid at its
    // starting 0, so both cases reach the same hint below.
    rid = is_gap_row(row_id) ? 0 : whole_number(row_id, "居民ID").value_or(0);
  } catch (const std::exception&) {
  }
  if (rid <= 0) {
    show_info(page.widget(), "提示", "请选中居民行（空行分隔行为分组用）");
    return;
  }
  std::string name;
  // This looks at the last load only. A resident not found there goes on with an empty name, and
  // the dialog then shows just the id.
  if (const Record* r = last_loaded(page, rid)) {
    name = record_text(*r, "name");
    if (record_text(*r, "life_status") == "去世") {
      show_info(page.widget(), "提示", "该居民已登记去世，可在「去世」筛选中查看");
      return;
    }
  }
  decease_resident_dialog(main, rid, name);
}

// Expects a caller that has tested can_write, as decease_selected_resident does. Returns the
// window already shown, before the user has answered.
QDialog* decease_resident_dialog(MainPage& main, std::int64_t rid, const std::string& name) {
  DialogShell shell = status_shell(main, "decease_resident_dialog", "去世登记", "440x440");
  QDialog* window = shell.window;
  const QString who = QString("#%1 %2").arg(rid).arg(qtext(name));
  body_line(shell.body, "居民：" + who, "ink", "decease_who");
  auto store = std::make_shared<EntryStore>();
  death_entries(shell.body, *store, field_width(440));
  MainPage* page = &main;
  QPushButton* ok = _primary_btn(shell.card, "确认登记", {});
  // window is the connection's context, so the handler goes when the dialog is destroyed. It
  // copies the id and the words and shares the store, as the function's own variables are gone by
  // the time of a click.
  QObject::connect(ok, &QPushButton::clicked, window, [page, window, ok, store, rid, who] {
    // Only a blank date is refused here; other text goes on as typed.
    const std::string date = entry_text(*store, "death_date");
    if (date.empty()) {
      show_error(window, "失败", "请填写去世日期");
      return;
    }
    // Asked after the date check, so the user confirms only what can be sent. Answering no leaves
    // the dialog and its entries as they were.
    if (!ask_yes_no(window, "确认", "确认登记 " + who + " 去世？\n\n登记后将移出户籍户，进入已故人员库。")) return;
    const Record body = {{"death_date", date},
                         {"death_cause", entry_text(*store, "death_cause")},
                         {"death_remark", entry_text(*store, "death_remark")}};
    // A refusal leaves the dialog open.
    run_action(
        window, ok, [rid, body] { return api().post("/api/residents/" + std::to_string(rid) + "/decease", body); },
        [page, window](const Record& reply) {
          // The dialog closes first, and the message belongs to the main page, so it does not hang
          // on a window that is going away.
          window->close();
          const std::string message = record_text(reply, "message");
          // The server's own words win; the fixed text stands in for a reply without a message.
          show_info(page, "完成", message.empty() ? QString("已登记去世并移出户籍户") : qtext(message));
          page->reload("residents");
        });
  });
  window->show();
  return window;
}

void revive_resident_dialog(MainPage& main, std::int64_t rid, std::int64_t refresh_hid, QAbstractButton* button) {
  // The busy test comes before the question, so a second click on a button whose request is still
  // running does not bring up another question.
  if (!main.can_write || action_busy(button)) return;
  if (!ask_yes_no(&main, "确认", QString("确认撤销居民 #%1 的去世登记？\n将恢复在世，并尽量迁回原户籍户。").arg(rid)))
    return;
  MainPage* page = &main;
  // There is no dialog here, so the main page takes the place of the window as the owner of the
  // action and its messages.
  run_action(
      page, button, [rid] { return api().post("/api/residents/" + std::to_string(rid) + "/revive", Record::object()); },
      [page, refresh_hid](const Record& reply) {
        const std::string message = record_text(reply, "message");
        show_info(page, "完成", message.empty() ? QString("已撤销去世登记") : qtext(message));
        page->reload("residents");
        // A caller without a household passes 0, the default, and no dossier is opened.
        if (refresh_hid > 0) page->open_dossier(refresh_hid);
      });
}

// --- household flags and land ---

void edit_household_flags_selected(MainPage& main, ListView& page) {
  // Write permission is not tested here: edit_household_flags_dialog tests it and returns null, so
  // such a user still gets the selection hint first.
  if (!page.tree()) return;
  const std::int64_t hid = first_selected_household(page);
  if (hid <= 0) {
    show_info(page.widget(), "提示", "请先选中户籍户");
    return;
  }
  // A household missing from the last load still opens the dialog, with an empty record as its
  // preset. The record is copied or read before the list can change.
  const Record* hh = last_loaded(page, hid);
  edit_household_flags_dialog(main, hid, hh ? *hh : Record::object());
}

void edit_household_land_selected(MainPage& main, ListView& page) {
  if (!page.tree()) return;
  const std::int64_t hid = first_selected_household(page);
  if (hid <= 0) {
    show_info(page.widget(), "提示", "请先选中户籍户");
    return;
  }
  // As for the flags: the preset comes from the last load, or is empty when the household is not
  // in it.
  const Record* hh = last_loaded(page, hid);
  edit_household_land_dialog(main, hid, hh ? *hh : Record::object());
}

QDialog* edit_household_flags_dialog(MainPage& main, std::int64_t hid, const Record& hh, bool refresh) {
  if (!main.can_write) return nullptr;
  DialogShell shell = status_shell(main, "edit_household_flags_dialog", "空挂户 / 人户分离", "460x320");
  QDialog* window = shell.window;
  QVBoxLayout* stack = stack_layout(shell.body);
  // Builds one flag's box and its row. The lambda refers to hh and the layout directly, which
  // holds because it is called only while this function runs.
  auto check = [&](const char* name, const char* text, const char* key) {
    auto* box = new QCheckBox(QString::fromUtf8(text), shell.body);
    box->setObjectName(name);
    box->setFont(_font(12));
    // value throws on anything but an object, so the test comes first; a record of another type
    // gives null and an unchecked box.
    const Record& v = hh.is_object() ? hh.value(key, Record()) : Record();
    // The second test keeps a flag that comes as the text "0" or the number 0 unchecked, even if a
    // non-empty text counts as true.
    box->setChecked(truthy(v) && text_of(v) != "0");
    auto* row = new QHBoxLayout();
    row->setContentsMargins(kCaptionMargins);
    row->addWidget(box, 0, Qt::AlignLeft);
    stack->addLayout(row);
    return box;
  };
  QCheckBox* vacant = check("is_vacant", "空挂户（户籍在本地、人不在）", "is_vacant");
  QCheckBox* separated = check("is_separated", "人户分离（实际住址与户籍住址不同）", "is_separated");
  auto store = std::make_shared<EntryStore>();
  _entry(shell.body, "实际居住地址", *store, "actual_address", field_width(460));
  name_entries(*store);
  store->at("actual_address")->setText(qtext(hh.is_object() ? record_text(hh, "actual_address") : ""));
  MainPage* page = &main;
  QPushButton* ok = _primary_btn(shell.card, "保存", {});
  // The two boxes are captured as plain pointers: they are children of the dialog's body, and the
  // handler is dropped with the window.
  QObject::connect(ok, &QPushButton::clicked, window, [page, window, ok, store, vacant, separated, hid, refresh] {
    // The three values are sent together at each save, whether changed or not, so the request
    // carries the whole state shown in the dialog.
    const Record body = {{"is_vacant", vacant->isChecked()},
                         {"is_separated", separated->isChecked()},
                         {"actual_address", entry_text(*store, "actual_address")}};
    // This work step returns nothing, so the success step takes no reply and the message is fixed.
    run_action(
        window, ok, [hid, body] { api().put("/api/households/" + std::to_string(hid) + "/flags", body); },
        [page, window, hid, refresh] {
          window->close();
          show_info(page, "完成", "已保存标记");
          // With refresh the dossier opens again beside the old one, which still shows the values
          // from before the save.
          after_household_save(*page, hid, refresh);
        });
  });
  window->show();
  return window;
}

QDialog* edit_household_land_dialog(MainPage& main, std::int64_t hid, const Record& hh, bool refresh) {
  if (!main.can_write) return nullptr;
  DialogShell shell = status_shell(main, "edit_household_land_dialog", "户主耕地面积", "420x220");
  QDialog* window = shell.window;
  auto store = std::make_shared<EntryStore>();
  _entry(shell.body, "户主耕地面积（亩）*", *store, "land_area", field_width(420));
  name_entries(*store);
  // Stands in for a record that is no object, on which value would throw. It is a named object so
  // that h can refer to either one without a copy, and it has to live as long as h does.
  const Record none = Record::object();
  const Record& h = hh.is_object() ? hh : none;
  store->at("land_area")->setText(land_entry_text(h.value("land_area", Record())));
  body_line(shell.body,
            qtext("户主：" + or_dash(record_text(h, "head_name")) + IDEO_SPACE + "户号：" +
                  or_dash(record_text(h, "household_no"))),
            "muted", "land_owner");
  MainPage* page = &main;
  QPushButton* ok = _primary_btn(shell.card, "保存", {});
  QObject::connect(ok, &QPushButton::clicked, window, [page, window, ok, store, hid, refresh] {
    double area = 0;
    try {
      area = decimal_number(entry_text(*store, "land_area"), "户主耕地面积", 0);
      // Thrown inside the try so that a negative area is shown the same way as a failed
      // conversion. "2.5" passes as 2.5, "-1" converts and is refused here, and "abc" throws in
      // decimal_number; neither of the last two sends a request.
      if (area < 0) throw ShownError("面积不能为负");
    } catch (const std::exception& e) {
      show_error(window, "失败", failure_words(e));
      return;
    }
    run_action(
        window, ok,
        [hid, area] { api().put("/api/households/" + std::to_string(hid) + "/land-area", {{"land_area", area}}); },
        [page, window, hid, refresh] {
          window->close();
          show_info(page, "完成", "已保存户主耕地面积");
          after_household_save(*page, hid, refresh);
        });
  });
  window->show();
  return window;
}

// --- batches ---

void batch_move_selected(MainPage& main, ListView& page) {
  if (!main.can_write) return;
  // Gap rows are already left out, so a selection made of gap rows alone gets the same hint as no
  // selection.
  const std::vector<std::int64_t> ids = _selected_resident_ids(page);
  if (ids.empty()) {
    show_info(page.widget(), "提示", "请先多选居民（Ctrl/Shift）");
    return;
  }
  batch_move_dialog(main, ids);
}

void batch_decease_selected(MainPage& main, ListView& page) {
  if (!main.can_write) return;
  // As for the batch move, the ids are fixed at this moment and the dialog works on them, not on
  // the selection.
  const std::vector<std::int64_t> ids = _selected_resident_ids(page);
  if (ids.empty()) {
    show_info(page.widget(), "提示", "请先多选居民（Ctrl/Shift）");
    return;
  }
  batch_decease_dialog(main, ids);
}

// Write permission is tested by batch_move_selected before the call. ids is copied into the
// handler, so a later change of selection or a reload does not alter who is moved, and the count
// shown stays right.
QDialog* batch_move_dialog(MainPage& main, const std::vector<std::int64_t>& ids) {
  DialogShell shell = status_shell(main, "batch_move_dialog", "批量迁入 / 迁出", "460x440");
  QDialog* window = shell.window;
  body_line(shell.body, QString("已选 %1 人").arg(ids.size()), "ink", "batch_count");
  auto store = std::make_shared<EntryStore>();
  _entry(shell.body, "目标户籍户ID（空=迁出）", *store, "household_id", field_width(460));
  // Created between the two entries because the body stacks its parts in the order of the calls.
  // The choice is not in the store, so name_entries does not reach it and the handler reads it by
  // its pointer.
  QComboBox* relation = move_relation_choice(shell.body, "统一关系（可空，空则保持原关系）", field_width(460));
  _entry(shell.body, "备注", *store, "detail", field_width(460));
  name_entries(*store);
  MainPage* page = &main;
  QPushButton* ok = _primary_btn(shell.card, "确认", {});
  QObject::connect(ok, &QPushButton::clicked, window, [page, window, ok, store, relation, ids] {
    // An empty target means moving out. A blank entry gives no value, so the question says 迁出 and
    // household_id goes as null; "12" gives 迁入 and 12; "abc" throws, is shown, and nothing is
    // sent.
    std::optional<long long> target;
    try {
      target = whole_number(entry_text(*store, "household_id"), "户籍户ID");
    } catch (const std::exception& e) {
      show_error(window, "失败", failure_words(e));
      return;
    }
    const QString action = target ? "迁入" : "迁出";
    if (!ask_yes_no(window, "确认", QString("确认批量%1 %2 人？").arg(action).arg(ids.size()))) return;
    const Record body = {{"resident_ids", ids},
                         {"household_id", target ? Record(*target) : Record()},
                         {"relation", relation->currentText().trimmed().toStdString()},
                         {"detail", entry_text(*store, "detail")}};
    run_action(
        window, ok, [body] { return api().post("/api/residents/batch-move", body); },
        [page, window](const Record& reply) {
          window->close();
          // Former heads are listed for the death batch only, hence false here.
          show_info(page, "完成", batch_summary_text(reply, false));
          page->reload("residents");
        });
  });
  window->show();
  return window;
}

// One date, cause and remark apply to everyone in ids. As with the move, permission is tested by
// the selection function and the ids are a copy.
QDialog* batch_decease_dialog(MainPage& main, const std::vector<std::int64_t>& ids) {
  DialogShell shell = status_shell(main, "batch_decease_dialog", "批量去世登记", "460x480");
  QDialog* window = shell.window;
  body_line(shell.body, QString("已选 %1 人\n登记后将移出户籍户，进入已故库").arg(ids.size()), "ink", "batch_count");
  auto store = std::make_shared<EntryStore>();
  death_entries(shell.body, *store, field_width(460));
  MainPage* page = &main;
  QPushButton* ok = _primary_btn(shell.card, "确认登记", {});
  QObject::connect(ok, &QPushButton::clicked, window, [page, window, ok, store, ids] {
    const std::string date = entry_text(*store, "death_date");
    if (date.empty()) {
      show_error(window, "失败", "请填写去世日期");
      return;
    }
    // The date has been checked by now, and the question repeats the count so that a selection
    // larger than meant is noticed before the request.
    if (!ask_yes_no(window, "确认", QString("确认批量登记 %1 人去世？").arg(ids.size()))) return;
    const Record body = {{"resident_ids", ids},
                         {"death_date", date},
                         {"death_cause", entry_text(*store, "death_cause")},
                         {"death_remark", entry_text(*store, "death_remark")}};
    run_action(
        window, ok, [body] { return api().post("/api/residents/batch-decease", body); },
        [page, window](const Record& reply) {
          window->close();
          // A registered death can leave a household without its head, so the summary names the
          // former heads here.
          show_info(page, "完成", batch_summary_text(reply, true));
          page->reload("residents");
        });
  });
  window->show();
  return window;
}

// --- registration ---

void register_status_dialogs(MainPage& main) {
  MainPage* m = &main;
  // Takes plain function pointers, so an action added here must have exactly this signature. The
  // inner lambda keeps m and fn by value, because it is called long after this function has
  // returned.
  auto list_action = [m](const char* name, void (*fn)(MainPage&, ListView&)) {
    m->register_list_action(name, nullptr, [m, fn](ListView& page) { fn(*m, page); });
  };
  list_action("decease_selected_resident", decease_selected_resident);
  list_action("batch_move_selected", batch_move_selected);
  list_action("batch_decease_selected", batch_decease_selected);
  list_action("edit_household_flags_selected", edit_household_flags_selected);
  list_action("edit_household_land_selected", edit_household_land_selected);
  // Unlike the list actions, which keep the default false, the dossier's actions pass true, so a
  // save opens a fresh dossier of the household.
  main.register_window_action("edit_household_flags_dialog", nullptr, [m](const MainPage::WindowTarget& t) {
    edit_household_flags_dialog(*m, t.hid, t.record, true);
  });
  main.register_window_action("edit_household_land_dialog", nullptr, [m](const MainPage::WindowTarget& t) {
    edit_household_land_dialog(*m, t.hid, t.record, true);
  });
  CardActions actions;
  // The clicked button is handed on because revive_resident_dialog uses it both for its busy test
  // and for run_action.
  actions.revive = [m](std::int64_t rid, std::int64_t hid, QAbstractButton* button) {
    revive_resident_dialog(*m, rid, hid, button);
  };
  main.register_card_actions(actions);
}

}  // namespace helin::client
