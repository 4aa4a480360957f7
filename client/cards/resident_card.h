// The resident card ("人员卡片"): one window per opening that gathers the
// person's record and roster rows, the household and house, the family, the
// current benefits, the household's bank card, the other members' cards and
// the household's visits, attachments and changes. Read-mostly: its buttons
// hand over to other dialogs, which close it and open a fresh card.
// UI thread only; the fetches run on workers.
#pragma once

#include <QString>

#include <cstdint>
#include <string>

#include "client/net/json_util.h"

class QDialog;
class QLabel;
class QWidget;

namespace helin::client {

class DialogCard;
class ListView;
class MainPage;

// The card of the residents list's selected row ("提示" without one or on a gap row).
void open_selected_resident_card(MainPage& main, ListView& page);
// A new card window of `rid`: the resident first, then dossier, family,
// benefits and bank card in parallel; a failed side fetch leaves its part
// out. A failed resident fetch shows its text in the window and in "错误".
QDialog* open_resident_card(MainPage& main, std::int64_t rid);

// What the card is drawn from.
struct ResidentCardData {
  Record person;                        // the resident record
  Record specials = Record::object();   // veteran, party_member, disabled
  Record dossier;                       // null: no household
  Record head_card;                     // null: no bank card found
  Record family = Record::object();     // groups, total_linked
  Record benefit_items = Record::array();
};
void _fill_resident_card(MainPage& main, QDialog* win, DialogCard* card, QWidget* box, QLabel* tip,
                         ResidentCardData data);

// Registers open_selected_resident_card (list action) and the person cards'
// "查看卡片" and "编辑" actions.
void register_resident_card(MainPage& main);

// --- pure parts ---

// Columns and column width of the household box for an available width;
// columns 0 below 160.
struct HouseholdFlow {
  int columns = 0, column_width = 0;
  bool operator==(const HouseholdFlow&) const = default;
};
HouseholdFlow household_flow(int available_width);
// The left column's width for a card window `window_width` wide.
int card_left_width(int window_width);
// The label of a family person (父亲, 妻子, 儿子, ...).
std::string family_relation_label(const std::string& link_relation, const std::string& group,
                                  const std::string& gender);
// The bank card of the person among head-card items: by ID number or
// resident id (`by_id_card`), or by resident id only (a search by name).
Record find_head_card(const Record& items, const std::string& id_card, std::int64_t rid, bool by_id_card);

}  // namespace helin::client
