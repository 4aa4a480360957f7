// The drill-down from a count to the list behind it, and the to-do jump.
// Both only switch pages and start timers: the page's own filter setter and
// loader do the rest, and the newest load of a page wins, so a jump always
// ends on its filtered rows even when the page switch's own load answers last.

#include "client/dialogs/password_dialog.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"

namespace helin::client {

namespace {

// After the page switch, the filters are applied this much later; the party
// page gets its own step after that; a household's dossier opens after the
// households page is shown.
constexpr int kApplyDelayMs = 250;
constexpr int kPartyDelayMs = 350;
constexpr int kDossierDelayMs = 300;

}  // namespace

void MainPage::register_dossier(QObject* owner, DossierOpener open) {
  dossier_ = Registered<DossierOpener>{owner ? owner : this, std::move(open)};
}

bool MainPage::open_dossier(long long household_id) const {
  if (!dossier_.owner || !dossier_.fn) return false;
  const DossierOpener open = dossier_.fn;
  open(household_id);
  return true;
}

void MainPage::_stat_goto(const std::string& kind, const Record& filters) {
  show_kind(kind);
  const Record given = filters.is_object() ? filters : Record::object();
  defer_guarded(this, kApplyDelayMs, [this, kind, given] {
    if (kind == "party_members") {
      // The party page selects the branch or roster itself and reloads what changes.
      defer_guarded(this, kPartyDelayMs, [this, given] { apply_filters("party_members", given); });
      return;
    }
    apply_filters(kind, given);
    reload(kind);
  });
}

void MainPage::_wb_open_todo(const Record& item) {
  const std::string go = text_at(item, "goto");
  const Record ref = item.is_object() && item.contains("ref_id") ? item["ref_id"] : Record();
  if (go == "households" && !ref.is_null() && !text_of(ref).empty()) {
    show_kind("households");
    bool ok = false;
    const long long hid = QString::fromStdString(text_of(ref)).trimmed().toLongLong(&ok);
    if (ok) defer_guarded(this, kDossierDelayMs, [this, hid] { open_dossier(hid); });
    return;
  }
  if (!go.empty()) {
    show_kind(go);
    return;
  }
  // A weak-password to-do opens the own-password dialog.
  if (text_at(item, "type") == "weak_password") {
    change_password_dialog(*this);
    return;
  }
  show_kind("todos");
}

}  // namespace helin::client
