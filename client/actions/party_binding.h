// "绑定党支部": from a party member's person card, a writer chooses the
// member's branch, status, join date and party duty. The save reads the
// resident afresh and sends the whole record back with only the party block
// changed, so the base fields and the veteran and disability rows stay as
// stored. UI thread only; the save's read and write run on a worker.
#pragma once

#include <QString>

#include <cstdint>

#include "client/net/json_util.h"

class QDialog;
class QWidget;

namespace helin::client {

class MainPage;

// Registers the dialog as the person cards' bind_party action.
void register_party_binding(MainPage& main);

// The dialog (460 x 420) for resident `rid`: `person` is the card's record
// (its name is read), `specials` the card's roster blocks (the party_member
// block presets the choices). `refresh_card_win` is closed after a save and
// the card opened again. Does nothing for a user who may not write; returns
// the window otherwise.
QDialog* bind_party_branch_dialog(MainPage& main, std::int64_t rid, const Record& person, const Record& specials,
                                  QWidget* refresh_card_win = nullptr);

// --- pure parts ---

// The status combo's preset for a stored status: the three statuses as they
// are, "正式" and "预备" as their full forms, anything else "正式党员".
QString bound_party_status(const QString& stored);
// The whole resident body of the save from GET /api/residents/{rid}
// (`item` and `specials`) and the dialog's choices.
struct PartyChoice {
  Record branch_id;
  std::string branch_label, status, join_date, duty;
};
Record party_binding_body(const Record& reply, const PartyChoice& choice);

}  // namespace helin::client
