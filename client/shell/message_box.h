// Message boxes with Chinese button texts; the text is shown as plain text,
// never as rich text, whatever it holds.
#pragma once

#include <QString>

class QWidget;

namespace helin::client {

void show_error(QWidget* parent, const QString& title, const QString& text);
void show_info(QWidget* parent, const QString& title, const QString& text);
void show_warning(QWidget* parent, const QString& title, const QString& text);
// True when the user answers "是".
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text);

}  // namespace helin::client
