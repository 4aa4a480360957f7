// The duplicate search and the data checkup: on the real register, a scan
// only on the button, the rows and summaries, a showing that does not rescan
// and the double-click to the dossier; against a stub, the other jumps, rows
// that lead nowhere and a failed scan that keeps the results.
#include <QDate>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <atomic>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/checkup_page.h"
#include "client/pages/duplicates_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

const QChar kScanSpace(0x3000);

// The row whose column 1 (the type) reads `type`; null when none.
QTreeWidgetItem* scan_row(QTreeWidget* table, const QString& type) {
  for (int i = 0; i < table->topLevelItemCount(); ++i)
    if (table->topLevelItem(i)->text(1) == type) return table->topLevelItem(i);
  return nullptr;
}

void scan_double_click(QTreeWidget* table, QTreeWidgetItem* row) {
  table->clearSelection();
  row->setSelected(true);
  emit table->itemDoubleClicked(row, 0);
}

class ScanPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO households (id, household_no, head_name, is_vacant) VALUES (1, 'H001', '甲1', 0),"
             " (2, 'H002', '', 1)");
    // Ten residents with one ID number: one group of ten.
    for (int i = 1; i <= 10; ++i)
      reg_.sql("INSERT INTO residents (household_id, name, gender, id_card, birth_date, relation, life_status)"
               " VALUES (1, %s, '男', '430101199001011234', %s, %s, '在世')",
               {"甲" + std::to_string(i), "19" + std::to_string(60 + i) + "-01-01", i == 1 ? "户主" : "子"});
    // Two of one name and birthday in no household.
    for (int i = 0; i < 2; ++i)
      reg_.sql("INSERT INTO residents (name, gender, id_card, birth_date, life_status) VALUES"
               " ('孤雁', '女', %s, '1980-05-05', '在世')",
               {"43010119800505" + std::to_string(1000 + i)});
    reg_.sign_in("staff");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
    main_->register_dossier(nullptr, [this](long long hid) {
      dossier_kind_ = main_->current_kind();
      dossiers_.push_back(hid);
    });
    main_->resize(1280, 780);
    main_->show();
    test::wait_until([&] { return main_->page("workbench") != nullptr; });  // the start page has opened
  }

  test::RegisterServer reg_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
  std::vector<long long> dossiers_;
  std::string dossier_kind_;
};

TEST_F(ScanPagesTest, DuplicateGroupsListSixNamesAndEightIds) {
  main_->show_kind("duplicates");
  auto* page = dynamic_cast<DuplicatesPage*>(main_->page("duplicates"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "智能查重");
  EXPECT_EQ(page->summary_label()->text(), "点击「开始扫描」查找疑似同一人");
  EXPECT_EQ(page->table()->topLevelItemCount(), 0);  // showing does not scan
  page->scan_button()->click();
  ASSERT_TRUE(test::wait_until([&] { return page->table()->topLevelItemCount() >= 2; }));
  QTreeWidgetItem* ten = scan_row(page->table(), "身份证完全相同");
  ASSERT_NE(ten, nullptr);
  EXPECT_EQ(ten->text(3).split("、").size(), 6);
  EXPECT_TRUE(ten->text(3).startsWith("甲"));
  EXPECT_EQ(ten->text(4).split(",").size(), 8);
  EXPECT_TRUE(page->summary_label()->text().startsWith("共 2 组" + QString(kScanSpace)));
  EXPECT_TRUE(page->summary_label()->text().contains("身份证完全相同 1"));
  EXPECT_TRUE(page->summary_label()->text().contains("同名同生日 1"));

  // The group in household 1 opens its dossier 300 ms after the households page.
  scan_double_click(page->table(), ten);
  EXPECT_EQ(main_->current_kind(), "households");
  EXPECT_TRUE(dossiers_.empty());
  ASSERT_TRUE(test::wait_until([&] { return !dossiers_.empty(); }));
  EXPECT_EQ(dossiers_, std::vector<long long>{1});
  EXPECT_EQ(dossier_kind_, "households");
  // The group without a household opens the residents page.
  main_->show_kind("duplicates");
  scan_double_click(page->table(), scan_row(page->table(), "同名同生日"));
  EXPECT_EQ(main_->current_kind(), "residents");
  // No dossier follows: a timer past the page's 300 ms has fired.
  ASSERT_TRUE(test::wait_timers_due(350));
  EXPECT_EQ(dossiers_.size(), 1u);
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(ScanPagesTest, CheckupOfVacantHouseholdsAloneIsComplete) {
  // Only the vacant household is left to report.
  reg_.sql("DELETE FROM residents");
  main_->show_kind("checkup");
  auto* page = dynamic_cast<CheckupPage*>(main_->page("checkup"));
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->summary_label()->text(), "点击「开始体检」检查数据完整性");
  page->load_checkup();
  ASSERT_TRUE(test::wait_until([&] { return page->table()->topLevelItemCount() > 0; }));
  const QString summary = page->summary_label()->text();
  EXPECT_TRUE(summary.startsWith("健康分 ")) << summary.toStdString();
  EXPECT_TRUE(summary.endsWith(QString("问题 0 项") + kScanSpace + "数据较完整")) << summary.toStdString();
  QTreeWidgetItem* vacant = scan_row(page->table(), "空挂户提示");
  ASSERT_NE(vacant, nullptr);
  EXPECT_EQ(vacant->text(3), "household:2");

  // Showing the page again keeps the last results, even with a new fault in the register.
  reg_.sql("INSERT INTO residents (household_id, name, relation, life_status) VALUES (1, '无头', '子', '在世')");
  const int rows = page->table()->topLevelItemCount();
  main_->show_kind("residents");
  main_->show_kind("checkup");
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no new scan came
  EXPECT_EQ(page->table()->topLevelItemCount(), rows);
  EXPECT_EQ(page->summary_label()->text(), summary);
  page->scan_button()->click();
  ASSERT_TRUE(test::wait_until([&] { return page->table()->topLevelItemCount() > rows; }));
  EXPECT_NE(scan_row(page->table(), "缺户主"), nullptr);

  scan_double_click(page->table(), scan_row(page->table(), "空挂户提示"));
  ASSERT_TRUE(test::wait_until([&] { return !dossiers_.empty(); }));
  EXPECT_EQ(dossiers_, std::vector<long long>{2});
  EXPECT_EQ(dossier_kind_, "households");
  EXPECT_TRUE(boxes_.seen.empty());
}

// Crafted replies: the jumps by `goto`, rows that lead nowhere, unknown
// types as they came, and a failed scan that keeps the table.
TEST(ScanPagesStub, JumpsAndAFailedScan) {
  if (C.empty()) apply_theme_to(C);
  std::atomic<bool> fail = false;
  test::StubServer stub;
  test::serve_start_page(stub.http);
  stub.http.Get("/api/quality/checkup", [&](const httplib::Request&, httplib::Response& res) {
    if (fail) {
      res.status = 500;
      return res.set_content(R"({"detail":"体检失败"})", "application/json");
    }
    res.set_content(R"({"score":88,"total":3,"summary":{"special_unlinked":1,"new_kind":1,"vacant_ok":1},"items":[)"
                    R"({"type":"special_unlinked","severity":2,"title":"低保户#3 未关联","ref_type":"dibao","ref_id":3,)"
                    R"("goto":"dibao_households"},{"type":"new_kind","title":"无处可去"},)"
                    R"({"type":"vacant_ok","severity":4,"title":"空挂户#7","ref_type":"household","ref_id":7,)"
                    R"("goto":"households"}]})",
                    "application/json");
  });
  stub.http.Get("/api/quality/duplicates", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"total_groups":2,"summary":{},"groups":[{"type":"name_birth","severity":2,"title":"x",)"
                    R"("items":[{"id":5,"name":"甲","household_id":null},{"id":6,"name":"甲","household_id":4}]},)"
                    R"({"type":"odd","items":[]}]})",
                    "application/json");
  });
  stub.http.Get(R"(/api/[a-z_]+)", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"total":0,"items":[]})", "application/json");
  });
  stub.start();
  api().set_base(stub.url());
  api().set_token("t");
  test::Boxes boxes;
  MainPage main(nullptr, Record{{"role", "staff"}});
  std::vector<long long> dossiers;
  main.register_dossier(nullptr, [&](long long hid) { dossiers.push_back(hid); });
  main.resize(1280, 780);
  main.show();
  test::wait_until([&] { return main.page("workbench") != nullptr; });  // the start page has opened

  main.show_kind("checkup");
  auto* checkup = dynamic_cast<CheckupPage*>(main.page("checkup"));
  ASSERT_NE(checkup, nullptr);
  checkup->load_checkup();
  ASSERT_TRUE(test::wait_until([&] { return checkup->table()->topLevelItemCount() == 3; }));
  EXPECT_EQ(checkup->summary_label()->text(), QString("健康分 88") + kScanSpace + "问题 3 项" + kScanSpace +
                                                  "专项未关联 1" + kScanSpace + "new_kind 1");
  QTreeWidget* table = checkup->table();
  EXPECT_EQ(table->topLevelItem(1)->text(1), "new_kind");
  EXPECT_EQ(table->topLevelItem(1)->text(3), ":");
  scan_double_click(table, table->topLevelItem(0));
  EXPECT_EQ(main.current_kind(), "dibao_households");
  main.show_kind("checkup");
  scan_double_click(table, table->topLevelItem(1));  // no goto: nothing happens
  EXPECT_EQ(main.current_kind(), "checkup");
  table->clearSelection();
  checkup->_checkup_goto();  // no selection: nothing
  EXPECT_EQ(main.current_kind(), "checkup");
  fail = true;
  checkup->scan_button()->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "错误");
  EXPECT_EQ(boxes.seen[0].text, "体检失败");
  EXPECT_EQ(table->topLevelItemCount(), 3);

  main.show_kind("duplicates");
  auto* dup = dynamic_cast<DuplicatesPage*>(main.page("duplicates"));
  dup->load_duplicates();
  ASSERT_TRUE(test::wait_until([&] { return dup->table()->topLevelItemCount() == 2; }));
  EXPECT_EQ(dup->summary_label()->text(), QString("共 2 组") + kScanSpace + "未发现疑似重复");
  scan_double_click(dup->table(), dup->table()->topLevelItem(1));  // a group without items
  EXPECT_EQ(main.current_kind(), "duplicates");
  scan_double_click(dup->table(), dup->table()->topLevelItem(0));  // its first resident has no household
  EXPECT_EQ(main.current_kind(), "residents");
  // No dossier follows: a timer past the page's 300 ms has fired.
  ASSERT_TRUE(test::wait_timers_due(350));
  EXPECT_TRUE(dossiers.empty());
}

TEST(ScanRows, TypesAndSummaries) {
  EXPECT_EQ(duplicate_row({{"type", "same_addr_name"}, {"items", Record::array()}}),
            (QStringList{"", "同址不同户同名", "", "", ""}));
  EXPECT_EQ(checkup_summary(Record::object()), QString("健康分 ") + kScanSpace + "问题 0 项" + kScanSpace + "数据较完整");
  EXPECT_EQ(duplicate_summary({{"summary", {{"exact_id_card", 2}}}}),
            QString("共 0 组") + kScanSpace + "身份证完全相同 2");
}

}  // namespace
}  // namespace helin::client
