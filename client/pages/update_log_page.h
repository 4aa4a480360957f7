// "更新记录": the client's version, a loud update check, and the built-in
// changelog as one card per release, newest first.
#pragma once

#include <vector>

#include "client/shell/page.h"

class QFrame;

namespace helin::client {

class MainPage;

class UpdateLogPage : public Page {
  Q_OBJECT

 public:
  UpdateLogPage(MainPage& main, QWidget* parent);

  void _build_update_log_tab();
  // The release cards, in list order.
  const std::vector<QFrame*>& cards() const { return cards_; }

 private:
  MainPage& main_;
  std::vector<QFrame*> cards_;
};

}  // namespace helin::client
