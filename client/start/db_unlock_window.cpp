/*
 * Asks for the database password in a modal window that stays up until unlock_database returns
 * without throwing or the user closes it. The button's handler does the unlocking, and the result
 * of exec tells the caller which way it ended.
 */
#include "client/start/db_unlock_window.h"

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>
#include <QVBoxLayout>

#include "api/security/db_crypto.h"
#include "client/net/failure_words.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/app/style.h"

namespace helin::client {

bool _prompt_db_unlock() {
  QDialog window;
  window.setObjectName("DbUnlockWindow");
  window.setWindowTitle("解锁数据库");
  window.setFixedSize(420, 220);
  auto* v = new QVBoxLayout(&window);
  v->setContentsMargins(24, 18, 24, 18);
  auto* heading = new QLabel("数据库已加密", &window);
  heading->setFont(_font(14, "bold"));
  v->addWidget(heading);
  auto* hint = new QLabel("请输入库密码后继续（与登录密码可以不同）", &window);
  // A plain window: it comes before the themed style sheet exists.
  QPalette grey = hint->palette();
  grey.setColor(QPalette::WindowText, QColor("#666666"));
  hint->setPalette(grey);
  v->addWidget(hint);
  auto* password = new QLineEdit(&window);
  password->setObjectName("db_password");
  use_secret_look(password);
  v->addWidget(password);
  auto* remember = new QCheckBox("记住本机（仅此电脑）", &window);
  remember->setChecked(true);
  v->addWidget(remember);
  // With a least width of 0 the caption alone decides: 70 px of text makes the button 90 px or
  // wider.
  auto* button = bar_button(&window, "解锁并启动", BarSize::fit_text(0, 30), nullptr, "unlock_button");
  button->setDefault(true);  // Return presses it
  v->addWidget(button);
  QObject::connect(button, &QPushButton::clicked, &window, [&] {
    try {
      // Runs within the click, so the window does not respond until it returns. The password goes
      // in untrimmed, so spaces at its ends count. A throw skips accept and leaves the window open
      // for another try.
      db_crypto::unlock_database(password->text().toStdString(), remember->isChecked());
      window.accept();
    } catch (const std::exception& e) {
      show_error(&window, "解锁失败", failure_words(e));
    }
  });
  password->setFocus();
  return window.exec() == QDialog::Accepted;
}

}  // namespace helin::client
