// The medical-insurance check page on a seeded register with part of it
// captured, its detail window and its export dialog; the page with the
// portal in its pane after a capture; the browser host's window.
#include <QDialog>
#include <QLabel>
#include <QSignalSpy>
#include <QTreeWidget>

#include "client/yibao/capture_detail.h"
#include "client/yibao/host.h"
#include "client/yibao/portal_view.h"
#include "client/yibao/webview_embed.h"
#include "client/yibao/yibao_check.h"
#include "client/yibao/yibao_check_page.h"
#include "tests/client/screenshots/shots.h"
#include "tests/client/support/imitation_portal.h"
#include "tests/client/yibao/fresh_capture_store.h"

#ifdef HELIN_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

namespace helin::client::yibao {
namespace {

using nlohmann::json;

using YibaoShots = test::Shots;

// The register's first four residents captured (one with nothing found).
std::vector<Json> seed_yibao_captures(test::RegisterServer& reg) {
  const auto ids = reg.sql("SELECT id, name, id_card FROM residents ORDER BY id");
  for (int i = 0; i < 4; ++i) {
    const std::string id_card = ids[i]["id_card"].get<std::string>();
    json insure = json::array({{{"险种名称", "城乡居民基本医疗保险"}, {"人员类型", "城乡居民"},
                                {"人员参保状态", "正常参保"}, {"参保地", "长沙县"},
                                {"参保开始时间", "2015-01-01"}, {"参保单位", "长沙县黄兴镇蓝田村"}}});
    json fee = json::array({{{"医保区划", "长沙县"}, {"人员类别", "普通居民"}, {"缴费状态", "已缴费"},
                             {"费款所属期", "2026"}, {"个人实缴金额", "400"}, {"财政补助金额", "700"}}});
    json national = json::array({{{"单位名称", "长沙县黄兴镇蓝田村"}, {"险种类型", "城乡居民基本医疗保险"},
                                  {"统筹区", "长沙县"}, {"参保状态", "正常参保"}}});
    save_capture_bundle({text_at(ids[i], "id"), text_at(ids[i], "name"), id_card, "", ""},
                        i == 3 ? json::object() : json{{"insure", insure}, {"resident_fee", fee}, {"national_insure", national}});
  }
  return ids;
}

TEST_F(YibaoShots, CheckPageDetailWindowAndExportDialog) {
  test::FreshCaptureStore store;
  const auto ids = seed_yibao_captures(reg());
  reg().sign_in("staff");
  MainPage& page = main(test::RegisterServer::user("staff"), true);
  auto* check = show<YibaoCheckPage>("yibao_check");
  ASSERT_NE(check, nullptr);
  ASSERT_TRUE(until([&] { return check->roster_table()->topLevelItemCount() == test::village_living_count(); }));
  check->row_item("1")->setSelected(true);
  shoot_main("yibao-check-page.png");

  QDialog* detail = _yibao_show_detail_by_id_card(&page, ids[0]["id_card"].get<std::string>(), text_at(ids[0], "name"));
  shoot(detail, "yibao-detail-window.png");
  if (detail) detail->close();

  const auto first = get_person_by_id_card(ids[0]["id_card"].get<std::string>());
  QDialog* dlg = capture_export_dialog(&page, {first["person"]["id"].get<long long>()},
                                       [](QWidget*, const QString&) { return QString(); });
  shoot(dlg, "yibao-export-dialog.png");
  if (dlg) dlg->close();
}

#ifdef HELIN_HAVE_WEBENGINE
// The check page after one capture, the portal in its pane: the in-process
// frame, which lies inside the page's own window and so in its picture (the
// host process's window lies over the page on a desktop, out of the grab).
TEST_F(YibaoShots, CheckPageWithThePortalInItsPane) {
  test::FreshCaptureStore store;
  test::ImitationPortal portal;
  save_prefs(portal.url("person.html").toString().toStdString());
  reg().sign_in("staff");
  main(test::RegisterServer::user("staff"), true);
  auto* check = show<YibaoCheckPage>("yibao_check");
  ASSERT_NE(check, nullptr);
  check->set_browser_factory([] { return std::unique_ptr<PortalBrowser>(std::make_unique<WebViewEmbed>()); });
  QSignalSpy bundles(check, &YibaoCheckPage::bundle_handled);
  ASSERT_TRUE(until([&] { return check->roster_table()->topLevelItemCount() == test::village_living_count(); }));
  // The portal opened first, and loaded, so the query finds its form.
  check->_yibao_open_site_only();
  auto* view = check->findChild<QWebEngineView*>();
  ASSERT_NE(view, nullptr);
  QSignalSpy portal_loads(view, &QWebEngineView::loadFinished);
  ASSERT_TRUE(until([&] {
    return !portal_loads.isEmpty() && portal_loads.last().at(0).toBool() && view->url().path().endsWith("person.html");
  }));
  check->row_item("1")->setSelected(true);
  check->_yibao_open_selected();
  // The portal's result tables fill after a delay.
  ASSERT_TRUE(until([&] { return bundles.count() >= 1; }, 2 * test::deadline_ms()))
      << check->status_line()->text().toStdString();
  shoot_main("yibao-check-page-host.png", [&] { return check->roster()[0].status == "已收录"; });
}

// The browser host's window on the imitation portal, as the client lays it
// over the check page.
TEST_F(YibaoShots, BrowserHostWindow) {
  test::ImitationPortal portal;
  HostState state;
  BrowserHost host(state, 0, nullptr, [] {});
  ASSERT_TRUE(test::load_page(*host.view(), portal.url("person.html")));
  host.window()->setGeometry(40, 40, 900, 600);
  host.window()->show();
  shoot(host.window(), "yibao-host.png", [&] { return painted(host.view()); });
  host.window()->hide();
  host.close_ui();
}
#endif

}  // namespace
}  // namespace helin::client::yibao
