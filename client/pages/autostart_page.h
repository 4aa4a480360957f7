// "开机启动": whether the client starts when the current user signs in (the
// module autostart), with its switch and status line.
#pragma once

#include "client/shell/page.h"

class QCheckBox;
class QLabel;

namespace helin::client {

class MainPage;

class AutostartPage : public Page {
  Q_OBJECT

 public:
  AutostartPage(MainPage& main, QWidget* parent);

  void _build_autostart_tab();
  // Sets start at sign-in to the switch's new position. On failure the
  // switch goes back to what is on disk and "开机启动" says why; on success
  // "开机启动" confirms. The status line follows what is on disk.
  void _on_autostart_toggle();

  QCheckBox* toggle() const { return switch_; }
  QLabel* status() const { return status_; }

 private:
  void _show_state(bool on);

  QCheckBox* switch_ = nullptr;
  QLabel* status_ = nullptr;
};

}  // namespace helin::client
