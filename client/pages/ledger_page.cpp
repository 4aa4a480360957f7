/*
 * Shows the ledger as a balance line, a filter bar and a table, and sends new, changed and deleted
 * entries to the service. load_ledger reads the bar, fetches list and summary on a worker, and
 * apply replaces items_ and refills the table from them; load_seq_ lets a late reply of an older
 * load be dropped. Edit and delete find their entry by matching the selected row's stored id
 * against items_, so table and items_ have to change together. After a save or a delete the page
 * loads again instead of patching rows, because the running balances come from the service.
 */
#include "client/pages/ledger_page.h"

#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "client/app/style.h"
#include "client/pages/page_bar.h"
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"
#include "common/money.h"
#include "common/shown_error.h"

namespace helin::client {

namespace {

// The type box's choices and the `type` each sends.
// The entry dialog's fields: as wide as its body holds.
constexpr int kLedgerFieldWidth = 380;

// The bar's buttons: as wide as their texts, at least 64 px.
constexpr BarSize kLedgerBarSize = BarSize::fit_text(64, kLowBarHeight);

// Each pair is the shown label and the value stored as the item's data; _ledger_params sends the
// data, so a label can be reworded without touching the request. The empty value stands for no
// choice of type.
const std::pair<const char*, const char*> kLedgerTypes[] = {{"全部", ""}, {"收入", "income"}, {"支出", "expense"}};

// Amounts are compared and formatted as whole cents, not as doubles: 12.5 becomes 1250 cents.
// Null, a missing value and a number sent as text all give none, which ledger_money turns into an
// empty cell.
std::optional<money::Cents> ledger_cents(const Record& value) {
  if (!value.is_number()) return std::nullopt;
  return money::from_double(value.get<double>());
}

// The table's row ids and the lookup in selected_entry both go through this conversion, so an id
// that is a JSON number compares equal as text.
QString ledger_cell(const Record& item, const char* key) { return QString::fromStdString(text_at(item, key)); }

// One section of the summary, or an empty object when it is missing or of another type. apply
// calls value() on the result, which throws on anything but an object.
Record ledger_part(const Record& reply, const char* key) {
  return reply.is_object() && reply.contains(key) && reply[key].is_object() ? reply[key] : Record::object();
}

}  // namespace

QString ledger_money(const Record& value) {
  const auto cents = ledger_cents(value);
  return cents ? QString::fromStdString(money::format_grouped(*cents)) : QString();
}

// Anything but "income" is shown as an expense, and ledger_form reads an entry's type by the same
// rule. The order of the cells must match the header labels and the sizer's lists in
// _build_ledger_table.
QStringList ledger_row_cells(const Record& item) {
  return {ledger_cell(item, "id"),
          ledger_cell(item, "record_date"),
          text_at(item, "type") == "income" ? "收入" : "支出",
          ledger_cell(item, "note"),
          ledger_money(item.value("amount", Record())),
          ledger_money(item.value("running_balance", Record()))};
}

// The widgets are built before the reloader is registered, because a reload reads the filter boxes
// and writes to the table. The page keeps a reference to the main page, which must outlive it.
LedgerPage::LedgerPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("LedgerPage");
  _build_ledger_tab();
  main_.register_reloader("ledger", this, [this] { load_ledger(); });
}

// The box has to be in place first: each helper appends its part through stack_layout(host), so
// the order of the calls is the order from top to bottom.
void LedgerPage::_build_ledger_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(10);
  _build_balance_line(this);
  _build_ledger_bar(this);
  _build_ledger_table(this);
}

void LedgerPage::_build_balance_line(QWidget* host) {
  auto* line = new QHBoxLayout();
  line->setSpacing(14);
  // The dash stands in until the first reply, so that no balance is claimed before one is known.
  balance_ = plain_label(host, "资金结余 —", _font(16, "bold"), "accent");
  balance_->setObjectName("ledger_balance");
  line->addWidget(balance_);
  month_line_ = plain_label(host, "", _font(12), "muted");
  month_line_->setObjectName("ledger_month_line");
  line->addWidget(month_line_, 0, Qt::AlignVCenter);
  line->addStretch(1);
  stack_layout(host)->addLayout(line);
}

void LedgerPage::_build_ledger_bar(QWidget* host) {
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  // The page opens on the current month by the local clock. The field may be emptied, in which
  // case an empty month is sent.
  month_ = new QLineEdit(QDate::currentDate().toString("yyyy-MM"), host);
  month_->setObjectName("ledger_month");
  month_->setPlaceholderText("月份 YYYY-MM");
  month_->setProperty("field", "compact");
  month_->setFixedSize(110, 34);
  bar->addWidget(month_);
  type_ = new QComboBox(host);
  type_->setObjectName("ledger_type");
  type_->setProperty("filter", true);
  for (const auto& [label, value] : kLedgerTypes) type_->addItem(label, QString(value));
  type_->setFixedSize(90, 34);
  bar->addWidget(type_);
  search_ = new QLineEdit(host);
  search_->setObjectName("ledger_search");
  search_->setPlaceholderText("摘要搜索");
  search_->setProperty("field", "compact");
  search_->setFixedSize(160, 34);
  // Enter in either text field loads at once. Picking another type does not load by itself; the
  // choice is read by the next load or export.
  connect(search_, &QLineEdit::returnPressed, this, &LedgerPage::load_ledger);
  connect(month_, &QLineEdit::returnPressed, this, &LedgerPage::load_ledger);
  bar->addWidget(search_);
  auto* query = bar_button(host, "查询", kLedgerBarSize, "accent", "ledger_query");
  connect(query, &QPushButton::clicked, this, &LedgerPage::load_ledger);
  bar->addWidget(query);
  auto* export_btn = bar_button(host, "导出", kLedgerBarSize, "light", "ledger_export");
  connect(export_btn, &QPushButton::clicked, this, &LedgerPage::export_ledger);
  bar->addWidget(export_btn);
  bar->addStretch(1);
  // Viewers get no writing buttons, and no double click on the table either. ledger_form and
  // delete_ledger_selected check the right again on their own.
  if (main_.can_write) {
    auto* income = bar_button(host, "记收入", kLedgerBarSize, "ink", "ledger_add_income");
    connect(income, &QPushButton::clicked, this, [this] { ledger_form("income"); });
    auto* expense = bar_button(host, "记支出", kLedgerBarSize, "danger", "ledger_add_expense");
    connect(expense, &QPushButton::clicked, this, [this] { ledger_form("expense"); });
    auto* edit = bar_button(host, "编辑", kLedgerBarSize, "light", "ledger_edit");
    connect(edit, &QPushButton::clicked, this, &LedgerPage::edit_ledger_selected);
    auto* remove = bar_button(host, "删除", kLedgerBarSize, "danger", "ledger_delete");
    connect(remove, &QPushButton::clicked, this, &LedgerPage::delete_ledger_selected);
    place_from_right(bar, {income, expense, edit, remove});
  }
  stack_layout(host)->addLayout(bar);
}

void LedgerPage::_build_ledger_table(QWidget* host) {
  tree_ = new QTreeWidget(host);
  tree_->setObjectName("tree_ledger");
  use_table_style(tree_);
  tree_->setColumnCount(6);
  tree_->setHeaderLabels({"编号", "日期", "类型", "摘要", "金额", "流水结余"});
  // Several rows can be marked, yet edit and delete act on one entry, the topmost marked row, as
  // selected_entry returns it.
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Widths and stretch flags go by column position: the note (220) and the running balance are the
  // two that stretch. A new column needs an entry in both lists.
  new ColumnSizer(tree_, {100, 100, 100, 220, 100, 100}, {false, false, false, true, false, true});
  if (main_.can_write)
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { edit_ledger_selected(); });
  stack_layout(host)->addWidget(tree_, 1);
}

// List, summary and export share these parameters. They are read from the bar at the moment of the
// call, so an export follows what the bar holds now, even if the table was loaded with other
// filters.
Record LedgerPage::_ledger_params() const {
  return {{"month", month_->text().trimmed().toStdString()},
          {"type", type_->currentData().toString().toStdString()},
          {"q", search_->text().trimmed().toStdString()}};
}

void LedgerPage::load_ledger() {
  // Read here on the UI thread, because the worker must not touch widgets; it gets its own copy.
  const Record params = _ledger_params();
  // Each load takes the next number. If load 1 is slow and load 2 starts meanwhile, reply 1 finds
  // 1 != 2 and is dropped, whichever arrives first.
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_);
  note->loading();
  run_in_worker(
      this,
      [params] {
        // Both requests run in one job, so rows and balance are applied together; if either fails,
        // neither is.
        Record list = api().get("/api/portal/ledger/records", params);
        Record summary = api().get("/api/portal/ledger/summary", params);
        return std::make_pair(std::move(list), std::move(summary));
      },
      [this, seq, note](std::pair<Record, Record> replies) {
        // An outdated reply leaves before done(), so the loading note stays up for the newer load.
        // The error handler keeps the same order.
        if (seq != load_seq_) return;
        note->done();
        apply(replies.first, replies.second);
      },
      [this, seq, note](const QString& error) {
        if (seq != load_seq_) return;
        note->done();
        show_error(this, "错误", error);
        emit load_failed(error);
      });
}

void LedgerPage::apply(const Record& list, const Record& summary) {
  // A reply without an "items" array counts as an empty list and clears the table.
  items_ = list.is_object() && list.contains("items") && list["items"].is_array() ? list["items"] : Record::array();
  const Record total = ledger_part(summary, "total"), month = ledger_part(summary, "month");
  const Record balance = total.value("balance", Record(0));
  const auto cents = ledger_cents(balance);
  balance_->setText("资金结余 ¥" + ledger_money(balance));
  // A balance below zero by even one cent gets the warning tone; zero, or a value that is no
  // amount, keeps the accent.
  set_look(balance_, "tone", cents && *cents < 0 ? "warning" : "accent");
  month_line_->setText(QString("本月收入 ¥%1 · 支出 ¥%2 · %3 笔")
                           .arg(ledger_money(month.value("income", Record(0))),
                                ledger_money(month.value("expense", Record(0))))
                           .arg(items_.size()));
  // The last argument supplies the id kept with each row, which selected_entry reads back to find
  // the entry.
  fill_tree(tree_, items_, ledger_row_cells, [](const Record& item) { return ledger_cell(item, "id"); });
  emit loaded();
}

// The result points into items_ and is valid until the next apply() replaces it. Callers copy what
// they need before anything that lets a reply come in, such as a dialog.
const Record* LedgerPage::selected_entry() const {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = tree_->topLevelItem(i);
    if (!row->isSelected()) continue;
    const QString id = row->data(0, Qt::UserRole).toString();
    for (const Record& item : items_)
      if (ledger_cell(item, "id") == id) return &item;
    return nullptr;
  }
  return nullptr;
}

QDialog* LedgerPage::ledger_form(const std::string& type, const Record* entry) {
  if (!main_.can_write) return nullptr;
  // A copy: a reload while the dialog is open replaces the loaded entries.
  const Record changed = entry ? *entry : Record();
  // An entry's own type wins over the `type` argument, which counts for new entries.
  const std::string shown_type = entry ? (text_at(changed, "type") == "income" ? "income" : "expense") : type;
  const QString title = entry ? "修改账目" : shown_type == "income" ? "记收入" : "记支出";
  // Taller than the 360 px first drawn for it: the frame's fields need
  // 470 px to show the four without a scroll bar.
  DialogShell shell = _dialog_shell(&main_, title, "460x470");
  shell.window->setObjectName("LedgerFormDialog");
  QWidget* body = shell.body;
  auto* stack = stack_layout(body);
  auto* caption = plain_label(body, "类型", _font(12), "ink2");
  caption->setContentsMargins(kCaptionMargins);
  stack->addWidget(caption, 0, Qt::AlignLeft);
  auto* type_box = new QComboBox(body);
  type_box->setObjectName("ledger_form_type");
  type_box->setProperty("filter", true);
  type_box->addItems({"收入", "支出"});
  type_box->setCurrentText(shown_type == "income" ? "收入" : "支出");
  type_box->setFixedSize(kLedgerFieldWidth, 34);
  auto* type_row = new QHBoxLayout();
  type_row->setContentsMargins(kFieldRowMargins);
  type_row->addWidget(type_box, 0, Qt::AlignLeft);
  stack->addLayout(type_row);
  // Shared because the save handler needs the fields long after this function has returned; the
  // copy in the lambda keeps the map alive.
  auto store = std::make_shared<EntryStore>();
  _entry(body, "日期(YYYY-MM-DD)", *store, "record_date", kLedgerFieldWidth);
  _entry(body, "金额", *store, "amount", kLedgerFieldWidth);
  _entry(body, "摘要", *store, "note", kLedgerFieldWidth);
  for (const auto& [key, edit] : *store) edit->setObjectName(QString::fromStdString("ledger_form_" + key));
  if (entry) {
    for (const char* key : {"record_date", "amount", "note"}) {
      const Record v = changed.value(key, Record());
      // The grouping commas come out for editing: 1234.5 is shown as "1,234.50" in the table but
      // filled in as "1234.50". Null or empty values leave their field blank.
      const QString text = std::string(key) == "amount" ? ledger_money(v).remove(',') : ledger_cell(changed, key);
      if (!v.is_null() && !text.isEmpty()) store->at(key)->setText(text);
    }
  } else {
    store->at("record_date")->setText(QDate::currentDate().toString("yyyy-MM-dd"));
  }
  QDialog* window = shell.window;
  // An empty id marks a new entry; the save handler picks POST or PUT by it.
  const std::string rid = entry ? text_at(changed, "id") : std::string();
  auto* save = _primary_btn(shell.card, "保存", {});
  // With the window as context object, the connection ends when the window is destroyed, so the
  // handler cannot run on fields that are gone.
  QObject::connect(save, &QPushButton::clicked, window, [this, window, save, type_box, store, rid] {
    // Without a usable amount nothing is sent, and the dialog stays open as it is.
    const auto amount = form_amount(window, *store->at("amount"));
    if (!amount) return;
    // The type is read from the box, not from the entry, so a change may turn an income into an
    // expense.
    const Record data = {{"type", type_box->currentText() == "收入" ? "income" : "expense"},
                         {"record_date", _none_date(store->at("record_date")->text().trimmed().toStdString())},
                         {"amount", *amount},
                         {"note", store->at("note")->text().trimmed().toStdString()}};
    // A refusal leaves the dialog open with what was typed.
    run_action(
        window, save,
        [rid, data] {
          if (rid.empty()) api().post("/api/portal/ledger/records", data);
          else api().put("/api/portal/ledger/records/" + rid, data);
        },
        [this, window] {
          window->close();
          load_ledger();
        });
  });
  save->setObjectName("ledger_form_save");
  window->show();
  return window;
}

// Also reached by double click. ledger_form makes the check for the writing right, so there is
// none here.
void LedgerPage::edit_ledger_selected() {
  const Record* entry = selected_entry();
  if (!entry) {
    show_info(this, "提示", "请先选择一笔账");
    return;
  }
  ledger_form(text_at(*entry, "type"), entry);
}

void LedgerPage::delete_ledger_selected() {
  if (!main_.can_write) return;
  const Record* entry = selected_entry();
  if (!entry) {
    show_info(this, "提示", "请先选择一笔账");
    return;
  }
  // Id and name are copied before the question: a load that finishes while it is open replaces
  // items_ and would leave `entry` dangling.
  const std::string rid = text_at(*entry, "id");
  QString name = ledger_cell(*entry, "note");
  // An entry without a note is named by its id, so the question never shows empty quotes.
  if (name.isEmpty()) name = QString::fromStdString(rid);
  if (!ask_yes_no(this, "确认", "删除「" + name + "」？")) return;
  // Reloaded after a refusal too.
  run_action(
      this, findChild<QPushButton*>("ledger_delete"), [rid] { api().delete_("/api/portal/ledger/records/" + rid); },
      [this] { load_ledger(); }, [this](const QString&) { load_ledger(); });
}

void LedgerPage::export_ledger() {
  const QString path = QFileDialog::getSaveFileName(this, "导出", "禾邻账本.csv", "CSV 文件 (*.csv)");
  // An empty path means the save dialog was cancelled.
  if (!path.isEmpty()) export_ledger_to(path);
}

void LedgerPage::export_ledger_to(const QString& path) {
  const Record params = _ledger_params();
  run_in_worker(
      this,
      [params, path] {
        // The whole file is fetched before the target is opened, so a failed request leaves an
        // existing file untouched.
        const std::string bytes = api().get_bytes("/api/portal/ledger/export.csv", params);
        // QSaveFile writes to a temporary file and puts it in place at commit(). A failed open, a
        // short write or a failed commit throws, and the old file at `path` remains.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) ||
            file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
            !file.commit())
          throw ShownError("无法写入文件：" + path.toStdString());
      },
      [this, path] {
        show_info(this, "完成", "已导出：" + path);
        emit exported(path);
      },
      [this](const QString& error) {
        show_error(this, "失败", error);
        emit export_failed(error);
      });
}

}  // namespace helin::client
