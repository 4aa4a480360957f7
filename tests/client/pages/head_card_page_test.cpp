// The one-card page against the real server on a seeded register: the 500
// newest rows under the full count, the status strip, the group fallback,
// the picker and the record dialog, the refusals, the export file, a viewer's
// view; and, against a stub, a failing summary.
#include "client/pages/head_card_page.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/store/store.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Nothing is seeded in SetUp: a test puts its records in before open, so that the first load
// already shows them. The main page is declared after the server and the spy after the main page,
// so destruction runs the other way and the server goes last.
class HeadCardPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
  }

  // `n` records, ids 1..n: group "第(id % 3 + 1)组", every fourth one "未登记"
  // and every eighth stored with the older word "未发卡", the rest "正常".
  void seed_cards(int n) {
    // One INSERT with a group of placeholders per record. The nine placeholders, the nine columns
    // and the nine values pushed below must keep the same number and order, and `n` must be at
    // least 1, as VALUES with nothing after it is no valid SQL.
    std::string text =
        "INSERT INTO head_onecards (id, group_name, head_name, id_card, phone, card_no, bank_account, bank_name,"
        " status) VALUES ";
    Args args;
    for (int id = 1; id <= n; ++id) {
      text += id > 1 ? ", (%s, %s, %s, %s, %s, %s, %s, %s, %s)" : "(%s, %s, %s, %s, %s, %s, %s, %s, %s)";
      const std::string account = "62210000" + std::to_string(10000 + id);
      // Multiples of 8 are multiples of 4 too, so 8 has to be tested first: 8 gives the older
      // word, 4 and 12 give "未登记", 6 gives "正常".
      const char* status = id % 8 == 0 ? "未发卡" : id % 4 == 0 ? "未登记" : "正常";
      // The id is worked into each number, so a row's expected cells can be told from its id: id
      // 600 has group 600 % 3 + 1 = 1, id card 43010219800101 and 1600, phone 139 and 10000600.
      args.insert(args.end(), {id, "第" + std::to_string(id % 3 + 1) + "组", "持卡人" + std::to_string(id),
                               "43010219800101" + std::to_string(1000 + id), "139" + std::to_string(10000000 + id),
                               account, account, "农村信用社", status});
    }
    reg_.sql(text, args);
  }

  // The page of a main page for `role`, after its first load.
  HeadCardPage* open(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    if (!test::wait_opened(*main_)) return nullptr;
    main_->show_kind("head_card");
    auto* page = dynamic_cast<HeadCardPage*>(main_->page("head_card"));
    if (!page) return nullptr;
    // Counts from here on, so the load that show_kind started is number 1 and a test's first
    // reload is number 2.
    loads_ = std::make_unique<QSignalSpy>(page, &HeadCardPage::loaded);
    return wait_loads(1) ? page : nullptr;
  }
  bool wait_loads(int n) {
    return test::wait_until([&] { return loads_->count() >= n; });
  }
  // Reads the eight columns. `i` must be an existing row, as topLevelItem returns null past the
  // end; the callers check the row count first or know it from the seed.
  static QStringList row(HeadCardPage* page, int i) {
    QStringList cells;
    for (int c = 0; c < 8; ++c) cells << page->tree_head_card()->topLevelItem(i)->text(c);
    return cells;
  }
  static QDialog* dialog(const QString& title) {
    // A closed dialog can stay among the top-level widgets until it is deleted, so hidden ones are
    // passed over.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title) return d;
    return nullptr;
  }
  static QString field(QWidget* form, const char* key) {
    auto* e = form->findChild<QLineEdit*>(QString("card_") + key);
    return e ? e->text() : "<none>";
  }
  static void set_field(QWidget* form, const char* key, const QString& text) {
    form->findChild<QLineEdit*>(QString("card_") + key)->setText(text);
  }
  static void save(QWidget* form) { form->findChild<QPushButton*>("head_card_save")->click(); }
  // `where` is pasted into the statement as it stands, so it takes a complete condition; the
  // default counts the whole table.
  std::int64_t count(const std::string& where = "1 = 1") {
    return reg_.sql("SELECT COUNT(*) AS n FROM head_onecards WHERE " + where).at(0)["n"].get<std::int64_t>();
  }

  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_;
};

TEST_F(HeadCardPageTest, ShowsTheNewestFiveHundredUnderTheFullCountAndOneButtonPerStatus) {
  seed_cards(600);
  HeadCardPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "一卡通");
  EXPECT_EQ(page->head_card_total()->text(), "共 600 人");
  ASSERT_EQ(page->tree_head_card()->topLevelItemCount(), kHeadCardRows);
  EXPECT_EQ(row(page, 0), (QStringList{"600", "第1组", "持卡人600", "430102198001011600", "13910000600",
                                       "6221000010600", "农村信用社", "未登记"}));
  // Newest first: row 0 is id 600, so row 499 is 600 - 499 = 101.
  EXPECT_EQ(row(page, 499)[0], "101");
  // 600 / 4 = 150 unregistered, 75 of them under the older word.
  QStringList strip;
  for (QPushButton* b : page->status_buttons()) strip << b->text();
  EXPECT_EQ(strip, (QStringList{"正常 450", "未登记 150"}));
  EXPECT_EQ(page->head_card_group()->count(), 4);  // 全部小组 and the three groups

  // The second button is "未登记". Its click sets the status filter and reloads, and the filter has
  // to match both stored words: with one alone the total would be 75.
  page->status_buttons()[1]->click();
  ASSERT_TRUE(wait_loads(2));
  EXPECT_EQ(page->head_card_status()->currentText(), "未登记");
  EXPECT_EQ(page->head_card_total()->text(), "共 150 人");
  ASSERT_EQ(page->tree_head_card()->topLevelItemCount(), 150);
  EXPECT_EQ(row(page, 0)[0], "600");  // stored as "未发卡"
  for (int i = 0; i < 150; ++i) ASSERT_EQ(row(page, i)[7], "未登记") << i;
}

// A status's count in the thousands shows whole on its strip button: the
// button is as wide as its text, not a fixed 88 px.
TEST_F(HeadCardPageTest, AStatusCountInTheThousandsShowsWholeOnItsButton) {
  // Written straight to the database with three columns; the status alone matters here, and 2345
  // gives a count of four digits.
  with_db(reg_.services().db, [](Cursor& cur) {
    std::vector<Args> cards;
    for (int id = 1; id <= 2345; ++id) cards.push_back({id, "持卡人" + std::to_string(id), "未登记"});
    cur.executemany("INSERT INTO head_onecards (id, head_name, status) VALUES (%s, %s, %s)", cards);
  });
  HeadCardPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  main_->resize(1280, 780);
  main_->show();
  // Carries out the pending layout requests now; before that the button's width need not be the
  // one its text asks for.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  QPushButton* unregistered = nullptr;
  for (QPushButton* b : page->status_buttons())
    if (b->text().startsWith("未登记")) unregistered = b;
  ASSERT_NE(unregistered, nullptr);
  EXPECT_EQ(unregistered->text(), "未登记 2345");
  // The text's width in the button's own font plus 16 px has to fit in the button, so a cut
  // caption fails whatever font the machine has.
  EXPECT_LE(unregistered->fontMetrics().horizontalAdvance(unregistered->text()) + 16, unregistered->width())
      << "cut at " << unregistered->width() << " px";
}

TEST_F(HeadCardPageTest, AVanishedGroupFallsBackToAllGroups) {
  // Three records in each group: ids 1, 4 and 7 are in 第2组, ids 2, 5 and 8 in 第3组.
  seed_cards(9);
  HeadCardPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  page->head_card_group()->setCurrentText("第2组");
  EXPECT_EQ(page->_head_card_filter_params().value("group_name", ""), "第2组");
  // Moves the chosen group's records away behind the page's back, so the choice names a group the
  // next answer does not list.
  reg_.sql("UPDATE head_onecards SET group_name = '第3组' WHERE group_name = '第2组'");
  page->load_head_cards();
  ASSERT_TRUE(wait_loads(2));
  EXPECT_EQ(page->head_card_group()->currentText(), "全部小组");
  EXPECT_EQ(page->head_card_group()->findText("第2组"), -1);
  // For all groups the parameter is left out, not sent empty.
  EXPECT_FALSE(page->_head_card_filter_params().contains("group_name"));
  // A group that stays keeps its choice.
  page->head_card_group()->setCurrentText("第3组");
  page->load_head_cards();
  ASSERT_TRUE(wait_loads(3));
  EXPECT_EQ(page->head_card_group()->currentText(), "第3组");
  EXPECT_EQ(page->head_card_total()->text(), "共 6 人");
}

TEST_F(HeadCardPageTest, APickedResidentOpensANewRecordReadyForItsAccount) {
  reg_.sql("INSERT INTO village_groups (id, name) VALUES (1, '第一组')");
  reg_.sql("INSERT INTO households (id, household_no, head_name, group_id) VALUES (7, 'H007', '周桂香', 1)");
  reg_.sql("INSERT INTO residents (id, household_id, name, id_card, phone) VALUES "
           "(11, 7, '周桂香', '430102196502031234', '13800001111'), (12, 7, '周明', '430102199001011238', '')");
  HeadCardPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  QWidget* picker = page->head_card_pick_resident();
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->windowTitle(), "从居民新增一卡通");
  auto* results = picker->findChild<QPlainTextEdit*>("pick_results");
  // The picker searches by itself on opening. An empty document already has one block, so the wait
  // is for two, one line per resident.
  ASSERT_TRUE(test::wait_until([&] { return results->document()->blockCount() == 2; }));
  QStringList lines = results->toPlainText().split('\n');
  // Cuts "[0] ", four characters, which holds as long as the positions have one digit.
  for (QString& line : lines) line = line.mid(4);  // the positions follow the server's order
  lines.sort();
  EXPECT_EQ(lines, (QStringList{"#11 周桂香 430102196502031234 13800001111", "#12 周明 430102199001011238 "}));

  // The search narrows; a line that is no resident's is refused.
  picker->findChild<QLineEdit*>("pick_q")->setText(" 430102196502 ");
  picker->findChild<QPushButton*>("pick_search")->click();
  ASSERT_TRUE(test::wait_until([&] { return results->document()->blockCount() == 1; }));
  // Adds a line without a position in brackets and puts the cursor on it, so the button finds no
  // resident to take. textCursor returns a copy, so the move takes effect at setTextCursor.
  results->setPlainText(results->toPlainText() + "\n备注行");
  QTextCursor at = results->textCursor();
  at.movePosition(QTextCursor::End);
  results->setTextCursor(at);
  QPushButton* take = nullptr;
  for (QPushButton* b : picker->findChildren<QPushButton*>())
    if (b->text() == "选中并填写") take = b;
  ASSERT_NE(take, nullptr);
  take->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "提示");
  EXPECT_EQ(boxes.seen[0].text, "请先点选一行居民");

  at.movePosition(QTextCursor::Start);
  results->setTextCursor(at);
  take->click();
  QDialog* form = nullptr;
  ASSERT_TRUE(test::wait_until([&] { return (form = dialog("新增一卡通")) != nullptr; }));
  EXPECT_TRUE(test::wait_until([&] { return dialog("从居民新增一卡通") == nullptr; }));
  EXPECT_EQ(field(form, "head_name"), "周桂香");
  EXPECT_EQ(field(form, "id_card"), "430102196502031234");
  EXPECT_EQ(field(form, "phone"), "13800001111");
  EXPECT_EQ(field(form, "group_name"), "第一组");
  EXPECT_EQ(field(form, "household_id"), "7");
  EXPECT_EQ(field(form, "resident_id"), "11");
  EXPECT_EQ(field(form, "status"), "正常");
  EXPECT_EQ(field(form, "bank_name"), "农村信用社");
  EXPECT_EQ(field(form, "account"), "");

  // One account field fills two columns, card_no and bank_account, with the blanks around it cut.
  set_field(form, "account", " 6221888800001111 ");
  save(form);
  ASSERT_TRUE(wait_loads(2));
  const auto stored = reg_.sql("SELECT resident_id, household_id, card_no, bank_account, status FROM head_onecards");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["resident_id"], 11);
  EXPECT_EQ(stored[0]["household_id"], 7);
  EXPECT_EQ(stored[0]["card_no"], "6221888800001111");
  EXPECT_EQ(stored[0]["bank_account"], "6221888800001111");
  EXPECT_EQ(stored[0]["status"], "正常");
  EXPECT_EQ(page->tree_head_card()->topLevelItemCount(), 1);
  EXPECT_EQ(boxes.seen.size(), 1u);
}

TEST_F(HeadCardPageTest, TheRecordDialogRefusesBeforeSendingAndShowsTheServersRefusal) {
  seed_cards(2);
  HeadCardPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  QWidget* form = page->head_card_form();
  EXPECT_EQ(form->windowTitle(), "新增一卡通");
  EXPECT_EQ(field(form, "status"), "正常");
  EXPECT_EQ(field(form, "bank_name"), "农村信用社");
  set_field(form, "head_name", "   ");
  save(form);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "失败");
  EXPECT_EQ(boxes.seen[0].text, "请填写姓名");

  set_field(form, "head_name", "新人");
  set_field(form, "resident_id", "12a");
  save(form);
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "关联居民ID须为整数");
  EXPECT_EQ(count(), 2);

  // Cleared so that the form's own checks pass and the request reaches the server, which refuses
  // the id card.
  set_field(form, "resident_id", "");
  set_field(form, "id_card", "430102198001011001");  // record 1's
  save(form);
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title, "失败");
  EXPECT_EQ(boxes.seen[2].text, "该身份证已有一卡通档案");
  EXPECT_EQ(count(), 2);
  EXPECT_NE(dialog("新增一卡通"), nullptr);  // still open for a correction
  form->close();

  // Changing and deleting act on the first selected row.
  page->edit_head_card_selected();
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[3].title, "提示");
  EXPECT_EQ(boxes.seen[3].text, "请先选择一条记录");
  page->tree_head_card()->topLevelItem(1)->setSelected(true);  // record 1
  page->edit_head_card_selected();
  QDialog* change = nullptr;
  ASSERT_TRUE(test::wait_until([&] { return (change = dialog("编辑一卡通")) != nullptr; }));
  EXPECT_EQ(field(change, "head_name"), "持卡人1");
  EXPECT_EQ(field(change, "account"), "6221000010001");
  set_field(change, "status", "挂失");
  save(change);
  ASSERT_TRUE(wait_loads(2));
  EXPECT_EQ(count("id = 1 AND status = '挂失'"), 1);

  page->tree_head_card()->topLevelItem(0)->setSelected(true);  // record 2
  // Boxes records the question and lets the deletion go on, as the load that follows shows.
  page->delete_head_card_selected();
  ASSERT_TRUE(boxes.wait_for(5));
  EXPECT_EQ(boxes.seen[4].title, "确认");
  EXPECT_EQ(boxes.seen[4].text, "删除一卡通「持卡人2」？");
  ASSERT_TRUE(wait_loads(3));
  EXPECT_EQ(count(), 1);
  EXPECT_EQ(page->tree_head_card()->topLevelItemCount(), 1);
}

TEST_F(HeadCardPageTest, TheSyncAsksThenSaysWhatItMade) {
  // The second resident has no id card and still gets a record: 2 made, 0 skipped.
  reg_.sql("INSERT INTO residents (id, name, id_card) VALUES (1, '甲', '430102198001011111'), (2, '乙', '')");
  HeadCardPage* page = open("admin");
  ASSERT_NE(page, nullptr);
  test::Boxes boxes;
  page->sync_button()->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[0].title, "确认");
  EXPECT_EQ(boxes.seen[0].text, "按全部在世居民批量补建一卡通档案？\n（已有身份证/居民关联的会跳过，银行账号需自行填写）");
  EXPECT_EQ(boxes.seen[1].title, "完成");
  EXPECT_EQ(boxes.seen[1].text, "新建 2 人，跳过 0 人");
  ASSERT_TRUE(wait_loads(2));
  EXPECT_EQ(page->head_card_total()->text(), "共 2 人");
}

TEST_F(HeadCardPageTest, TheExportWritesTheChosenFile) {
  seed_cards(3);
  HeadCardPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  test::TempDir dir;
  const QString path = QString::fromStdString((dir.path() / "一卡通.xlsx").string());
  QString proposed;
  // Takes the place of the file dialog. It notes the proposed name and returns the path in the
  // temporary folder; an empty return, as further down, means that no file was chosen.
  page->choose_export_path = [&](QWidget*, const QString& name) {
    proposed = name;
    return path;
  };
  QSignalSpy done(page, &HeadCardPage::export_done);
  test::Boxes boxes;
  page->export_head_cards();
  ASSERT_TRUE(boxes.wait_for(1));
  ASSERT_TRUE(test::wait_until([&] { return done.count() == 1; }));
  EXPECT_EQ(proposed, "一卡通.xlsx");
  EXPECT_EQ(boxes.seen[0].title, "完成");
  EXPECT_EQ(boxes.seen[0].text, "已导出：\n" + path);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // An .xlsx file is a ZIP archive, and those begin with the letters PK.
  EXPECT_TRUE(file.read(2) == "PK");

  // No name chosen: nothing happens.
  page->choose_export_path = [](QWidget*, const QString&) { return QString(); };
  page->export_head_cards();
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no box follows
  EXPECT_EQ(boxes.seen.size(), 1u);
}

TEST_F(HeadCardPageTest, AViewerSeesNoWriteButtonsMaskedNumbersAndPlainAccounts) {
  seed_cards(1);
  HeadCardPage* page = open("viewer");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->sync_button(), nullptr);
  EXPECT_EQ(page->pick_button(), nullptr);
  EXPECT_EQ(page->edit_button(), nullptr);
  EXPECT_EQ(page->delete_button(), nullptr);
  QStringList captions;
  for (QPushButton* b : page->findChildren<QPushButton*>()) captions << b->text();
  for (const char* hidden : {"从居民同步", "从居民新增", "编辑", "删除"}) EXPECT_FALSE(captions.contains(hidden));
  // Masking keeps the first four and last four digits of the id card and the first three and last
  // four of the phone; the account is shown in full.
  EXPECT_EQ(row(page, 0), (QStringList{"1", "第2组", "持卡人1", "4301**********1001", "139****0001",
                                       "6221000010001", "农村信用社", "正常"}));
  // Without the buttons the methods can still be called, and then they return null instead of a
  // dialog, so callers have to check.
  EXPECT_EQ(page->head_card_form(), nullptr);
  EXPECT_EQ(page->head_card_pick_resident(), nullptr);
}

// The summary fails while the list answers: the line keeps the list's total
// and the strip stays empty.
TEST(HeadCardPageSummary, AFailedSummaryStillShowsTheListsTotal) {
  if (C.empty()) apply_theme_to(C);
  test::StubServer server;
  server.http.Get("/api/head-cards/summary", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"detail":"统计失败"})", "application/json");
  });
  server.http.Get("/api/head-cards", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"total":742,"items":[{"id":5,"head_name":"甲","status":"正常"}],)"
                    R"("filters":{"groups":["第1组"],"statuses":[]}})",
                    "application/json");
  });
  // Answers the main page's other requests with an empty list. httplib matches the whole path and
  // the pattern has no hyphen, so it does not take the two head-cards paths.
  server.http.Get(R"(/api/([a-z_/]+))", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"total":0,"items":[]})", "application/json");
  });
  server.start();
  // api() is shared by the whole test program, so the address and token must be set before
  // MainPage sends its first requests, and the token is cleared at the end.
  api().set_base(server.url());
  api().set_token("t");
  MainPage main(nullptr, test::RegisterServer::user("staff"));
  ASSERT_TRUE(test::wait_opened(main));
  main.show_kind("head_card");
  auto* page = dynamic_cast<HeadCardPage*>(main.page("head_card"));
  ASSERT_NE(page, nullptr);
  QSignalSpy loads(page, &HeadCardPage::loaded);
  ASSERT_TRUE(test::wait_until([&] { return loads.count() >= 1; }));
  EXPECT_EQ(page->head_card_total()->text(), "共 742 人");
  EXPECT_TRUE(page->status_buttons().isEmpty());
  EXPECT_EQ(page->tree_head_card()->topLevelItemCount(), 1);
  api().set_token("");
}

TEST(HeadCardPickLines, PositionsAreReadFromTheLineStart) {
  EXPECT_EQ(head_card_pick_position("[0] #12 周明"), 0u);
  EXPECT_EQ(head_card_pick_position("[17] #3 甲"), 17u);
  // Each lacks an unsigned number in closed brackets at the very start. The result is nullopt and
  // not 0, because 0 is a valid position.
  for (const char* bad : {"", "备注", "[] #1", "[x] #1", " [1] #1", "[-1] #1", "[1"})
    EXPECT_EQ(head_card_pick_position(bad), std::nullopt) << bad;
  // A phone without a value prints as nothing, so the line ends with the blank before it.
  EXPECT_EQ(head_card_pick_line(3, Record{{"id", 9}, {"name", "乙"}, {"id_card", "4301"}, {"phone", Record()}}),
            "[3] #9 乙 4301 ");
}

}  // namespace
}  // namespace helin::client
