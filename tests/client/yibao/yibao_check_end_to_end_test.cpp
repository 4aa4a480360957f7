// Captures end to end. One on the check page's real browser controller,
// the real host (the helin beside this test program) showing the imitation
// portal, the page script filling the number in and sweeping the three
// pages, and the bundle filed in the store under the queried resident.
// Another in the in-process frame: a failed query, then one made by hand in
// the portal.
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "client/yibao/yibao_check.h"
#include "client/yibao/yibao_check_page.h"
#include "client/yibao/yibao_embed_client.h"
#ifdef HELIN_HAVE_WEBENGINE
#include "client/yibao/webview_embed.h"
#endif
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

#ifdef HELIN_HAVE_WEBENGINE
// Whether the frame shows `page` of the imitation portal, loaded whole
// (the script may be in a document still being parsed, without its form),
// with the page script in it (its query entry and its click hook).
bool capture_script_on(WebViewEmbed& frame, const QString& page) {
  try {
    const auto where = frame.evaluate_js(
        "typeof window.__helinYibaoQueryAndCapture === 'function' && window.__helinYibaoClickHook === true"
        " && document.readyState === 'complete' ? location.pathname : ''");
    return where.is_string() && QString::fromStdString(where.get<std::string>()).endsWith(page);
  } catch (const PortalError&) {
    return false;  // not loaded yet
  }
}

// The check page of `main`, shown, its browser the in-process frame: once its
// roster holds `rows` rows, the portal opened at `portal_page` and the page
// script in it. Null when any of that does not come.
YibaoCheckPage* check_page_on_the_frame(MainPage& main, int rows, const QString& portal_page) {
  main.resize(1280, 780);
  main.show();
  if (!test::wait_opened(main)) return nullptr;
  main.show_kind("yibao_check");
  auto* page = dynamic_cast<YibaoCheckPage*>(main.page("yibao_check"));
  if (!page) return nullptr;
  page->set_browser_factory([] { return std::unique_ptr<PortalBrowser>(std::make_unique<WebViewEmbed>()); });
  page->timing = {1, 1, 1, 60000};
  if (!test::wait_until([&] { return page->roster_table()->topLevelItemCount() == rows; })) return nullptr;
  page->_yibao_open_site_only();
  auto* frame = dynamic_cast<WebViewEmbed*>(page->browser());
  if (!frame || !test::wait_until([&] { return capture_script_on(*frame, portal_page); })) return nullptr;
  return page;
}

// A query the page started for 李甲 fails on a portal page without the ID
// input; the clerk goes to the query page, selects 张一 and queries him by
// hand in the portal (types his number, clicks "查 询"): the capture is
// filed under 张一, not under 李甲. The portal in the in-process frame,
// offscreen.
TEST(YibaoCheckEndToEnd, AFailedQueryThenOneByHandInThePortalFilesUnderTheSelectedResident) {
  if (C.empty()) apply_theme_to(C);
  test::FreshCaptureStore store;
  test::RegisterServer reg;
  test::ImitationPortal portal;
  const std::string failed = "430101199202021111", by_hand = "430101199001011234";
  reg.sql("INSERT INTO residents (id, name, id_card, life_status) VALUES (1, '李甲', %s, '在世'), (2, '张一', %s, '在世')",
          {failed, by_hand});
  save_prefs(portal.url("no_input.html").toString().toStdString());
  reg.sign_in("staff");
  MainPage main(nullptr, test::RegisterServer::user("staff"), true);
  YibaoCheckPage* page = check_page_on_the_frame(main, 2, "/no_input.html");
  ASSERT_TRUE(page);
  auto* frame = dynamic_cast<WebViewEmbed*>(page->browser());
  QSignalSpy bundles(page, &YibaoCheckPage::bundle_handled);

  page->row_item("1")->setSelected(true);
  page->_yibao_open_selected();
  ASSERT_TRUE(test::wait_until([&] {
    const QString status = page->status_line()->text();
    return status.contains("找不到身份证号码输入框") || status.contains("查询未开始");
  }));

  frame->load_url(portal.url("person.html").toString());
  ASSERT_TRUE(test::wait_until([&] { return capture_script_on(*frame, "/person.html"); }));
  page->roster_table()->clearSelection();
  page->row_item("2")->setSelected(true);
  frame->evaluate_js(QString::fromStdString("document.getElementById('idno').value = '" + by_hand +
                                            "'; document.getElementById('query').click(); true"));
  ASSERT_TRUE(test::wait_until([&] { return bundles.count() >= 1; })) << page->status_line()->text().toStdString();
  EXPECT_FALSE(get_person_by_id_card(failed).contains("pages")) << "filed under the resident of the failed query";
  const auto stored = get_person_by_id_card(by_hand);
  ASSERT_TRUE(stored.contains("pages"));
  EXPECT_EQ(stored["pages"]["insure"].size(), 1u);
  EXPECT_EQ(page->roster()[1].status, "已收录");
  EXPECT_EQ(page->roster()[0].status, "待查");
}

// While the portal sweeps the pages of 张一 (queried first), the clerk turns
// to 李二: queries him or captures him once more (the page script answers
// "busy" to either), presses 停止 in a batch, or leaves the page and comes
// back, and selects him. The bundle that comes is 张一's, and is filed
// under 张一. The portal in the in-process frame, offscreen.
TEST(YibaoCheckEndToEnd, ACaptureUnderWayFilesUnderItsResidentWhateverTheClerkDoesMeanwhile) {
  if (C.empty()) apply_theme_to(C);
  const std::string first = "430101199001011234", second = "430101199202021111";
  struct Case {
    const char* what;
    bool batch;  // 张一 queried as the first of a batch of two, else alone
    std::function<void(MainPage&, YibaoCheckPage&, QSignalSpy& loads)> meanwhile;
  };
  const std::vector<Case> cases = {
      {"李二 queried: busy", false,
       [](MainPage&, YibaoCheckPage& page, QSignalSpy&) {
         page.roster_table()->clearSelection();
         page.row_item("2")->setSelected(true);
         page._yibao_open_selected();
         EXPECT_TRUE(page.status_line()->text().contains("「张一」仍在收录中"))
             << page.status_line()->text().toStdString();
       }},
      {"仅再收录一次 on 李二: busy", false,
       [](MainPage&, YibaoCheckPage& page, QSignalSpy&) {
         page.roster_table()->clearSelection();
         page.row_item("2")->setSelected(true);
         auto* again = page.findChild<QPushButton*>("yibao_recapture");
         ASSERT_TRUE(again);
         again->click();
         EXPECT_TRUE(page.status_line()->text().contains("「张一」仍在收录中"))
             << page.status_line()->text().toStdString();
       }},
      {"停止", true, [](MainPage&, YibaoCheckPage& page, QSignalSpy&) { page._yibao_stop_auto_batch(); }},
      {"leaving the page", false,
       [](MainPage& main, YibaoCheckPage& page, QSignalSpy& loads) {
         loads.clear();
         main.show_kind("residents");
         main.show_kind("yibao_check");
         ASSERT_TRUE(test::wait_until([&] { return loads.count() >= 1; }));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::FreshCaptureStore store;
    test::RegisterServer reg;
    test::ImitationPortal portal;
    reg.sql("INSERT INTO residents (id, name, id_card, life_status) VALUES (1, '张一', %s, '在世'), (2, '李二', %s, '在世')",
            {first, second});
    save_prefs(portal.url("person.html").toString().toStdString());
    reg.sign_in("staff");
    MainPage main(nullptr, test::RegisterServer::user("staff"), true);
    YibaoCheckPage* page = check_page_on_the_frame(main, 2, "/person.html");
    ASSERT_TRUE(page);
    auto* frame = dynamic_cast<WebViewEmbed*>(page->browser());
    QSignalSpy loads(page, &YibaoCheckPage::loaded);
    QSignalSpy bundles(page, &YibaoCheckPage::bundle_handled);

    if (c.batch) {
      page->batch_choice()->setCurrentText("2");
      page->_yibao_start_auto_batch();
    } else {
      page->row_item("1")->setSelected(true);
      page->_yibao_open_selected();
    }
    ASSERT_EQ(page->awaited_resident(), std::optional<std::string>("1"));
    // The sweep is on its first page: three waits of at least 1.5 s each are still to come.
    ASSERT_TRUE(test::wait_until([&] { return page->status_line()->text().contains("「张一」收录参保信息…"); }))
        << page->status_line()->text().toStdString();
    c.meanwhile(main, *page, loads);
    page->roster_table()->clearSelection();
    page->row_item("2")->setSelected(true);

    ASSERT_TRUE(test::wait_until([&] { return bundles.count() >= 1; })) << page->status_line()->text().toStdString();
    EXPECT_FALSE(get_person_by_id_card(second).contains("pages")) << "filed under 李二";
    const auto stored = get_person_by_id_card(first);
    EXPECT_TRUE(stored.contains("pages")) << "not filed under 张一";
    if (stored.contains("pages")) EXPECT_EQ(stored["pages"]["insure"].size(), 1u);
    EXPECT_EQ(page->roster()[0].status, "已收录");
    EXPECT_EQ(page->roster()[1].status, "待查");
    // Nothing more is asked of the portal: a batch that went on would query
    // 李二 when its step's timer fires, and every timer as short has fired
    // by the end of this wait.
    ASSERT_TRUE(test::wait_timers_due(page->timing.next_in_batch));
    EXPECT_EQ(frame->evaluate_js("document.body.dataset.queries"), first);
  }
}

// While the portal sweeps the pages of 张一, the clerk searches the roster
// for 李二: the rows are reloaded without 张一, and 李二 is selected. The
// bundle is filed under 张一, with his name and resident id, not under
// 李二. The portal in the in-process frame, offscreen.
TEST(YibaoCheckEndToEnd, ASearchTypedDuringACaptureLeavesItWithTheQueriedResident) {
  if (C.empty()) apply_theme_to(C);
  test::FreshCaptureStore store;
  test::RegisterServer reg;
  test::ImitationPortal portal;
  const std::string first = "430101199001011234", second = "430101199202021111";
  reg.sql("INSERT INTO residents (id, name, id_card, life_status) VALUES (1, '张一', %s, '在世'), (2, '李二', %s, '在世')",
          {first, second});
  save_prefs(portal.url("person.html").toString().toStdString());
  reg.sign_in("staff");
  MainPage main(nullptr, test::RegisterServer::user("staff"), true);
  YibaoCheckPage* page = check_page_on_the_frame(main, 2, "/person.html");
  ASSERT_TRUE(page);
  QSignalSpy loads(page, &YibaoCheckPage::loaded);
  QSignalSpy bundles(page, &YibaoCheckPage::bundle_handled);
  page->row_item("1")->setSelected(true);
  page->_yibao_open_selected();
  ASSERT_EQ(page->awaited_resident(), std::optional<std::string>("1"));
  ASSERT_TRUE(test::wait_until([&] { return page->status_line()->text().contains("「张一」收录参保信息…"); }))
      << page->status_line()->text().toStdString();
  page->search_entry()->setText("李二");
  page->load_yibao_check();
  ASSERT_TRUE(test::wait_until([&] { return loads.count() >= 1; }));
  ASSERT_EQ(page->roster().size(), 1u);
  page->row_item("2")->setSelected(true);

  ASSERT_TRUE(test::wait_until([&] { return bundles.count() >= 1; })) << page->status_line()->text().toStdString();
  EXPECT_FALSE(get_person_by_id_card(second).contains("pages")) << "filed under 李二";
  const auto stored = get_person_by_id_card(first);
  ASSERT_TRUE(stored.contains("pages")) << "not filed under 张一";
  EXPECT_EQ(stored["pages"]["insure"].size(), 1u);
  EXPECT_EQ(stored["person"]["name"], "张一");
  EXPECT_EQ(stored["person"]["resident_id"], "1");
  EXPECT_EQ(page->roster()[0].status, "待查");  // 李二's row
}

// The clerk queries 张一 by hand in the portal; meanwhile a batch starts, its
// query of 李二 answered "busy", and 李二 is selected. Nobody awaits the
// bundle that comes: it shows 张一's number, not 李二's, so it is not filed
// under 李二, and the clerk, asked, files it under 张一. The portal in the
// in-process frame, offscreen.
TEST(YibaoCheckEndToEnd, ABundleNobodyAwaitedIsFiledUnderTheNumberItsPageShows) {
  if (C.empty()) apply_theme_to(C);
  test::FreshCaptureStore store;
  test::RegisterServer reg;
  test::ImitationPortal portal;
  const std::string batch_first = "430101199202021111", by_hand = "430101199001011234";
  reg.sql("INSERT INTO residents (id, name, id_card, life_status) VALUES (1, '李二', %s, '在世'), (2, '张一', %s, '在世')",
          {batch_first, by_hand});
  save_prefs(portal.url("person.html").toString().toStdString());
  reg.sign_in("staff");
  MainPage main(nullptr, test::RegisterServer::user("staff"), true);
  YibaoCheckPage* page = check_page_on_the_frame(main, 2, "/person.html");
  ASSERT_TRUE(page);
  auto* frame = dynamic_cast<WebViewEmbed*>(page->browser());
  QSignalSpy bundles(page, &YibaoCheckPage::bundle_handled);
  frame->evaluate_js(QString::fromStdString("document.getElementById('idno').value = '" + by_hand +
                                            "'; document.getElementById('query').click(); true"));
  ASSERT_TRUE(test::wait_until([&] { return frame->evaluate_js("window.__helinYibaoSweeping === true") == true; }));
  test::Boxes boxes;
  page->batch_choice()->setCurrentText("1");
  page->_yibao_start_auto_batch();
  EXPECT_FALSE(page->awaited_resident().has_value());
  ASSERT_TRUE(page->row_item("1")->isSelected());

  ASSERT_TRUE(test::wait_until([&] { return bundles.count() >= 1; })) << page->status_line()->text().toStdString();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "确认");
  EXPECT_TRUE(boxes.seen[0].text.contains("是否收录到「张一」名下？")) << boxes.seen[0].text.toStdString();
  EXPECT_FALSE(get_person_by_id_card(batch_first).contains("pages")) << "filed under 李二";
  const auto stored = get_person_by_id_card(by_hand);
  ASSERT_TRUE(stored.contains("pages")) << "not filed under 张一";
  EXPECT_EQ(stored["pages"]["insure"].size(), 1u);
  EXPECT_EQ(stored["person"]["name"], "张一");
  EXPECT_EQ(page->roster()[0].status, "待查");
  EXPECT_EQ(page->roster()[1].status, "已收录");
}

// The display variables of a session, set for the object's life and put
// back after (the cases share one process).
class SessionDisplay {
 public:
  SessionDisplay(const char* display, const char* wayland_display) {
    for (auto& [name, value] : saved_) {
      const char* now = std::getenv(name);
      value = now ? std::optional<std::string>(now) : std::nullopt;
    }
    set("DISPLAY", display);
    set("WAYLAND_DISPLAY", wayland_display);
  }
  ~SessionDisplay() {
    for (const auto& [name, value] : saved_) set(name, value ? value->c_str() : nullptr);
  }

 private:
  static void set(const char* name, const char* value) {
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  std::pair<const char*, std::optional<std::string>> saved_[2] = {{"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}};
};

TEST(PortalBrowserChoice, TheFrameOnANativeWaylandSessionTheHostElsewhere) {
  const struct {
    const char *display, *wayland;
    PortalBrowserKind kind;
  } cases[] = {
      {"", "wayland-0", PortalBrowserKind::in_process_frame},  // native Wayland
      {":0", "wayland-0", PortalBrowserKind::host_process},    // XWayland is there
      {":0", "", PortalBrowserKind::host_process},             // X11
      {"", "", PortalBrowserKind::host_process},               // neither (offscreen, a service)
      {" ", " ", PortalBrowserKind::host_process},
  };
  for (const auto& c : cases)
    EXPECT_EQ(portal_browser_kind(c.display, c.wayland), c.kind) << "DISPLAY=" << c.display << " WAYLAND_DISPLAY=" << c.wayland;
  {
    SessionDisplay wayland(nullptr, "wayland-0");
    const auto browser = default_portal_browser_factory()();
    EXPECT_NE(dynamic_cast<WebViewEmbed*>(browser.get()), nullptr);
  }
  SessionDisplay x11(":0", nullptr);
  const auto browser = default_portal_browser_factory()();
  EXPECT_NE(dynamic_cast<YibaoEmbedClient*>(browser.get()), nullptr);
}

// The page as the shell builds it, on a native Wayland session: its own
// factory gives the in-process frame, laid into the page's pane, and a query
// files the bundle under the queried resident as the host would.
TEST(YibaoCheckEndToEnd, OneCaptureOnTheInProcessFrameOfANativeWaylandSession) {
  if (C.empty()) apply_theme_to(C);
  test::FreshCaptureStore store;
  test::RegisterServer reg;
  test::ImitationPortal portal;
  reg.sql("INSERT INTO residents (id, name, id_card, life_status) VALUES (1, '张一', '430101199001011234', '在世')");
  save_prefs(portal.url("person.html").toString().toStdString());
  reg.sign_in("staff");
  SessionDisplay wayland(nullptr, "wayland-0");
  MainPage main(nullptr, test::RegisterServer::user("staff"), true);
  main.resize(1280, 780);
  main.show();
  main.show_kind("yibao_check");
  auto* page = dynamic_cast<YibaoCheckPage*>(main.page("yibao_check"));
  ASSERT_TRUE(page);
  QSignalSpy bundles(page, &YibaoCheckPage::bundle_handled);
  ASSERT_TRUE(test::wait_until([&] { return page->roster_table()->topLevelItemCount() == 1; }));
  page->row_item("1")->setSelected(true);
  page->_yibao_open_selected();
  auto* frame = dynamic_cast<WebViewEmbed*>(page->browser());
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->parentWidget(), page->anchor());  // laid into the page's pane
  ASSERT_TRUE(test::wait_until([&] { return bundles.count() >= 1; })) << page->status_line()->text().toStdString();
  const auto stored = get_person_by_id_card("430101199001011234");
  ASSERT_TRUE(stored.contains("pages"));
  EXPECT_EQ(stored["pages"]["insure"].size(), 1u);
  EXPECT_EQ(page->roster()[0].status, "已收录");
}

#endif  // HELIN_HAVE_WEBENGINE

}  // namespace
}  // namespace helin::client::yibao
