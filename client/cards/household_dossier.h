// The household dossier ("一户一档"): one window per opening with everything
// the register holds about a household (record, house, living and deceased
// members as person cards, allowance and poverty data, visits, attachments,
// change history) and the row of household operations; plus the two ways
// into the resident form for a member (add, edit). UI thread only.
#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/shell/dialog_frame.h"

class QDialog;
class QLabel;
class QWidget;

namespace helin::client {

class ListView;
class MainPage;

// The dossier of the households list's selected row; "提示" without one.
void open_selected_dossier(MainPage& main, ListView& page);
// A new dossier window of `hid`, filled when GET /api/households/{hid}/dossier
// answers; a failure shows its text in the window and in "错误".
QDialog* open_dossier(MainPage& main, std::int64_t hid, std::int64_t focus_rid = 0);
// Draws the reply into the window's body and the action row into its card.
void _fill_dossier(MainPage& main, QDialog* win, DialogCard* card, QWidget* body, QLabel* loading, const Record& reply,
                   std::int64_t focus_rid);
// The resident form for a new member, reopening this dossier after a save.
void add_member_to_household(MainPage& main, std::int64_t hid);
// Reads GET /api/residents/{rid} on a worker, flattens its roster rows and
// opens the resident form in edit mode. Nothing for a viewer.
void edit_resident_dialog(MainPage& main, std::int64_t rid, std::optional<std::int64_t> hid = std::nullopt,
                          std::optional<std::int64_t> reopen = std::nullopt, QWidget* card_window = nullptr);
// Registers open_selected_dossier as a list action.
void register_household_dossier(MainPage& main);

// --- pure parts ---

// The size asked for a main page of w x h: max(w,1100) x 0.92 by max(h,700) x 0.9.
DialogSize dossier_size(int main_w, int main_h);
// The resident record with its roster rows flattened (veteran_*, party_*,
// disability_*, the is_* flags), as the resident form edits it. Every roster
// column is carried, the ones the form has no field for too.
Record flatten_resident_for_edit(const Record& item, const Record& specials);
// The four lines of the "户籍户" section.
std::vector<std::string> dossier_household_lines(const Record& household, size_t living_members);
// The lines of the "房屋" section.
std::vector<std::string> dossier_house_lines(const Record& household, const Record& house);
// The living members with the focus resident first (others in server order).
Record focus_first(const Record& members, std::int64_t focus_rid);
// One visit line and one change line as the dossier shows them.
std::string dossier_visit_line(const Record& visit);
std::string dossier_change_line(const Record& change);

}  // namespace helin::client
