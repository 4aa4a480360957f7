// Finding what a page opened in the page tests: the visible dialog of the
// one dialog frame by its `dialog` property, and its entries by object name.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>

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

}  // namespace helin::test
