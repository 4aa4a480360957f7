// The village settings page against the real server: the load, the
// coordinate rules that stop before any request, a save that clears the
// office position, and the new window title.
#include "client/pages/village_page.h"
#include "client/pages/workbench_page.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Seeds five settings rows, signs in as admin and drives a VillagePage inside a MainPage,
// comparing its widgets, message boxes and window titles with the rows left in the database.
// open() fills main_ and loads_, so it has to run before either is used, and loads_ keeps counting
// from that first load through the reload after a save. The members are destroyed in reverse
// order, so the spy and the window go before the server they depend on. A separate test feeds
// records straight to the preview text function, with no server.
class VillageSettingsPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"village_name", "青山村"}, {"village_code", "430102"}, {"village_intro", "  山清水秀  "},
             {"office_lat", "28.2000000"}, {"office_lng", "112.9000000"}}) {
      // Deleting first leaves one row for the key, whatever the register already held.
      reg_.sql("DELETE FROM app_settings WHERE k = %s", {k});
      reg_.sql("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {k, v});
    }
  }
  VillagePage* open() {
    reg_.sign_in("admin");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("admin"));
    if (!test::wait_opened(*main_)) return nullptr;
    main_->show_kind("village");
    auto* page = dynamic_cast<VillagePage*>(main_->page("village"));
    if (!page) return nullptr;
    // Signals are counted from here on, so the wait relies on the first load finishing after
    // show_kind has returned.
    loads_ = std::make_unique<QSignalSpy>(page, &VillagePage::loaded);
    return test::wait_until([&] { return loads_->count() >= 1; }) ? page : nullptr;
  }
  QLineEdit* entry(VillagePage* page, const char* key) { return page->village_entries().at(key); }
  // A missing row and an empty value both read as "", so a check against "" accepts either.
  std::string setting(const char* k) {
    auto rows = reg_.sql("SELECT v FROM app_settings WHERE k = %s", {k});
    return rows.empty() ? "" : as_text(rows[0]["v"]);
  }

  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_;
};

TEST_F(VillageSettingsPage, LoadsChecksCoordinatesAndSavesTheNewName) {
  VillagePage* page = open();
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "村名设置");
  EXPECT_EQ(entry(page, "village_name")->text(), "青山村");
  EXPECT_EQ(entry(page, "village_code")->text(), "430102");
  EXPECT_EQ(page->village_intro_box()->toPlainText(), "山清水秀");
  EXPECT_EQ(page->village_preview()->text(), "预览：青山村（编码 430102） · 村委会 28.2, 112.9");
  EXPECT_EQ(main_->windowTitle(), "青山村 · 禾邻系统");

  test::Boxes boxes;
  entry(page, "office_lng")->clear();
  // The latitude is still 28.2, so this sends half a pair, which is refused like a malformed
  // number.
  page->save_village();
  entry(page, "office_lng")->setText("东经112");
  page->save_village();
  // The longitude still holds 东经112, yet the third box complains about the name: the name is
  // checked before the coordinates.
  entry(page, "village_name")->setText("   ");
  page->save_village();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "失败|村委会经纬度格式不正确");
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "失败|村委会经纬度格式不正确");
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "失败|请填写村名");
  EXPECT_EQ(setting("office_lng"), "112.9000000");

  // Both cleared: the office position goes, the new name brands the window.
  QSignalSpy saved(page, &VillagePage::saved);
  entry(page, "village_name")->setText(" 绿水村 ");
  entry(page, "village_code")->clear();
  entry(page, "office_lat")->clear();
  entry(page, "office_lng")->clear();
  page->village_intro_box()->setPlainText("绿水长流");
  page->save_village();
  ASSERT_TRUE(test::wait_until([&] { return saved.count() == 1; }));
  // The workbench, where every sign-in lands, shows the new introduction.
  auto* workbench = dynamic_cast<WorkbenchPage*>(main_->page("workbench"));
  ASSERT_NE(workbench, nullptr);
  EXPECT_TRUE(workbench->intro_label()->text().contains("绿水长流")) << workbench->intro_label()->text().toStdString();
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[3].title + "|" + boxes.seen[3].text, "完成|村名已更新为：绿水村");
  EXPECT_EQ(setting("village_name"), "绿水村");
  EXPECT_EQ(setting("office_lat"), "");
  EXPECT_EQ(main_->windowTitle(), "绿水村 · 禾邻系统");
  // The save reloads the page; waiting for the second load keeps the preview check from reading
  // the old text.
  ASSERT_TRUE(test::wait_until([&] { return loads_->count() >= 2; }));
  EXPECT_EQ(page->village_preview()->text(), "预览：绿水村");
}

TEST(VillagePreview, TitleCodeAndOffice) {
  EXPECT_EQ(village_preview_text(Record{{"display_title", ""}, {"office_lat", nullptr}}), "预览：禾邻系统");
  // A latitude without a longitude leaves the office part out.
  EXPECT_EQ(village_preview_text(Record{{"display_title", "甲村"}, {"office_lat", 1.5}, {"office_lng", nullptr}}),
            "预览：甲村");
}

}  // namespace
}  // namespace helin::client
