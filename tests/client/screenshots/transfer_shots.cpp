// The Excel export and import file dialogs, the compare-and-replace
// import's three boxes (the question, the preview, the result) and a print
// page rendered by Qt WebEngine.
#include <QDate>
#include <QDir>
#include <QFile>
#include <QUrl>

#ifdef HELIN_HAVE_WEBENGINE
#include <QWebEngineView>
#endif

#include "client/actions/list_transfer.h"
#include "client/pages/list_page.h"
#include "common/workbook.h"
#include "tests/client/screenshots/shots.h"
#include "tests/support/test_env.h"

namespace helin::client {
namespace {

// The residents' workbook an office keeps beside the register: the
// register's residents with their groups and household numbers (王小明
// with his new phone number), 王建国's granddaughter born this summer, and a
// row of a child whose name was not yet written in (refused by the import).
std::string transfer_shot_book(test::RegisterServer& reg) {
  workbook::WorkbookOut out;
  workbook::SheetOut s;
  s.name = "对比导入";
  auto t = [](const std::string& x) { return x.empty() ? workbook::Cell() : workbook::Cell::text(x); };
  s.rows.push_back({t("村民小组"), t("户号"), t("户籍户ID"), t("姓名"), t("与户主关系"), t("身份证号"), t("性别"),
                    t("手机号"), t("出生日期"), t("民族"), t("在世状态"), t("去世日期")});
  for (Json r : reg.sql("SELECT g.name AS group_name, h.household_no, r.household_id, r.name, r.relation, r.id_card, "
                        "r.gender, r.phone, r.birth_date, r.ethnicity, r.life_status, r.death_date FROM residents r "
                        "JOIN households h ON h.id = r.household_id LEFT JOIN village_groups g ON g.id = h.group_id "
                        "ORDER BY r.id")) {
    if (r["name"] == "王小明") r["phone"] = "13973105566";
    std::vector<workbook::Cell> row;
    for (const char* key : {"group_name", "household_no", "household_id", "name", "relation", "id_card", "gender",
                            "phone", "birth_date", "ethnicity", "life_status", "death_date"})
      row.push_back(t(r[key].is_null() ? std::string() : r[key].is_string() ? r[key].get<std::string>() : r[key].dump()));
    s.rows.push_back(std::move(row));
  }
  const auto day = [](int months) { return QDate::currentDate().addMonths(months).toString("yyyy-MM-dd").toStdString(); };
  s.rows.push_back({t("第一村民小组"), t("HN001"), t("1"), t("王小雨"), t("孙女"), t(test::village_make_id_card(day(-5), "女", 40)),
                    t("女"), t(""), t(day(-5)), t("汉族"), t("在世"), t("")});
  s.rows.push_back({t("第二村民小组"), t("HN010"), t("10"), t(""), t("次子"), t(test::village_make_id_card(day(-2), "男", 41)),
                    t("男"), t(""), t(day(-2)), t("汉族"), t("在世"), t("")});
  out.sheets.push_back(std::move(s));
  return workbook::write(out);
}

using TransferShots = test::Shots;

TEST_F(TransferShots, ImportBoxesExcelDialogsAndPrintPage) {
  test::TempDir dir;
  const QString file = QString::fromStdString(dir.file("居民.xlsx"));
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    const std::string bytes = transfer_shot_book(reg());
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
  }
  QFile::copy(file, QString::fromStdString(dir.file("户籍户.xlsx")));
  auto* page = show<ListPage>("residents");
  ASSERT_NE(page, nullptr);
  const size_t living = static_cast<size_t>(test::village_living_count());
  ASSERT_TRUE(until([&] { return page->last_items().size() == living; }));

  // The file dialogs as the desktop shows them, opened in the folder of the workbooks.
  const QString was = QDir::currentPath();
  QDir::setCurrent(QString::fromStdString(dir.path().string()));
  expect_modal("保存", "excel-export-dialog.png", QString::fromStdString(dir.file("居民导出.xlsx")));
  expect_modal("完成");
  main().run_list_action("export_kind", *page);
  EXPECT_TRUE(modals_answered());
  expect_modal("对比导入", "", "否");
  expect_modal("选择 Excel", "excel-import-dialog.png", "");
  main().run_list_action("compare_import_kind", *page);
  EXPECT_TRUE(modals_answered());
  QDir::setCurrent(was);

  const TransferDesktop saved = transfer_desktop();
  transfer_desktop().open_path = [file](QWidget*) { return file; };
  QString printed;
  transfer_desktop().open_file = [&printed](const QString& f) { printed = f; };
  expect_modal("对比导入", "compare-import-question.png", "否");
  expect_modal("", "compare-import-preview.png", "是");
  expect_modal("", "compare-import-result.png", "确定");
  main().run_list_action("compare_import_kind", *page);
  EXPECT_TRUE(modals_answered());
  // The row without a name was refused; the list reloads with the newborn.
  ASSERT_TRUE(until([&] { return page->last_items().size() == living + 1; }));

  main().run_list_action("print_kind", *page);
  transfer_desktop() = saved;
  ASSERT_FALSE(printed.isEmpty());
#ifdef HELIN_HAVE_WEBENGINE
  QWebEngineView view;
  view.resize(1100, 560);
  bool done = false;
  QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) { done = true; });
  view.load(QUrl::fromLocalFile(printed));
  view.show();
  shoot(&view, "print-page.png", [&] { return done && painted(&view); });
#endif
}

}  // namespace
}  // namespace helin::client
