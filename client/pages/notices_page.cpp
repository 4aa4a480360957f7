/*
 * Shows the notices in a searchable table and offers reading, publishing, editing and deleting
 * them. A load replaces notices_ and then the rows, and a selected row is traced back to its full
 * record by the id it carries. Saving and deleting do not patch the table: on success they call
 * load_notices, so the rows show what the server now holds. The buttons that change notices exist
 * only when main_.can_write is set.
 */
#include "client/pages/notices_page.h"

#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <optional>
#include <string>

#include "client/pages/page_bar.h"
#include "client/app/style.h"
#include "client/dialogs/notice_reader.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

namespace {

QString notice_text(const Record& n, const char* key) { return QString::fromStdString(text_at(n, key)); }

}  // namespace

// The cells follow the header order set in _build_notices_tab, and the two must change together. A
// pinned notice 7 gives "7", "是", then title, author and time; an unpinned one leaves the second
// cell blank.
QStringList notice_row_cells(const Record& n) {
  return {notice_text(n, "id"), truthy(n.value("is_pinned", Record())) ? "是" : "", notice_text(n, "title"),
          notice_text(n, "author_name"), notice_text(n, "created_at")};
}

NoticesPage::NoticesPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("NoticesPage");
  _build_notices_tab();
  // Registered after the table is built, because load_notices uses the search entry and the tree.
  // The constructor itself loads nothing.
  main_.register_reloader("notices", this, [this] { load_notices(); });
}

void NoticesPage::_build_notices_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setContentsMargins(16, 14, 16, 14);
  bar->setSpacing(0);
  q_ = new QLineEdit(this);
  q_->setObjectName("notice_search");
  q_->setFixedSize(220, 36);
  q_->setProperty("field", "list");
  q_->setPlaceholderText("搜索标题/内容");
  connect(q_, &QLineEdit::returnPressed, this, &NoticesPage::load_notices);
  bar->addWidget(q_);
  bar->addSpacing(8);
  auto* find = bar_button(this, "查询", 70, "accent", "notice_find");
  connect(find, &QPushButton::clicked, this, &NoticesPage::load_notices);
  bar->addWidget(find);
  bar->addStretch(1);
  // A user without write access gets none of these buttons. delete_notice_selected hands
  // delete_btn_ on, so it is wired to that button alone.
  if (main_.can_write) {
    delete_btn_ = bar_button(this, "删除", 70, "danger", "notice_delete");
    edit_btn_ = bar_button(this, "编辑", 70, "light", "notice_edit");
    add_btn_ = bar_button(this, "发布通知", 100, "ink", "notice_add");
    connect(delete_btn_, &QPushButton::clicked, this, &NoticesPage::delete_notice_selected);
    connect(edit_btn_, &QPushButton::clicked, this, &NoticesPage::edit_notice_selected);
    connect(add_btn_, &QPushButton::clicked, this, &NoticesPage::add_notice_dialog);
    bar->addWidget(delete_btn_);
    bar->addSpacing(8);
    bar->addWidget(edit_btn_);
    bar->addSpacing(8);
    bar->addWidget(add_btn_);
  }
  box->addLayout(bar);

  tree_ = new QTreeWidget(this);
  tree_->setObjectName("tree_notices");
  use_table_style(tree_);
  tree_->setColumnCount(5);
  tree_->setHeaderLabels({"编号", "置顶", "标题", "发布人", "时间"});
  tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // One width and one flag for each of the five columns, in header order; a new column needs an
  // entry in both lists.
  new ColumnSizer(tree_, {60, 50, 360, 100, 150}, {false, false, true, false, false});
  // The signal's item is not used: the first press of the double click has already selected the
  // row.
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { view_notice_selected(); });
  auto* table = new QHBoxLayout();
  table->setContentsMargins(16, 0, 16, 16);
  table->addWidget(tree_);
  box->addLayout(table, 1);
}

void NoticesPage::load_notices() {
  // Read here on the UI thread and copied into the worker's task. A single page of up to 100
  // notices is requested, and drafts are asked for only on behalf of users who may write.
  const Record params = {{"q", q_->text().trimmed().toStdString()},
                         {"include_draft", main_.can_write ? "true" : "false"},
                         {"page_size", "100"}};
  // The newest load wins. If load 5 starts while 4 is under way, the answer to 4 finds 4 != 5 and
  // is dropped, error box included. It leaves the loading note alone too, because load 5 still
  // needs it.
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_);
  note->loading();
  run_in_worker(
      this, [params] { return api().get("/api/notices", params); },
      [this, seq, note](Record reply) {
        if (seq != load_seq_) return;
        note->done();
        // A reply without an items array counts as an empty list, so notices_ is an array after
        // every load and can be looped over unchecked.
        notices_ = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                             : Record::array();
        fill_tree(tree_, notices_, notice_row_cells, [](const Record& n) { return notice_text(n, "id"); });
        emit loaded();
      },
      [this, seq, note](const QString& error) {
        // After a failure notices_ and the rows stay as the last successful load left them, still
        // matching each other.
        if (seq != load_seq_) return;
        note->done();
        show_error(this, "错误", error);
      });
}

// Null has two meanings, told apart by has_selection: false when no row is selected, true when the
// row's id is not in notices_. The pointer leads into notices_ and ends with the next load that
// replaces it.
const Record* NoticesPage::selected_notice(bool* has_selection) const {
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  *has_selection = !selected.isEmpty();
  if (selected.isEmpty()) return nullptr;
  const QString id = selected.front()->data(0, Qt::UserRole).toString();
  for (const Record& n : notices_)
    if (notice_text(n, "id") == id) return &n;
  return nullptr;
}

void NoticesPage::add_notice_dialog() { _notice_form(nullptr); }

void NoticesPage::edit_notice_selected() {
  bool has = false;
  const Record* n = selected_notice(&has);
  if (!has) {
    show_info(this, "提示", "请先选择通知");
    return;
  }
  if (!n) {
    show_info(this, "提示", "请刷新后重试");
    return;
  }
  // The form reads the record only while it is being built and keeps just the id for saving, so a
  // local copy lives long enough.
  const Record copy = *n;
  _notice_form(&copy);
}

// Without a selected row, or with one whose record is not found, the double click does nothing and
// shows no message.
void NoticesPage::view_notice_selected() {
  bool has = false;
  if (const Record* n = selected_notice(&has)) show_notice_reader(&main_, *n, NoticeReader::page);
}

void NoticesPage::delete_notice_selected() {
  const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  if (selected.isEmpty()) {
    show_info(this, "提示", "请先选择通知");
    return;
  }
  // Taken before the question is asked, so the answer applies to this notice even if a load
  // rebuilds the rows while the box is open. Only the first selected row counts.
  const std::string id = selected.front()->data(0, Qt::UserRole).toString().toStdString();
  if (!ask_yes_no(this, "确认", "删除该通知？")) return;
  run_action(
      this, delete_btn_, [id] { api().delete_("/api/notices/" + id); }, [this] { load_notices(); });
}

// One form for both cases: a null `edit` publishes a new notice, a record changes that one. It
// returns while the dialog is still open, so the save handler must capture by value and never hold
// `edit` itself.
QDialog* NoticesPage::_notice_form(const Record* edit) {
  DialogShell shell = _dialog_shell(&main_, edit ? "编辑通知" : "发布通知", "520x420");
  shell.window->setProperty("noticeForm", true);
  EntryStore entries;
  _entry(shell.body, "标题*", entries, "title");
  // The store is local to this method, so the entry's pointer is taken out of it for the save
  // handler.
  QLineEdit* title = entries["title"];
  QVBoxLayout* stack = notice_stack(shell.body);
  auto* caption = new QLabel("内容", shell.body);
  caption->setTextFormat(Qt::PlainText);
  caption->setFont(_font(12));
  caption->setProperty("tone", "ink2");
  caption->setContentsMargins(10, 8, 10, 2);
  stack->addWidget(caption);
  auto* content = new QPlainTextEdit(shell.body);
  content->setObjectName("NoticeContent");
  // As wide as the title entry at most, and as high as the body leaves
  // between the title and the pin box.
  content->setMaximumWidth(420);
  content->setFixedHeight(118);
  auto* content_row = new QHBoxLayout();
  content_row->setContentsMargins(10, 0, 10, 0);
  content_row->addWidget(content);
  stack->addLayout(content_row);
  auto* pinned = new QCheckBox("置顶", shell.body);
  pinned->setObjectName("NoticePinned");
  auto* pin_row = new QHBoxLayout();
  pin_row->setContentsMargins(kCaptionMargins);
  pin_row->addWidget(pinned);
  stack->addLayout(pin_row);
  // Stays empty for a new notice; whether it holds an id decides between PUT and POST when saving.
  std::optional<std::string> nid;
  if (edit) {
    title->setText(notice_text(*edit, "title"));
    content->setPlainText(notice_text(*edit, "content"));
    pinned->setChecked(truthy(edit->value("is_pinned", Record())));
    nid = text_at(*edit, "id");
  }
  QDialog* window = shell.window;
  QPushButton* save = _primary_btn(shell.card, "保存", {});
  // With the dialog as context the connection ends when the dialog is destroyed, together with the
  // widgets the handler points to.
  QObject::connect(save, &QPushButton::clicked, window, [this, window, save, title, content, pinned, nid] {
    const QString t = title->text().trimmed();
    // A title of blanks alone is refused before any request is sent, and the form stays open with
    // what was typed.
    if (t.isEmpty()) {
      show_error(window, "失败", "请填写标题");
      return;
    }
    // Saving always publishes, a draft too.
    const Record body = {{"title", t.toStdString()},
                         {"content", content->toPlainText().trimmed().toStdString()},
                         {"is_pinned", pinned->isChecked()},
                         {"status", 1}};
    // The body is complete by now, so the worker touches no widget. The dialog is closed only in
    // the success step, before the table is loaded again.
    run_action(
        window, save,
        [nid, body] {
          if (nid) api().put("/api/notices/" + *nid, body);
          else api().post("/api/notices", body);
        },
        [this, window] {
          window->close();
          load_notices();
        });
  });
  window->show();
  return window;
}

}  // namespace helin::client
