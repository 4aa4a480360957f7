/*
 * Lists dispute records and lets writers add and update them. A load turns the search text and the
 * two filter boxes into a query, runs it on a worker and puts the reply into disputes_ and the
 * table together. The table's rows carry the record's id, by which the edit dialog finds the full
 * record in disputes_ again. Both dialogs gather their entries into a body, send it through
 * run_action, and on success close and load the list anew.
 */
#include "client/pages/disputes_page.h"

#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/page_bar.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

namespace {

// The page size of the one page that is requested, so the table holds the first 100 matches at
// most and a narrower search is the way to the rest.
constexpr int kDisputesShown = 100;

// The table's keys, in column order.
const char* const kDisputeColumnKeys[] = {"id",        "occur_date", "category",     "status", "title",
                                          "head_name", "grid_name",  "handler_name", "result"};

std::string dispute_today() { return QDate::currentDate().toString("yyyy-MM-dd").toStdString(); }

// The cells and the row's id both go through this, which keeps the id text the same as the one the
// edit dialog compares with.
QString dispute_text(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)); }

std::string dispute_entry_text(const EntryStore& entries, const char* key) {
  return entries.at(key)->text().trimmed().toStdString();
}

// An optional id entry: null when blank; false when the text is no whole number.
bool dispute_optional_id(const EntryStore& entries, const char* key, Record& out) {
  // "" and "  " give null, "12" gives 12, and "12a" returns false with out left as it was.
  const QString text = entries.at(key)->text().trimmed();
  if (text.isEmpty()) {
    out = Record();
    return true;
  }
  const std::optional<long long> n = office_whole_number(text);
  if (!n) return false;
  out = *n;
  return true;
}

}  // namespace

Record dispute_query(const QString& q, const QString& status, const QString& category, bool is_admin) {
  // The search text is sent even when blank. For a non-administrator with "处理中" chosen and no
  // category, the query holds q, page, page_size and online, plus status and mine.
  Record params = {{"q", q.trimmed().toStdString()}, {"page", 1}, {"page_size", kDisputesShown}, {"online", "true"}};
  // The first entry of each filter box means no filter, so these two texts must stay the same as
  // the ones put into the boxes.
  if (status != "全部状态") params["status"] = status.toStdString();
  if (category != "全部类别") params["category"] = category.toStdString();
  if (!is_admin) params["mine"] = "true";
  return params;
}

DisputesPage::DisputesPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("DisputesPage");
  // Built first, because the reloader and the filter setter below both use the boxes it creates.
  _build_disputes_tab();
  main_.register_reloader("disputes", this, [this] { load_disputes(); });
  // The drill-down presets the status before it reloads.
  main_.register_filter_setter("disputes", this, [this](const Record& filters) {
    // Filters that carry no status leave the box as the user set it.
    if (!filters.is_object() || !filters.contains("status")) return;
    const int at = status_disputes_->findText(QString::fromStdString(text_of(filters["status"])));
    // findText gives -1 for a text that is not in the box; selecting that would clear the choice,
    // so an unknown status changes nothing.
    if (at >= 0) status_disputes_->setCurrentIndex(at);
  });
}

void DisputesPage::_build_disputes_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(0);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  q_disputes_ = office_search_entry(this, "搜索标题/内容/户主", 180);
  q_disputes_->setObjectName("q_disputes");
  connect(q_disputes_, &QLineEdit::returnPressed, this, &DisputesPage::load_disputes);
  bar->addWidget(q_disputes_);
  status_disputes_ = office_filter_box(this, {"全部状态", "待处理", "处理中", "已办结"}, 110);
  status_disputes_->setObjectName("status_disputes");
  bar->addWidget(status_disputes_);
  cat_disputes_ = office_filter_box(this, {"全部类别", "矛盾调解", "诉求反映", "其他"}, 110);
  cat_disputes_->setObjectName("cat_disputes");
  bar->addWidget(cat_disputes_);
  auto* query = bar_button(this, "查询", 70, "accent");
  query->setObjectName("DisputesQuery");
  connect(query, &QPushButton::clicked, this, &DisputesPage::load_disputes);
  bar->addWidget(query);
  bar->addStretch(1);
  // Users without write access get no buttons at all, and add_btn_ and edit_btn_ stay null.
  if (main_.can_write) {
    add_btn_ = bar_button(this, "登记", 80, "ink");
    add_btn_->setObjectName("AddDisputeButton");
    connect(add_btn_, &QPushButton::clicked, this, &DisputesPage::add_dispute_dialog);
    bar->addWidget(add_btn_);
    edit_btn_ = bar_button(this, "更新状态", 100, "light");
    edit_btn_->setObjectName("EditDisputeButton");
    connect(edit_btn_, &QPushButton::clicked, this, &DisputesPage::edit_dispute_dialog);
    bar->addWidget(edit_btn_);
  }
  box->addLayout(bar);
  box->addSpacing(8);

  tree_disputes_ = office_table(this, "tree_disputes",
                                {{"编号", 90},
                                 {"发生日", 90},
                                 {"类别", 90},
                                 {"状态", 90},
                                 {"标题", 150, true},
                                 {"关联户主", 90},
                                 {"网格", 90},
                                 {"经办人", 90},
                                 {"处理结果", 150, true}});
  // A double click selects the row first, so the dialog finds it through the selection. This path
  // is open to viewers as well, which is why the dialog tests can_write itself.
  connect(tree_disputes_, &QTreeWidget::itemDoubleClicked, this, [this] { edit_dispute_dialog(); });
  box->addWidget(tree_disputes_, 1);
}

void DisputesPage::load_disputes() {
  // The widgets are read here, before the worker starts, and the worker gets a copy of the query,
  // as widgets may only be touched from the GUI thread.
  const Record params = dispute_query(q_disputes_->text(), status_disputes_->currentText(),
                                      cat_disputes_->currentText(), main_.is_admin);
  // Numbers the loads: after two quick queries load_seq_ is 2, and the reply or error that carries
  // 1 is ignored, even if it comes last.
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_disputes_);
  note->loading();
  run_in_worker(
      this, [params] { return api().get("/api/disputes", params); },
      [this, seq, note](Record reply) {
        if (seq != load_seq_) return;
        note->done();
        apply_reply(reply);
      },
      [this, seq, note](const QString& error) {
        if (seq != load_seq_) return;
        note->done();
        show_error(this, "错误", error);
      });
}

void DisputesPage::apply_reply(const Record& reply) {
  // A reply without an items array empties the table instead of leaving old rows beside a new
  // query.
  disputes_ = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                         : Record::array();
  fill_tree(
      tree_disputes_, disputes_,
      [](const Record& d) {
        QStringList cells;
        for (const char* key : kDisputeColumnKeys) cells << dispute_text(d, key);
        return cells;
      },
      [](const Record& d) { return dispute_text(d, "id"); });
  emit loaded();
}

void DisputesPage::add_dispute_dialog() {
  // Tested here as well as when the button is built, since the method is public.
  if (!main_.can_write) return;
  DialogShell shell = _dialog_shell(&main_, "登记调解/诉求", "520x680");
  shell.window->setProperty("dialog", "add_dispute");
  // Shared, because show returns at once and this function ends while the dialog is still open;
  // the save handler keeps the entries alive.
  auto entries = std::make_shared<EntryStore>();
  const std::pair<const char*, const char*> fields[] = {
      {"title", "标题*"},          {"category", "类别(矛盾调解/诉求反映/其他)"}, {"status", "状态(待处理/处理中/已办结)"},
      {"household_id", "户籍户ID(可空)"}, {"resident_id", "居民ID(可空)"},          {"grid_id", "网格ID(可空)"},
      {"occur_date", "发生日期"},  {"content", "内容"},                           {"result", "处理结果"},
      {"handler_name", "经办人"},  {"remark", "备注"}};
  for (const auto& [key, label] : fields) {
    _entry(shell.body, label, *entries, key);
    entries->at(key)->setObjectName(QString("dispute_") + key);
  }
  // The handler defaults to the user's display name, or to the login name when that is blank. Like
  // the other defaults it can be overwritten before saving.
  QString handler = QString::fromStdString(text_at(main_.user, "display_name")).trimmed();
  if (handler.isEmpty()) handler = QString::fromStdString(text_at(main_.user, "username"));
  entries->at("category")->setText("矛盾调解");
  entries->at("status")->setText("待处理");
  entries->at("occur_date")->setText(QString::fromStdString(dispute_today()));
  entries->at("handler_name")->setText(handler);

  QDialog* window = shell.window;
  auto* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, window, [this, window, save, entries] {
    const EntryStore& e = *entries;
    const std::string title = dispute_entry_text(e, "title");
    if (title.empty()) return show_error(window, "失败", "请填写标题");
    Record body = {{"title", title}};
    const std::pair<const char*, const char*> ids[] = {
        {"household_id", "户籍户ID"}, {"resident_id", "居民ID"}, {"grid_id", "网格ID"}};
    // Checked before anything is sent, so a bad id leaves the dialog open with the input intact. A
    // blank one goes out as null.
    for (const auto& [key, label] : ids) {
      Record id;
      if (!dispute_optional_id(e, key, id)) return show_error(window, "失败", QString("%1须为整数").arg(label));
      body[key] = id;
    }
    const std::string category = dispute_entry_text(e, "category"), status = dispute_entry_text(e, "status");
    // Clearing the category or the status brings back the value the dialog opened with.
    body["category"] = category.empty() ? "矛盾调解" : category;
    body["status"] = status.empty() ? "待处理" : status;
    body["occur_date"] = _none_date(dispute_entry_text(e, "occur_date"));
    for (const char* key : {"content", "result", "handler_name", "remark"}) body[key] = dispute_entry_text(e, key);
    run_action(
        window, save, [body] { api().post("/api/disputes", body); },
        [this, window] {
          window->close();
          // The new record is shown by asking the server again, under the filters as they stand,
          // so it may be absent from the table if they exclude it.
          load_disputes();
        });
  });
  save->setObjectName("dispute_save");
  window->show();
}

void DisputesPage::edit_dispute_dialog() {
  if (!main_.can_write) return;
  const QList<QTreeWidgetItem*> picked = tree_disputes_->selectedItems();
  if (picked.isEmpty()) return show_info(this, "提示", "请先选择一条记录");
  // The id comes from the row itself and not from its position, so the lookup does not depend on
  // the order of the rows.
  const std::string did = picked.first()->data(0, Qt::UserRole).toString().toStdString();
  // Starts as null and becomes an object only when a record matches, which is what the test after
  // the loop relies on.
  Record record;
  for (const Record& d : disputes_)
    if (text_at(d, "id") == did) record = d;
  if (!record.is_object()) return show_info(this, "提示", "未找到记录，请刷新后再试");

  DialogShell shell = _dialog_shell(&main_, "更新调解/诉求", "520x620");
  shell.window->setProperty("dialog", "edit_dispute");
  auto entries = std::make_shared<EntryStore>();
  const std::pair<const char*, const char*> fields[] = {
      {"title", "标题"},         {"category", "类别"},       {"status", "状态(待处理/处理中/已办结)"},
      {"content", "内容"},       {"result", "处理结果"},     {"close_date", "办结日期"},
      {"handler_name", "经办人"}, {"remark", "备注"}};
  for (const auto& [key, label] : fields) {
    _entry(shell.body, label, *entries, key);
    entries->at(key)->setObjectName(QString("dispute_") + key);
    entries->at(key)->setText(QString::fromStdString(text_at(record, key)));
  }
  QDialog* window = shell.window;
  auto* save = _primary_btn(shell.card, "保存", {});
  // The handler holds its own copies of the record and the id, so a reload that replaces disputes_
  // while the dialog is open does not disturb the save.
  QObject::connect(save, &QPushButton::clicked, window, [this, window, save, entries, record, did] {
    const EntryStore& e = *entries;
    std::string status = dispute_entry_text(e, "status");
    // A cleared status means no change: the loaded one is sent again.
    if (status.empty()) status = text_at(record, "status");
    std::string close_date = dispute_entry_text(e, "close_date");
    // Closing a case without a date dates it today. A date already typed is kept, and for the
    // other statuses a blank one stays blank.
    if (status == "已办结" && close_date.empty()) close_date = dispute_today();
    // The links, the date and the contact go back as loaded: the server
    // stores what the body holds, and a status update must not erase them.
    Record body;
    // A key that the loaded record does not have is sent as null.
    for (const char* key : {"household_id", "resident_id", "grid_id", "occur_date", "contact_name", "contact_phone"})
      body[key] = record.contains(key) ? record[key] : Record();
    for (const char* key : {"title", "category", "content", "result", "handler_name", "remark"})
      body[key] = dispute_entry_text(e, key);
    body["status"] = status;
    body["close_date"] = _none_date(close_date);
    run_action(
        window, save, [did, body] { api().put("/api/disputes/" + did, body); },
        [this, window] {
          window->close();
          load_disputes();
        });
  });
  save->setObjectName("dispute_save");
  window->show();
}

}  // namespace helin::client
