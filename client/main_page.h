// MainPage: the frame that fills the main window after a successful login.
// It holds the signed-in user's role flags and the content area in which the
// client's pages are built; the sidebar, menus and pages come with the shell.
#pragma once

#include <QWidget>

#include "client/json_util.h"

class QStackedWidget;

namespace helin::client {

class MainPage : public QWidget {
  Q_OBJECT

 public:
  // `user`: the LoginUser record with `_must_change_password` and `_org`.
  MainPage(QWidget* parent, Record user);

  const Record user;
  const std::string role;  // "staff" when absent or empty
  const bool can_write;
  const bool is_admin;
  const bool can_portal_finance;
  const bool has_portal_pin;
  Record org;

 private:
  QStackedWidget* content_ = nullptr;
};

}  // namespace helin::client
