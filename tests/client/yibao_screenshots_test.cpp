// Screenshots of the medical-insurance check page on a seeded register with
// part of it captured, its detail window and its export dialog, taken from
// the real program. Run under a display with HELIN_SCREENSHOT_DIR set (e.g.
// xvfb-run); skipped otherwise.
#include <QApplication>
#include <QDialog>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "client/yibao/capture_detail.h"
#include "client/yibao/yibao_check.h"
#include "client/yibao/yibao_check_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/yibao/fresh_capture_store.h"
#include "tests/client/support/register_server.h"
#include "tests/client/support/open_dialog.h"

namespace helin::client::yibao {
namespace {

using nlohmann::json;

// Waits through QTest::qWait, which keeps the event loop running for 250 ms, so pending layout and
// painting finish before the grab. The grab renders the widget itself, so other windows over it
// don't matter. Saving creates no folder, so the target must exist. A failed save is a non-fatal
// EXPECT, and the later shots are still taken.
void save_shot(QWidget* w, const QString& name) {
  QTest::qWait(250);
  EXPECT_TRUE(w->grab().save(qEnvironmentVariable("HELIN_SCREENSHOT_DIR") + "/" + name)) << name.toStdString();
}

TEST(YibaoScreenshots, CheckPageDetailWindowAndExportDialog) {
  if (!test::screenshot_folder()) GTEST_SKIP() << "needs a display and HELIN_SCREENSHOT_DIR";
  apply_theme_to(C);
  install_font_fallbacks();
  style_treeview(*qApp);
  test::FreshCaptureStore store;
  test::RegisterServer reg;
  const char* names[] = {"张建国", "李秀英", "王德明", "刘桂兰", "陈志强", "杨春花", "赵文华", "黄美玲", "周国平", "吴淑珍"};
  // Each id_card comes out at 18 characters: for i = 0 the pieces are 8 + 2 + 1 + 1 + 1 + 2 + 2 +
  // 1. The i % 9 + 1 keeps its piece to one digit; at i = 9 it gives 1, where a plain i + 1 would
  // give 10 and a 19th character.
  for (int i = 0; i < 10; ++i)
    reg.sql("INSERT INTO residents (id, name, id_card, phone, life_status) VALUES (%s, %s, %s, %s, '在世')",
            {i + 1, names[i], "43012119" + std::to_string(60 + i) + "0" + std::to_string(i % 9 + 1) + "1" +
                                  std::to_string(10 + i) + "00" + std::to_string(i),
             "1380731" + std::to_string(1000 + i)});
  // Ordered by id so that ids[i] is the resident inserted with names[i].
  const auto ids = reg.sql("SELECT id, name, id_card FROM residents ORDER BY id");
  // Only the first four residents get a capture; the other six stay without one, so the roster
  // shows both kinds.
  for (int i = 0; i < 4; ++i) {
    const std::string id_card = ids[i]["id_card"].get<std::string>();
    json insure = json::array({{{"险种名称", "城乡居民基本医疗保险"}, {"人员类型", "城乡居民"},
                                {"人员参保状态", "正常参保"}, {"参保地", "长沙县"},
                                {"参保开始时间", "2015-01-01"}, {"参保单位", "长沙县黄兴镇蓝田村"}}});
    json fee = json::array({{{"医保区划", "长沙县"}, {"人员类别", "普通居民"}, {"缴费状态", "已缴费"},
                             {"费款所属期", "2026"}, {"个人实缴金额", "400"}, {"财政补助金额", "700"}}});
    json national = json::array({{{"单位名称", "长沙县黄兴镇蓝田村"}, {"险种类型", "城乡居民基本医疗保险"},
                                  {"统筹区", "长沙县"}, {"参保状态", "正常参保"}}});
    // The fourth resident is saved with an empty object, a capture holding no tables, unlike the
    // three full ones before it.
    save_capture_bundle({std::to_string(i + 1), names[i], id_card, "", ""},
                        i == 3 ? json::object() : json{{"insure", insure}, {"resident_fee", fee}, {"national_insure", national}});
  }
  reg.sign_in("staff");
  MainPage main(nullptr, test::RegisterServer::user("staff"), true);
  main.resize(1280, 780);
  main.show();
  QTest::qWait(50);
  main.show_kind("yibao_check");
  auto* page = dynamic_cast<YibaoCheckPage*>(main.page("yibao_check"));
  ASSERT_TRUE(page);
  // The row lookup below is dereferenced unchecked, so all ten rows must be in the table first.
  ASSERT_TRUE(test::wait_until([&] { return page->roster_table()->topLevelItemCount() == 10; }));
  page->row_item("1")->setSelected(true);
  save_shot(&main, "yibao-check-page.png");

  QDialog* detail = _yibao_show_detail_by_id_card(&main, ids[0]["id_card"].get<std::string>(), names[0]);
  ASSERT_TRUE(detail);
  save_shot(detail, "yibao-detail-window.png");
  detail->close();

  // The export dialog is given the person id read back from the capture record, not the resident
  // id used for seeding.
  const auto first = get_person_by_id_card(ids[0]["id_card"].get<std::string>());
  QDialog* dlg = capture_export_dialog(&main, {first["person"]["id"].get<long long>()},
                                       [](QWidget*, const QString&) { return QString(); });
  save_shot(dlg, "yibao-export-dialog.png");
  dlg->close();
}

}  // namespace
}  // namespace helin::client::yibao
