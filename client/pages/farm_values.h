// A farm record's values as the farm page's files show them (the page and
// its overview windows).
#pragma once

#include <QString>

#include "client/net/json_util.h"
#include "client/pages/farm_subsidy_page.h"

namespace helin::client {

inline QString farm_text(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)); }

// An area or count in the page's number format ("0" when absent).
inline QString farm_fmt_at(const Record& r, const char* key) {
  return r.is_object() && r.contains(key) ? _farm_fmt(r[key]) : QString("0");
}

}  // namespace helin::client
