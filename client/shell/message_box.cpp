#include "client/shell/message_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace helin::client {

namespace {

int run_box(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& text, bool yes_no) {
  QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
  box.setTextFormat(Qt::PlainText);
  if (yes_no) {
    box.addButton("是", QMessageBox::YesRole);
    box.setDefaultButton(box.addButton("否", QMessageBox::NoRole));
  } else {
    box.setDefaultButton(box.addButton("确定", QMessageBox::AcceptRole));
  }
  box.exec();
  return box.buttonRole(box.clickedButton());
}

}  // namespace

void show_error(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Critical, title, text, false);
}

void show_info(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Information, title, text, false);
}

void show_warning(QWidget* parent, const QString& title, const QString& text) {
  run_box(parent, QMessageBox::Warning, title, text, false);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
  return run_box(parent, QMessageBox::Question, title, text, true) == QMessageBox::YesRole;
}

}  // namespace helin::client
