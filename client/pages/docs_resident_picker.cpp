// The documents page's resident picker ("从户籍选择"): a search of the
// register, and the chosen resident's fields filled into the open form
// with the document linked to them.
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/docs_page.h"
#include "client/pages/docs_widgets.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/window_parts.h"

namespace helin::client {

namespace {

// Asked for as the size of page 1, and no further page is requested, so a wide search is narrowed
// by typing more rather than by paging.
constexpr int kPickerRows = 80;

}  // namespace

// `mode` passes through unread to _docs_apply_resident, which decides by it which form is filled.
// The search and the final fetch both run in a worker, so the dialog can be closed while either is
// still under way.
void DocsPage::_docs_pick_resident(const QString& mode) {
  DialogShell shell = _dialog_shell(&main_, "从户籍选择当事人", "580x520");
  shell.window->setProperty("dialog", "docs_resident_picker");
  QVBoxLayout* stack = stack_layout(shell.body);
  auto* inner = new QWidget(shell.body);
  auto* box = new QVBoxLayout(inner);
  box->setContentsMargins(10, 8, 10, 8);
  box->setSpacing(8);
  box->addWidget(plain_label(inner, "搜索户籍居民后选中，将自动回填文书字段并关联户籍编号", _font(12), "muted"));
  auto* search = docs_entry(inner, "姓名 / 身份证 / 手机", 480, 34, "docs_picker_q");
  box->addWidget(search);
  auto* table = new QTreeWidget(inner);
  table->setObjectName("docs_picker_table");
  use_table_style(table);
  table->setColumnCount(1);
  table->setHeaderLabels({"户籍居民"});
  table->setFixedWidth(500);
  table->setMinimumHeight(240);
  table->setRootIsDecorated(false);
  box->addWidget(table, 1);
  auto* again = bar_button(inner, "查询户籍", {100, 32}, "light", "docs_picker_search");
  box->addWidget(again, 0, Qt::AlignLeft);
  stack->addWidget(inner);
  QDialog* dialog = shell.window;
  // Shared by the button, the return key and the first search below. The connections have the
  // dialog as context, so none of them can fire on its widgets once it is gone.
  auto run_search = [this, dialog, table, search] { search_residents(dialog, table, search->text().trimmed()); };
  connect(again, &QPushButton::clicked, dialog, run_search);
  connect(search, &QLineEdit::returnPressed, dialog, run_search);
  _primary_btn(shell.card, "选中并回填", [this, dialog, table, mode] {
    QTreeWidgetItem* row = table->currentItem();
    // A tree can have a current row that is not selected, so both are checked before the row
    // counts as a choice.
    if (!row || !row->isSelected()) {
      show_info(dialog, "提示", "请先选择居民");
      return;
    }
    // The row holds just the id; the full record is looked up in picker_results_, the list the
    // table was last filled from.
    const long long rid = row->data(0, Qt::UserRole).toLongLong();
    Record listed;
    for (const Record& r : picker_results_)
      if (record_id(r) == rid) listed = r;
    if (listed.is_null()) {
      show_info(dialog, "提示", "未找到所选居民");
      return;
    }
    // The dialog may be closed before the worker answers. The guard turns null when it is deleted,
    // so `apply` closes it only if it still exists.
    const QPointer<QDialog> guard(dialog);
    auto apply = [this, guard, mode](const Record& record) {
      if (guard) guard->close();
      _docs_apply_resident(record, mode);
    };
    // The record is fetched afresh by id. The row from the list stands in for it when the request
    // fails or the reply has no "item" object, so a chosen resident is filled in either way.
    run_in_worker(
        dialog,
        [rid] { return api().get("/api/residents/" + std::to_string(rid), {{"online", "true"}}); },
        [apply, listed](Record reply) {
          apply(reply.is_object() && reply.contains("item") && reply["item"].is_object() ? reply["item"] : listed);
        },
        [apply, listed](const QString&) { apply(listed); });
  });
  dialog->show();
  // The first search runs with the empty box, so rows are requested before the clerk types
  // anything.
  run_search();
}

// Each call takes the next number of picker_seq_, and a reply counts only while its number is
// still the latest. With searches 1 and 2 under way, reply 1 arriving after reply 2 finds
// picker_seq_ at 2 and is dropped, so older rows never replace newer ones.
void DocsPage::search_residents(QDialog* dialog, QTreeWidget* table, const QString& text) {
  const Record params = {{"q", text.toStdString()}, {"page", 1}, {"page_size", kPickerRows}, {"online", "true"}};
  const int seq = ++picker_seq_;
  const QPointer<QTreeWidget> guard(table);
  run_in_worker(
      dialog, [params] { return api().get("/api/residents", params); },
      [this, guard, seq](Record reply) {
        if (seq != picker_seq_ || !guard) return;
        // A reply without an "items" array becomes an empty list, which also clears what an
        // earlier search left in picker_results_.
        picker_results_ = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                                   : Record::array();
        fill_tree(
            guard, picker_results_,
            [](const Record& r) {
              // Empty parts leave double spaces in the joined text, and simplified() folds them:
              // id 12, name A and group B alone give "#12 A B".
              const QStringList parts = {"#" + docs_text(r, "id"),     docs_text(r, "name"),
                                         docs_text(r, "id_card"),      docs_text(r, "group_name"),
                                         docs_text(r, "household_no"), docs_text(r, "house_address")};
              return QStringList{parts.join(' ').simplified()};
            },
            [](const Record& r) { return static_cast<qlonglong>(record_id(r)); });
        emit residents_found();
      },
      [dialog, seq, this](const QString& error) {
        // A failure of an overtaken search is dropped as its rows would be; the newer search
        // reports for itself.
        if (seq == picker_seq_) show_error(dialog, "错误", error);
      });
}

// The link to the resident is set first and in both modes, so it holds even when no field below
// can be filled.
void DocsPage::_docs_apply_resident(const Record& record, const QString& mode) {
  resident_id_ = record_id(record);
  resident_label_ = docs_text(record, "name");
  _docs_update_resident_label();
  const std::map<QString, QString> values = _docs_resident_field_map(record);
  auto value_of = [&](const QString& k) {
    auto it = values.find(k);
    return it == values.end() ? QString() : it->second;
  };
  // Both entries are overwritten here, also with empty text, so nothing of a previously picked
  // person stays behind.
  if (mode == "compose") {
    c_party_->setText(value_of("name"));
    c_id_card_->setText(value_of("id_card"));
    return;
  }
  const Record* tpl = template_by_key(tpl_key_);
  if (!tpl || !tpl->contains("fields") || !(*tpl)["fields"].is_array()) return;
  for (const Record& f : (*tpl)["fields"]) {
    if (!f.is_object()) continue;
    const std::string key = text_at(f, "key");
    // The field's key is tried first and its label second, so a field with a key unknown to the
    // map is still filled when its label is known there.
    QString v = value_of(QString::fromStdString(key));
    if (v.isEmpty()) v = value_of(docs_text(f, "label"));
    auto it = issue_vars_.find(key);
    // Without a value, or without an entry for this key in the open form, the field is skipped and
    // keeps what was typed.
    if (v.isEmpty() || it == issue_vars_.end()) continue;
    // The entry is either a one-line or a multi-line edit, and the cast tells which; a widget of
    // another kind is left as it is.
    if (auto* e = qobject_cast<QLineEdit*>(it->second)) e->setText(v);
    else if (auto* a = qobject_cast<QPlainTextEdit*>(it->second)) a->setPlainText(v);
  }
}

}  // namespace helin::client
