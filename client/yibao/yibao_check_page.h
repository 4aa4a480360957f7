// The medical-insurance check page (`yibao_check`, "湘医保核对"): on the left
// the roster of residents (GET /api/residents, at most 300) merged by ID
// number with what the capture store holds; on the right an empty pane over
// which the portal browser lies. For one chosen resident, or for a batch of
// pending ones in turn, the page has the portal's page script fill the ID
// number in, query and capture the three result pages; each capture bundle
// that comes back carries the ID number the result page showed and is filed
// in the store under its owner: the resident the page queried while that
// query is under way (from the page script's "ok" to the bundle, its "error"
// status or the time-out), kept as he was when the query went out whatever
// the roster shows by then; else the target row (the first selected row,
// else the resident last queried). A bundle whose number is not its owner's
// is filed nowhere unless the clerk, asked, names whose it is.
//
// The page drives the browser only through PortalBrowser, made on demand by
// the factory it is given (tests hand in a fake one). UI thread only, except
// the roster load, which runs on a worker; the newest load wins.
#pragma once

#include <QDeadlineTimer>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/shell/page.h"
#include "client/yibao/capture_detail.h"
#include "client/yibao/portal_browser.h"
#include "client/yibao/yibao_check.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSplitter;
class QTreeWidget;
class QTreeWidgetItem;

namespace helin::client {
class MainPage;
}

namespace helin::client::yibao {

// The residents one roster load asks for at most.
inline constexpr int kRosterCap = 300;

// One roster row: a resident of the register and the store's person with the
// same ID number, when there is one.
struct RosterRow {
  std::string id;             // resident id, as text
  std::string name, phone, group_name;
  std::string shown_id_card;  // the ID number as the server sent it (masked for viewers)
  std::string id_card;        // the same, trimmed; "" when blank or masked (never queried, filed or looked up)
  std::string status = "待查";
  std::string insure_status, person_type, insure_place, fee_periods, personal_pay, fiscal_sub, national_status;
  std::string note;                    // the store's summary line, at most 80 characters
  std::optional<long long> db_person_id;
};

// A masked ID number, as a viewer's roster shows it: it holds "*".
bool masked_id_card(const std::string& id_card);
// The roster of one load: one row per resident of `residents` (the items of
// the server's reply, in reply order), merged by usable ID number with
// `persons` (the store's listing).
std::vector<RosterRow> merge_roster(const Record& residents, const std::vector<nlohmann::ordered_json>& persons);
// merge_roster of `residents` with the store's persons of their usable ID
// numbers, read by those numbers alone. Reads the store (blocking: off the
// UI thread).
std::vector<RosterRow> roster_rows(const Record& residents);
// The batch size as typed: "" reads 1, text that is no whole number 1,
// the rest clamped to 1..100.
int batch_size_of(const QString& text);
// The roster counts line: "显示 {shown}/{total} · 待查 {pending} · 已收录 {captured}".
QString roster_counts_text(int shown, int total, int pending, int captured);

class YibaoCheckPage : public Page {
  Q_OBJECT

 public:
  // Makes a browser not yet started; null when this client has none.
  using BrowserFactory = std::function<std::unique_ptr<PortalBrowser>()>;
  YibaoCheckPage(MainPage& main, QWidget* parent, BrowserFactory factory);
  ~YibaoCheckPage() override;

  // The waits of the page (ms). Tests shorten them.
  struct Timing {
    int navigate = 600;           // a freshly ensured browser → navigating it
    int query_after_open = 1800;  // a freshly opened portal → the query, and again while it loads
    int next_in_batch = 1200;     // a saved bundle → the batch's next resident
    int capture_wait = 60000;     // a page-started query → its bundle given up for
  };
  Timing timing;
  // Opens an address in the system browser (QDesktopServices by default); false when it could not.
  std::function<bool(const QUrl& address)> open_external;
  // The export's file; null asks with the file dialog.
  ExportPathChooser choose_export_path;

  // The browsers made from now on (tests hand in a fake one).
  void set_browser_factory(BrowserFactory factory) { factory_ = std::move(factory); }

  void load() override { load_yibao_check(); }

  // --- the page's actions, as its buttons call them ---
  void load_yibao_check();
  void _yibao_fill_tree();
  void _yibao_persist();
  void _yibao_open_site_only();
  void _yibao_open_external();
  void _yibao_start_auto_batch();
  void _yibao_stop_auto_batch();
  void _yibao_open_selected();
  void _yibao_trigger_full_auto();
  void _yibao_copy_id_card();
  void _yibao_export_xlsx();
  void _yibao_view_detail();
  // Shows (true) or hides the browser over the pane, when one was started;
  // failures ignored. The page switch calls it on every switch. Hiding it
  // (leaving the page) also stops a batch as 停止 does and drops a query
  // still waiting for a freshly opened portal.
  void _yibao_set_embed_visible(bool visible);
  // A page message of the browser; handled in a zero-delay timer turn, in arrival order.
  void _yibao_on_web_message(const nlohmann::json& message);

  // The start address: the stored one, else the default.
  QString _yibao_query_url() const;
  int _yibao_batch_size() const;

  // --- for the shell's tests and the screenshots ---
  const std::vector<RosterRow>& roster() const { return rows_; }
  QTreeWidget* roster_table() const { return tree_; }
  QLineEdit* search_entry() const { return q_; }
  QComboBox* life_choice() const { return life_; }
  QComboBox* status_filter() const { return filter_; }
  QComboBox* batch_choice() const { return batch_; }
  QLabel* status_line() const { return status_; }
  QLabel* hint() const { return hint_; }
  QWidget* anchor() const { return anchor_; }
  PortalBrowser* browser() const { return browser_.get(); }
  int batch_remaining() const { return batch_remaining_; }
  int batch_total() const { return batch_total_; }
  int batch_done() const { return batch_done_; }
  // The id of the resident whose page-started query is under way (its page
  // script answered "ok"); none once it ended.
  std::optional<std::string> awaited_resident() const {
    return awaiting_ ? std::optional<std::string>(awaiting_->resident_id) : std::nullopt;
  }
  // The table row of a resident id; null when not shown.
  QTreeWidgetItem* row_item(const std::string& resident_id) const;

 signals:
  // A roster load was shown (or failed and said so).
  void loaded();
  // A capture bundle was handled: filed, dropped or refused.
  void bundle_handled();

 private:
  void _build_yibao_check_tab();
  void _build_yibao_bars();
  void _build_yibao_roster();
  void _apply_roster(std::vector<RosterRow> rows);

  RosterRow* find_row(const std::string& resident_id);
  // The first selected row in table order, else the current resident while it is in the roster.
  RosterRow* target_row();
  // Whose the next bundle is: the resident of the page-started query still
  // under way, as he was sent, else the target row as it stands; none
  // without either.
  std::optional<PersonIn> bundle_owner();
  // Makes `resident` the awaited resident, once the page script has
  // answered "ok" to its query, until capture_wait from now.
  void await_capture(const PersonIn& resident);
  // Ends the wait for the awaited resident's bundle: saved or refused
  // bundle, the script's "error" status, or the time-out. A bundle names no
  // person, so from then on one files under the target row. Nothing else
  // ends it: a query answered "busy" (the sweep under way is the awaited
  // resident's), 停止 and leaving the page all leave the capture under way
  // to arrive.
  void end_awaited_query();
  std::vector<std::string> selected_ids() const;  // in selection order
  void select_only(const std::string& resident_id);
  void end_batch();

  bool _yibao_ensure_webview();
  bool _yibao_open_embedded(const QString& address);
  bool _yibao_open_url(const QString& address);
  bool _open_browser_url(const QString& address);
  void _yibao_start_query_capture(const std::string& resident_id);
  // The query of a freshly opened portal: sent after query_after_open, and
  // again after each further query_after_open while the page script answers
  // as a page still loading ("no_fn", "no_input"), until `until`; dropped
  // once `attempt` is no longer the latest (open_query_).
  void _yibao_query_when_loaded(const std::string& resident_id, int attempt, QDeadlineTimer until);
  // Sends the query; the page script's answer ("ok", "no_input", ...; empty
  // when none came or none was sent). `while_loading`: the portal was just
  // opened and the query is asked again, so a browser without its first
  // page yet answers "no_fn" instead of the error box.
  std::string _yibao_do_query_capture(const std::string& resident_id, bool while_loading = false);
  void _yibao_open_next_pending_silent(bool first_step);
  void _yibao_handle_message(const nlohmann::json& message);
  void _yibao_show_progress(const std::string& phase, const nlohmann::json& message);
  // Files the bundle `message` under its owner when the number its result
  // page showed (`id_card`) is the owner's; otherwise keeps it unfiled and
  // asks the clerk (ask_owner).
  void _yibao_save_bundle(const nlohmann::json& message);
  // The clerk's word on a bundle whose owner cannot be told: the result
  // page's number `shown` ("" when it showed none) is not `owner`'s. Files
  // it under the roster's holder of that number, or under `owner` when the
  // page showed none, once the clerk says so; else nowhere.
  void ask_owner(const std::optional<PersonIn>& owner, const std::string& shown, const nlohmann::json& pages);
  void file_bundle(const PersonIn& owner, const nlohmann::json& pages);
  QString status_base() const;

  MainPage& main_;
  BrowserFactory factory_;
  std::unique_ptr<PortalBrowser> browser_;
  std::vector<RosterRow> rows_;
  std::optional<std::string> current_;        // the resident last sent to the portal
  std::optional<PersonIn> awaiting_;          // the resident whose page-started query is under way, as sent
  int awaited_query_ = 0;                     // counts page-started queries and their ends
  int open_query_ = 0;                        // counts queries asked for, to drop a stale wait for a load
  int batch_remaining_ = 0, batch_total_ = 0, batch_done_ = 0;
  bool batch_stop_ = false;
  int load_seq_ = 0;

  QLineEdit* q_ = nullptr;
  QComboBox* life_ = nullptr;
  QComboBox* filter_ = nullptr;
  QComboBox* batch_ = nullptr;
  QLabel* status_ = nullptr;
  QSplitter* split_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  QWidget* anchor_ = nullptr;
  QLabel* hint_ = nullptr;
};

// Which browser shows the portal, by the session's display variables. A
// native Wayland session (WAYLAND_DISPLAY set, no DISPLAY of an XWayland)
// lets no window of another process be laid at screen positions, so there
// the portal is the in-process frame (WebViewEmbed); everywhere else it is
// the browser host process, whose crash never takes the register with it.
// A build without Qt WebEngine has only the host.
enum class PortalBrowserKind { host_process, in_process_frame };
PortalBrowserKind portal_browser_kind(const QString& display, const QString& wayland_display);

// The factory of the page the shell builds: each browser it makes is of the
// kind portal_browser_kind gives for the environment at that moment.
YibaoCheckPage::BrowserFactory default_portal_browser_factory();

}  // namespace helin::client::yibao
