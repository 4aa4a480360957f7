// Finding what a page opened in the page tests: the visible dialog of the
// one dialog frame by its `dialog` property, and its entries by object name;
// and what the screenshot tests share: their folder, the program's look and
// the grab of such a dialog.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>

#include <cstdlib>

#include "client/app/style.h"
#include "client/app/themes.h"

#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::test {

// HELIN_SCREENSHOT_DIR, or null when the run cannot take screenshots: no
// folder named (or an empty name), or no display (the offscreen platform
// draws no real pixels).
inline const char* screenshot_folder() {
  const char* out = std::getenv("HELIN_SCREENSHOT_DIR");
  return out && *out && qEnvironmentVariable("QT_QPA_PLATFORM") != "offscreen" ? out : nullptr;
}

// The real program's look: the saved theme's colours (once), the font
// fallbacks and the tree views' style.
inline void use_program_look() {
  if (client::C.empty()) client::apply_theme_to(client::C);
  client::install_font_fallbacks();
  client::style_treeview(*qApp);
}

// The visible dialog whose `dialog` property is `name`; null when none.
inline QDialog* visible_dialog(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->property("dialog") == name) return d;
  return nullptr;
}

// Waits for the dialog `name` to show.
inline QDialog* wait_dialog(const char* name) {
  QDialog* found = nullptr;
  wait_until([&] { return (found = visible_dialog(name)) != nullptr; });
  return found;
}

// What the dialog frame promises a dialog as it opens: at least `at_least`
// (its preferred or fitted size), grown until its body shows whole, with no
// scrolling either way (on the tests' office screen every dialog fits).
inline void expect_opened_whole(QDialog* dialog, QSize at_least) {
  EXPECT_GE(dialog->width(), at_least.width()) << dialog->windowTitle().toStdString();
  EXPECT_GE(dialog->height(), at_least.height()) << dialog->windowTitle().toStdString();
  auto* scroll = dialog->findChild<QScrollArea*>("DialogScroll");
  ASSERT_NE(scroll, nullptr);
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << dialog->windowTitle().toStdString() << ": the body scrolls";
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0)
      << dialog->windowTitle().toStdString() << ": the body scrolls sideways";
}

// Types `text` into the entry named `entry` of `dialog`.
inline void type_into(QDialog* dialog, const char* entry, const QString& text) {
  if (auto* e = dialog->findChild<QLineEdit*>(entry)) e->setText(text);
}

// Waits for the dialog `name`, lets it finish drawing, saves its picture to
// `file` and closes it.
inline void grab_dialog(const char* name, const QString& file) {
  QDialog* dialog = wait_dialog(name);
  ASSERT_NE(dialog, nullptr) << name;
  settle(300);
  EXPECT_TRUE(dialog->grab().save(file));
  dialog->close();
  settle(50);
}

}  // namespace helin::test
