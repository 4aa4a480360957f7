// The visits, buildings, change-history and certificate archive pages and
// the visit and upload dialogs.
#include <QPushButton>
#include <QTreeWidget>

#include <fstream>
#include <tuple>

#include "api/store/store.h"
#include "client/actions/visit_attachment_actions.h"
#include "client/pages/buildings_page.h"
#include "client/pages/record_log_page.h"
#include "tests/client/screenshots/shots.h"
#include "tests/support/test_env.h"

namespace helin::client {
namespace {

// The register's history beside its visits: 陈晓燕 moving in on her
// marriage and 何翠英's death, and three papers filed.
void seed_visits_history(Cursor& cur) {
  const auto id = [](const char* name) { return test::village_resident_id(name); };
  // The change-history page is later awaited at exactly 2 rows, which are these two; another log
  // row seeded here means changing that count too.
  cur.execute("INSERT INTO change_logs (user_id, entity_type, entity_id, action, field_name, old_value, new_value,"
              " detail, created_at) VALUES (1, 'resident', %s, 'move_in', 'household_id', '', '1', '婚入本村',"
              " '2014-10-09 10:12:00'), (1, 'resident', %s, 'update', 'life_status', '在世', '去世', '去世登记',"
              " '2025-11-21 09:30:00')",
              {id("陈晓燕"), id("何翠英")});
  // Residents are looked up by name, while the household is given by its plain id, 2. The
  // certificate archive is awaited at 3 rows, one for each entry here.
  const std::tuple<const char*, long long, const char*, const char*> papers[] = {
      {"resident", id("王建国"), "身份证", "王建国身份证.jpg"},
      {"household", 2, "户口本", "张德福户口本首页.jpg"},
      {"resident", id("赵淑芬"), "残疾证", "赵淑芬残疾证.png"}};
  // The papers are dated 2026-12-04, -05 and -06. The "0" put before the day keeps the date well
  // formed only up to 9, so the list has room for six papers.
  int day = 4;
  for (const auto& [type, entity, category, file] : papers)
    cur.execute("INSERT INTO attachments (entity_type, entity_id, category, file_name, stored_name, mime_type,"
                " file_size, user_id, created_at) VALUES (%s, %s, %s, %s, 'x', 'image/jpeg', 1024, 1, %s)",
                {type, entity, category, file, "2026-12-0" + std::to_string(day++) + " 09:00:00"});
}

using VisitShots = test::Shots;

// Seeds the history before the first page is shown, then visits the four pages in turn, waiting
// for a known number of rows on each.
TEST_F(VisitShots, FourPagesAndTwoDialogs) {
  seed([](Cursor& cur) { seed_visits_history(cur); });

  auto* visits = show<RecordLogPage>("visits");
  ASSERT_NE(visits, nullptr);
  shoot_main("visits-page.png", [&] { return visits->tree()->topLevelItemCount() == 4; });
  visits->writer_button()->click();
  shoot_window("add_visit", "visit-dialog.png");

  auto* buildings = show<BuildingsPage>("buildings");
  ASSERT_NE(buildings, nullptr);
  // The rows must be there before they are indexed: topLevelItem answers null for a row that does
  // not exist, and the child calls below would go through it.
  ASSERT_TRUE(until([&] { return buildings->tree_buildings()->topLevelItemCount() == 4; }));
  buildings->tree_buildings()->topLevelItem(0)->child(0)->setExpanded(true);
  buildings->tree_buildings()->topLevelItem(1)->child(0)->setExpanded(true);
  shoot_main("buildings-page.png");

  auto* changes = show<RecordLogPage>("change_logs");
  ASSERT_NE(changes, nullptr);
  shoot_main("change-logs-page.png", [&] { return changes->tree()->topLevelItemCount() == 2; });

  auto* archive = show<RecordLogPage>("cert_archive");
  ASSERT_NE(archive, nullptr);
  shoot_main("cert-archive-page.png", [&] { return archive->tree()->topLevelItemCount() == 3; });

  test::TempDir dir;
  const std::string chosen = dir.file("户口本首页.jpg");
  // The unnamed stream closes at the end of this statement, so the bytes are written before the
  // dialog opens. The folder lives until the test ends.
  std::ofstream(chosen, std::ios::binary) << "picture";
  // The hooks are shared beyond this test, and the one set below refers to the local path, so the
  // saved copy must be put back before the test returns.
  AttachmentHooks saved = attachment_hooks();
  attachment_hooks().choose_upload = [&](QWidget*) { return QString::fromStdString(chosen); };
  upload_attachment_dialog(main(), "household", 1, 1);
  shoot_window("upload_attachment", "upload-attachment-dialog.png");
  attachment_hooks() = saved;
}

}  // namespace
}  // namespace helin::client
