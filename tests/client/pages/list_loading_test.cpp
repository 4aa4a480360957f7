// The loads of the register's big lists against the real server, each reply
// held back at a proxy: an empty table says "加载中…" until its rows come,
// and until its error comes when the server cannot be reached. The generic
// list page, the one-card, farm and change-log pages.
#include "client/pages/list_page.h"

#include <QLabel>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/held_requests.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

TEST(ListLoading, AnEmptyListSaysItIsLoadingUntilItsRowsOrItsErrorCome) {
  if (C.empty()) apply_theme_to(C);
  struct LoadingCase {
    const char* kind;           // the page shown
    const char* path;           // its list's request
    const char* table;          // its table's object name
    std::function<void(test::RegisterServer&)> seed;  // signed in, straight to the server
  };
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
  for (const LoadingCase& c : cases) {
    SCOPED_TRACE(c.kind);
    test::RegisterServer reg;
    reg.sign_in("admin");
    c.seed(reg);
    test::Gate gate;
    test::HeldRequests proxy(api().base(), test::HeldRequests::get_of(c.path), gate.hold());
    const std::string real = api().base();
    api().set_base(proxy.url());
    {
      MainPage main(nullptr, test::RegisterServer::user("admin"));
      main.resize(1280, 780);
      main.show();
      ASSERT_TRUE(test::wait_opened(main));
      test::Boxes boxes;
      main.show_kind(c.kind);
      Page* page = main.page(c.kind);
      ASSERT_NE(page, nullptr);
      auto* table = page->findChild<QTreeWidget*>(c.table);
      ASSERT_NE(table, nullptr);
      ASSERT_TRUE(test::wait_until([&] { return gate.reached(); }));
      auto* note = table->viewport()->findChild<QLabel*>("loading_note");
      ASSERT_NE(note, nullptr);
      EXPECT_TRUE(note->isVisible());
      EXPECT_EQ(note->text(), "加载中…");

      gate.open();
      ASSERT_TRUE(test::wait_until([&] { return table->topLevelItemCount() > 0; }));
      EXPECT_FALSE(note->isVisible());

      // A reload keeps the rows it shows, without the note.
      page->load();
      EXPECT_FALSE(note->isVisible());
      ASSERT_TRUE(test::wait_workers_done());

      // A server out of reach: the note until the error's box.
      api().set_base("http://127.0.0.1:" + std::to_string(test::free_port()));
      table->clear();
      page->load();
      EXPECT_TRUE(note->isVisible());
      ASSERT_TRUE(boxes.wait_for(1));
      EXPECT_FALSE(note->isVisible());
    }
    api().set_base(real);
  }
}

}  // namespace
}  // namespace helin::client
