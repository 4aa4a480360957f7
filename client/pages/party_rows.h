// A party row's values as the party page's files read them (the page and
// its forms), and the status a new list shows first.
#pragma once

#include <QLineEdit>
#include <QString>

#include <optional>
#include <string>

#include "client/net/json_util.h"

namespace helin::client {

inline const QString kFullMember = "正式党员";

inline QString party_text(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)); }
inline std::string party_trimmed(const QLineEdit* e) { return e->text().trimmed().toStdString(); }

// The row's id, when it holds one.
inline std::optional<long long> id_in(const Record& r) {
  if (!r.is_object() || !r.contains("id") || r["id"].is_null()) return std::nullopt;
  bool ok = false;
  const long long id = QString::fromStdString(text_of(r["id"])).trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return id;
}

}  // namespace helin::client
