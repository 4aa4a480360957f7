// The dialog "登记待遇": one benefit period recorded by hand for a resident,
// opened from the resident card's button for users who may write.
#pragma once

#include <QString>

#include <cstdint>

#include "client/net/json_util.h"

class QWidget;

namespace helin::client {

class MainPage;

// The body of POST /api/benefits from what the dialog holds: the type from
// the label (blank reads "其他待遇"), texts trimmed, a blank amount, date or
// year as null. Throws std::invalid_argument with the message to show for an
// amount that is not a finite decimal number or a year that is not whole.
struct BenefitEntries {
  QString name, id_card, label, category, amount, start_date, end_date, year, remark;
};
Record benefit_body(std::int64_t rid, const BenefitEntries& entries);

// Opens the dialog (property "dialog" = "add_benefit") for resident `rid`,
// with the name and ID number of `person` (an object, or null for none).
// "保存" sends the record on the UI thread; after a save the dialog closes,
// "完成" shows "已登记待遇", and `card`, when given, is closed and the
// resident's card opened anew so that the new record shows.
void add_benefit_dialog(MainPage& main, std::int64_t rid, const Record& person, QWidget* card);

// Registers the window action "add_benefit_dialog" that the resident card's
// button "登记待遇" runs.
void register_benefit_dialog(MainPage& main);

}  // namespace helin::client
