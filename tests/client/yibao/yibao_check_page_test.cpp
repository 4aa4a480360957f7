// The check page against the real server on a seeded register (living and
// deceased residents, one without an ID number) and a private capture store,
// driving a fake portal browser: the roster and its counts, the batch and
// its refusals, where each bundle is filed, a viewer's masked numbers, the
// portal window following the page switch.
#include "client/yibao/yibao_check_page.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "client/yibao/yibao_check.h"
#include "tests/client/support/client_env.h"
#include "tests/client/yibao/fresh_capture_store.h"
#include "tests/client/support/register_server.h"
#include "tests/client/support/stub_host.h"
#include "tests/client/yibao/fake_portal_browser.h"

namespace helin::client::yibao {
namespace {

using nlohmann::json;

// The residents every case starts with, in the server's order (by id):
// 1 张一 and 2 李二 living with numbers, 3 王三 living without one, 4 赵四 deceased.
const char* const kIdOne = "430102198001011234";
const char* const kIdTwo = "430102198502023456";
const char* const kIdFour = "430102194003035678";

json insure_page(const std::string& status) {
  return json::array({{{"险种名称", "城乡居民基本医疗保险"}, {"人员参保状态", status}, {"参保地", "长沙县"}}});
}

class YibaoCheckPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql(
        "INSERT INTO residents (id, name, id_card, phone, life_status) VALUES "
        "(1, '张一', %s, '13800000001', '在世'), (2, '李二', %s, '13800000002', '在世'), "
        "(3, '王三', '', '', '在世'), (4, '赵四', %s, '', '去世')",
        {kIdOne, kIdTwo, kIdFour});
  }

  // The page of a main page for `role` after its first roster load, its browsers fakes.
  YibaoCheckPage* open(const std::string& role = "staff") {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role), true);
    main_->resize(1280, 780);
    if (!test::wait_opened(*main_)) return nullptr;
    main_->show_kind("yibao_check");
    auto* page = dynamic_cast<YibaoCheckPage*>(main_->page("yibao_check"));
    if (!page) return nullptr;
    page->set_browser_factory([s = state_] { return std::make_unique<test::FakePortalBrowser>(s); });
    page->open_external = [this](const QUrl& url) {
      external_.push_back(url.toString().toStdString());
      return true;
    };
    page->timing = {1, 1, 1};
    loads_ = std::make_unique<QSignalSpy>(page, &YibaoCheckPage::loaded);
    bundles_ = std::make_unique<QSignalSpy>(page, &YibaoCheckPage::bundle_handled);
    if (!test::wait_until([&] { return loads_->count() >= 1; })) return nullptr;
    return page;
  }
  bool reload(YibaoCheckPage* page) {
    const int before = loads_->count();
    page->load_yibao_check();
    return test::wait_until([&] { return loads_->count() > before; });
  }
  bool wait_bundles(int n) {
    return test::wait_until([&] { return bundles_->count() >= n; });
  }
  // The page's browser started and ready, without a portal address configured.
  void start_browser(YibaoCheckPage* page) {
    save_prefs("https://portal.example/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo");
    page->_yibao_open_site_only();
    ASSERT_TRUE(state_->started);
  }
  // Row `select` alone selected, then a bundle of `shown` (the number its
  // result page showed) whose one insurance row's 参保地 is `marker`, handled.
  bool post_marked_bundle(YibaoCheckPage* page, const char* select, const char* marker, const char* shown) {
    page->roster_table()->clearSelection();
    page->row_item(select)->setSelected(true);
    const int before = bundles_->count();
    state_->post_bundle({{"insure", json::array({{{"险种名称", "城乡居民基本医疗保险"},
                                                  {"人员参保状态", "正常参保"},
                                                  {"参保地", marker}}})}},
                        shown);
    return wait_bundles(before + 1);
  }
  // The bundle marked `marker` stands under ID number `filed`, not under `other`.
  static void expect_filed(const char* filed, const char* other, const char* marker) {
    const auto wrong = get_person_by_id_card(other);
    if (wrong.contains("pages") && !wrong["pages"]["insure"].empty())
      EXPECT_NE(wrong["pages"]["insure"][0]["参保地"], marker) << "filed under " << other;
    const auto got = get_person_by_id_card(filed);
    ASSERT_TRUE(got.contains("pages"));
    EXPECT_EQ(got["pages"]["insure"][0]["参保地"], marker);
  }
  static QStringList shown_names(YibaoCheckPage* page) {
    QStringList names;
    for (int i = 0; i < page->roster_table()->topLevelItemCount(); ++i)
      names << page->roster_table()->topLevelItem(i)->text(0);
    return names;
  }
  static const RosterRow& row(YibaoCheckPage* page, const std::string& id) {
    for (const RosterRow& r : page->roster())
      if (r.id == id) return r;
    throw std::runtime_error("no row " + id);
  }

  test::FreshCaptureStore store_;  // an empty capture store for this case
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::shared_ptr<test::FakePortalState> state_ = std::make_shared<test::FakePortalState>();
  std::vector<std::string> external_;
  std::unique_ptr<QSignalSpy> loads_, bundles_;
};

TEST(YibaoCheckRules, BatchSizesAndMaskedNumbers) {
  const std::vector<std::pair<QString, int>> sizes = {{"", 1}, {"0", 1}, {"abc", 1}, {"-3", 1},
                                                       {"5", 5}, {" 20 ", 20}, {"500", 100}};
  for (const auto& [text, n] : sizes) EXPECT_EQ(batch_size_of(text), n) << text.toStdString();
  EXPECT_TRUE(masked_id_card("4301**********1234"));
  EXPECT_FALSE(masked_id_card(kIdOne));
}

TEST_F(YibaoCheckPageTest, TheRosterMergesTheStoreAndCountsByLifeStatus) {
  save_capture_bundle({"1", "张一", kIdOne, "", ""}, {{"insure", insure_page("正常参保")}});
  auto* page = open();
  ASSERT_TRUE(page);
  EXPECT_EQ(shown_names(page), (QStringList{"张一", "李二", "王三"}));
  EXPECT_EQ(page->status_line()->text(), "显示 3/3 · 待查 2 · 已收录 1");
  const RosterRow& one = row(page, "1");
  EXPECT_EQ(one.status, "已收录");
  EXPECT_EQ(one.insure_status, "正常参保");
  EXPECT_EQ(one.insure_place, "长沙县");
  EXPECT_TRUE(one.db_person_id.has_value());
  EXPECT_EQ(row(page, "3").status, "待查");  // no number: never matched

  page->life_choice()->setCurrentText("全部");
  ASSERT_TRUE(reload(page));
  EXPECT_EQ(shown_names(page), (QStringList{"张一", "李二", "王三", "赵四"}));
  page->life_choice()->setCurrentText("去世");
  ASSERT_TRUE(reload(page));
  EXPECT_EQ(shown_names(page), (QStringList{"赵四"}));

  page->life_choice()->setCurrentText("在世");
  ASSERT_TRUE(reload(page));
  page->status_filter()->setCurrentText("已收录");
  EXPECT_EQ(shown_names(page), (QStringList{"张一"}));
  EXPECT_EQ(page->status_line()->text(), "显示 1/3 · 待查 2 · 已收录 1");
}

TEST_F(YibaoCheckPageTest, TheRosterStopsAtThreeHundred) {
  std::string text = "INSERT INTO residents (id, name, life_status) VALUES ";
  for (int id = 10; id < 10 + 301; ++id) text += (id > 10 ? ", (" : "(") + std::to_string(id) + ", '居民', '在世')";
  reg_.sql(text);
  auto* page = open();
  ASSERT_TRUE(page);
  EXPECT_EQ(page->roster().size(), 300u);
  EXPECT_EQ(page->roster_table()->topLevelItemCount(), 300);
}

TEST_F(YibaoCheckPageTest, ALargeBatchAsksFirstAndASmallOneDoesNot) {
  auto* page = open();
  ASSERT_TRUE(page);
  start_browser(page);
  test::Boxes boxes;
  boxes.answer = false;
  page->batch_choice()->setCurrentText("20");
  page->_yibao_start_auto_batch();
  ASSERT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(boxes.seen[0].title, "确认");
  EXPECT_TRUE(boxes.seen[0].text.startsWith("本批将自动查询 20 人。"));
  EXPECT_TRUE(state_->queries.empty());
  EXPECT_EQ(page->batch_total(), 0);

  // 10 goes without a question: both numbered residents, then the one without a number stops it.
  page->batch_choice()->setCurrentText("10");
  page->_yibao_start_auto_batch();
  ASSERT_TRUE(wait_bundles(2));
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "无身份证号");
  EXPECT_EQ(state_->queries, (std::vector<std::string>{kIdOne, kIdTwo}));
  EXPECT_EQ(page->batch_done(), 2);
  EXPECT_EQ(row(page, "1").status, "已收录");
  EXPECT_EQ(row(page, "2").status, "已收录");
  EXPECT_EQ(load_prefs().auto_batch, 10);
}

TEST_F(YibaoCheckPageTest, ABatchEndsAtItsSizeAndSwitchesTheFilter) {
  state_->pages = {{"insure", insure_page("正常参保")}};
  auto* page = open();
  ASSERT_TRUE(page);
  start_browser(page);
  page->status_filter()->setCurrentText("已收录");
  page->batch_choice()->setCurrentText("1");
  page->_yibao_start_auto_batch();
  EXPECT_EQ(page->status_filter()->currentText(), "全部状态");
  ASSERT_TRUE(wait_bundles(1));
  // Nothing more happens: a batch that went on would query again when its
  // step's timer fires, and every timer as short has fired by the end of
  // this wait.
  ASSERT_TRUE(test::wait_timers_due(page->timing.next_in_batch));
  EXPECT_EQ(state_->queries, (std::vector<std::string>{kIdOne}));
  EXPECT_EQ(page->batch_remaining(), 0);
  // The page script's "done" follows the bundle and has the last word.
  EXPECT_TRUE(page->status_line()->text().endsWith("｜「张一」收录完成（1页）")) << page->status_line()->text().toStdString();
}

TEST_F(YibaoCheckPageTest, NoPendingRowMeansNothingToDo) {
  for (const auto& [id, id_card] : {std::pair{"1", kIdOne}, std::pair{"2", kIdTwo}})
    save_capture_bundle({id, "", id_card, "", ""}, json::object());
  reg_.sql("UPDATE residents SET id_card = %s WHERE id = 3", {"430102199904040000"});
  save_capture_bundle({"3", "", "430102199904040000", "", ""}, json::object());
  auto* page = open();
  ASSERT_TRUE(page);
  test::Boxes boxes;
  page->_yibao_start_auto_batch();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  EXPECT_EQ(boxes.seen[0].text, "没有「待查」记录了");
  EXPECT_FALSE(state_->started);
}

// 停止, and leaving the page (the portal is hidden then), let the current
// capture finish and query no next resident.
TEST_F(YibaoCheckPageTest, StopAndLeavingThePageLetTheCurrentCaptureFinish) {
  state_->answer_at_once = false;
  auto* page = open();
  ASSERT_TRUE(page);
  start_browser(page);
  for (const bool leave : {false, true}) {
    SCOPED_TRACE(leave ? "leaving the page" : "停止");
    state_->queries.clear();
    page->batch_choice()->setCurrentText("3");
    page->_yibao_start_auto_batch();
    ASSERT_EQ(state_->queries.size(), 1u);
    if (leave) main_->show_kind("residents");
    else page->_yibao_stop_auto_batch();
    EXPECT_EQ(page->batch_remaining(), 0);
    EXPECT_TRUE(page->status_line()->text().endsWith("｜已请求停止（当前人收完后不再下一位）"));
    const int before = bundles_->count();
    state_->post_bundle(json::object(), state_->queries.back());
    ASSERT_TRUE(wait_bundles(before + 1));
    // Nothing more happens: a batch that went on would query the next
    // resident when its step's timer fires, and every timer as short has
    // fired by the end of this wait.
    ASSERT_TRUE(test::wait_timers_due(page->timing.next_in_batch));
    EXPECT_EQ(state_->queries.size(), 1u);
    const std::string first = leave ? "李二" : "张一";
    EXPECT_EQ(row(page, leave ? "2" : "1").status, "已收录");
    EXPECT_TRUE(page->status_line()->text().contains(
        QString::fromStdString("已收录「" + first + "」参保0行·缴费0行·全国0行（已停止） · 本批 1/3")))
        << page->status_line()->text().toStdString();
    if (leave) break;
    // Shown again, the page loads its roster afresh: the next round starts
    // once those rows are in, or they could replace its rows while it runs.
    const int loads = loads_->count();
    main_->show_kind("yibao_check");
    ASSERT_TRUE(test::wait_until([&] { return loads_->count() > loads; }));
  }
}

TEST_F(YibaoCheckPageTest, EachBundleGoesToTheResidentItBelongsTo) {
  state_->answer_at_once = false;
  auto* page = open();
  ASSERT_TRUE(page);
  start_browser(page);
  test::Boxes boxes;
  // Nothing selected, nothing queried: dropped with its warning.
  state_->post_bundle({{"insure", insure_page("正常参保")}}, kIdOne);
  ASSERT_TRUE(wait_bundles(1));
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "请先选中左侧人员，或点「开始自动查询」");
  EXPECT_TRUE(list_persons().empty());

  // Queried 李二, then the clerk selects 张一 before the bundle arrives: 李二's.
  page->row_item("2")->setSelected(true);
  page->_yibao_open_selected();
  ASSERT_EQ(state_->queries, (std::vector<std::string>{kIdTwo}));
  page->roster_table()->clearSelection();
  page->row_item("1")->setSelected(true);
  state_->post_bundle({{"insure", insure_page("正常参保")}}, kIdTwo);
  ASSERT_TRUE(wait_bundles(2));
  ASSERT_EQ(list_persons().size(), 1u);
  EXPECT_EQ(list_persons()[0]["id_card"], kIdTwo);
  EXPECT_EQ(row(page, "2").status, "已收录");
  EXPECT_EQ(row(page, "1").status, "待查");

  // A query made by hand in the portal (no page query waiting) for the
  // selected row's number goes to that row, and a capture with three empty
  // pages still marks it captured.
  page->roster_table()->clearSelection();
  page->row_item("1")->setSelected(true);
  state_->post_bundle(json::object(), kIdOne);
  ASSERT_TRUE(wait_bundles(3));
  EXPECT_EQ(row(page, "1").status, "已收录");
  EXPECT_EQ(row(page, "1").insure_status, "");
  EXPECT_EQ(page->row_item("1")->text(10), "已收录");
}

// A bundle names no person: the resident of a page-started query claims one
// only once the page script took the query ("ok") and until its bundle, its
// "error" status or its time-out. A query the script did not take, and each
// of those ends, lets the next bundle file under the target row, here 李二
// selected after a query for 张一; meanwhile a second query answered "busy"
// (the portal still sweeps for 张一), 停止 and leaving the page keep 张一 the
// awaited resident, and the bundle is his; the refused query does not
// restart 张一's time-out.
TEST_F(YibaoCheckPageTest, ABundleFilesUnderTheAwaitedResidentUntilItsQueryEnds) {
  state_->answer_at_once = false;
  auto* page = open();
  ASSERT_TRUE(page);
  start_browser(page);
  struct Case {
    const char* what;
    std::string answer;  // to the query of 张一
    int capture_wait;
    std::function<void()> after;
    bool kept;  // 张一 still awaited after it
  };
  const std::vector<Case> cases = {
      {"busy", "busy", 60000, {}, false},
      {"no_id", "no_id", 60000, {}, false},
      {"no_input", "no_input", 60000, {}, false},
      {"no_fn", "no_fn", 60000, {}, false},
      {"a script error", "TypeError: x is undefined", 60000, {}, false},
      {"the error status", "ok", 60000,
       [&] { state_->post({{"type", "yibao_auto_status"}, {"phase", "error"}, {"message", "找不到查询按钮"}}); }, false},
      {"the time-out", "ok", 1, {}, false},
      {"a query of 李二 answered busy", "ok", 60000,
       [&] {
         state_->answer = "busy";
         page->roster_table()->clearSelection();
         page->row_item("2")->setSelected(true);
         page->_yibao_open_selected();
         ASSERT_EQ(state_->queries.back(), kIdTwo);
         EXPECT_TRUE(page->status_line()->text().endsWith("｜「张一」仍在收录中，请收录完成后再查询「李二」"))
             << page->status_line()->text().toStdString();
       },
       true},
      // The refused query leaves 张一's wait as it was: it ends at his own
      // time-out, not one counted again from the refusal (which, at the
      // longer wait set meanwhile, would outlast the test).
      {"a query of 李二 answered busy, 张一's time-out kept", "ok", 2000,
       [&] {
         page->timing.capture_wait = 600000;
         state_->answer = "busy";
         page->roster_table()->clearSelection();
         page->row_item("2")->setSelected(true);
         page->_yibao_open_selected();
         ASSERT_EQ(state_->queries.back(), kIdTwo);
         EXPECT_EQ(page->awaited_resident(), std::optional<std::string>("1"));
       },
       false},
      {"停止", "ok", 60000, [&] { page->_yibao_stop_auto_batch(); }, true},
      {"leaving the page", "ok", 60000,
       [&] {
         loads_->clear();
         main_->show_kind("residents");
         main_->show_kind("yibao_check");
         ASSERT_TRUE(test::wait_until([&] { return loads_->count() >= 1 && page->row_item("2"); }));
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_->answer = c.answer;
    page->timing.capture_wait = c.capture_wait;
    page->roster_table()->clearSelection();
    page->row_item("1")->setSelected(true);
    page->_yibao_open_selected();
    ASSERT_EQ(state_->queries.back(), kIdOne);
    if (c.after) c.after();
    if (c.kept) EXPECT_EQ(page->awaited_resident(), std::optional<std::string>("1"));
    else ASSERT_TRUE(test::wait_until([&] { return !page->awaited_resident().has_value(); }));
    // The portal shows whose tables it swept: 张一's while he is awaited,
    // else those of a query of 李二 made by hand.
    ASSERT_TRUE(post_marked_bundle(page, "2", c.what, c.kept ? kIdOne : kIdTwo));
    EXPECT_FALSE(page->awaited_resident().has_value());
    if (c.kept) expect_filed(kIdOne, kIdTwo, c.what);
    else expect_filed(kIdTwo, kIdOne, c.what);
  }
}

// A search typed into the roster while 张一's capture runs reloads the rows
// without him; the bundle his result page brings is filed under 张一, his
// name and number as the query went out, whoever the roster shows or
// selects by then.
TEST_F(YibaoCheckPageTest, ACaptureFilesUnderTheQueriedResidentWhenTheRosterNoLongerShowsHim) {
  state_->answer_at_once = false;
  auto* page = open();
  ASSERT_TRUE(page);
  start_browser(page);
  for (const bool select_other : {true, false}) {
    SCOPED_TRACE(select_other ? "李二 selected" : "nobody selected");
    const std::string marker = select_other ? "重载后选中李二" : "重载后无人选中";
    page->search_entry()->clear();
    ASSERT_TRUE(reload(page));
    page->row_item("1")->setSelected(true);
    page->_yibao_open_selected();
    ASSERT_EQ(page->awaited_resident(), std::optional<std::string>("1"));
    page->search_entry()->setText("李二");
    ASSERT_TRUE(reload(page));
    ASSERT_EQ(shown_names(page), (QStringList{"李二"}));
    if (select_other) page->row_item("2")->setSelected(true);
    test::Boxes boxes;
    const int before = bundles_->count();
    state_->post_bundle({{"insure", json::array({{{"人员参保状态", "正常参保"}, {"参保地", marker}}})}}, kIdOne);
    ASSERT_TRUE(wait_bundles(before + 1));
    EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    const auto one = get_person_by_id_card(kIdOne);
    ASSERT_TRUE(one.contains("pages")) << "not filed under 张一";
    EXPECT_EQ(one["pages"]["insure"][0]["参保地"], marker);
    EXPECT_EQ(one["person"]["name"], "张一");
    EXPECT_EQ(one["person"]["resident_id"], "1");
    EXPECT_FALSE(get_person_by_id_card(kIdTwo).contains("pages")) << "filed under 李二";
    EXPECT_EQ(row(page, "2").status, "待查");
  }
}

// With nobody awaited (a query typed by hand in the portal, a bundle later
// than its wait), a bundle is filed under the selected row only when its
// result page showed that row's number; otherwise it is filed nowhere
// unless the clerk, asked, files it under the roster's holder of the number
// shown, or under the row when the page showed none.
TEST_F(YibaoCheckPageTest, ABundleNobodyAwaitsFilesOnlyUnderTheNumberItShows) {
  state_->answer_at_once = false;
  auto* page = open();
  ASSERT_TRUE(page);
  start_browser(page);
  const char* const kStranger = "430102199909099999";
  struct Case {
    const char* marker;
    const char* shown;      // the number of the bundle's result page
    bool answer;            // to the question, when one is asked
    const char* box;        // what the box says, "" for none
    const char* filed;      // under whose number, nullptr for nobody's
  };
  const std::vector<Case> cases = {
      {"李二本人", kIdTwo, true, "", kIdTwo},
      {"张一迟到·是", kIdOne, true, "收录结果页的身份证号是「张一」的（430102198001011234），不是「李二」的。\n是否收录到「张一」名下？", kIdOne},
      {"张一迟到·否", kIdOne, false, "是否收录到「张一」名下？", nullptr},
      {"无号·是", "", true, "收录结果页上读不到身份证号，无法确认是「李二」的。\n是否收录到「李二」名下？", kIdTwo},
      {"无号·否", "", false, "读不到身份证号", nullptr},
      {"名单外", kStranger, true, "收录结果页的身份证号 430102199909099999 不是「李二」的，也不在名单中，未收录。", nullptr},
  };
  auto marker_under = [](const char* id_card) -> std::string {
    const auto got = get_person_by_id_card(id_card);
    if (!got.contains("pages") || got["pages"]["insure"].empty()) return "";
    return got["pages"]["insure"][0].value("参保地", "");
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marker);
    test::Boxes boxes;
    boxes.answer = c.answer;
    ASSERT_TRUE(post_marked_bundle(page, "2", c.marker, c.shown));
    if (*c.box) {
      ASSERT_EQ(boxes.seen.size(), 1u);
      EXPECT_TRUE(boxes.seen[0].text.contains(QString::fromUtf8(c.box))) << boxes.seen[0].text.toStdString();
    } else {
      EXPECT_TRUE(boxes.seen.empty()) << boxes.seen[0].text.toStdString();
    }
    for (const char* id_card : {kIdOne, kIdTwo, kStranger})
      EXPECT_EQ(marker_under(id_card) == c.marker, c.filed && std::string(c.filed) == id_card) << id_card;
    if (!c.filed) EXPECT_TRUE(page->status_line()->text().endsWith("｜收录结果未收录：无法确认是谁的"));
  }
}

// A query that opens the portal waits for its page, however long the load
// takes: while the browser has no page yet, or the page no query form, it is
// asked again, without a box, and the bundle files under the queried resident.
TEST_F(YibaoCheckPageTest, AQueryThatOpensThePortalWaitsForItsPage) {
  auto* page = open();
  ASSERT_TRUE(page);
  save_prefs("https://portal.example/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo");
  state_->unloaded_queries = 2;
  state_->loading_queries = 2;
  test::Boxes boxes;
  page->row_item("1")->setSelected(true);
  page->_yibao_open_selected();
  ASSERT_TRUE(wait_bundles(1));
  EXPECT_TRUE(state_->started);
  EXPECT_EQ(state_->queries, (std::vector<std::string>(5, kIdOne)));
  EXPECT_TRUE(get_person_by_id_card(kIdOne).contains("pages"));
  EXPECT_TRUE(boxes.seen.empty());
}

TEST_F(YibaoCheckPageTest, AViewersMaskedNumbersAreNeverQueriedOrFiled) {
  auto* page = open("viewer");
  ASSERT_TRUE(page);
  ASSERT_TRUE(masked_id_card(row(page, "1").shown_id_card)) << row(page, "1").shown_id_card;
  EXPECT_EQ(row(page, "1").id_card, "");
  start_browser(page);
  test::Boxes boxes;
  page->_yibao_start_auto_batch();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "无身份证号");
  page->row_item("1")->setSelected(true);
  state_->post_bundle({{"insure", insure_page("正常参保")}}, kIdOne);
  ASSERT_TRUE(wait_bundles(1));
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "当前人无身份证号");
  EXPECT_TRUE(state_->queries.empty());
  EXPECT_TRUE(list_persons().empty());
}

TEST_F(YibaoCheckPageTest, ThePortalShowsOnlyOnThisPage) {
  auto* page = open();
  ASSERT_TRUE(page);
  start_browser(page);
  EXPECT_EQ(state_->anchor, page->anchor());
  ASSERT_TRUE(test::wait_until([&] { return !state_->urls.empty(); }));
  EXPECT_EQ(state_->urls[0], "https://portal.example/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo");
  EXPECT_TRUE(state_->visible);
  main_->show_kind("residents");
  EXPECT_FALSE(state_->visible);
  main_->show_kind("workbench");
  EXPECT_FALSE(state_->visible);
  main_->show_kind("yibao_check");
  EXPECT_TRUE(state_->visible);
  // Leaving the main page ends the host.
  main_.reset();
  EXPECT_TRUE(state_->shut_down);
}

TEST_F(YibaoCheckPageTest, AHostThatWillNotStartFallsBackToTheSystemBrowser) {
  state_->fail_start = true;
  auto* page = open();
  ASSERT_TRUE(page);
  save_prefs("https://portal.example/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo");
  test::Boxes boxes;
  page->_yibao_open_site_only();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "内嵌失败");
  EXPECT_TRUE(boxes.seen[0].text.contains("内嵌宿主未运行"));
  // The address whole, the route after "#" kept.
  EXPECT_EQ(external_, (std::vector<std::string>{
                           "https://portal.example/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo"}));
  EXPECT_EQ(page->browser(), nullptr);
}

// Every box of the page speaks the system's words: a failure beneath the
// browser in a library's words (its start, its navigation, a query) is
// told as failure_words tells it, the library's text kept in client.log; a
// browser's own PortalError stands as it is (above: "内嵌宿主未运行").
TEST_F(YibaoCheckPageTest, ABrowsersFailureIsToldInTheSystemsWords) {
  struct Case {
    const char* what;
    std::exception_ptr test::FakePortalState::*fault;
    const char* library;  // the library's text, never shown
    std::exception_ptr error;
    const char* title;  // the box it comes in
    const char* words;  // what the box says of it
  };
  const char* const socket_text = "socketpair: Too many open files";
  const char* const disk_text = "cannot write /tmp/helin-0/nav: No space left on device";
  const char* const json_text = "[json.exception.type_error.302] type must be string";
  const Case cases[] = {
      {"start", &test::FakePortalState::start_fault, socket_text,
       std::make_exception_ptr(std::runtime_error(socket_text)), "内嵌失败", "操作未能完成（详情已记入日志）"},
      {"navigation", &test::FakePortalState::load_fault, disk_text,
       std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), disk_text)), "内嵌打开失败",
       "磁盘空间不足"},
      {"query", &test::FakePortalState::query_fault, json_text, std::make_exception_ptr(std::runtime_error(json_text)),
       "查询失败", "操作未能完成（详情已记入日志）"},
  };
  auto* page = open();
  ASSERT_TRUE(page);
  save_prefs("https://portal.example/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    state_->start_fault = state_->load_fault = state_->query_fault = nullptr;
    if (c.fault == &test::FakePortalState::query_fault && !page->browser()) start_browser(page);
    (*state_).*c.fault = c.error;
    test::Boxes boxes;
    if (c.fault == &test::FakePortalState::query_fault) {
      page->roster_table()->clearSelection();
      page->row_item("1")->setSelected(true);
      page->_yibao_open_selected();
    } else {
      page->_yibao_open_site_only();
    }
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.seen[0].title, c.title);
    EXPECT_TRUE(boxes.seen[0].text.contains(c.words)) << boxes.seen[0].text.toStdString();
    EXPECT_FALSE(boxes.seen[0].text.contains(QString::fromUtf8(c.library).left(12))) << boxes.seen[0].text.toStdString();
    EXPECT_NE(test::client_log_text().find(c.library), std::string::npos);
  }
}

// A query the page script did not take says why in the status line, in
// the system's words: its answer is a code ("no_input") or, when the
// script itself failed, the page's own text ("TypeError: …"), which goes
// to client.log.
TEST_F(YibaoCheckPageTest, AQueryTheScriptDidNotTakeSaysWhyInTheSystemsWords) {
  const std::vector<std::pair<std::string, QString>> answers = {
      {"no_id", "无身份证号"},
      {"no_input", "找不到身份证号码输入框"},
      {"no_fn", "页面脚本未就绪"},
      {"TypeError: Cannot read properties of null (reading 'value')", "页面脚本出错（详情已记入日志）"},
  };
  auto* page = open();
  ASSERT_TRUE(page);
  start_browser(page);
  for (const auto& [answer, words] : answers) {
    SCOPED_TRACE(answer);
    state_->answer = answer;
    page->roster_table()->clearSelection();
    page->row_item("1")->setSelected(true);
    page->_yibao_open_selected();
    EXPECT_TRUE(page->status_line()->text().endsWith("｜「张一」查询未开始（" + words + "）"))
        << page->status_line()->text().toStdString();
  }
  EXPECT_NE(test::client_log_text().find("TypeError: Cannot read properties of null"), std::string::npos);
}

// The tip over the bars and the hint in the portal's pane show every line
// they wrap to, at the window's default size and maximised on an office
// display (1920 x 1080), where the page is far wider than the tip's 980 px;
// the hint as the browser's start rewrites it too.
TEST_F(YibaoCheckPageTest, TheTipAndTheHintShowEveryLineTheyWrapTo) {
  auto* page = open();
  ASSERT_TRUE(page);
  main_->show();
  auto* tip = page->findChild<QLabel*>("yibao_tip");
  ASSERT_NE(tip, nullptr);
  auto whole = [](QLabel* label) {
    return label->isVisible() && label->height() >= label->heightForWidth(label->width()) &&
           label->minimumHeight() >= label->heightForWidth(label->width());
  };
  for (const QSize size : {QSize(1280, 780), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    main_->resize(size);
    for (QLabel* label : {tip, page->hint()})
      EXPECT_TRUE(test::wait_until([&] { return whole(label); }))
          << label->text().toStdString() << ": " << label->height() << " px of " << label->heightForWidth(label->width());
    EXPECT_LE(tip->width(), 980);
  }
  start_browser(page);
  EXPECT_TRUE(test::wait_until([&] { return whole(page->hint()); })) << page->hint()->text().toStdString();
}

}  // namespace
}  // namespace helin::client::yibao

namespace helin::client::yibao {
namespace {

// The page on its real browser controller, the host being the recording stub
// (this test program started with the host switch): a batch of two files
// each resident's bundle, and leaving the page hides the host window.
TEST_F(YibaoCheckPageTest, ABatchOnTheStubHost) {
  test::StubHostEnv stub;
  auto* page = open();
  ASSERT_TRUE(page);
  page->set_browser_factory(default_portal_browser_factory());
  main_->show();
  save_prefs("https://portal.example/hsa-gw/#/corp/query/synthesize/personSynthesizeInfo");
  page->batch_choice()->setCurrentText("2");
  page->_yibao_start_auto_batch();
  ASSERT_TRUE(wait_bundles(2)) << page->status_line()->text().toStdString();
  ASSERT_TRUE(page->browser() && page->browser()->alive());
  std::vector<std::string> asked;
  for (const auto& r : stub.requests("/query_and_capture")) asked.push_back(r["body"].value("id_card", ""));
  EXPECT_EQ(asked, (std::vector<std::string>{kIdOne, kIdTwo}));
  // Each bundle under its own resident: the stub marks every value with the number's last four digits.
  const auto one = get_person_by_id_card(kIdOne);
  ASSERT_TRUE(one.contains("pages"));
  EXPECT_EQ(one["pages"]["insure"][0]["参保地"], "参保地·1234");
  EXPECT_EQ(get_person_by_id_card(kIdTwo)["pages"]["insure"][0]["参保地"], "参保地·3456");
  EXPECT_EQ(page->batch_remaining(), 0);

  const auto shown_before = stub.requests().size();
  main_->show_kind("residents");
  ASSERT_TRUE(test::wait_until([&] {
    const auto all = stub.requests();
    for (std::size_t i = shown_before; i < all.size(); ++i) {
      const auto& body = all[i]["body"];
      if (body.is_object() && body.contains("visible") && body["visible"] == false) return true;
    }
    return false;
  }));
}

}  // namespace
}  // namespace helin::client::yibao
