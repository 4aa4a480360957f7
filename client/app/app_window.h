// App: the one application window. It shows one page at a time in its
// container: the login page after start, the main page after a login.
// Declared here for the pages that sign out or restart through it; defined
// by the program's assembly (client/start/app_window.cpp), which builds those
// pages.
#pragma once

#include <QMainWindow>
#include <QString>

#include "client/net/early_reply.h"
#include "client/net/json_util.h"

namespace helin::client {

class App : public QMainWindow {
  Q_OBJECT

 public:
  App();

  // Replaces the page by a new login page (also after a restore or clear).
  void show_login();
  // Replaces the page by the main page of the signed-in `user`, handing it
  // the replies its sign-in asked for ahead.
  void show_main(Record user, EarlyReplies early = {});
  // Starts a fresh instance of the program (`program`, when given, in its
  // place) and closes this window 200 ms later; when the start fails, says
  // "重启失败" (the process library's words in client.log) and keeps running.
  void restart_app(const QString& program = QString());
  // The page on show (LoginPage or MainPage).
  QWidget* page() const { return page_; }

 private:
  void clear();
  void _maximize_on_start();

  QWidget* container_ = nullptr;
  QWidget* page_ = nullptr;
};

}  // namespace helin::client
