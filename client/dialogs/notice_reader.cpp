/*
 * Shows one notice in a read-only window, built wholly from the record it is given.
 * show_notice_reader opens a dialog shell, gets the body's vertical layout from notice_stack,
 * stacks a muted author line and the text box in it, and shows the window without waiting for it
 * to close. The look picks the window size, the box height and whether an empty content gets a
 * placeholder.
 */
#include "client/dialogs/notice_reader.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/shell/dialog_frame.h"

namespace helin::client {

namespace {

QString reader_text(const Record& n, const char* key) { return QString::fromStdString(text_at(n, key)); }

}  // namespace

// A widget takes just one layout, so a body that already has its vertical box gets that one back
// and further rows go below the present ones.
QVBoxLayout* notice_stack(QWidget* body) {
  if (auto* box = qobject_cast<QVBoxLayout*>(body->layout())) return box;
  auto* box = new QVBoxLayout(body);
  box->setContentsMargins(0, 0, 0, 0);
  return box;
}

QDialog* show_notice_reader(QWidget* owner, const Record& notice, NoticeReader look) {
  const bool wb = look == NoticeReader::workbench;
  QString title = reader_text(notice, "title");
  if (title.isEmpty()) title = "通知";
  DialogShell shell = _dialog_shell(owner, title, wb ? "520x420" : "520x400");
  shell.window->setProperty("noticeReader", true);
  QVBoxLayout* stack = notice_stack(shell.body);
  auto* meta = new QLabel(reader_text(notice, "author_name") + QChar(0x3000) + reader_text(notice, "created_at"),
                          shell.body);
  meta->setObjectName("notice_meta");
  // Without this a QLabel guesses the format and would render markup typed into an author's name.
  meta->setTextFormat(Qt::PlainText);
  meta->setFont(_font(12));
  meta->setProperty("tone", "muted");
  meta->setContentsMargins(10, 0, 10, 8);
  stack->addWidget(meta);
  auto* text = new QPlainTextEdit(shell.body);
  text->setObjectName("NoticeText");
  text->setReadOnly(true);
  const QString content = reader_text(notice, "content");
  text->setPlainText(content.isEmpty() && wb ? "（无正文）" : content);
  // The box fills the body's width; its height is what the frame's body
  // leaves under the author line (the two looks differ by 20 px, as their windows do).
  text->setFixedHeight(wb ? 230 : 210);
  auto* text_row = new QHBoxLayout();
  text_row->setContentsMargins(10, 0, 10, 0);
  text_row->addWidget(text);
  stack->addLayout(text_row);
  QDialog* window = shell.window;
  _primary_btn(shell.card, "关闭", [window] { window->close(); });
  window->show();
  return window;
}

}  // namespace helin::client
