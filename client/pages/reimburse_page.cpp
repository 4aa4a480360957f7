/*
 * Shows expense records one stage at a time and moves them through the stages from pending to
 * paid. The stage counters and the segment buttons both end in _reimburse_seg_changed(), which
 * sets status_ and loads; load_reimburse() then fetches records, totals and expense items in one
 * worker run, and apply() spreads them over table, counters and name list. The writers' actions
 * take their records from the selection, send a request through run_action and reload afterwards.
 * Record pointers lead into items_, which the next applied load replaces, so ids are copied before
 * anything that waits.
 */
#include "client/pages/reimburse_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <tuple>

#include "client/app/style.h"
#include "client/pages/page_bar.h"
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"
#include "common/money.h"

namespace helin::client {

namespace {

constexpr const char* kPending = "pending";
// The record dialog's fields: as wide as its body holds.
constexpr int kFormFieldWidth = 420;
// The bar's buttons: as wide as their texts, at least 56 px.
constexpr BarSize kReimburseBarSize = BarSize::fit_text(56, kLowBarHeight);

QString reimburse_cell(const Record& item, const char* key) { return QString::fromStdString(text_at(item, key)); }

// A missing or non-numeric amount gives an empty text, not a zero, and so does a number that
// money::from_double() turns down.
QString reimburse_money(const Record& value) {
  const auto cents = value.is_number() ? money::from_double(value.get<double>()) : std::nullopt;
  return cents ? QString::fromStdString(money::format_grouped(*cents)) : QString();
}

Record reimburse_list(const Record& reply) {
  return reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"] : Record::array();
}

QLabel* field_caption(QWidget* body, const QString& text) {
  auto* caption = plain_label(body, text, _font(12), "ink2");
  caption->setContentsMargins(kCaptionMargins);
  stack_layout(body)->addWidget(caption, 0, Qt::AlignLeft);
  return caption;
}

// An expense item box that also takes a typed name.
QComboBox* item_box(QWidget* body, const QStringList& names, int width) {
  auto* box = new QComboBox(body);
  box->setEditable(true);
  box->setInsertPolicy(QComboBox::NoInsert);
  box->setProperty("filter", true);
  // With no names loaded yet the box gets one blank entry, so it is never without a row; a name
  // can still be typed.
  box->addItems(names.isEmpty() ? QStringList{""} : names);
  box->setFixedSize(width, 34);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(kFieldRowMargins);
  row->addWidget(box, 0, Qt::AlignLeft);
  stack_layout(body)->addLayout(row);
  return box;
}

}  // namespace

// The order here is the order of the counters and of the segment buttons. The code goes to the
// server as `status`, and the label is turned back into its code by _reimburse_seg_changed(), so
// labels must be as unique as codes.
const std::vector<std::pair<std::string, QString>>& _reimburse_status_map() {
  static const std::vector<std::pair<std::string, QString>> stages = {
      {"pending", "待报账"}, {"invoiced", "已开票"}, {"counted", "已统计"}, {"claimed", "已报账"}, {"paid", "已支付"}};
  return stages;
}

// The order must follow the header labels in _build_reimburse_table(). value() supplies null for a
// missing key, so a record without `amount` gets an empty money cell and one without `is_bundle`
// goes through truthy() as null.
QStringList reimburse_row_cells(const Record& item) {
  return {reimburse_cell(item, "id"),      reimburse_cell(item, "occur_date"),
          reimburse_cell(item, "category"), reimburse_cell(item, "summary"),
          reimburse_money(item.value("amount", Record())), reimburse_cell(item, "op_date"),
          truthy(item.value("is_bundle", Record())) ? "汇总" : ""};
}

// The widgets are built before the reloader is registered, because load_reimburse() reads search_
// and tree_ without testing them for null.
ReimbursePage::ReimbursePage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("ReimbursePage");
  _build_reimburse_tab();
  main_.register_reloader("reimburse", this, [this] { load_reimburse(); });
}

void ReimbursePage::_build_reimburse_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(10);
  _build_counters(this);
  _build_reimburse_bar(this);
  _build_reimburse_table(this);
}

// Builds one clickable cell per stage. The value label goes into counters_ under its code, where
// apply() rewrites its text; "0 笔" stands until the first load arrives.
void ReimbursePage::_build_counters(QWidget* host) {
  auto* row = new QHBoxLayout();
  row->setSpacing(10);
  for (const auto& [code, label] : _reimburse_status_map()) {
    auto* cell = new QFrame(host);
    cell->setObjectName("StageCell");
    cell->setCursor(Qt::PointingHandCursor);
    auto* inside = new QVBoxLayout(cell);
    inside->setContentsMargins(12, 8, 12, 8);
    inside->setSpacing(2);
    inside->addWidget(plain_label(cell, label, _font(11), "muted"));
    auto* value = plain_label(cell, "0 笔", _font(14, "bold"), "accent");
    value->setObjectName(QString::fromStdString("reimburse_count_" + code));
    inside->addWidget(value);
    // A mouse release is delivered to the widget under the pointer, so the value label is
    // registered beside its cell and both lead to the same stage.
    for (QObject* hit : {static_cast<QObject*>(cell), static_cast<QObject*>(value)}) {
      hit->installEventFilter(this);
      counter_hits_[hit] = code;
    }
    counters_[code] = value;
    row->addWidget(cell, 1);
  }
  stack_layout(host)->addLayout(row);
}

void ReimbursePage::_build_reimburse_bar(QWidget* host) {
  auto* bar = new QHBoxLayout();
  bar->setSpacing(6);
  for (const auto& [code, label] : _reimburse_status_map()) {
    auto* seg = bar_button(host, label, BarSize::fit_text(0, 34).kind_corners(), nullptr);
    seg->setObjectName(QString::fromStdString("reimburse_seg_" + code));
    seg->setProperty("tab", true);
    // The "active" property marks the segment of the current stage; _reimburse_seg_changed() moves
    // the mark later.
    seg->setProperty("active", code == status_);
    // A named copy, because a structured binding cannot be captured portably before C++20.
    const QString text = label;
    connect(seg, &QPushButton::clicked, this, [this, text] { _reimburse_seg_changed(text); });
    segments_[code] = seg;
    bar->addWidget(seg);
  }
  bar->addSpacing(6);
  search_ = new QLineEdit(host);
  search_->setObjectName("reimburse_search");
  search_->setPlaceholderText("事由/费用项");
  search_->setProperty("field", "compact");
  search_->setFixedSize(140, 34);
  connect(search_, &QLineEdit::returnPressed, this, &ReimbursePage::load_reimburse);
  bar->addWidget(search_);
  auto* query = bar_button(host, "查询", kReimburseBarSize, "accent", "reimburse_query");
  connect(query, &QPushButton::clicked, this, &ReimbursePage::load_reimburse);
  bar->addWidget(query);
  bar->addStretch(1);
  stack_layout(host)->addLayout(bar);
  // The actions have a row of their own, beside the hint: with the stage
  // switch they would not fit one row of the default window.
  auto* actions_row = new QHBoxLayout();
  actions_row->setSpacing(6);
  auto* hint = plain_label(host, "待报账可多选后「组合开票」；流程：开票 → 统计 → 报账 → 支付", _font(11), "muted");
  hint->setObjectName("reimburse_hint");
  actions_row->addWidget(hint, 0, Qt::AlignVCenter);
  actions_row->addStretch(1);
  // Viewers get no action buttons at all. The public action methods test can_write themselves or
  // pass through reimburse_form(), which does.
  if (main_.can_write) {
    const struct {
      const char *text, *kind, *name;
      void (ReimbursePage::*run)();
    } actions[] = {
        {"登待报账", "ink", "reimburse_add", nullptr},
        {"费用项", "light", "reimburse_items", nullptr},
        {"组合开票", "accent", "reimburse_bundle", nullptr},
        {"下一步", "outline", "reimburse_advance", &ReimbursePage::reimburse_advance_selected},
        {"退回", "outline", "reimburse_retreat", &ReimbursePage::reimburse_retreat_selected},
        {"编辑", "light", "reimburse_edit", &ReimbursePage::edit_reimburse_selected},
        {"删除", "danger", "reimburse_delete", &ReimbursePage::delete_reimburse_selected},
    };
    // From the right edge inward.
    std::vector<QWidget*> buttons;
    // Entries with a null `run` open dialogs through methods that return a QDialog*, which does
    // not fit the member pointer type; they are connected by lambdas below.
    for (const auto& a : actions) {
      auto* b = bar_button(host, a.text, kReimburseBarSize, a.kind, a.name);
      if (a.run) connect(b, &QPushButton::clicked, this, a.run);
      buttons.push_back(b);
    }
    place_from_right(actions_row, buttons);
    // These lookups rely on the object names in the table above. A name changed in one place alone
    // would make findChild() return null and leave the button without its action. Delete, advance
    // and retreat find their buttons the same way when they run.
    connect(findChild<QPushButton*>("reimburse_add"), &QPushButton::clicked, this, [this] { reimburse_form(); });
    connect(findChild<QPushButton*>("reimburse_items"), &QPushButton::clicked, this,
            [this] { reimburse_categories_dialog(); });
    connect(findChild<QPushButton*>("reimburse_bundle"), &QPushButton::clicked, this,
            [this] { reimburse_bundle_selected(); });
  }
  stack_layout(host)->addLayout(actions_row);
}

void ReimbursePage::_build_reimburse_table(QWidget* host) {
  tree_ = new QTreeWidget(host);
  tree_->setObjectName("tree_reimburse");
  use_table_style(tree_);
  // Seven columns: the header labels, both lists given to the ColumnSizer and the cells of
  // reimburse_row_cells() must all change together.
  tree_->setColumnCount(7);
  tree_->setHeaderLabels({"编号", "发生日期", "费用项", "事由", "金额", "操作日", "标记"});
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  new ColumnSizer(tree_, {90, 90, 90, 180, 90, 90, 90}, {false, false, true, true, false, false, true});
  // For viewers a double click stays unconnected, since it would lead to a form they may not open.
  if (main_.can_write)
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { edit_reimburse_selected(); });
  stack_layout(host)->addWidget(tree_, 1);
}

// Returning true ends the event at the counter. All other events, and releases on widgets not in
// counter_hits_, go on to the base class. The map's pointers serve purely as keys and are not
// dereferenced.
bool ReimbursePage::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseButtonRelease) {
    const auto it = counter_hits_.find(watched);
    if (it != counter_hits_.end()) {
      _reimburse_goto(it->second);
      return true;
    }
  }
  return Page::eventFilter(watched, event);
}

QLabel* ReimbursePage::counter(const std::string& code) const {
  const auto it = counters_.find(code);
  return it == counters_.end() ? nullptr : it->second;
}

// Translates a code to its label, so that counters and segments share one path: "invoiced" becomes
// "已开票", which _reimburse_seg_changed() maps back to "invoiced". An unknown code ends at "待报账".
void ReimbursePage::_reimburse_goto(const std::string& code) {
  QString label = "待报账";
  for (const auto& [c, l] : _reimburse_status_map())
    if (c == code) label = l;
  _reimburse_seg_changed(label);
}

// Falls back to pending when no label matches, so status_ always holds a code from the stage list
// after this. It is set before the load, which reads it for its query.
void ReimbursePage::_reimburse_seg_changed(const QString& label) {
  status_ = kPending;
  for (const auto& [c, l] : _reimburse_status_map())
    if (l == label) status_ = c;
  for (const auto& [c, seg] : segments_) set_look(seg, "active", c == status_);
  load_reimburse();
}

// Reads the stage and the search text on the UI thread; the worker gets copies and touches no
// widget.
void ReimbursePage::load_reimburse() {
  const Record params = {{"status", status_}, {"q", search_->text().trimmed().toStdString()}};
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_);
  note->loading();
  run_in_worker(
      this,
      [params] {
        // The three requests run one after another, and an exception from one discards the whole
        // run, so records, totals and items are never mixed from different loads. The search text
        // goes with the records alone; the totals are asked for without it.
        Record records = api().get("/api/portal/reimburse/records", params);
        Record summary = api().get("/api/portal/reimburse/summary");
        Record categories = api().get("/api/portal/reimburse/categories");
        return std::make_tuple(std::move(records), std::move(summary), std::move(categories));
      },
      [this, seq, note](std::tuple<Record, Record, Record> replies) {
        // An overtaken load ends silently: it neither hides the note of the newer load nor emits
        // loaded() or load_failed().
        if (seq != load_seq_) return;
        note->done();
        apply(std::get<0>(replies), std::get<1>(replies), std::get<2>(replies));
      },
      [this, seq, note](const QString& error) {
        if (seq != load_seq_) return;
        note->done();
        show_error(this, "错误", error);
        emit load_failed(error);
      });
}

// Keeps categories_ and names_ in the same order. Both a page load and the expense item dialog
// come through here, so a form opened later offers the names fetched last.
void ReimbursePage::take_categories(const Record& reply) {
  categories_ = reimburse_list(reply);
  names_.clear();
  for (const Record& c : categories_) names_ << reimburse_cell(c, "name");
}

// Expects totals shaped like {"summary": {"pending": {"count": 3, "amount": 120.5}}}, from which
// the pending counter reads "3 笔 · ¥" and the formatted amount. Each level is checked, so a stage
// missing from the reply shows a count of 0 and a zero amount instead of the previous figures.
void ReimbursePage::apply(const Record& records, const Record& summary, const Record& categories) {
  items_ = reimburse_list(records);
  take_categories(categories);
  const Record stages = summary.is_object() ? summary.value("summary", Record::object()) : Record::object();
  for (const auto& [code, label] : counters_) {
    const Record s = stages.is_object() ? stages.value(code, Record::object()) : Record::object();
    const Record amount = s.is_object() ? s.value("amount", Record(0)) : Record(0);
    label->setText(QString("%1 笔 · ¥%2").arg(reimburse_cell(s, "count").isEmpty() ? "0" : reimburse_cell(s, "count"),
                                               reimburse_money(amount)));
  }
  // The last argument gives the row's key. selected_records() compares Qt::UserRole with the same
  // id text, so both sides must derive it alike.
  fill_tree(tree_, items_, reimburse_row_cells, [](const Record& item) { return reimburse_cell(item, "id"); });
  emit loaded();
}

// Returns the records in table order, whatever order the rows were clicked in. The pointers lead
// into items_ and dangle once apply() assigns a new list, so callers must not hold them across a
// load.
std::vector<const Record*> ReimbursePage::selected_records() const {
  std::vector<const Record*> out;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = tree_->topLevelItem(i);
    if (!row->isSelected()) continue;
    const QString id = row->data(0, Qt::UserRole).toString();
    for (const Record& item : items_)
      if (reimburse_cell(item, "id") == id) out.push_back(&item);
  }
  return out;
}

// The single-record actions use the topmost selected row and ignore the others. Null means the
// prompt has already been shown, so callers simply return.
const Record* ReimbursePage::first_selected() {
  const auto chosen = selected_records();
  if (chosen.empty()) {
    show_info(this, "提示", "请先选择记录");
    return nullptr;
  }
  return chosen.front();
}

// Opens the form without waiting and returns its window; null tells the caller that the user may
// not write. With a record it edits that one, without it creates a new one.
QDialog* ReimbursePage::reimburse_form(const Record* record) {
  if (!main_.can_write) return nullptr;
  // A copy, so that the form does not depend on the caller's pointer into items_.
  const Record changed = record ? *record : Record();
  // Taller than the 420 px first drawn for it: the frame's five fields need
  // 550 px to show without a scroll bar.
  DialogShell shell = _dialog_shell(&main_, record ? "修改报账" : "登待报账", "500x550");
  shell.window->setObjectName("ReimburseFormDialog");
  QWidget* body = shell.body;
  // Shared, because the save handler runs long after this function has returned and still needs
  // the field map.
  auto store = std::make_shared<EntryStore>();
  _entry(body, "发生日期(YYYY-MM-DD)", *store, "occur_date", kFormFieldWidth);
  field_caption(body, "费用项");
  QComboBox* item = item_box(body, names_, kFormFieldWidth);
  item->setObjectName("reimburse_form_category");
  _entry(body, "金额", *store, "amount", kFormFieldWidth);
  _entry(body, "事由(选填)", *store, "summary", kFormFieldWidth);
  _entry(body, "备注(选填)", *store, "note", kFormFieldWidth);
  for (const auto& [key, edit] : *store) edit->setObjectName(QString::fromStdString("reimburse_form_" + key));
  if (record) {
    store->at("occur_date")->setText(reimburse_cell(changed, "occur_date"));
    // The money text is grouped for reading; without the commas 1,234.50 is put into the field as
    // 1234.50.
    store->at("amount")->setText(reimburse_money(changed.value("amount", Record())).remove(','));
    store->at("summary")->setText(reimburse_cell(changed, "summary"));
    store->at("note")->setText(reimburse_cell(changed, "note"));
    item->setCurrentText(reimburse_cell(changed, "category"));
    // The locked fields are still read on saving, so the request carries all five values, with the
    // locked ones as they were loaded.
    if (text_at(changed, "status") != kPending) {
      // Past "待报账" only the reason and the remark change.
      store->at("occur_date")->setEnabled(false);
      store->at("amount")->setEnabled(false);
      item->setEnabled(false);
    }
  } else {
    store->at("occur_date")->setText(QDate::currentDate().toString("yyyy-MM-dd"));
  }
  QDialog* window = shell.window;
  // An empty id marks a new record: the save handler then posts to the collection, otherwise it
  // puts to the record's own path.
  const std::string rid = record ? text_at(changed, "id") : std::string();
  auto* save = _primary_btn(shell.card, "保存", {});
  // The dialog is the connection's context, so the handler goes away with it. The widgets are read
  // here on the UI thread, and the work receives finished data.
  QObject::connect(save, &QPushButton::clicked, window, [this, window, save, item, store, rid] {
    // Without a usable amount nothing is sent and the dialog stays open for a correction.
    const auto amount = form_amount(window, *store->at("amount"));
    if (!amount) return;
    const Record data = {{"occur_date", _none_date(store->at("occur_date")->text().trimmed().toStdString())},
                         {"category", item->currentText().trimmed().toStdString()},
                         {"amount", *amount},
                         {"summary", store->at("summary")->text().trimmed().toStdString()},
                         {"note", store->at("note")->text().trimmed().toStdString()}};
    // A refusal leaves the dialog open with what was typed.
    run_action(
        window, save,
        [rid, data] {
          if (rid.empty()) api().post("/api/portal/reimburse/records", data);
          else api().put("/api/portal/reimburse/records/" + rid, data);
        },
        [this, window] {
          window->close();
          load_reimburse();
        });
  });
  save->setObjectName("reimburse_form_save");
  window->show();
  return window;
}

// The test for the right to write is left to reimburse_form().
void ReimbursePage::edit_reimburse_selected() {
  if (const Record* record = first_selected()) reimburse_form(record);
}

void ReimbursePage::delete_reimburse_selected() {
  if (!main_.can_write) return;
  const Record* record = first_selected();
  if (!record) return;
  // Copied before the question: a load finishing while it is open would replace items_ and leave
  // `record` dangling.
  const std::string rid = text_at(*record, "id");
  if (!ask_yes_no(this, "确认", "仅待报账可删除，确认删除？")) return;
  run_action(
      this, findChild<QPushButton*>("reimburse_delete"),
      [rid] { api().delete_("/api/portal/reimburse/records/" + rid); }, [this] { load_reimburse(); });
}

// The target stage is the server's decision; the message quotes the `label` of its reply. status_
// is unchanged, so the page stays on the stage it was showing.
void ReimbursePage::reimburse_advance_selected() {
  if (!main_.can_write) return;
  const Record* record = first_selected();
  if (!record) return;
  const std::string rid = text_at(*record, "id");
  run_action(
      this, findChild<QPushButton*>("reimburse_advance"),
      [rid] { return api().post("/api/portal/reimburse/records/" + rid + "/advance"); },
      [this](const Record& reply) {
        show_info(this, "完成", "已进入「" + reimburse_cell(reply, "label") + "」");
        load_reimburse();
      });
}

void ReimbursePage::reimburse_retreat_selected() {
  if (!main_.can_write) return;
  const Record* record = first_selected();
  if (!record) return;
  // Taken before the question for the same reason as in delete_reimburse_selected(): the pointer
  // may not outlast the wait.
  const std::string rid = text_at(*record, "id");
  if (!ask_yes_no(this, "确认", "确认退回上一步？")) return;
  run_action(
      this, findChild<QPushButton*>("reimburse_retreat"),
      [rid] { return api().post("/api/portal/reimburse/records/" + rid + "/retreat"); },
      [this](const Record& reply) {
        show_info(this, "完成", "已退回「" + reimburse_cell(reply, "label") + "」");
        load_reimburse();
      });
}

// Needs at least two rows, selected while the pending stage is shown. The count is tested first,
// so one row on another stage gets the message about the count.
QDialog* ReimbursePage::reimburse_bundle_selected() {
  if (!main_.can_write) return nullptr;
  const auto chosen = selected_records();
  if (chosen.size() < 2) {
    show_info(this, "提示", "请至少勾选两条待报账再组合开票");
    return nullptr;
  }
  if (status_ != kPending) {
    show_info(this, "提示", "请在「待报账」页签多选后组合");
    return nullptr;
  }
  // The ids are fixed when the dialog opens, so a later click in the table or a reload does not
  // change what is combined. They keep their JSON type from the record and are not turned into
  // text.
  Record ids = Record::array();
  for (const Record* r : chosen) ids.push_back(r->value("id", Record()));
  DialogShell shell = _dialog_shell(&main_, "组合开票", "420x220");
  shell.window->setObjectName("ReimburseBundleDialog");
  auto* line = plain_label(shell.body, QString("已选 %1 条，填写汇总费用项").arg(chosen.size()), _font(12), "muted");
  line->setContentsMargins(10, 6, 10, 0);
  shell.stack->addWidget(line);
  QComboBox* item = item_box(shell.body, names_, 340);
  item->setObjectName("reimburse_bundle_category");
  QDialog* window = shell.window;
  auto* confirm = _primary_btn(shell.card, "确认组合", {});
  QObject::connect(confirm, &QPushButton::clicked, window, [this, window, confirm, item, ids] {
    const Record body = {{"ids", ids}, {"bundle_category", item->currentText().trimmed().toStdString()}};
    run_action(
        window, confirm, [body] { api().post("/api/portal/reimburse/bundle", body); },
        [this, window] {
          window->close();
          // Switching to the invoiced stage also starts the reload, so no separate
          // load_reimburse() is needed here.
          _reimburse_goto("invoiced");
          show_info(this, "完成", "已组合开票，进入已开票");
        });
  });
  confirm->setObjectName("reimburse_bundle_confirm");
  window->show();
  return window;
}

// Opens the list of expense items, where one can be added or deleted. It works on the page's own
// categories_, and each successful change fetches the list again instead of editing the rows in
// place.
QDialog* ReimbursePage::reimburse_categories_dialog() {
  if (!main_.can_write) return nullptr;
  DialogShell shell = _dialog_shell(&main_, "费用项设置", "520x480");
  shell.window->setObjectName("ReimburseItemsDialog");
  shell.card->footer()->hide();  // no footer button
  QWidget* body = shell.body;
  auto* stack = stack_layout(body);
  auto* table = new QTreeWidget(body);
  table->setObjectName("reimburse_items_table");
  use_table_style(table);
  table->setColumnCount(3);
  table->setHeaderLabels({"编号", "名称", "需关联项目"});
  table->setRootIsDecorated(false);
  table->setMinimumHeight(250);
  new ColumnSizer(table, {60, 220, 90}, {false, true, false});
  stack->addWidget(table);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(10, 10, 10, 0);
  row->setSpacing(8);
  auto* name = new QLineEdit(body);
  name->setObjectName("reimburse_items_name");
  name->setPlaceholderText("新费用项名称");
  name->setProperty("field", "compact");
  name->setFixedSize(170, 34);
  auto* needs_project = new QCheckBox("需关联项目", body);
  needs_project->setObjectName("reimburse_items_project");
  auto* add = bar_button(body, "添加", kReimburseBarSize, "accent", "reimburse_items_add");
  auto* remove = bar_button(body, "删除选中", kReimburseBarSize, "danger", "reimburse_items_delete");
  row->addWidget(name);
  row->addWidget(needs_project);
  row->addWidget(add);
  row->addWidget(remove);
  row->addStretch(1);
  stack->addLayout(row);
  QDialog* window = shell.window;
  // The items from a worker, into the page's list and the table.
  auto refill = [this, window, table] {
    run_in_worker(
        window, [] { return api().get("/api/portal/reimburse/categories"); },
        [this, table](const Record& reply) {
          take_categories(reply);
          fill_tree(
              table, categories_,
              [](const Record& c) {
                return QStringList{reimburse_cell(c, "id"), reimburse_cell(c, "name"),
                                   truthy(c.value("require_project", Record())) ? "是" : "否"};
              },
              [](const Record& c) { return QVariant(reimburse_cell(c, "id")); });
        },
        [window](const QString& error) { show_error(window, "错误", error); });
  };
  connect(add, &QPushButton::clicked, window, [window, add, name, needs_project, refill] {
    const Record body = {{"name", name->text().trimmed().toStdString()}, {"require_project", needs_project->isChecked()}};
    run_action(
        window, add, [body] { api().post("/api/portal/reimburse/categories", body); },
        [name, refill] {
          // Cleared after the request has succeeded, so a refused name stays for correcting. The
          // check box keeps its state for the next item.
          name->clear();
          refill();
        });
  });
  // Deletes the topmost selected item; with nothing selected the click does nothing.
  connect(remove, &QPushButton::clicked, window, [window, remove, table, refill] {
    const QTreeWidgetItem* picked = nullptr;
    for (int i = 0; i < table->topLevelItemCount() && !picked; ++i)
      if (table->topLevelItem(i)->isSelected()) picked = table->topLevelItem(i);
    if (!picked) return;
    // The id is copied out of the row before the question, because a refill in the meantime would
    // delete the row that `picked` points to.
    const std::string cid = picked->data(0, Qt::UserRole).toString().toStdString();
    if (!ask_yes_no(window, "确认", "删除该费用项？")) return;
    run_action(
        window, remove, [cid] { api().delete_("/api/portal/reimburse/categories/" + cid); }, [refill] { refill(); });
  });
  // The table starts empty and fills when the reply arrives; the window does not wait for it.
  refill();
  window->show();
  return window;
}

}  // namespace helin::client
