// What the page tests share to find and measure what a page opened: the
// program's look, the width a combo box leaves its text, the visible dialog of the
// one dialog frame by its `dialog` property, and its entries by object name.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionComboBox>

#include "client/app/style.h"
#include "client/app/themes.h"

#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::test {

// The visible dialog whose `dialog` property is `name`; null when none.
inline QDialog* visible_dialog(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->property("dialog") == name) return d;
  return nullptr;
}

// The one visible window of the dialog frame; null while none shows.
inline QDialog* shown_frame_dialog() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->objectName() == "DialogWindow") return d;
  return nullptr;
}

// The program's look as the client sets it up at start: the theme `theme`
// (when empty, the saved one unless a theme is applied already), the font
// fallbacks and the tree views' style.
inline void use_program_look(const std::string& theme = {}) {
  if (!theme.empty() || client::C.empty()) client::apply_theme_to(client::C, theme);
  client::install_font_fallbacks();
  client::style_treeview(*qApp);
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
  // The frame grows the window as it shows; the scroll area takes its new
  // size when the window's layout next runs, an event later.
  wait_until([&] { return scroll->verticalScrollBar()->maximum() == 0 && scroll->horizontalScrollBar()->maximum() == 0; });
  EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << dialog->windowTitle().toStdString() << ": the body scrolls";
  EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0)
      << dialog->windowTitle().toStdString() << ": the body scrolls sideways";
}

// Width left for the text of a combo box's current choice.
inline int combo_text_width(QComboBox* box) {
  QStyleOptionComboBox opt;
  opt.initFrom(box);
  opt.rect = box->rect();
  opt.editable = box->isEditable();
  opt.currentText = box->currentText();
  opt.subControls = QStyle::SC_All;
  return box->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, box).width();
}

// Types `text` into the entry named `entry` of `dialog`.
inline void type_into(QDialog* dialog, const char* entry, const QString& text) {
  if (auto* e = dialog->findChild<QLineEdit*>(entry)) e->setText(text);
}

}  // namespace helin::test
