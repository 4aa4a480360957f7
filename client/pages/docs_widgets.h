// The documents page's small makers, shared by its files (the page, its
// templates, its resident picker and its editing): a record's trimmed text,
// today's date and a linked resident's id as the page writes them, and the
// page's sized choice boxes and entries.
#pragma once

#include <QComboBox>
#include <QDate>
#include <QLineEdit>
#include <QString>

#include "client/net/json_util.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

// The record's `key` as trimmed text.
inline QString docs_text(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)).trimmed(); }

// Today as a document's date.
inline QString docs_today() { return QDate::currentDate().toString("yyyy-MM-dd"); }

// A resident id held as a number, digits or nothing; 0 for anything else.
inline long long docs_link_id(const Record& v) {
  if (v.is_number_integer()) return v.get<long long>() > 0 ? v.get<long long>() : 0;
  if (v.is_string()) {
    bool ok = false;
    const long long n = QString::fromStdString(v.get<std::string>()).trimmed().toLongLong(&ok);
    return ok && n > 0 ? n : 0;
  }
  return 0;
}

// Sizes the list bar's choice box `box`: 32 px high, `least` wide or as wide
// as its longest choice with the sheet's padding and arrow block.
inline void docs_fit_choices(QComboBox* box, int least) {
  box->setFixedHeight(32);
  box->setMinimumWidth(least);
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// A compact entry `h` high and, unless `w` is 0, `w` wide.
inline QLineEdit* docs_entry(QWidget* parent, const QString& placeholder, int w, int h, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  e->setPlaceholderText(placeholder);
  e->setProperty("field", "compact");
  if (w > 0) e->setFixedWidth(w);
  e->setFixedHeight(h);
  return e;
}

}  // namespace helin::client
