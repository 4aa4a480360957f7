// The page table's builders: how each kind's page is built. Here, above
// every page, so that the shell (page_table.h) declares the table without
// including a page.
#include "client/shell/page_table.h"

#include "client/pages/assistant_home.h"
#include "client/pages/autostart_page.h"
#include "client/pages/buildings_page.h"
#include "client/pages/checkup_page.h"
#include "client/pages/dashboard_page.h"
#include "client/pages/disputes_page.h"
#include "client/pages/docs_page.h"
#include "client/pages/duplicates_page.h"
#include "client/pages/farm_subsidy_page.h"
#include "client/pages/grids_page.h"
#include "client/pages/head_card_page.h"
#include "client/pages/ledger_page.h"
#include "client/pages/list_page.h"
#include "client/pages/notices_page.h"
#include "client/pages/party_page.h"
#include "client/pages/record_log_kinds.h"
#include "client/pages/recycle_page.h"
#include "client/pages/reimburse_page.h"
#include "client/pages/reports_page.h"
#include "client/pages/screen_page.h"
#include "client/pages/security_page.h"
#include "client/pages/team_roster_page.h"
#include "client/pages/theme_page.h"
#include "client/pages/todos_page.h"
#include "client/pages/update_log_page.h"
#include "client/pages/users_page.h"
#include "client/pages/village_page.h"
#include "client/pages/workbench_page.h"
#include "client/shell/main_page.h"
#include "client/yibao/yibao_check_page.h"

namespace helin::client {

// The table is filled once, at the first call, and is constant from then on; the returned
// reference stays valid until the process ends. Filling it creates no page: each entry only stores
// a builder, which MainPage::_ensure_page calls when its kind is first shown. The keys are the
// kind strings the rest of the client uses. emplace keeps the first entry for a key, so a second
// one for the same kind would be dropped without notice.
const std::map<std::string, PageEntry>& PAGE_TABLE() {
  static const std::map<std::string, PageEntry> table = [] {
    std::map<std::string, PageEntry> t;
    // The generic list kinds; party_members and the village teams have pages of their own.
    for (const char* kind : {"residents", "households", "houses", "groups", "veterans", "dibao_households",
                             "tekun_households", "disabled_persons", "only_children", "two_daughter_households",
                             "unsupported_children", "shidu_elderly", "shinen_elderly"}) {
      PageEntry e;
      // _ensure_page turns the radius into the page's "panel" property, here "20". Entries below
      // that set none keep the default of PageEntry.
      e.radius = 20;
      // Captures the pointer by value. It points to a string literal, so it is still valid when
      // the builder runs long after this loop. The result of find_kind_def is dereferenced
      // untested, so each kind in this list needs a definition there.
      e.build = [kind](MainPage& main, QWidget* parent) -> Page* {
        return new ListPage(main, parent, *find_kind_def(kind));
      };
      t.emplace(kind, std::move(e));
    }
    // The four village teams: one builder, a page per team.
    for (const char* kind : TEAM_KINDS) {
      PageEntry e;
      e.radius = 20;
      // As with the list kinds, the definition is looked up when the page is built, and every
      // entry of TEAM_KINDS must have one.
      e.build = [kind](MainPage& main, QWidget* parent) -> Page* {
        return new TeamRosterPage(main, parent, *find_kind_def(kind));
      };
      t.emplace(kind, std::move(e));
    }
    PageEntry grids, disputes;
    grids.build = [](MainPage& main, QWidget* parent) -> Page* { return new GridsPage(main, parent); };
    disputes.build = [](MainPage& main, QWidget* parent) -> Page* { return new DisputesPage(main, parent); };
    // The entry is moved into the table, so its builder and flags have to be set before this line;
    // a change to the local variable afterwards would not reach the table.
    t.emplace("grids", std::move(grids));
    t.emplace("disputes", std::move(disputes));
    PageEntry party;
    party.build = [](MainPage& main, QWidget* parent) -> Page* { return new PartyPage(main, parent); };
    t.emplace("party_members", std::move(party));
    PageEntry home;
    // For a transparent entry _ensure_page leaves the "panel" property unset, so its radius has no
    // effect.
    home.transparent = true;
    home.build = [](MainPage& main, QWidget* parent) -> Page* { return new AssistantHome(main, parent); };
    t.emplace("assistant_home", std::move(home));
    PageEntry farm;
    farm.build = [](MainPage& main, QWidget* parent) -> Page* { return new FarmSubsidyPage(main, parent); };
    t.emplace("farm_subsidy", std::move(farm));
    // The office pages: the start page every user lands on, the to-do centre and the notices.
    PageEntry workbench, todos, notices;
    workbench.transparent = true;
    workbench.build = [](MainPage& main, QWidget* parent) -> Page* { return new WorkbenchPage(main, parent); };
    todos.build = [](MainPage& main, QWidget* parent) -> Page* { return new TodosPage(main, parent); };
    notices.build = [](MainPage& main, QWidget* parent) -> Page* { return new NoticesPage(main, parent); };
    // The main page relies on this key: its constructor shows "workbench" first, and
    // _apply_org_brand looks the page up by the same name to refresh the village introduction.
    t.emplace("workbench", std::move(workbench));
    t.emplace("todos", std::move(todos));
    t.emplace("notices", std::move(notices));
    // The analytics pages.
    PageEntry dashboard;
    dashboard.build = [](MainPage& main, QWidget* parent) -> Page* { return new DashboardPage(main, parent); };
    t.emplace("dashboard", std::move(dashboard));
    PageEntry screen;
    screen.build = [](MainPage& main, QWidget* parent) -> Page* { return new ScreenPage(main, parent); };
    t.emplace("screen", std::move(screen));
    PageEntry duplicates, checkup;
    duplicates.build = [](MainPage& main, QWidget* parent) -> Page* { return new DuplicatesPage(main, parent); };
    checkup.build = [](MainPage& main, QWidget* parent) -> Page* { return new CheckupPage(main, parent); };
    t.emplace("duplicates", std::move(duplicates));
    t.emplace("checkup", std::move(checkup));
    PageEntry reports;
    reports.build = [](MainPage& main, QWidget* parent) -> Page* { return new ReportsPage(main, parent); };
    t.emplace("reports", std::move(reports));
    // The record logs (visits, change history, operation log, certificate
    // archive): one page class, a page per kind.
    for (const RecordLogKind& log : RECORD_LOG_KINDS()) {
      PageEntry e;
      // The access flag comes from the log's own description, so a new log kind needs no change
      // here.
      e.admin_only = log.admin_only;
      // The builder keeps a reference to the log's description, not a copy. The collection behind
      // RECORD_LOG_KINDS() must therefore live as long as this table and must not move its
      // elements.
      e.build = [&log](MainPage& main, QWidget* parent) -> Page* { return new RecordLogPage(main, log, parent); };
      t.emplace(log.kind, std::move(e));
    }
    PageEntry buildings;
    buildings.build = [](MainPage& main, QWidget* parent) -> Page* { return new BuildingsPage(main, parent); };
    t.emplace("buildings", std::move(buildings));
    PageEntry docs;
    docs.build = [](MainPage& main, QWidget* parent) -> Page* { return new DocsPage(main, parent); };
    t.emplace("docs", std::move(docs));
    PageEntry recycle;
    recycle.build = [](MainPage& main, QWidget* parent) -> Page* { return new RecyclePage(main, parent); };
    t.emplace("recycle", std::move(recycle));
    PageEntry head_card;
    head_card.build = [](MainPage& main, QWidget* parent) -> Page* { return new HeadCardPage(main, parent); };
    t.emplace("head_card", std::move(head_card));
    // The medical-insurance check; the main page builds it only while the check is on.
    PageEntry yibao_check;
    // The browser factory is asked for when the page is built, not while the table is being
    // filled. show_kind looks for this page's class under the key "yibao_check" to show or hide
    // the portal's window.
    yibao_check.build = [](MainPage& main, QWidget* parent) -> Page* {
      return new yibao::YibaoCheckPage(main, parent, yibao::default_portal_browser_factory());
    };
    t.emplace("yibao_check", std::move(yibao_check));
    // The finance pages, behind the second-PIN gate of the page switch.
    PageEntry ledger;
    // Neither finance builder checks anything itself. The clerk test and the gate sit in
    // MainPage::show_kind, which compares the kind with "ledger" and "reimburse", so a key renamed
    // here has to be renamed there too.
    ledger.build = [](MainPage& main, QWidget* parent) -> Page* { return new LedgerPage(main, parent); };
    t.emplace("ledger", std::move(ledger));
    PageEntry reimburse;
    reimburse.build = [](MainPage& main, QWidget* parent) -> Page* { return new ReimbursePage(main, parent); };
    t.emplace("reimburse", std::move(reimburse));
    // The pages about the client on this PC; the changelog for administrators.
    PageEntry theme, autostart, update_log;
    theme.build = [](MainPage& main, QWidget* parent) -> Page* { return new ThemePage(main, parent); };
    autostart.build = [](MainPage& main, QWidget* parent) -> Page* { return new AutostartPage(main, parent); };
    update_log.build = [](MainPage& main, QWidget* parent) -> Page* { return new UpdateLogPage(main, parent); };
    // Only marks the entry; the builder does not test it. The main page passes is_admin along with
    // the kind whenever it asks page_entry for an entry.
    update_log.admin_only = true;
    t.emplace("theme", std::move(theme));
    t.emplace("autostart", std::move(autostart));
    t.emplace("update_log", std::move(update_log));
    // The administration pages.
    PageEntry users, village, security;
    users.build = [](MainPage& main, QWidget* parent) -> Page* { return new UsersPage(main, parent); };
    village.build = [](MainPage& main, QWidget* parent) -> Page* { return new VillagePage(main, parent); };
    security.build = [](MainPage& main, QWidget* parent) -> Page* { return new SecurityPage(main, parent); };
    // Set before the three moves below, so the flags travel into the table with their entries.
    users.admin_only = village.admin_only = security.admin_only = true;
    t.emplace("users", std::move(users));
    t.emplace("village", std::move(village));
    t.emplace("security", std::move(security));
    return t;
  }();
  return table;
}

}  // namespace helin::client
