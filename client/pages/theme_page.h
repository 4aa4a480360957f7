// "界面风格": the nine themes as cards, one choice among them, and the apply
// step that stores the choice and restarts the client in it.
#pragma once

#include <functional>
#include <string>

#include "client/shell/page.h"

class QButtonGroup;
class QLabel;

namespace helin::client {

class MainPage;

class ThemePage : public Page {
  Q_OBJECT

 public:
  ThemePage(MainPage& main, QWidget* parent);

  void _build_theme_tab();
  // The chosen theme (the current one when none is chosen) after the question
  // "确认": stored, copied into the palette, then `restart`.
  void apply_selected_theme();
  // Selects the default theme, then the apply step.
  void restore_default_theme();

  // The theme whose radio button is on; "" when none is.
  std::string chosen_theme() const;
  // Starts the fresh client and closes this one (App::restart_app of the
  // window this page sits in); tests put their own.
  std::function<void()> restart;

 private:
  QButtonGroup* choice_ = nullptr;
};

}  // namespace helin::client
