// The loads of the register's lists against the real server, each reply
// held back at a proxy: an empty table says "加载中…" until its rows come,
// and until its error comes when the server cannot be reached. The generic
// list page, the one-card, farm and change-log pages; then every office
// page that loads a list.
#include "client/pages/list_page.h"

#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/docs_page.h"
#include "client/pages/scan_page.h"
#include "client/shell/main_page.h"
#include "client/yibao/yibao_enabled.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/finance_desk.h"
#include "tests/client/support/held_requests.h"
#include "tests/client/support/register_server.h"
#include "tests/client/yibao/fresh_capture_store.h"

namespace helin::client {
namespace {

// One row of the tables below, read by check_loading. The members from pin on have defaults, so a
// plain page gives only the first four. The values go by position: a row that needs a later one
// must fill those before it, as yibao_check does with nullptr, nullptr, true to reach yibao_on.
struct LoadingCase {
  const char* kind;           // the page shown
  const char* path;           // its list's request
  const char* table;          // its table's object name
  std::function<void(test::RegisterServer&)> seed;  // signed in, straight to the server
  const char* pin = nullptr;  // a finance clerk's second PIN, typed at the page's gate
  std::function<void(Page*)> start = nullptr;       // what starts its list's load, when showing the page does not
  bool error_box = true;      // whether its error comes in a box (else in a line of the page)
  bool yibao_on = false;      // a main page with the medical-insurance check
};

// Takes one page through three loads: the first held at the gate, a second with rows already
// shown, and a third to a port where nobody answers. A failed ASSERT returns from this function
// only, so the loops in the tests go on with their next case.
void check_loading(const LoadingCase& c) {
  SCOPED_TRACE(c.kind);
  if (c.yibao_on && !yibao::yibao_enabled()) return;  // a client without the check has no such page
  if (C.empty()) apply_theme_to(C);
  test::RegisterServer reg;
  // A case with a PIN signs in as a clerk and uses the record that sign-in returns; the others
  // sign in as admin and use the stock admin record.
  const Record user = c.pin ? test::sign_in_clerk(reg, "staff", c.pin) : test::RegisterServer::user("admin");
  if (!c.pin) reg.sign_in("admin");
  // Seeding comes before the proxy is put in place, so the seed's own requests go straight
  // through. The ledger seed asks for the very path under test and would otherwise wait at a gate
  // that nothing has opened yet.
  c.seed(reg);
  // The finance seeds leave their unlock token in api(). Without this the page would start already
  // unlocked, and the script below would have no PIN prompt to answer.
  api().set_portal_unlock("");
  // Declared before the proxy, which takes its hold, so that the gate is destroyed after it.
  test::Gate gate;
  test::HeldRequests proxy(api().base(), test::HeldRequests::get_of(c.path), gate.hold());
  // The proxy was given this address to forward to; it is kept here so that it can be put back
  // once the page is gone.
  const std::string real = api().base();
  api().set_base(proxy.url());
  const test::FreshCaptureStore store;
  {
    // The window has a block of its own so that it is destroyed before the base address is
    // restored below.
    MainPage main(nullptr, user, c.yibao_on);
    // A failed assertion leaves before the gate opens: opened here, the held
    // load ends and the page can close.
    const auto open_at_end = std::unique_ptr<test::Gate, void (*)(test::Gate*)>(&gate, [](test::Gate* g) { g->open(); });
    main.resize(1280, 780);
    main.show();
    ASSERT_TRUE(test::wait_opened(main));
    test::Boxes boxes;
    // Declared outside the if, so the script lives as long as the block and is there when
    // show_kind meets the PIN prompt.
    std::optional<test::GateScript> script;
    if (c.pin) {
      script.emplace(main);
      script->steps.push_back(test::GateScript::type({c.pin}));
    }
    main.show_kind(c.kind);
    Page* page = main.page(c.kind);
    ASSERT_NE(page, nullptr);
    // Starts a further load in the way this page has: the case's own start if it gives one, else
    // load().
    const auto load = [&] {
      if (c.start) c.start(page);
      else page->load();
    };
    // Showing the page has already started the other lists, so load() is not called here; it would
    // send them a second request.
    if (c.start) c.start(page);
    auto* table = page->findChild<QTreeWidget*>(c.table);
    ASSERT_NE(table, nullptr);
    // The request is now at the proxy and its reply is held, so the checks that follow see the
    // page in the middle of its load.
    ASSERT_TRUE(test::wait_until([&] { return gate.reached(); }));
    // This pointer serves all three loads, so the page must show and hide one label and not make a
    // new one each time.
    auto* note = table->viewport()->findChild<QLabel*>("loading_note");
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->isVisible());
    EXPECT_EQ(note->text(), "加载中…");

    // After a full run open_at_end opens the gate once more, so open() has to bear being called
    // twice.
    gate.open();
    ASSERT_TRUE(test::wait_until([&] { return table->topLevelItemCount() > 0; }));
    // There is no wait here: the note must be gone by the time the first row is seen.
    EXPECT_FALSE(note->isVisible());

    // A reload keeps the rows it shows, without the note.
    load();
    EXPECT_FALSE(note->isVisible());
    // The reload has to end before the address changes and the table is cleared, or its late reply
    // could put rows back.
    ASSERT_TRUE(test::wait_workers_done());

    // A server out of reach: the note until the error comes.
    api().set_base("http://127.0.0.1:" + std::to_string(test::free_port()));
    // Emptied by hand, because a table that still has rows shows no note, as the reload above has
    // just checked.
    table->clear();
    load();
    // Read as soon as load() returns, so the note must be put up by the load itself and not by a
    // later event.
    EXPECT_TRUE(note->isVisible());
    // The template list reports its error in the page, so waiting for a box there would only time
    // out.
    if (c.error_box) {
      ASSERT_TRUE(boxes.wait_for(1));
    }
    ASSERT_TRUE(test::wait_until([&] { return !note->isVisible(); }));
    ASSERT_TRUE(test::wait_workers_done());
  }
  // api() keeps its address and token from one case to the next, so both are put back for whatever
  // runs after.
  api().set_base(real);
  api().set_portal_unlock("");
}

// Each seed here leaves a row, because check_loading waits for the table to have at least one; an
// empty list would fail at that wait.
TEST(ListLoading, AnEmptyListSaysItIsLoadingUntilItsRowsOrItsErrorCome) {
  const std::vector<LoadingCase> cases = {
      {"residents", "/api/residents", "tree_residents",
       [](test::RegisterServer& reg) {
         reg.sql("INSERT INTO residents (id, name, life_status) VALUES (1, '张一', '在世'), (2, '李二', '在世')");
       }},
      {"head_card", "/api/head-cards", "tree_head_card",
       [](test::RegisterServer& reg) {
         reg.sql("INSERT INTO head_onecards (id, head_name, status) VALUES (1, '张一', '正常')");
       }},
      {"farm_subsidy", "/api/farm/plots", "tree_farm_subsidy",
       [](test::RegisterServer& reg) {
         api().get("/api/farm/filters");  // makes the farm tables
         reg.sql("INSERT INTO farm_plots (id, village, group_name, household, id_card, land_area)"
                 " VALUES (1, '青山村', '一组', '张一', '', 2.5)");
       }},
      {"change_logs", "/api/change_logs", "tree_changes",
       [](test::RegisterServer& reg) {
         reg.sql("INSERT INTO change_logs (entity_type, entity_id, action, field_name, old_value, new_value, detail,"
                 " created_at) VALUES ('resident', 1, 'update', 'phone', 'a', 'b', '', '2026-02-01 10:00:00')");
       }},
  };
  for (const LoadingCase& c : cases) check_loading(c);
}

// The finance pages' tables, made by the first finance request past the gate.
void unlock_finance(const char* pin) {
  // Trades the PIN for a token and keeps it in api(), so that the seed's next requests pass the
  // finance gate.
  api().set_portal_unlock(text_at(api().post("/api/portal/auth/unlock", {{"pin", pin}}), "unlock_token"));
}

// The users and template rows have empty seeds: they count on the server having entries of its own
// for those lists.
TEST(ListLoading, EveryOfficePageWithAListSaysItIsLoadingToo) {
  // The returned function copies only the pointer to the label, which is fine for the string
  // literals passed here. The cast is unchecked, so it belongs only to rows whose kind shows a
  // DocsPage.
  auto docs_panel = [](const char* label) {
    return [label](Page* page) { static_cast<DocsPage*>(page)->seg_button(label)->click(); };
  };
  // The duplicates and checkup lists load on a click of the scan button, not on being shown. As
  // above, the cast needs a page that really is a ScanPage.
  auto scan = [](Page* page) { static_cast<ScanPage*>(page)->scan_button()->click(); };
  const std::vector<LoadingCase> cases = {
      {"buildings", "/api/buildings/tree", "tree_buildings",
       [](test::RegisterServer& reg) {
         reg.sql("INSERT INTO houses (id, building, unit, room_no, address) VALUES (1, '1', '1', '101', '青山路1号')");
         reg.sql("INSERT INTO households (id, household_no, head_name, house_id) VALUES (1, 'H001', '王建国', 1)");
       }},
      {"disputes", "/api/disputes", "tree_disputes",
       [](test::RegisterServer& reg) { reg.sql("INSERT INTO disputes (id, title, status) VALUES (1, '邻里纠纷', '待处理')"); }},
      {"grids", "/api/grids", "tree_grids",
       [](test::RegisterServer& reg) { reg.sql("INSERT INTO grids (id, name, buildings) VALUES (1, '东片', '1')"); }},
      {"notices", "/api/notices", "tree_notices",
       [](test::RegisterServer& reg) {
         reg.sql("INSERT INTO notices (id, title, content, is_pinned, status) VALUES (1, '通知', '正文', 0, 1)");
       }},
      {"todos", "/api/todos", "tree_todos",
       [](test::RegisterServer& reg) { reg.sql("INSERT INTO disputes (id, title, status) VALUES (1, '邻里纠纷', '待处理')"); }},
      {"recycle", "/api/recycle", "tree_recycle",
       [](test::RegisterServer& reg) {
         reg.sql("INSERT INTO households (id, household_no, head_name, deleted_at)"
                 " VALUES (2, 'H002', '张德福', '2024-03-01 10:00:00')");
       }},
      {"users", "/api/users", "tree_users", [](test::RegisterServer&) {}},
      {"security", "/api/backups", "tree_backups",
       [](test::RegisterServer&) { api().post("/api/backups", {{"password", "secret1"}}, 180); }},
      {"duplicates", "/api/quality/duplicates", "tree_duplicates",
       [](test::RegisterServer& reg) {
         // Two people with the same id_card make the one duplicate that the scan has to find.
         reg.sql("INSERT INTO residents (name, gender, id_card, life_status) VALUES"
                 " ('甲', '男', '430101199001011234', '在世'), ('乙', '男', '430101199001011234', '在世')");
       },
       nullptr, scan},
      {"checkup", "/api/quality/checkup", "tree_checkup",
       [](test::RegisterServer& reg) {
         reg.sql("INSERT INTO households (id, household_no, head_name, is_vacant) VALUES (1, 'H001', '', 0)");
         reg.sql("INSERT INTO residents (household_id, name, relation, life_status) VALUES (1, '无头', '子', '在世')");
       },
       nullptr, scan},
      {"party_members", "/api/party/members", "party_member_table",
       [](test::RegisterServer& reg) {
         reg.sql("INSERT INTO party_branches (id, name, sort_order) VALUES (1, '一支部', 1)");
         reg.sql("INSERT INTO party_members (id, name, party_status, party_branch_id, party_branch)"
                 " VALUES (1, '党员甲', '正式党员', 1, '一支部')");
       }},
      {"committee_members", "/api/committee_members", "team_table",
       [](test::RegisterServer& reg) {
         // The resident goes in first, since the committee member posted next refers to it as
         // resident_id 1.
         reg.sql("INSERT INTO residents (id, name, id_card, gender) VALUES (1, '王书记', '430101197001011111', '男')");
         api().post("/api/committee_members", {{"resident_id", 1}, {"team_type", "committee"}, {"role_title", "村委会主任"}});
       }},
      {"docs", "/api/portal/docs", "tree_docs",
       [](test::RegisterServer&) {
         api().post("/api/portal/docs/issue",
                    {{"template_key", "reside"},
                     {"fields", {{"name", "王建国"}, {"id_card", "1"}, {"address", "一组"}, {"purpose", "上学"}}},
                     {"status", "issued"}});
       },
       nullptr, docs_panel("已开文书")},
      {"docs", "/api/portal/docs/templates", "tree_docs_tpl", [](test::RegisterServer&) {}, nullptr,
       docs_panel("模板管理"), false},
      {"ledger", "/api/portal/ledger/records", "tree_ledger",
       [](test::RegisterServer& reg) {
         unlock_finance("2468");
         // This request makes the ledger table and itself needs the unlock, so the order is
         // unlock, get, insert.
         api().get("/api/portal/ledger/records");
         reg.sql("INSERT INTO ledger_records (id, type, amount, record_date, note) VALUES (1, 'income', 100, %s, '村集体收入')",
                 {QDate::currentDate().toString("yyyy-MM-dd").toStdString()});
       },
       "2468"},
      {"reimburse", "/api/portal/reimburse/records", "tree_reimburse",
       [](test::RegisterServer&) {
         unlock_finance("2468");
         // No earlier get is needed here, since the record is made by a finance request and not by
         // SQL.
         api().post("/api/portal/reimburse/records",
                    {{"occur_date", "2024-05-01"}, {"category", "办公用品"}, {"amount", 10.1}, {"summary", "打印纸"}});
       },
       "2468"},
      {"yibao_check", "/api/residents", "tree_yibao",
       [](test::RegisterServer& reg) {
         reg.sql("INSERT INTO residents (id, name, id_card, life_status) VALUES (1, '张一', '430102198001011234', '在世')");
       },
       nullptr, nullptr, true, true},
  };
  for (const LoadingCase& c : cases) check_loading(c);
}

}  // namespace
}  // namespace helin::client
