// The editing of a stored document from the documents page's list: its
// form reopened with what it holds (a certificate in its template's form,
// a draft in the compose panel), and its deletion.
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>

#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/docs_page.h"
#include "client/pages/docs_widgets.h"
#include "client/shell/message_box.h"
#include "client/widgets/window_parts.h"

namespace helin::client {

// The panel switches only once the document has arrived, so a failed request leaves both writing
// panels as they were. It uses _docs_show_panel, since _docs_seg_changed would also start loads of
// its own.
void DocsPage::_docs_edit_selected() {
  const long long did = _docs_selected_id();
  if (did <= 0) {
    show_info(this, "提示", "请先选中一条文书");
    return;
  }
  run_in_worker(
      this, [did] { return api().get("/api/portal/docs/" + std::to_string(did)); },
      [this, did](Record doc) {
        // Replaces any link left by an earlier pick; otherwise a save would send that resident
        // with this document.
        _docs_restore_resident_from_doc(doc);
        if (text_at(doc, "kind") == "cert") {
          for (const auto& [l, b] : seg_) set_look(b, "active", l == "开具证明");
          _docs_show_panel("issue");
          const QString key = docs_text(doc, "template_key");
          tpl_key_ = key.isEmpty() ? "reside" : key;
          issue_edit_id_ = did;
          if (template_by_key(tpl_key_)) {
            _docs_edit_fill_cert(doc);
          } else {
            pending_fill_ = doc;  // filled when the list arrives
            _docs_reload_templates(false);
          }
          // Read after the reload above so that its number is covered too. With tpl_seq_ at 4 the
          // reload makes it 5: replies 4 and 5 leave the filled form alone, and reload 6 empties
          // it.
          edit_guard_seq_ = tpl_seq_;
          return;
        }
        for (const auto& [l, b] : seg_) set_look(b, "active", l == "起草存稿");
        _docs_show_panel("compose");
        c_title_->setText(docs_text(doc, "title"));
        c_party_->setText(docs_text(doc, "party_name"));
        c_id_card_->setText(docs_text(doc, "id_card"));
        const QString date = docs_text(doc, "doc_date");
        c_date_->setText(date.isEmpty() ? docs_today() : date);
        c_body_->setPlainText(QString::fromStdString(text_at(doc, "body_text")));
        // From here the next save of this panel is a PUT to this id instead of a POST.
        compose_edit_id_ = did;
      },
      [this](const QString& error) { show_error(this, "失败", error); });
}

void DocsPage::_docs_restore_resident_from_doc(const Record& doc) {
  // The label prefers the linked resident's own name; without a resident object, or with an empty
  // name in it, the document's party name is used.
  resident_id_ = docs_link_id(doc.value("resident_id", Record()));
  QString name;
  if (doc.contains("resident") && doc["resident"].is_object()) name = docs_text(doc["resident"], "name");
  if (name.isEmpty()) name = docs_text(doc, "party_name");
  resident_label_ = name;
  _docs_update_resident_label();
}

void DocsPage::_docs_edit_fill_cert(const Record& doc) {
  const Record* tpl = template_by_key(tpl_key_);
  if (!tpl) {
    issue_edit_id_ = 0;  // the form cannot show the stored document
    return;
  }
  const long long target = record_id(doc);
  {
    QSignalBlocker quiet(tpl_picker_);
    tpl_picker_->setCurrentText(docs_text(*tpl, "title"));
  }
  // The prefill keeps the edit alive through the rebuild, which would zero issue_edit_id_ without
  // one.
  _docs_build_issue_fields(*tpl, &doc);
  issue_edit_id_ = target;
}

void DocsPage::_docs_delete_selected(QAbstractButton* button) {
  const long long did = _docs_selected_id();
  if (did <= 0) return;
  if (!ask_yes_no(this, "确认", "确定删除此文书？")) return;
  // The list is asked for again only after the delete has succeeded.
  run_action(
      this, button, [did] { return api().delete_("/api/portal/docs/" + std::to_string(did)); },
      [this](Record) { load_docs(); });
}

}  // namespace helin::client
