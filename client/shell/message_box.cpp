/*
 * Shows modal message boxes through one shared builder, run_box, which picks the buttons, blocks
 * until the box closes and reports the role of the button clicked. The public functions differ in
 * icon and button set, and the asking ones translate that role into their answer. It also supplies
 * the worker's error box.
 */
#include "client/shell/message_box.h"

#include <QMessageBox>
#include <QPushButton>

#include "client/net/worker.h"

namespace helin::client {

namespace {

enum class Buttons { ok, yes_no, yes_no_cancel };

int run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, Buttons buttons) {
  // Starts with no standard buttons, so the box holds just the ones added below with their Chinese
  // texts.
  QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  if (buttons == Buttons::yes_no) {
    box.addButton("是", QMessageBox::YesRole);
    // Enter lands on "否", so a hasty key press does not confirm.
    box.setDefaultButton(box.addButton("否", QMessageBox::NoRole));
  } else if (buttons == Buttons::yes_no_cancel) {
    box.addButton("是", QMessageBox::YesRole);
    box.addButton("否", QMessageBox::NoRole);
    QPushButton* cancel = box.addButton("取消", QMessageBox::RejectRole);
    box.setDefaultButton(cancel);
    // Escape and closing the window count as "取消", not as "否", which callers can tell apart here.
    box.setEscapeButton(cancel);
  } else {
    box.setDefaultButton(box.addButton("确定", QMessageBox::AcceptRole));
  }
  box.exec();
  // The role is returned because buttons added by text have no standard button code to compare.
  return box.buttonRole(box.clickedButton());
}

}  // namespace

void show_error(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Critical, title, text, Buttons::ok);
}

void show_info(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Information, title, text, Buttons::ok);
}

void show_warning(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Warning, title, text, Buttons::ok);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return run_box(parent, QMessageBox::Question, title, text, Buttons::yes_no) == QMessageBox::YesRole;
}

Answer ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) {
  switch (run_box(parent, QMessageBox::Question, title, text, Buttons::yes_no_cancel)) {
    case QMessageBox::YesRole: return Answer::yes;
    case QMessageBox::NoRole: return Answer::no;
    // Any role other than yes or no ends as cancel, the answer that commits to nothing.
    default: return Answer::cancel;
  }
}

// The worker's error box (client/net/worker.h) is defined here, with the
// boxes, so that the worker includes nothing above the network folder.
void report_hand_back_failure(QObject* receiver, const QString& text) {
  // The cast gives null when the receiver is not a widget, and the box then opens without a
  // parent.
  show_error(qobject_cast<QWidget*>(receiver), QStringLiteral("错误"), text);
}

}  // namespace helin::client
