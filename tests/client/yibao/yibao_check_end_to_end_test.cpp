// One capture end to end: the check page on its real browser controller,
// the real host (the helin beside this test program) showing the imitation
// portal, the page script filling the number in and sweeping the three
// pages, and the bundle filed in the store under the queried resident.
#include <QApplication>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "client/yibao/yibao_check.h"
#include "client/yibao/yibao_check_page.h"
#include "client/yibao/yibao_embed_client.h"
#include "tests/client/support/client_env.h"
#include "tests/client/yibao/fresh_capture_store.h"
#include "tests/client/support/imitation_portal.h"
#include "tests/client/support/register_server.h"

namespace helin::client::yibao {
namespace {

TEST(YibaoCheckEndToEnd, OneCaptureOnTheRealHostAndTheImitationPortal) {
  const QString helin = QCoreApplication::applicationDirPath() + "/helin";
  if (!QFile::exists(helin)) GTEST_SKIP() << "helin is not built beside the tests";
  if (C.empty()) apply_theme_to(C);
  test::prepare_web_engine();
  test::FreshCaptureStore store;
  test::RegisterServer reg;
  test::ImitationPortal portal;
  reg.sql("INSERT INTO residents (id, name, id_card, life_status) VALUES (1, '张一', '430101199001011234', '在世')");
  save_prefs(portal.url("person.html").toString().toStdString());
  reg.sign_in("staff");
  MainPage main(nullptr, test::RegisterServer::user("staff"), true);
  main.resize(1280, 780);
  main.show();
  ASSERT_TRUE(test::wait_opened(main));
  main.show_kind("yibao_check");
  auto* page = dynamic_cast<YibaoCheckPage*>(main.page("yibao_check"));
  ASSERT_TRUE(page);
  page->set_browser_factory([helin] {
    auto client = std::make_unique<YibaoEmbedClient>();
    client->set_host_program(helin);
    return std::unique_ptr<PortalBrowser>(std::move(client));
  });
  QSignalSpy bundles(page, &YibaoCheckPage::bundle_handled);
  ASSERT_TRUE(test::wait_until([&] { return page->roster_table()->topLevelItemCount() == 1; }));
  page->row_item("1")->setSelected(true);
  page->_yibao_open_selected();
  ASSERT_TRUE(test::wait_until([&] { return bundles.count() >= 1; })) << page->status_line()->text().toStdString();
  const auto stored = get_person_by_id_card("430101199001011234");
  ASSERT_TRUE(stored.contains("pages"));
  // Only the normal rows are kept: one of the three insurance rows, one of the two national ones.
  EXPECT_EQ(stored["pages"]["insure"].size(), 1u);
  EXPECT_EQ(stored["pages"]["national_insure"].size(), 1u);
  EXPECT_EQ(stored["pages"]["resident_fee"].size(), 2u);
  EXPECT_EQ(page->roster()[0].status, "已收录");
  EXPECT_EQ(page->roster()[0].insure_place, "长沙县");
}

}  // namespace
}  // namespace helin::client::yibao
