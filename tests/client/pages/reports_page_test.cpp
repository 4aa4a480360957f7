// The reports page: the parameters each choice sends (against a stub that
// notes them), a bad year refused before any dialog, a cancelled dialog that
// sends nothing, a failed download that leaves an existing file as it was,
// and a real workbook from the real register.
#include "client/pages/reports_page.h"

#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

std::string report_file(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string("<none>");
}

class ReportsStub : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    test::serve_start_page(stub_.http);
    stub_.http.Get(R"(/api/reports/(special|population))", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        last_ = req.path + "?";
        for (const char* key : {"kind", "period", "year", "quarter", "group_by"})
          if (req.has_param(key)) last_ += std::string(key) + "=" + req.get_param_value(key) + "&";
      }
      ++requests_;
      if (fail_) {
        res.status = 400;
        return res.set_content(R"({"detail":"不支持专项：x"})", "application/json");
      }
      res.set_content("PK-workbook", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    });
    stub_.start();
    api().set_base(stub_.url());
    api().set_token("t");
    main_ = std::make_unique<MainPage>(nullptr, Record{{"role", "staff"}});
    main_->resize(1280, 780);
    main_->show();
    test::wait_until([&] { return main_->page("workbench") != nullptr; });  // the start page has opened
    main_->show_kind("reports");
    page_ = dynamic_cast<ReportsPage*>(main_->page("reports"));
    ASSERT_NE(page_, nullptr);
    page_->choose_save_path = [this](QWidget*, const QString& proposed) {
      proposed_ << proposed;
      return answer_;
    };
  }
  std::string last() {
    std::lock_guard<std::mutex> lock(mu_);
    return last_;
  }
  // Waits for the export's result box; its title and text.
  test::Boxes::Box result(size_t n) {
    if (!boxes_.wait_for(n)) return {"<none>", ""};
    return boxes_.seen[n - 1];
  }

  std::mutex mu_;
  std::string last_;
  std::atomic<int> requests_ = 0;
  std::atomic<bool> fail_ = false;
  test::StubServer stub_;
  QTemporaryDir dir_;
  QStringList proposed_;
  QString answer_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
  ReportsPage* page_ = nullptr;
};

TEST_F(ReportsStub, ChoicesSendTheirParameters) {
  const QDate today = QDate::currentDate();
  EXPECT_EQ(main_->title_label()->text(), "报表中心");
  EXPECT_EQ(requests_, 0);  // showing sends nothing
  EXPECT_EQ(page_->rep_year()->text(), QString::number(today.year()));
  EXPECT_EQ(page_->rep_quarter()->currentText(), QString::number((today.month() - 1) / 3 + 1));
  EXPECT_FALSE(page_->rep_quarter()->isEditable());  // only the four quarters

  // A roster button; the dialog's name gets ".xlsx" when it lacks it.
  answer_ = dir_.filePath("低保");
  page_->findChild<QPushButton*>("report_dibao_households")->click();
  test::Boxes::Box box = result(1);
  EXPECT_EQ(box.title, "完成");
  EXPECT_EQ(box.text, "已导出\n" + dir_.filePath("低保.xlsx"));
  EXPECT_EQ(proposed_.last(), "special_dibao_households.xlsx");
  EXPECT_EQ(last(), "/api/reports/special?kind=dibao_households&");
  EXPECT_EQ(report_file(dir_.filePath("低保.xlsx")), "PK-workbook");

  // 季报, 2023, quarter 4, by grid.
  answer_ = dir_.filePath("p.xlsx");
  page_->rep_period()->setCurrentText("季报");
  page_->rep_year()->setText(" 2023 ");
  page_->rep_quarter()->setCurrentText("4");
  page_->rep_group()->setCurrentText("按网格");
  page_->findChild<QPushButton*>("report_population")->click();
  EXPECT_EQ(result(2).title, "完成");
  EXPECT_EQ(proposed_.last(), "population_2023.xlsx");
  EXPECT_EQ(last(), "/api/reports/population?period=quarter&year=2023&quarter=4&group_by=grid&");

  // A blank year is this year's report.
  page_->rep_period()->setCurrentText("年报");
  page_->rep_year()->setText("");
  page_->rep_group()->setCurrentText("按楼栋");
  page_->export_population_report();
  EXPECT_EQ(result(3).title, "完成");
  EXPECT_EQ(proposed_.last(), QString("population_%1.xlsx").arg(today.year()));
  EXPECT_EQ(last(), "/api/reports/population?period=year&year=" + std::to_string(today.year()) +
                        "&quarter=4&group_by=building&");
}

TEST_F(ReportsStub, RefusalsSendNothingAndAFailureKeepsTheFile) {
  // A year that is no whole number: "失败" before any dialog.
  page_->rep_year()->setText("20二三");
  page_->export_population_report();
  test::Boxes::Box box = result(1);
  EXPECT_EQ(box.title, "失败");
  EXPECT_EQ(box.text, "年份无效");
  EXPECT_TRUE(proposed_.isEmpty());

  // A cancelled dialog sends nothing.
  answer_.clear();
  page_->export_special_report();
  EXPECT_EQ(proposed_.last(), "special_all.xlsx");
  ASSERT_TRUE(test::wait_workers_done());  // every call is over: none went out
  EXPECT_EQ(requests_, 0);

  // A refused download leaves the file there as it was.
  const QString target = dir_.filePath("special_all.xlsx");
  {
    QFile f(target);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("earlier report");
  }
  answer_ = target;
  fail_ = true;
  page_->export_special_report("x");
  box = result(2);
  EXPECT_EQ(box.title, "导出失败");
  EXPECT_EQ(box.text, "不支持专项：x");
  EXPECT_EQ(report_file(target), "earlier report");
  // A folder that cannot be written: "导出失败" with the system's words.
  fail_ = false;
  answer_ = dir_.filePath("missing/folder/r.xlsx");
  page_->export_special_report();
  box = result(3);
  EXPECT_EQ(box.title, "导出失败");
  EXPECT_FALSE(box.text.isEmpty());
}

// The real server's workbook reaches the file whole.
TEST(ReportsRegister, WritesTheServersWorkbook) {
  if (C.empty()) apply_theme_to(C);
  test::RegisterServer reg;
  reg.sql("INSERT INTO houses (id, building) VALUES (1, '1栋')");
  reg.sql("INSERT INTO households (id, house_id, household_no, head_name) VALUES (1, 1, 'H001', '王建国')");
  reg.sql("INSERT INTO residents (household_id, name, gender, birth_date, relation, life_status) VALUES"
          " (1, '王建国', '男', '1960-01-01', '户主', '在世')");
  reg.sign_in("staff");
  test::Boxes boxes;
  MainPage main(nullptr, test::RegisterServer::user("staff"));
  test::wait_until([&] { return main.page("workbench") != nullptr; });  // the start page has opened
  main.show_kind("reports");
  auto* page = dynamic_cast<ReportsPage*>(main.page("reports"));
  ASSERT_NE(page, nullptr);
  QTemporaryDir dir;
  page->choose_save_path = [&](QWidget*, const QString& proposed) { return dir.filePath(proposed); };
  page->export_population_report();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  const std::string saved = report_file(dir.filePath(QString("population_%1.xlsx").arg(QDate::currentDate().year())));
  EXPECT_EQ(saved.substr(0, 2), "PK");
}

// A report that cannot be written where the clerk chose (a folder that is
// not there) says so in the system's words; the file system's own text
// goes to client.log.
TEST(ReportsRegister, AnUnwritableFileSaysSoInTheSystemsWords) {
  if (C.empty()) apply_theme_to(C);
  test::RegisterServer reg;
  reg.sign_in("staff");
  test::Boxes boxes;
  MainPage main(nullptr, test::RegisterServer::user("staff"));
  test::wait_until([&] { return main.page("workbench") != nullptr; });  // the start page has opened
  main.show_kind("reports");
  auto* page = dynamic_cast<ReportsPage*>(main.page("reports"));
  ASSERT_NE(page, nullptr);
  QTemporaryDir dir;
  const QString path = dir.filePath("不存在的文件夹/报表.xlsx");
  page->choose_save_path = [&](QWidget*, const QString&) { return path; };
  page->export_population_report();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "导出失败");
  EXPECT_TRUE(boxes.seen[0].text.startsWith("无法写入文件：" + path + "（")) << boxes.seen[0].text.toStdString();
  QString words = boxes.seen[0].text;
  words.remove(path);
  for (const QChar c : words) EXPECT_FALSE(c.isLetter() && c.unicode() < 0x80) << boxes.seen[0].text.toStdString();
  EXPECT_NE(test::client_log_text().find(path.toStdString()), std::string::npos);
}

}  // namespace
}  // namespace helin::client
