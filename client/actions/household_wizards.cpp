/*
 * Runs two wizards on a household: one changes its head, the other splits members off into a new
 * household. open_wizard shows the frame, with_members supplies the living members, and a build
 * function adds the widgets and asks for the first preview. Choosing another member asks the
 * server for a new preview through load_latest_preview, which drops replies that a newer request
 * has overtaken. The confirm step sends what the user left or edited in the preview, then reloads
 * the households list. The handlers of one wizard share a HeadWizard or SplitWizard, whose ids and
 * generation decide whether a reply still applies.
 */
#include "client/actions/household_wizards.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/list_view.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/window_parts.h"
#include "common/text.h"

namespace helin::client {

namespace {

QString wq(const std::string& s) { return QString::fromStdString(s); }

// The tail brings its own slash: hid 5 with "/split" gives "/api/households/5/split".
std::string household_path(std::int64_t hid, const char* tail) { return "/api/households/" + std::to_string(hid) + tail; }

QLabel* wizard_line(QWidget* parent, const QString& text, const char* tone, const char* name, int size = 12) {
  auto* label = plain_label(parent, text, _font(size), tone);
  label->setObjectName(name);
  label->setContentsMargins(kCaptionMargins);
  wrap_label_to_layout(label);
  stack_layout(parent)->addWidget(label);
  return label;
}

// The caption and the member combo, preset as the wizards want.
QComboBox* member_combo(QWidget* parent, const QString& caption, int width, const Record& members,
                        std::map<QString, std::int64_t>& ids) {
  auto* label = plain_label(parent, caption, _font(12), "ink2");
  label->setContentsMargins(kCaptionMargins);
  stack_layout(parent)->addWidget(label, 0, Qt::AlignLeft);
  auto* box = new QComboBox(parent);
  box->setObjectName("head_combo");
  box->setProperty("filter", true);
  // The user can type here, so the text may match no member; chosen_id deals with that case.
  box->setEditable(true);
  box->setFixedSize(width, 34);
  // ids is filled with exactly the text shown, which chosen_id later looks up. The id inside the
  // label keeps members of the same name apart.
  for (const Record& m : members) {
    const QString text = wizard_member_label(m);
    ids[text] = record_id(m);
    box->addItem(text);
  }
  // Each member adds one item, so an index into members is also an index into the box. The preset
  // is made before the builders connect the box, so it loads no preview by itself.
  box->setCurrentIndex(preset_new_head(members));
  auto* row = new QHBoxLayout();
  row->setContentsMargins(kFieldRowMargins);
  row->addWidget(box, 0, Qt::AlignLeft);
  stack_layout(parent)->addLayout(row);
  return box;
}

QCheckBox* wizard_check(QWidget* parent, const QString& text, const char* name) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  box->setFont(_font(12, "bold"));
  // Ticked from the start; both wizards send the state as recalc_from_links.
  box->setChecked(true);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(10, 10, 10, 0);
  row->addWidget(box, 0, Qt::AlignLeft);
  stack_layout(parent)->addLayout(row);
  return box;
}

// A column whose children are replaced on every preview.
QWidget* replaceable_area(QWidget* parent, const char* name) {
  auto* area = new QWidget(parent);
  area->setObjectName(name);
  auto* box = new QVBoxLayout(area);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(2);
  box->setAlignment(Qt::AlignTop);
  // The stretch factor gives the area the spare height of the dialog, so the list can grow without
  // moving the frame.
  stack_layout(parent)->addWidget(area, 1);
  return area;
}

// Deleted at once: a preview is shown from a worker's reply, never from a
// signal of the widgets it replaces.
void clear_area(QWidget* area) { clear_layout(area->layout()); }

// Only a whole label counts as a choice. Typing part of a name or the bare id gives nullopt, which
// stops a preview and makes the confirm step ask for a choice.
std::optional<std::int64_t> chosen_id(const QComboBox* combo, const std::map<QString, std::int64_t>& ids) {
  const auto it = ids.find(combo->currentText());
  if (it == ids.end()) return std::nullopt;
  return it->second;
}

// Asks the household's preview `route` for member `id` on a worker and hands
// the reply to `show`: only the newest reply, for the member still chosen,
// is shown (a quick change of choice outruns a slow reply). A failure shows
// "预览失败"; the newest request's failure also goes to `fail`.
template <class Wizard, class Show, class Fail>
void load_latest_preview(QDialog* window, std::shared_ptr<Wizard> w, std::int64_t id, const char* route, Record params,
                         Show show, Fail fail) {
  // Raised before each request and remembered by it. If member A is asked for as 1 and member B as
  // 2, A's late reply carries 1, no longer equals the current 2 and is dropped.
  const int gen = ++w->generation;
  const std::string path = household_path(w->hid, route);
  run_in_worker(
      window, [path, params = std::move(params)] { return api().get(path, params); },
      [w, gen, id, show](Record reply) {
        // The second test covers text edited by hand, which need not start a request: the
        // generation is then still the newest, but the box no longer names the member asked for.
        if (gen != w->generation || chosen_id(w->combo, w->ids) != std::optional<std::int64_t>(id)) return;
        show(*w, reply);
      },
      [window, w, gen, fail](const QString& error) {
        show_error(window, "预览失败", error);
        if (gen == w->generation) fail(*w, error);
      });
}

// Loads the living members (handed over, or from the dossier on a worker),
// then builds the wizard.
template <class Build>
void with_members(QDialog* window, QLabel* loading, std::int64_t hid, const Record& members, Build build) {
  // An array counts as handed over even when it is empty; anything else leads to the dossier
  // fetch. On this path build runs before open_wizard returns, on the other one only after the
  // reply.
  if (members.is_array()) {
    loading->hide();
    build(living_wizard_members(members));
    return;
  }
  run_in_worker(
      window,
      [hid] {
        // The filter for living members is applied here as well, so build gets the same kind of
        // list on both paths.
        const Record reply = api().get(household_path(hid, "/dossier"), {{"online", "true"}});
        return living_wizard_members(reply.value("members", Record::array()));
      },
      [loading, build](Record living) {
        loading->hide();
        build(living);
      },
      [window](const QString& error) { show_error(window, "错误", error); });
}

// --- the change-head wizard ---

struct HeadWizard {
  std::int64_t hid = 0;
  // Whether the dossier of this household is opened again after the write. The window actions pass
  // true.
  bool refresh = false;
  Record members;
  std::map<QString, std::int64_t> ids;
  QComboBox* combo = nullptr;
  EntryStore entries;
  QCheckBox* recalc = nullptr;
  QWidget* preview = nullptr;
  Record plan;                              // the plan last shown
  // Points at entries owned by the preview area, so it must be emptied whenever that area is
  // cleared. The keys are text because they become the keys of the relation_overrides object.
  std::map<std::string, QLineEdit*> rows;   // member id -> relation entry
  // Number of the newest preview request; 0 means that none was made yet.
  int generation = 0;
};

// An emptied field falls back to 家属, the word it starts with, so the preview and the final write
// both send a relation that is not blank.
std::string old_head_word(const HeadWizard& w) {
  const std::string t = trim_line_blanks(w.entries.at("old_rel")->text().toStdString());
  return t.empty() ? "家属" : t;
}

void show_plan(HeadWizard& w, const Record& plan) {
  // Clearing deletes the old entries, so rows must be emptied as well before new ones go in;
  // otherwise confirm_head_change could read a deleted entry.
  clear_area(w.preview);
  w.plan = plan;
  w.rows.clear();
  // A count that is missing or not a number is shown as 0 instead of raising a type error.
  auto count = [&](const char* key) {
    const Record& v = plan.value(key, Record(0));
    return v.is_number() ? v.get<long long>() : 0LL;
  };
  auto* heading = plain_label(w.preview,
                              QString("关系预览：有绑定可推算 %1 人，待确认 %2 人（可改）")
                                  .arg(count("linked_count"))
                                  .arg(count("needs_confirm_count")),
                              _font(12, "bold"), "accent");
  heading->setObjectName("plan_heading");
  heading->setContentsMargins(10, 8, 10, 4);
  w.preview->layout()->addWidget(heading);
  for (const Record& item : plan.value("items", Record::array())) {
    auto* row = new QFrame(w.preview);
    row->setProperty("planRow", truthy(item.value("needs_confirm", Record())) ? "confirm" : "plain");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(10, 2, 10, 2);
    auto* label = plain_label(row, plan_row_text(item), _font(12), "ink");
    label->setFixedWidth(280);
    line->addWidget(label);
    auto* entry = new QLineEdit(row);
    entry->setObjectName("plan_entry_" + wq(std::to_string(record_id(item))));
    entry->setProperty("field", "compact");
    entry->setFixedSize(100, 30);
    // Prefilled but editable. Whatever stands here on confirming is sent as an override, whether
    // the user changed it or not.
    entry->setText(wq(record_text(item, "suggested_relation")));
    line->addWidget(entry);
    line->addStretch(1);
    w.rows[std::to_string(record_id(item))] = entry;
    w.preview->layout()->addWidget(row);
  }
}

void load_head_preview(QDialog* window, std::shared_ptr<HeadWizard> w) {
  // Without a matching member nothing is asked and the plan on screen stays.
  const auto id = chosen_id(w->combo, w->ids);
  if (!id) return;
  load_latest_preview(
      window, w, *id, "/change-head-preview",
      {{"new_head_id", std::to_string(*id)}, {"old_head_relation", old_head_word(*w)}},
      [](HeadWizard& wizard, const Record& plan) { show_plan(wizard, plan); }, [](HeadWizard&, const QString&) {});
}

void confirm_head_change(MainPage& main, QDialog* window, const std::shared_ptr<HeadWizard>& w) {
  const auto id = chosen_id(w->combo, w->ids);
  if (!id) {
    show_error(window, "失败", "请选择新户主");
    return;
  }
  // Overrides only from the plan of the member chosen now.
  Record overrides = Record::object();
  // If the plan shown is for member 3 and member 8 is confirmed before its plan arrives, the ids
  // differ and overrides stays empty, so relations worked out around 3 are not sent for 8. An
  // entry the user has cleared is left out as well.
  if (record_id(w->plan, "new_head_id") == *id)
    for (const auto& [member, entry] : w->rows)
      if (const std::string t = trim_line_blanks(entry->text().toStdString()); !t.empty()) overrides[member] = t;
  const Record body = {{"new_head_resident_id", *id},
                       {"old_head_relation", old_head_word(*w)},
                       {"detail", trim_line_blanks(w->entries.at("detail")->text().toStdString())},
                       {"recalc_from_links", w->recalc->isChecked()},
                       {"relation_overrides", overrides}};
  const std::string path = household_path(w->hid, "/change-head-recalc");
  MainPage* page = &main;
  // The button is found by the object name that build_head_wizard gives it; a rename there alone
  // would pass a null button here.
  run_action(
      window, window->findChild<QPushButton*>("confirm_button"), [path, body] { return api().post(path, body); },
      [page, window, w](const Record& reply) {
        window->close();
        // The number of updated members is the length of this array; a reply with anything else
        // here is reported as 0.
        const Record updated = reply.value("updated", Record::array());
        show_info(page, "完成",
                  wq("户主已变更为：" + record_text(reply, "head_name") + "\n已更新关系 " +
                     std::to_string(updated.is_array() ? updated.size() : 0) + " 人"));
        page->reload("households");
        if (w->refresh) page->open_dossier(w->hid);
      });
}

void build_head_wizard(MainPage& main, const DialogShell& shell, std::shared_ptr<HeadWizard> w, Record living) {
  w->members = living;
  QWidget* body = shell.body;
  // Returns before the box, the entries and the confirm button exist, so no handler can run with
  // those fields still null.
  if (living.empty()) {
    wizard_line(body, "本户无在世成员，无法变更户主", "warning", "empty_label");
    return;
  }
  w->combo = member_combo(body, "选择新户主*", 480, living, w->ids);
  _entry(body, "无绑定时原户主改为什么关系", w->entries, "old_rel");
  w->entries["old_rel"]->setObjectName("old_rel");
  w->entries["old_rel"]->setText("家属");
  _entry(body, "备注", w->entries, "detail");
  w->entries["detail"]->setObjectName("detail");
  w->recalc = wizard_check(body, "按亲属绑定重算全户「与户主关系」", "recalc_check");
  w->preview = replaceable_area(body, "plan_area");
  auto* refresh_row = new QHBoxLayout();
  refresh_row->setContentsMargins(kCaptionMargins);
  // Editing the relation of the old head does not load a preview by itself; this button asks again
  // with the word now in the field.
  auto* refresh = bar_button(body, "刷新预览", window_button_size(100, 30), "light");
  refresh->setObjectName("refresh_preview");
  refresh_row->addWidget(refresh);
  refresh_row->addStretch(1);
  stack_layout(body)->addLayout(refresh_row);
  QDialog* window = shell.window;
  // The window is the context object of these connections, so Qt drops them when it is destroyed
  // and the captured raw pointer is not used after that.
  QObject::connect(refresh, &QPushButton::clicked, window, [window, w] { load_head_preview(window, w); });
  QObject::connect(w->combo, &QComboBox::currentIndexChanged, window, [window, w] { load_head_preview(window, w); });
  MainPage* page = &main;
  auto* confirm = _primary_btn(shell.card, "确认变更", [page, window, w] { confirm_head_change(*page, window, w); });
  confirm->setObjectName("confirm_button");
  // The first preview is asked for by hand, since the preset of the box was made before its signal
  // was connected.
  load_head_preview(window, w);
}

// --- the split wizard ---

struct SplitWizard {
  std::int64_t hid = 0;
  bool refresh = false;
  // The living members. confirm_split compares their number with the number leaving.
  Record members;
  std::map<QString, std::int64_t> ids;
  QComboBox* combo = nullptr;
  EntryStore entries;
  QWidget* take_list = nullptr;
  QCheckBox* recalc = nullptr;
  QPushButton* confirm = nullptr;
  Record preview;
  std::optional<std::int64_t> shown_for;                     // the member of the preview shown
  // Owned by take_list and deleted when that is cleared, so it has to be reset to null at the same
  // moment.
  QLabel* failure = nullptr;                                 // the last preview's failure, under the list
  std::vector<std::pair<std::int64_t, QCheckBox*>> ticks;  // in list order
  int generation = 0;
};

// "确认分户" takes the ticks shown, so it is open only while they are the
// preview of the member chosen now.
void follow_shown_preview(SplitWizard& w) {
  const auto id = chosen_id(w.combo, w.ids);
  // The test for an id must come first: two empty optionals compare equal, which would open the
  // button with nobody chosen and nothing shown. With the preview of 3 on screen, choosing 8
  // closes the button and going back to 3 opens it.
  w.confirm->setEnabled(id && id == w.shown_for);
}

// A failed preview says so under the list, which keeps what it showed.
void show_split_failure(SplitWizard& w, const QString& error) {
  // Made on the first failure and reused for later ones, so repeated failures change one line
  // instead of piling up.
  if (!w.failure) {
    w.failure = plain_label(w.take_list, QString(), _font(12), "warning");
    w.failure->setObjectName("preview_failure");
    wrap_label_to_layout(w.failure);
    w.take_list->layout()->addWidget(w.failure);
  }
  w.failure->setText("预览失败：" + error);
  // The member shown has not changed, so after a failure for a newly chosen member the button
  // stays closed.
  follow_shown_preview(w);
}

void show_split_preview(SplitWizard& w, std::int64_t id, const Record& preview) {
  // The list, the failure label and the ticks go together: clearing deletes the widgets behind
  // failure and ticks, so both must be reset before anything uses them.
  clear_area(w.take_list);
  w.failure = nullptr;
  w.preview = preview;
  w.shown_for = id;
  w.ticks.clear();
  const std::string suggested = trim_line_blanks(record_text(preview, "suggested_household_no"));
  QLineEdit* number = w.entries.at("household_no");
  // The suggestion fills only a blank field. A number typed by the user, or filled in by an
  // earlier preview, is kept when another member is chosen.
  if (!suggested.empty() && trim_line_blanks(number->text().toStdString()).empty()) number->setText(wq(suggested));
  for (const Record& c : preview.value("candidates", Record::array())) {
    auto* tick = new QCheckBox(take_along_text(c), w.take_list);
    tick->setObjectName("take_" + wq(std::to_string(record_id(c))));
    tick->setFont(_font(12));
    tick->setChecked(truthy(c.value("default_take", Record())));
    w.take_list->layout()->addWidget(tick);
    // The id is stored beside its box, so confirming does not have to parse labels or go back to
    // the preview.
    w.ticks.emplace_back(record_id(c), tick);
  }
  if (truthy(preview.value("old_head_leaving", Record()))) {
    auto* note = plain_label(w.take_list, "注意：原户主在带走名单中，留下的人将自动指定新户主", _font(12), "warning");
    note->setObjectName("leaving_note");
    w.take_list->layout()->addWidget(note);
  }
  // Comes after shown_for is set, so the button opens if this preview belongs to the member now
  // chosen.
  follow_shown_preview(w);
}

void load_split_preview(QDialog* window, std::shared_ptr<SplitWizard> w) {
  const auto id = chosen_id(w->combo, w->ids);
  // Called before the request, so the button closes as soon as the choice departs from the preview
  // shown and not only when the reply arrives.
  follow_shown_preview(*w);
  if (!id) return;
  // A copy for the reply handler, so the preview is recorded for the member it was asked for and
  // not for whatever the box says later.
  const std::int64_t member = *id;
  load_latest_preview(
      window, w, member, "/split-preview", {{"new_head_id", std::to_string(member)}},
      [member](SplitWizard& wizard, const Record& preview) { show_split_preview(wizard, member, preview); },
      [](SplitWizard& wizard, const QString& error) { show_split_failure(wizard, error); });
}

void confirm_split(MainPage& main, QDialog* window, const std::shared_ptr<SplitWizard>& w) {
  const auto id = chosen_id(w->combo, w->ids);
  if (!id) {
    show_error(window, "失败", "请选择新户主");
    return;
  }
  Record take = Record::array();
  // Remembers whether the new head is among the ticks, so that he is not added a second time
  // below.
  bool head_ticked = false;
  for (const auto& [member, tick] : w->ticks)
    if (tick->isChecked()) {
      take.push_back(member);
      head_ticked = head_ticked || member == *id;
    }
  // The new head goes along even if his box was cleared or the preview listed none for him.
  if (!head_ticked) take.push_back(*id);
  // Checked after the head was added, so he counts too. With 4 living members 3 may leave; ticking
  // all 4 gives 4 >= 4 and is refused.
  if (take.size() >= w->members.size()) {
    show_error(window, "失败", "请至少留一人在原户");
    return;
  }
  // Asked last, when the number is final and nothing has been sent yet; a refusal leaves the
  // wizard open with its ticks.
  if (!ask_yes_no(window, "确认分户", QString("将带走 %1 人建立新户，原户保留其余成员。确定？").arg(take.size())))
    return;
  const Record body = {{"new_head_resident_id", *id},
                       {"take_resident_ids", take},
                       {"household_no", trim_line_blanks(w->entries.at("household_no")->text().toStdString())},
                       {"recalc_from_links", w->recalc->isChecked()}};
  const std::string path = household_path(w->hid, "/split");
  MainPage* page = &main;
  run_action(
      window, w->confirm, [path, body] { return api().post(path, body); },
      [page, window, w](const Record& reply) {
        window->close();
        // An id that is not above 0 means there is no new household to offer, and the closing
        // question is skipped.
        const std::int64_t new_id = record_id(reply, "new_household_id");
        show_info(page, "完成",
                  wq("已分户\n新户 #" + record_text(reply, "new_household_id") + "　户号 " +
                     record_text(reply, "household_no") + "\n户主：" + record_text(reply, "head_name")));
        page->reload("households");
        if (w->refresh) page->open_dossier(w->hid);
        // The wizard is closed by now, so the question hangs on the main page. With refresh set,
        // the old household's dossier has been opened before this one.
        if (new_id > 0 && ask_yes_no(page, "打开新户", "是否打开新户一户一档？")) page->open_dossier(new_id);
      });
}

void build_split_wizard(MainPage& main, const DialogShell& shell, std::shared_ptr<SplitWizard> w, Record living) {
  w->members = living;
  QWidget* body = shell.body;
  // One member has to leave and one has to stay, so two is the least that can be split.
  if (living.size() < 2) {
    wizard_line(body, "本户在世成员不足 2 人，无法分户", "warning", "empty_label");
    return;
  }
  w->combo = member_combo(body, "选择新户户主*", 500, living, w->ids);
  _entry(body, "新户号（可改）", w->entries, "household_no");
  w->entries["household_no"]->setObjectName("household_no");
  wizard_line(body, "带走哪些人（默认勾选：本人+配偶+子女）", "ink2", "take_heading");
  w->take_list = replaceable_area(body, "take_list");
  stack_layout(w->take_list)->setContentsMargins(10, 4, 10, 0);
  w->recalc = wizard_check(body, "分户后两边按绑定重算与户主关系", "recalc_check");
  QDialog* window = shell.window;
  MainPage* page = &main;
  w->confirm = _primary_btn(shell.card, "确认分户", [page, window, w] { confirm_split(*page, window, w); });
  w->confirm->setObjectName("confirm_button");
  // Connected after the confirm button is made, because load_split_preview begins by setting that
  // button's state.
  QObject::connect(w->combo, &QComboBox::currentIndexChanged, window, [window, w] { load_split_preview(window, w); });
  // Nothing has been shown yet, so this first call leaves the confirm button closed until a
  // preview arrives.
  load_split_preview(window, w);
}

template <class Wizard, class Build>
QDialog* open_wizard(MainPage& main, const char* title, const char* size, const char* name, std::int64_t hid,
                     const Record& members, bool refresh, Build build) {
  DialogShell shell = _dialog_shell(&main, title, size);
  shell.window->setProperty("dialog", name);
  QLabel* loading = wizard_line(shell.body, "加载成员…", "muted", "loading_label");
  shell.window->show();
  // Handlers and callbacks hold copies of this pointer, so the state outlives this function for as
  // long as one of them exists.
  auto w = std::make_shared<Wizard>();
  w->hid = hid;
  w->refresh = refresh;
  MainPage* page = &main;
  // shell is captured by value, since the member fetch may finish long after this function has
  // returned.
  with_members(shell.window, loading, hid, members, [page, shell, w, build](Record living) {
    build(*page, shell, w, std::move(living));
  });
  return shell.window;
}

// The id of the first selected record row of the households list; "提示" without one.
std::optional<std::int64_t> selected_household(ListView& page) {
  // The ids come as text, and those that are no whole number above 0 are passed over: from "abc",
  // "0", "17" the result is 17.
  for (const std::string& text : page.selected_ids()) {
    bool ok = false;
    const long long id = QString::fromStdString(text).toLongLong(&ok);
    if (ok && id > 0) return id;
  }
  show_info(page.widget(), "提示", "请先选中户籍户");
  return std::nullopt;
}

}  // namespace

QString wizard_member_label(const Record& m) {
  return wq("#" + std::to_string(record_id(m)) + " " + record_text(m, "name") + "（" +
            or_dash(trim_line_blanks(record_text(m, "relation"))) + "）");
}

// Anything but an array gives an empty array, which the builders answer with their notice.
Record living_wizard_members(const Record& members) {
  Record out = Record::array();
  if (!members.is_array()) return out;
  for (const Record& m : members) {
    const std::string status = trim_line_blanks(record_text(m, "life_status"));
    // A blank status counts as living, so members without a recorded status can still be chosen.
    if (status.empty() || status == "在世") out.push_back(m);
  }
  return out;
}

// Finds the first member who is not the head now: 户主, 配偶, 子 gives 1. If everyone is 户主 the result
// is 0, which keeps the box on its first item.
int preset_new_head(const Record& members) {
  for (size_t i = 0; i < members.size(); ++i)
    if (trim_line_blanks(record_text(members[i], "relation")) != "户主") return static_cast<int>(i);
  return 0;
}

QString plan_row_text(const Record& item) {
  std::string tag;
  // The first mark that fits wins: a new head whose relation also needs confirming is tagged 新户主.
  // The source text appears only when neither flag is set.
  if (truthy(item.value("is_new_head", Record())))
    tag = "新户主";
  else if (truthy(item.value("needs_confirm", Record())))
    tag = "待确认";
  else
    tag = record_text(item, "source");
  return wq(record_text(item, "name") + "　原:" + or_dash(trim_line_blanks(record_text(item, "current_relation"))) +
            "　[" + tag + "]");
}

QString take_along_text(const Record& c) {
  std::string text = record_text(c, "name") + "（" + or_dash(trim_line_blanks(record_text(c, "relation"))) + "）";
  const std::string reason = trim_line_blanks(record_text(c, "reason"));
  // The separator is added together with the reason, so a candidate without one ends at the
  // closing bracket.
  if (!reason.empty()) text += "　·" + reason;
  return wq(text);
}

QDialog* change_head_dialog(MainPage& main, std::int64_t hid, const Record& members, bool refresh) {
  // HeadWizard is spelled out because no argument mentions it; the type of the build function is
  // deduced.
  return open_wizard<HeadWizard>(main, "户主变更向导", "560x620", "change_head", hid, members, refresh,
                                 build_head_wizard);
}

QDialog* split_household_dialog(MainPage& main, std::int64_t hid, const Record& members, bool refresh) {
  return open_wizard<SplitWizard>(main, "分户向导", "580x680", "split_household", hid, members, refresh,
                                  build_split_wizard);
}

void change_head_selected(MainPage& main, ListView& page) {
  // Without a tree there is no selection to read, so this ends before selected_household could
  // show its notice.
  if (!page.tree()) return;
  if (auto hid = selected_household(page)) change_head_dialog(main, *hid);
}

void split_household_selected(MainPage& main, ListView& page) {
  if (!page.tree()) return;
  if (auto hid = selected_household(page)) split_household_dialog(main, *hid);
}

void register_household_wizards(MainPage& main) {
  if (!main.can_write) return;
  MainPage* page = &main;
  // The list actions start from the selected row and pass no members. The window actions below
  // hand over the household and members of their target, and ask for the dossier to be opened
  // again.
  main.register_list_action("change_head_selected", nullptr, [page](ListView& list) { change_head_selected(*page, list); });
  main.register_list_action("split_household_selected", nullptr,
                            [page](ListView& list) { split_household_selected(*page, list); });
  main.register_window_action("change_head_dialog", nullptr, [page](const MainPage::WindowTarget& t) {
    change_head_dialog(*page, t.hid, t.members, true);
  });
  main.register_window_action("split_household_dialog", nullptr, [page](const MainPage::WindowTarget& t) {
    split_household_dialog(*page, t.hid, t.members, true);
  });
}

}  // namespace helin::client
