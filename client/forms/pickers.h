// The pickers that put an existing resident or household on a special
// roster or civil-relief list: search the register, pick one record, fill
// the roster's extra fields, and POST /api/{kind}. UI thread only.
#pragma once

#include <QString>

#include <functional>
#include <string>

#include "client/net/json_util.h"
#include "client/app/kind_tables.h"

class QDialog;

namespace helin::client {

class MainPage;

using PickLabel = std::function<QString(const Record& record)>;
// The roster body from the picked record and the extra fields' trimmed texts.
using PickBody = std::function<Record(const Record& picked, const Record& extras)>;

// The picker dialog (580 x 620): searches `list_path` (50 matches a page)
// when it opens and on "查询户籍", lists one row per record, and on
// "确认加入专项" sends the built body to POST /api/{kind}; success closes it
// and reloads the kind, residents and households.
QDialog* _pick_and_fill(MainPage& main, const QString& title, const std::string& list_path, PickLabel label,
                        const KindDef& def, PickBody build);

// A roster whose records point to a resident; `forced` values replace the
// built ones last (the party page's status and branch).
QDialog* _pick_resident_special(MainPage& main, const KindDef& def, const Record& forced = Record::object());
// A roster whose records point to a household.
QDialog* _pick_household_special(MainPage& main, const KindDef& def);

// --- the bodies, pure ---
Record resident_pick_body(const KindDef& def, const Record& picked, const Record& extras, const Record& forced);
Record household_pick_body(const KindDef& def, const Record& picked, const Record& extras);

}  // namespace helin::client
