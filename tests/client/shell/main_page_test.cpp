// The main page against a loopback server that serves a seeded register:
// menus per role, pages built once and reloaded on each visit, the list
// filters' parameters, gap rows, paging, failed and overlapping loads.
#include "client/shell/main_page.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "client/net/api.h"
#include "client/pages/list_page.h"
#include "client/shell/page_table.h"
#include "client/app/style.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

using test::wait_until;

// Closes the next message box that opens and hands back its title and text.
struct BoxCatcher {
  QString title, text;
  bool seen = false;
  QTimer timer;
  BoxCatcher() {
    QObject::connect(&timer, &QTimer::timeout, [this] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        title = box->windowTitle();
        text = box->text();
        seen = true;
        box->done(0);
      }
    });
    timer.start(5);
  }
};

// A register of 450 residents in households of three (ids 1..450), a few
// roster rows, a switch that makes the list routes fail, one that offers a
// third villager group, and a hold on the next residents or group-choices
// request.
class Register {
 public:
  Register() {
    for (int i = 1; i <= 450; ++i)
      residents_.push_back({{"id", i}, {"name", "居民" + std::to_string(i)}, {"household_id", (i - 1) / 3 + 1},
                            {"age", 30 + i % 50}, {"relation", i % 3 == 1 ? "户主" : "子"}, {"life_status", "在世"}});
  }
  void serve(test::StubServer& server) {
    server.http.Get(R"(/api/([a-z_]+))", [this](const httplib::Request& req, httplib::Response& res) {
      const std::string kind = req.matches[1];
      // The workbench's own requests (every main page opens on it) take no
      // part in the list tests: no count, no delay, no failure.
      if (kind == "workbench" || kind == "stats" || kind == "org") {
        res.set_content("{}", "application/json");
        return;
      }
      Record query = Record::object();
      for (const auto& [k, v] : req.params) query[k] = v;
      {
        std::lock_guard<std::mutex> lock(mu_);
        last_query_[kind] = query;
        ++calls_[kind];
      }
      if (kind == "residents") hold_if_asked(kind);
      if (fail_) {
        res.status = 400;
        res.set_content(R"({"detail":"数据库忙，请稍后再试"})", "application/json");
        return;
      }
      Record reply;
      if (kind == "residents") {
        const int page = std::stoi(req.get_param_value("page"));
        const int size = std::stoi(req.get_param_value("page_size"));
        Record items = Record::array();
        for (int i = (page - 1) * size; i < std::min<int>(page * size, residents_.size()); ++i) items.push_back(residents_[i]);
        reply = {{"total", residents_.size()}, {"items", items}};
        if (req.get_param_value("q") == "second") reply = {{"total", 1}, {"items", {residents_[0]}}};
        if (req.has_param("age_min")) reply = {{"total", 1}, {"items", {residents_[1]}}};  // a drill-down's rows
      } else if (kind == "groups") {
        reply = {{"items", Record::array()}};  // no total: the item count stands in
      } else if (kind == "options") {
        reply = Record::array();
      } else {
        reply = {{"total", 0}, {"items", Record::array()}};
      }
      res.set_content(reply.dump(), "application/json");
    });
    server.http.Get("/api/groups/options", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++calls_["groups/options"];
      }
      // The answer as the register stood when the request came.
      const char* answer = third_group_ ? R"([{"id":12,"name":"一组"},{"id":13,"name":"二组"},{"id":14,"name":"三组"}])"
                                        : R"([{"id":12,"name":"一组"},{"id":13,"name":"二组"}])";
      hold_if_asked("groups/options");
      res.set_content(answer, "application/json");
    });
  }
  Record last_query(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mu_);
    return last_query_[kind];
  }
  int calls(const std::string& kind) {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_[kind];
  }
  // The next request of `kind` ("residents" or "groups/options") waits at
  // the server until release_held(): its answer comes after those of the
  // requests sent later.
  void hold_next(const std::string& kind = "residents") {
    std::lock_guard<std::mutex> lock(hold_mu_);
    hold_kind_ = kind;
  }
  void release_held() {
    {
      std::lock_guard<std::mutex> lock(hold_mu_);
      released_ = true;
    }
    release_.notify_all();
  }
  std::atomic<bool> fail_{false};
  std::atomic<bool> third_group_{false};

 private:
  void hold_if_asked(const std::string& kind) {
    std::unique_lock<std::mutex> lock(hold_mu_);
    if (hold_kind_ != kind) return;
    hold_kind_.clear();
    release_.wait_for(lock, test::deadline(), [this] { return released_; });
  }

  std::vector<Record> residents_;
  std::mutex mu_;
  std::map<std::string, Record> last_query_;
  std::map<std::string, int> calls_;
  std::mutex hold_mu_;
  std::condition_variable release_;
  std::string hold_kind_;
  bool released_ = false;
};

class MainPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.serve(server_);
    server_.start();
    api().set_base(server_.url());
    api().set_token("t");
  }
  // A held request ends before the server stops.
  void TearDown() override { reg_.release_held(); }
  std::unique_ptr<MainPage> make(const std::string& role, int clerk = 0) {
    auto page = std::make_unique<MainPage>(nullptr, Record{{"role", role}, {"is_reimburse_clerk", clerk}});
    page->resize(1280, 780);
    page->show();
    // Let the start-up timer open the workbench before the test navigates.
    wait_until([&] { return page->page("workbench") != nullptr; });
    return page;
  }
  ListPage* open(MainPage& main, const std::string& kind) {
    main.show_kind(kind);
    ListPage* page = main.list_page(kind);
    EXPECT_NE(page, nullptr) << kind;
    return page;
  }
  static bool wait_loaded(ListPage* page, int before_count = -1) {
    bool done = false;
    auto c = QObject::connect(page, &ListPage::loaded, [&] { done = true; });
    const bool ok = wait_until([&] { return done; });
    QObject::disconnect(c);
    (void)before_count;
    return ok;
  }
  static std::vector<std::string> button_texts(QWidget* w) {
    std::vector<std::string> out;
    for (auto* b : w->findChildren<QPushButton*>()) out.push_back(b->text().toStdString());
    return out;
  }
  static bool has(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
  }

  test::UserFolders folders_;
  Register reg_;
  test::StubServer server_;
};

std::vector<std::string> ids_of(const std::vector<NavMenu>& menus) {
  std::vector<std::string> out;
  for (const NavMenu& m : menus) out.push_back(m.id);
  return out;
}

TEST(MenusByRole, FlagsFilterMenusItemsAndCards) {
  auto all = [](const std::string&) { return true; };
  const auto admin = user_menus({true, true, true, all});
  EXPECT_EQ(admin.size(), 8u);
  const auto viewer = user_menus({false, false, false, all});
  EXPECT_EQ(ids_of(viewer), (std::vector<std::string>{"office", "hukou", "cunqing", "civil", "assistant", "analytics",
                                                       "personal"}));
  const NavMenu& assistant = viewer[4];
  std::vector<std::string> items, cards;
  for (const auto& i : assistant.items) items.push_back(i.first);
  for (const auto& c : assistant.feature_cards) cards.push_back(c.kind);
  EXPECT_EQ(items, (std::vector<std::string>{"assistant_home", "farm_subsidy", "head_card", "docs", "cert_archive"}));
  EXPECT_EQ(cards, (std::vector<std::string>{"farm_subsidy", "docs", "head_card", "cert_archive"}));
  EXPECT_EQ(admin[4].feature_cards.size(), 7u);

  const auto map = user_kind_to_menu(false, false);
  EXPECT_FALSE(map.count("ledger") || map.count("reimburse") || map.count("yibao_check"));
  EXPECT_EQ(map.at("security"), "system");  // kept; it never finds a shown menu
  EXPECT_EQ(user_kind_to_menu(true, true).size(), 49u);

  // Kinds without a page leave their items out, and the assistant home goes with its last card.
  const auto lists_only = user_menus({true, true, true, [](const std::string& k) { return find_kind_def(k) != nullptr; }});
  EXPECT_EQ(ids_of(lists_only), (std::vector<std::string>{"hukou", "cunqing", "civil"}));
}

TEST_F(MainPageTest, EachRoleSeesTheMenusOfThePagesThatExist) {
  for (const char* role : {"admin", "staff", "viewer"}) {
    auto main = make(role);
    const bool admin = std::string(role) == "admin";
    // "系统管理" is the administrators' menu.
    const std::vector<std::string> menus =
        admin ? std::vector<std::string>{"office", "hukou", "cunqing", "civil", "assistant", "analytics", "system",
                                         "personal"}
              : std::vector<std::string>{"office", "hukou", "cunqing", "civil", "assistant", "analytics", "personal"};
    EXPECT_EQ(ids_of(main->menus()), menus) << role;
    ASSERT_EQ(main->menus().size(), menus.size()) << role;
    std::vector<std::string> office;
    for (const auto& item : main->menus()[0].items) office.push_back(item.first);
    EXPECT_EQ(office, (std::vector<std::string>{"workbench", "todos", "notices", "visits", "buildings", "disputes",
                                               "change_logs", "recycle"}))
        << role;
    ASSERT_EQ(main->menus()[1].items.size(), 6u) << role;  // the five lists and the party page
    // The four village teams and the grids.
    EXPECT_EQ(main->menus()[2].items.size(), 5u) << role;
    EXPECT_EQ(main->menus()[3].items.size(), 8u) << role;
    // The assistant pages built so far, beside its home (the finance pages only for clerks).
    std::vector<std::string> assistant;
    for (const auto& item : main->menus()[4].items) assistant.push_back(item.first);
    EXPECT_EQ(assistant, (std::vector<std::string>{"assistant_home", "farm_subsidy", "head_card", "docs", "cert_archive"}))
        << role;
    // The five analytics pages.
    std::vector<std::string> analytics;
    for (const auto& item : main->menus()[5].items) analytics.push_back(item.first);
    EXPECT_EQ(analytics, (std::vector<std::string>{"dashboard", "screen", "reports", "duplicates", "checkup"})) << role;
    if (admin) {
      std::vector<std::string> system;
      for (const auto& item : main->menus()[6].items) system.push_back(item.first);
      EXPECT_EQ(system, (std::vector<std::string>{"op_logs", "update_log", "users", "village", "security"}));
    }
    std::vector<std::string> personal;
    for (const auto& item : main->menus().back().items) personal.push_back(item.first);
    EXPECT_EQ(personal, (std::vector<std::string>{"theme", "autostart", "_check_update", "_password"})) << role;
    EXPECT_EQ(main->nav_btns().size(), menus.size());
  }
  auto viewer = make("viewer");
  EXPECT_FALSE(viewer->can_write);
  EXPECT_EQ(viewer->role, "viewer");
  auto blank = std::make_unique<MainPage>(nullptr, Record{{"role", ""}});
  EXPECT_EQ(blank->role, "staff");
  EXPECT_TRUE(blank->can_write);
}

TEST_F(MainPageTest, PagesAreBuiltOnceAndReloadedOnEveryVisit) {
  auto main = make("staff");
  EXPECT_EQ(main->title_label()->text(), "工作台");
  EXPECT_NE(main->page("workbench"), nullptr);  // the start page, built on the opening visit

  ListPage* residents = open(*main, "residents");
  ASSERT_TRUE(wait_loaded(residents));
  EXPECT_EQ(main->title_label()->text(), "居民");
  EXPECT_EQ(main->hint_label()->text().toStdString(), find_kind_def("residents")->hint);
  EXPECT_EQ(main->current_menu(), "hukou");
  EXPECT_EQ(reg_.calls("residents"), 1);

  open(*main, "households");
  ASSERT_TRUE(wait_until([&] { return reg_.calls("households") == 1; }));
  EXPECT_EQ(main->top_tab_btns().size(), 6u);

  main->show_kind("residents");
  EXPECT_EQ(main->list_page("residents"), residents);
  ASSERT_TRUE(wait_loaded(residents));
  EXPECT_EQ(reg_.calls("residents"), 2);

  // A menu reopens on the item last shown in it.
  main->select_menu("civil");
  EXPECT_EQ(main->current_kind(), "dibao_households");
  main->show_kind("shidu_elderly");
  main->select_menu("hukou");
  EXPECT_EQ(main->current_kind(), "residents");
  main->select_menu("civil");
  EXPECT_EQ(main->current_kind(), "shidu_elderly");

  // Gates: the insurance check is off; ledger for a non-clerk is refused.
  BoxCatcher box;
  main->show_kind("yibao_check");
  EXPECT_EQ(box.text, "Win7 版不含湘医保核对");
  main->show_kind("ledger");
  EXPECT_EQ(box.text, "仅报账员可进入禾邻账本 / 村账报账登记");
  EXPECT_EQ(main->current_kind(), "shidu_elderly");
  // An administrator page reached by a non-administrator: the title changes, the page stays.
  main->show_kind("security");
  EXPECT_EQ(main->title_label()->text(), "安全备份");
  EXPECT_EQ(main->current_kind(), "security");
  EXPECT_EQ(main->page("security"), nullptr);
}

TEST_F(MainPageTest, SwitchingTabsKeepsTheWindowAtItsSize) {
  auto main = make("staff");
  for (const char* kind : {"dibao_households", "tekun_households", "disabled_persons", "only_children",
                           "shinen_elderly", "residents", "households"}) {
    main->show_kind(kind);
    // The old tab row is gone at once, not only when its buttons are deleted.
    EXPECT_LE(main->minimumSizeHint().width(), 1280) << kind;
    // The layout requests of the switch, which would widen the window, have run.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    EXPECT_EQ(main->width(), 1280) << kind;
  }
}

TEST_F(MainPageTest, ResidentFiltersSendTheirParameters) {
  auto main = make("staff");
  ListPage* residents = open(*main, "residents");
  ASSERT_TRUE(wait_loaded(residents));
  Record q = reg_.last_query("residents");
  EXPECT_EQ(q["page_size"], "200");
  EXPECT_EQ(q["online"], "true");
  EXPECT_EQ(q["life_status"], "在世");
  EXPECT_EQ(q["building"], "");
  EXPECT_FALSE(q.contains("gender") || q.contains("group_id") || q.contains("relation"));

  // The group choices arrive from /api/groups/options 200 ms after the build.
  auto* group = residents->findChild<QComboBox*>("filter_group");
  ASSERT_NE(group, nullptr);
  ASSERT_TRUE(wait_until([&] { return group->count() == 4; }));
  EXPECT_EQ(group->itemText(2), "12 · 一组");

  residents->search()->setText(" a+b&c ");
  residents->set_filter("gender", "女");
  residents->set_filter("special", "军人");
  residents->set_filter("relation", "长女");
  residents->set_filter("life_status", "全部");
  residents->set_filter("group", "12 · 一组");
  residents->set_filter("building", "3栋");
  EXPECT_TRUE(main->apply_filters("residents", {{"age_min", 60}}));  // a drill-down's hidden bound
  for (auto* b : residents->findChildren<QPushButton*>())
    if (b->text() == "查询") b->click();
  ASSERT_TRUE(wait_loaded(residents));
  q = reg_.last_query("residents");
  EXPECT_EQ(q["q"], "a+b&c");
  EXPECT_EQ(q["gender"], "女");
  EXPECT_EQ(q["special"], "veteran");
  EXPECT_EQ(q["relation"], "长女");
  EXPECT_EQ(q["life_status"], "全部");
  EXPECT_EQ(q["group_id"], "12");
  EXPECT_EQ(q["building"], "3栋");
  EXPECT_EQ(q["age_min"], "60");
  EXPECT_EQ(q["page"], "1");
}

TEST_F(MainPageTest, GapRowsPagingAndSelection) {
  auto main = make("staff");
  ListPage* residents = open(*main, "residents");
  ASSERT_TRUE(wait_loaded(residents));
  QTreeWidget* tree = residents->tree();
  // 200 residents in households of three: 66 full households and 2 of the 67th, 67 gaps.
  ASSERT_EQ(tree->topLevelItemCount(), 200 + 66);
  EXPECT_EQ(tree->topLevelItem(3)->data(0, Qt::UserRole).toString(), "__gap__1");
  EXPECT_EQ(tree->topLevelItem(3)->text(1), "");
  EXPECT_EQ(tree->topLevelItem(4)->text(1), "居民4");
  EXPECT_EQ(residents->page_label()->text(), "共 450 条 · 第 1/3 页");
  EXPECT_EQ(residents->last_items().size(), 200u);
  EXPECT_EQ(tree->headerItem()->text(4), "户号");

  tree->topLevelItem(2)->setSelected(true);
  tree->topLevelItem(3)->setSelected(true);  // the gap row
  tree->topLevelItem(0)->setSelected(true);
  EXPECT_EQ(residents->selected_ids(), (std::vector<std::string>{"1", "3"}));

  residents->_list_page(+1);
  ASSERT_TRUE(wait_loaded(residents));
  residents->_list_page(+1);
  ASSERT_TRUE(wait_loaded(residents));
  EXPECT_EQ(residents->page_label()->text(), "共 450 条 · 第 3/3 页");
  residents->_list_page(+1);
  ASSERT_TRUE(wait_loaded(residents));
  EXPECT_EQ(residents->page_no(), 3);
  EXPECT_EQ(reg_.last_query("residents")["page"], "3");
  EXPECT_EQ(tree->topLevelItemCount(), 50 + 16);
  for (int i = 0; i < 3; ++i) {
    residents->_list_page(-1);
    ASSERT_TRUE(wait_loaded(residents));
  }
  EXPECT_EQ(residents->page_no(), 1);

  // A reply without total: the item count stands in; an empty list shows page 1 of 1.
  ListPage* groups = open(*main, "groups");
  ASSERT_TRUE(wait_loaded(groups));
  EXPECT_EQ(groups->page_label()->text(), "共 0 条 · 第 1/1 页");
}

TEST_F(MainPageTest, FailedLoadKeepsRowsAndShowsTheError) {
  auto main = make("staff");
  ListPage* residents = open(*main, "residents");
  ASSERT_TRUE(wait_loaded(residents));
  const int rows = residents->tree()->topLevelItemCount();
  const QString label = residents->page_label()->text();

  reg_.fail_ = true;
  BoxCatcher box;
  residents->load(std::nullopt, 2);
  ASSERT_TRUE(wait_until([&] { return box.seen; }));
  EXPECT_EQ(box.title, "错误");
  EXPECT_EQ(box.text, "数据库忙，请稍后再试");
  EXPECT_EQ(residents->tree()->topLevelItemCount(), rows);
  EXPECT_EQ(residents->page_label()->text(), label);
  EXPECT_EQ(residents->last_items().size(), 200u);
  EXPECT_EQ(residents->page_no(), 2);  // the page asked for stays the current page
}

TEST_F(MainPageTest, NewestOverlappingLoadWins) {
  auto main = make("staff");
  ListPage* residents = open(*main, "residents");
  ASSERT_TRUE(wait_loaded(residents));
  reg_.hold_next();  // the first of the two loads answers last
  const int before = reg_.calls("residents");
  residents->load(std::nullopt, 1);
  ASSERT_TRUE(wait_until([&] { return reg_.calls("residents") > before; }));  // held at the server
  residents->load(std::string("second"), 1);
  ASSERT_TRUE(wait_loaded(residents));
  reg_.release_held();
  ASSERT_TRUE(test::wait_workers_done());  // the first load's late answer is in
  EXPECT_EQ(residents->tree()->topLevelItemCount(), 1);
  EXPECT_EQ(residents->last_items().size(), 1u);
  EXPECT_EQ(residents->page_label()->text(), "共 1 条 · 第 1/1 页");
}

TEST_F(MainPageTest, ButtonsFollowTheRoleAndTheRegisteredActions) {
  auto register_all = [](MainPage& m, int& calls) {
    for (const char* name : {"export_kind", "print_kind", "compare_import_kind", "open_selected_resident_card",
                             "batch_decease_selected", "batch_move_selected", "soft_delete_selected",
                             "decease_selected_resident", "open_selected_dossier", "change_head_selected"})
      m.register_list_action(name, nullptr, [&calls](ListView&) { ++calls; });
    m.register_form("resident", nullptr, [&calls](const KindDef&) { ++calls; });
  };
  int calls = 0;
  auto staff = make("staff");
  register_all(*staff, calls);
  auto staff_buttons = button_texts(open(*staff, "residents"));
  for (const char* b : {"查询", "上一页", "下一页", "导出", "打印", "对比导入", "人员卡片", "批量去世", "批量迁入迁出",
                        "删除", "去世登记", "新增居民"})
    EXPECT_TRUE(has(staff_buttons, b)) << b;

  auto viewer = make("viewer");
  register_all(*viewer, calls);
  ListPage* list = open(*viewer, "residents");
  auto viewer_buttons = button_texts(list);
  for (const char* b : {"查询", "导出", "打印", "人员卡片"}) EXPECT_TRUE(has(viewer_buttons, b)) << b;
  for (const char* b : {"对比导入", "批量去世", "批量迁入迁出", "删除", "去世登记", "新增居民"})
    EXPECT_FALSE(has(viewer_buttons, b)) << b;
  BoxCatcher box;
  list->add_item();
  EXPECT_EQ(box.text, "只读账号无新增权限");
  EXPECT_EQ(calls, 0);

  // The head-change and split wizards come with the main page.
  auto bare = make("admin");
  auto bare_buttons = button_texts(open(*bare, "households"));
  EXPECT_TRUE(has(bare_buttons, "户主变更"));
  EXPECT_TRUE(has(bare_buttons, "分户"));
  EXPECT_TRUE(has(bare_buttons, "下一页"));
  // The dossier, the household form and the villager-group actions come with the main page.
  EXPECT_TRUE(has(bare_buttons, "一户一档"));
  EXPECT_TRUE(has(bare_buttons, "新增户籍户"));
  EXPECT_TRUE(has(bare_buttons, "设小组"));
  auto group_buttons = button_texts(open(*bare, "groups"));
  EXPECT_TRUE(has(group_buttons, "新增村民小组"));
  EXPECT_TRUE(has(group_buttons, "编辑"));
}

TEST_F(MainPageTest, RegistrationsAreOwnedReplaceableAndTyped) {
  auto main = make("staff");
  ListPage* residents = open(*main, "residents");
  std::vector<std::string> ran;
  auto* owner = new QObject();
  main->register_list_action("export_kind", owner, [&](ListView& p) { ran.push_back("first " + p.def().kind); });
  main->register_list_action("export_kind", owner, [&](ListView& p) { ran.push_back("second " + p.def().kind); });
  EXPECT_TRUE(main->run_list_action("export_kind", *residents));
  EXPECT_EQ(ran, (std::vector<std::string>{"second residents"}));  // the later registration replaced the first
  delete owner;  // its entries go with it
  EXPECT_FALSE(main->has_list_action("export_kind"));
  EXPECT_FALSE(main->run_list_action("export_kind", *residents));
  EXPECT_EQ(ran.size(), 1u);

  // A kind is served by its mode, else its pick.
  std::string opened;
  main->register_form("resident", nullptr, [&](const KindDef& d) { opened = d.kind; });
  EXPECT_TRUE(main->has_form(*find_kind_def("residents")));
  EXPECT_TRUE(main->open_form(*find_kind_def("veterans")));
  EXPECT_EQ(opened, "veterans");
  EXPECT_TRUE(main->has_form(*find_kind_def("groups")));

  // Unknown kinds and kinds never shown answer false.
  EXPECT_FALSE(main->reload("todos"));
  EXPECT_FALSE(main->apply_filters("households", {{"flag", "空挂户"}}));
  EXPECT_TRUE(main->reload("residents"));
  EXPECT_TRUE(wait_loaded(residents));

  // Card actions: each module adds its own; the flags are the main page's.
  int edits = 0, revivals = 0;
  CardActions edit;
  edit.edit = [&](std::int64_t, std::int64_t, QWidget*) { ++edits; };
  edit.can_write = false;
  main->register_card_actions(edit);
  CardActions revive;
  revive.revive = [&](std::int64_t, std::int64_t, QAbstractButton*) { ++revivals; };
  main->register_card_actions(revive);
  ASSERT_TRUE(main->card_actions().edit && main->card_actions().revive);
  EXPECT_TRUE(main->card_actions().can_write);
  EXPECT_FALSE(main->card_actions().yibao_enabled);
  main->card_actions().edit(1, 1, nullptr);
  EXPECT_EQ(edits, 1);
}

TEST_F(MainPageTest, TheSecondPinGateDecidesTheLedger) {
  auto clerk = make("staff", 1);
  clerk->show_kind("residents");
  int asked = 0;
  bool open = false;
  // Replaces the main page's own gate (the PIN dialogs).
  clerk->register_portal_gate(nullptr, [&] {
    ++asked;
    return open;
  });
  clerk->show_kind("ledger");
  EXPECT_EQ(clerk->current_kind(), "residents");
  open = true;
  clerk->show_kind("ledger");
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(clerk->current_kind(), "ledger");
}

TEST_F(MainPageTest, GroupChoicesReachEachPagesOwnFilterAndDrillDownBoundsStay) {
  auto main = make("staff");
  ListPage* residents = open(*main, "residents");
  ListPage* households = open(*main, "households");
  auto* resident_group = residents->findChild<QComboBox*>("filter_group");
  auto* household_group = households->findChild<QComboBox*>("filter_group");
  ASSERT_TRUE(resident_group && household_group);
  ASSERT_TRUE(wait_until([&] { return resident_group->count() == 4 && household_group->count() == 4; }));
  household_group->setCurrentText("13 · 二组");
  EXPECT_EQ(household_group->toolTip(), "13 · 二组");
  // Each page asks once when it is built; the first answer can fill both
  // combos before the second page's own request has gone out.
  ASSERT_TRUE(wait_until([&] { return reg_.calls("groups/options") >= 2; }));
  const int fetched = reg_.calls("groups/options");
  reg_.third_group_ = true;  // the refresh's answer shows in both combos
  main->_refresh_group_filter_options();  // one fetch serves both pages
  ASSERT_TRUE(wait_until([&] { return resident_group->count() == 5 && household_group->count() == 5; }));
  EXPECT_GE(reg_.calls("groups/options"), fetched + 1);
  EXPECT_EQ(household_group->currentText(), "13 · 二组");  // still offered: kept
  EXPECT_EQ(resident_group->currentText(), "全部小组");

  // The drill-down: filters go in through the page's own setter, then a reload.
  EXPECT_TRUE(main->apply_filters("residents", Record::parse(R"({"gender":"女","age_min":60})")));
  EXPECT_TRUE(main->reload("residents"));
  ASSERT_TRUE(wait_loaded(residents));
  Record q = reg_.last_query("residents");
  EXPECT_EQ(q["gender"], "女");
  EXPECT_EQ(q["age_min"], "60");
  residents->_list_page(+1);  // a page turn keeps the hidden bound
  ASSERT_TRUE(wait_loaded(residents));
  EXPECT_EQ(reg_.last_query("residents")["age_min"], "60");
  // A later jump writes only its own filters and takes the hidden bounds away.
  main->apply_filters("residents", Record::parse(R"({"life_status":"去世"})"));
  main->reload("residents");
  ASSERT_TRUE(wait_loaded(residents));
  q = reg_.last_query("residents");
  EXPECT_EQ(q["gender"], "女");
  EXPECT_EQ(q["life_status"], "去世");
  EXPECT_FALSE(q.contains("age_min"));
}

TEST_F(MainPageTest, AGroupChoicesAnswerOlderThanTheNewestFetchIsDropped) {
  auto main = make("staff");
  ListPage* residents = open(*main, "residents");
  auto* group = residents->findChild<QComboBox*>("filter_group");
  ASSERT_NE(group, nullptr);
  ASSERT_TRUE(wait_until([&] { return group->count() == 4; }));
  ASSERT_TRUE(test::wait_workers_done());
  const int fetched = reg_.calls("groups/options");
  reg_.hold_next("groups/options");
  main->_refresh_group_filter_options();  // answered with two groups, after the next fetch's answer
  ASSERT_TRUE(wait_until([&] { return reg_.calls("groups/options") == fetched + 1; }));
  reg_.third_group_ = true;  // a group added meanwhile
  main->_refresh_group_filter_options();
  ASSERT_TRUE(wait_until([&] { return group->count() == 5; }));
  reg_.release_held();
  ASSERT_TRUE(test::wait_workers_done());  // the held answer arrives, and is dropped
  EXPECT_EQ(group->count(), 5);
  EXPECT_EQ(group->itemText(4), "14 · 三组");
}

TEST_F(MainPageTest, ADrillDownEndsOnItsFilteredRowsWhenThePageSwitchsLoadAnswersLast) {
  auto main = make("staff");
  reg_.hold_next();  // the page switch's own load, with the old filters, answers last
  main->_stat_goto("residents", Record::parse(R"({"life_status":"在世","age_min":0,"age_max":17})"));
  ListPage* residents = main->list_page("residents");
  ASSERT_NE(residents, nullptr);
  ASSERT_TRUE(wait_until([&] { return reg_.calls("residents") == 2; }));  // the switch's load and the reload
  EXPECT_EQ(reg_.last_query("residents")["age_min"], "0");                // 0 is a lower bound
  EXPECT_EQ(reg_.last_query("residents")["age_max"], "17");
  ASSERT_TRUE(wait_until([&] { return residents->list_total() == 1; }));
  reg_.release_held();
  ASSERT_TRUE(test::wait_workers_done());  // the late answer of the first load arrives, and is dropped
  EXPECT_EQ(residents->list_total(), 1);
  EXPECT_EQ(residents->last_items()[0]["id"], 2);
}

}  // namespace
}  // namespace helin::client
