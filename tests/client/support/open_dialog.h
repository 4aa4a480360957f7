// Finding what a page opened in the page tests: the visible dialog of the
// one dialog frame by its `dialog` property, and its entries by object name;
// and the screenshot tests' grab of such a dialog.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>

#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::test {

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
