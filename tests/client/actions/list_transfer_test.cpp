// The lists' export, compare-and-replace import and print against the real
// server on a seeded register: the export's file and the query it sends, a
// kind the server cannot export, a viewer's warning, the template, the
// preview with and without years, "否" at the confirmation, a replace with
// its counts and first errors and the reload, the print page's escaping,
// map marks, gap rows and empty lists, and the one-card page's button.
#include "client/actions/list_transfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/head_card_page.h"
#include "client/pages/list_page.h"
#include "client/app/kind_tables.h"
#include "client/shell/main_page.h"
#include "common/workbook.h"
#include "tests/client/support/box_answers.h"
#include "tests/client/support/held_requests.h"
#include "tests/support/xlsx_parts.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

using TransferRows = std::vector<std::vector<std::string>>;

// Callers pass the heading row first and one inner vector per data row, so the first data row is
// row 2 of the sheet.
std::string transfer_book(const TransferRows& rows) { return test::text_rows_book(rows); }

// The fixture swaps the desktop's file functions for lambdas, so no real file dialog opens. A test
// steers an action by setting save_to_ or open_from_ before it starts and afterwards reads
// proposed_ and opened_ to see what the action asked for.
class ListTransfer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    // The copy is taken before the functions are replaced, since TearDown puts it back.
    saved_ = transfer_desktop();
    // An empty save_to_ is returned as an empty path, which is how a test plays a cancelled save
    // dialog.
    transfer_desktop().save_path = [this](QWidget*, const QString& proposed) {
      proposed_ = proposed;
      return save_to_;
    };
    // The lambda reads open_from_ when it is called, so one test can import several files in turn
    // by changing the member between runs.
    transfer_desktop().open_path = [this](QWidget*) { return open_from_; };
    transfer_desktop().open_file = [this](const QString& file) { opened_ = file; };
  }
  // The lambdas hold this fixture's address and transfer_desktop() outlives the fixture, so
  // leaving them in place would let a later caller reach a destroyed object.
  void TearDown() override { transfer_desktop() = saved_; }

  // Signs in first, so that the page's requests run under the role it is built with. Each call
  // replaces main_ and destroys the page before it, so a reference from an earlier call must not
  // be used again.
  MainPage& main_for(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    return *main_;
  }
  // Shows the list and waits until at least `rows` items are loaded; 0 is met at once, without
  // waiting for a load. It returns a value, so it can't use the ASSERT macros: a missing page or a
  // timeout gives nullptr, and the caller has to assert on it.
  ListPage* open_list(const std::string& role, const char* kind, size_t rows) {
    main_for(role).show_kind(kind);
    ListPage* page = main_->list_page(kind);
    if (!page || !test::wait_until([&] { return page->last_items().size() >= rows; })) return nullptr;
    return page;
  }
  // Without bytes this only builds a path in the temporary folder and creates nothing, which suits
  // a save target. With bytes it writes the file as well, for use as an import source.
  QString file_of(const std::string& name, const std::string& bytes = {}) {
    const QString path = dir_.path() + "/" + QString::fromStdString(name);
    if (!bytes.empty()) {
      QFile f(path);
      f.open(QIODevice::WriteOnly);
      f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    }
    // The QFile has left its scope by now, so the data is flushed and closed before an import
    // opens the path.
    return path;
  }
  // The table name is pasted into the statement because a placeholder can't stand for a table, so
  // pass a literal name.
  std::int64_t count(const std::string& table) {
    return reg_.sql("SELECT COUNT(*) AS n FROM " + table).at(0)["n"].get<std::int64_t>();
  }
  // n is the total since the BoxAnswers was made, not the number of new boxes. A second run in the
  // same test must therefore wait for the old total plus its own boxes.
  static bool wait_boxes(const test::BoxAnswers& boxes, int n) {
    return test::wait_until([&] { return boxes.seen.size() >= n; });
  }

  // Declared first and so destroyed last: main_ goes away while the server it talks to still
  // exists.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  QTemporaryDir dir_;
  // The first two are set by the test, the last two are filled by the lambdas.
  QString save_to_, open_from_, proposed_, opened_;
  TransferDesktop saved_;
};

TEST_F(ListTransfer, ExportSavesTheFileWithTheListsSearchAndDrillDownBounds) {
  // The four rows cover each mix of name and age: 张1 old, 张2 young, 李3 old, 李4 young. Only 张1
  // meets both the search and the age bound, so dropping either condition from the export's query
  // would change the result.
  for (int i = 1; i <= 4; ++i)
    reg_.sql("INSERT INTO residents (id, name, id_card, birth_date, life_status) VALUES (%s, %s, %s, %s, '在世')",
             {i, i <= 2 ? "张" + std::to_string(i) : "李" + std::to_string(i), "43010219500101" + std::to_string(1000 + i),
              i % 2 ? "1950-01-01" : "2015-01-01"});
  ListPage* page = open_list("staff", "residents", 4);
  ASSERT_NE(page, nullptr);
  // Typed but not searched yet; an age bound from a drill-down.
  page->search()->setText("张");
  // The bound is set on the page and the search text only typed; the export has to pick up both
  // from the page.
  page->apply_drill_down(Record{{"age_min", 60}});
  save_to_ = file_of("名单");  // the suffix is added
  test::BoxAnswers boxes;
  main_->run_list_action("export_kind", *page);
  ASSERT_TRUE(wait_boxes(boxes, 1));
  EXPECT_EQ(proposed_, "residents.xlsx");
  EXPECT_EQ(boxes.seen[0], "完成|已导出到\n" + save_to_ + ".xlsx");
  QFile f(save_to_ + ".xlsx");
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  // The view points into `bytes` and copies nothing, so the array has to stay alive while the
  // workbook is read.
  workbook::Workbook book = workbook::read(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())));
  // The title row, the headings, 张1 only (张2 is too young), then the watermark.
  ASSERT_EQ(book.sheets[0].row_count(), 5u);
  // Rows and cells count from zero, so row 2 is the first resident below the title and the
  // headings.
  EXPECT_EQ(book.sheets[0].row(2)[3].to_text(), "张1");

  // Cancelling the file dialog ends the export without a box.
  save_to_.clear();
  main_->run_list_action("export_kind", *page);
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no box follows
  EXPECT_EQ(boxes.seen.size(), 1);
}

TEST_F(ListTransfer, AKindTheServerCannotExportEndsWithItsRefusal) {
  // A minimum of 0 rows is used because no only child is seeded; waiting for one would time out.
  ListPage* page = open_list("staff", "only_children", 0);
  ASSERT_NE(page, nullptr);
  save_to_ = file_of("x.xlsx");
  test::BoxAnswers boxes;
  main_->run_list_action("export_kind", *page);
  ASSERT_TRUE(wait_boxes(boxes, 1));
  EXPECT_EQ(boxes.seen[0], "导出失败|不支持导出该模块");
  // A refused export must not leave an empty or partial file at the chosen path.
  EXPECT_FALSE(QFile::exists(save_to_));
}

TEST_F(ListTransfer, AViewerIsWarnedAndTheTemplateIsSaved) {
  MainPage& viewer = main_for("viewer");
  QWidget host;
  test::BoxAnswers boxes;
  // The warning is the first box to appear, so a viewer is stopped before the question about
  // template or file.
  compare_import_kind(viewer, &host, "residents");
  ASSERT_TRUE(wait_boxes(boxes, 1));
  EXPECT_EQ(boxes.seen[0], "提示|只读账号无导入权限");

  // This destroys the viewer's page, so the `viewer` reference is dead from here on. `boxes`
  // carries on counting, which makes the staff run start at index 1.
  MainPage& staff = main_for("staff");
  save_to_ = file_of("模板.xlsx");
  // The first question has three ways out: 是 saves the template, 否 picks a filled file to compare,
  // 取消 stops.
  boxes.answers = {"是"};
  compare_import_kind(staff, &host, "residents");
  ASSERT_TRUE(wait_boxes(boxes, 3));
  EXPECT_EQ(boxes.seen[1], "对比导入|" + compare_question("residents"));
  EXPECT_EQ(proposed_, "compare_template_residents.xlsx");
  EXPECT_EQ(boxes.seen[2], "完成|模板已保存：\n" + save_to_ + "\n填好后再次点「对比导入」并选「否」。");
  QFile f(save_to_);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  EXPECT_EQ(workbook::read(std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()))).sheets[0].name,
            "对比导入");

  // "取消" ends it with no other box.
  boxes.answers = {"取消"};
  compare_import_kind(staff, &host, "residents");
  // Three boxes came before, and the question is the fourth. The total has to stay at four once
  // the workers are done.
  ASSERT_TRUE(wait_boxes(boxes, 4));
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no box follows
  EXPECT_EQ(boxes.seen.size(), 4);
}

TEST_F(ListTransfer, PreviewsWithAndWithoutYearsAndNoChangesNothing) {
  // The stored resident and the one in the file have different ID numbers, so the comparison gives
  // one added and one removed instead of one changed.
  reg_.sql("INSERT INTO residents (name, id_card, life_status) VALUES ('旧人', '430102199001019999', '在世')");
  MainPage& main = main_for("staff");
  QWidget host;
  test::BoxAnswers boxes;
  open_from_ = file_of("居民.xlsx", transfer_book({{"姓名", "身份证号"}, {"新人", "430102199001011234"}}));
  // The first 否 goes on to the file, the second declines the replace at the confirmation.
  boxes.answers = {"否", "否"};
  compare_import_kind(main, &host, "residents");
  ASSERT_TRUE(wait_boxes(boxes, 2));
  EXPECT_EQ(boxes.seen[1],
            "确认全量替换|「居民」对比结果\n文件 1 行 / 库中 1 行\n新增 1 · 变更 0 · 删除 1 · 不变 0\n\n"
            "确认后将删除系统内「居民」全部原数据，再写入文件中的新数据；并同步居民待遇履历。\n\n是否立即清空原数据并导入？");
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no box follows, nothing is sent
  EXPECT_EQ(boxes.seen.size(), 2);
  // Declining must leave the register as it was: the old resident is still the first row.
  EXPECT_EQ(reg_.sql("SELECT name FROM residents").at(0)["name"], "旧人");

  // The years stand as 2024, 2023 in the file but are expected in rising order in the preview. The
  // warning names them too, as the deletion is announced for those years and not for the whole
  // kind.
  open_from_ = file_of("种田.xlsx", transfer_book({{"年度", "户名", "身份证"}, {"2024", "甲", "1"}, {"2023", "乙", "2"}}));
  boxes.answers = {"否", "否"};
  compare_import_kind(main, &host, "farm_subsidies");
  // Two boxes from the residents run and two from this one; the preview is the last, at index 3.
  ASSERT_TRUE(wait_boxes(boxes, 4));
  EXPECT_TRUE(boxes.seen[3].contains("新增 2 · 变更 0 · 删除 0 · 不变 0\n涉及年度：2023, 2024\n\n确认后将删除系统内「种田补贴」（年度 2023,2024）"))
      << boxes.seen[3].toStdString();

  // A file the server cannot read ends with its refusal.
  open_from_ = file_of("坏.xlsx", "not a workbook");
  boxes.answers = {"否"};
  compare_import_kind(main, &host, "residents");
  // Box 4 is the question and box 5 the refusal. A failed comparison never gets as far as a
  // confirmation, so one answer is enough.
  ASSERT_TRUE(wait_boxes(boxes, 6));
  EXPECT_EQ(boxes.seen[5], "对比失败|无法读取 Excel 文件");
  // The subsidy import was declined at its preview, so its two rows must not have been written.
  EXPECT_EQ(count("farm_subsidies"), 0);
}

TEST_F(ListTransfer, AReplaceShowsTheCountsAndTheFirstFifteenOfTwentyErrorsThenReloads) {
  reg_.sql("INSERT INTO houses (building, address) VALUES ('9栋', '旧址'), ('8栋', '旧址')");
  ListPage* page = open_list("staff", "houses", 2);
  ASSERT_NE(page, nullptr);
  TransferRows rows = {{"楼栋", "单元", "门牌"}, {"1栋", "1", "101"}};
  // Each of these rows has an empty building and the sheet has no address column, so all twenty
  // are refused while 1栋 is written.
  for (int i = 0; i < 20; ++i) rows.push_back({"", "2", std::to_string(200 + i)});
  open_from_ = file_of("房屋.xlsx", transfer_book(rows));
  QSignalSpy loads(page, &ListPage::loaded);
  test::BoxAnswers boxes;
  boxes.answers = {"否", "是"};
  main_->run_list_action("compare_import_kind", *page);
  ASSERT_TRUE(wait_boxes(boxes, 3));
  QStringList lines = boxes.seen[2].split('\n');
  // Three lines come before the errors, and 15 of the 20 errors are listed, 18 lines in all.
  ASSERT_EQ(lines.size(), 3 + 15);
  EXPECT_EQ(lines[0], "导入完成|已删除 2 条，写入 1 条");
  EXPECT_EQ(lines[2], "部分失败：");
  EXPECT_EQ(lines[3], "第3行：楼栋或地址至少填一项");  // the sheet's own rows
  // The headings are sheet row 1 and the good house row 2, so the first refused row is 3 and the
  // fifteenth is 3 + 14 = 17.
  EXPECT_EQ(lines[17], "第17行：楼栋或地址至少填一项");
  // Two houses were on the page before, so a single item proves that the list was loaded again
  // after the replace; the signal alone would not show which data arrived.
  ASSERT_TRUE(test::wait_until([&] { return loads.count() >= 1 && page->last_items().size() == 1; }));
  EXPECT_EQ(page->tree()->topLevelItem(0)->text(1), "1栋");
}

// The compare and then the replace held at the server: meanwhile the
// button says which runs and takes no click, and a second start of the
// kind (another page's button) is refused; afterwards all is as before.
TEST_F(ListTransfer, WhileAnImportRunsItsButtonSaysSoAndASecondStartOfTheKindIsRefused) {
  reg_.sql("INSERT INTO residents (name, id_card, life_status) VALUES ('旧人', '430102199001019999', '在世')");
  // Each gate holds one request until it is opened, so the test can look at the button in the
  // middle of a step without depending on timing.
  test::Gate compare, replace;
  reg_.sign_in("staff");
  test::HeldRequests proxy(api().base(), test::HeldRequests::path_starts("/api/import/"),
                         [held_compare = compare.hold(), held_replace = replace.hold()](const httplib::Request& req) {
                           // The compare has its own path prefix; whatever else falls under
                           // /api/import/ is taken as the replace.
                           if (req.path.rfind("/api/import/compare/", 0) == 0) held_compare();
                           else held_replace();
                         });
  // The list is loaded from the real address, before the base is switched, so only the import
  // itself has to pass through the proxy.
  ListPage* page = open_list("staff", "residents", 1);
  ASSERT_NE(page, nullptr);
  const std::string real = api().base();
  api().set_base(proxy.url());
  QPushButton* button = nullptr;
  // The button is looked up by its resting text, so this must happen before the click changes that
  // text.
  for (QPushButton* b : page->findChildren<QPushButton*>())
    if (b->text() == "对比导入") button = b;
  ASSERT_NE(button, nullptr);
  open_from_ = file_of("居民.xlsx", transfer_book({{"姓名", "身份证号"}, {"新人", "430102199001011234"}}));
  const QString refused = "提示|「居民」的对比导入正在进行，请等它完成后再导入";
  QWidget host;
  test::BoxAnswers boxes;
  // The answers follow the order in which boxes appear across both starts: 否 to the first
  // question, 确定 to the first refusal, 是 to the confirmation, 确定 to the second refusal.
  boxes.answers = {"否", "确定", "是", "确定"};
  button->click();
  ASSERT_TRUE(test::wait_until([&] { return compare.reached(); }));
  EXPECT_EQ(button->text(), "对比中…");
  EXPECT_FALSE(button->isEnabled());
  EXPECT_TRUE(import_running("residents"));
  // The second start uses another parent widget and not the disabled button, so the refusal has to
  // come from the state kept for the kind.
  compare_import_kind(*main_, &host, "residents");
  ASSERT_TRUE(wait_boxes(boxes, 2));
  EXPECT_EQ(boxes.seen[1], refused);

  // Opening the gate lets the compare reply through; the confirmation is then answered with 是 and
  // the replace runs into its own gate.
  compare.open();
  ASSERT_TRUE(test::wait_until([&] { return replace.reached(); }));
  EXPECT_TRUE(boxes.seen[2].startsWith("确认全量替换|")) << boxes.seen[2].toStdString();
  EXPECT_EQ(button->text(), "导入中…");
  EXPECT_FALSE(button->isEnabled());
  compare_import_kind(*main_, &host, "residents");
  ASSERT_TRUE(wait_boxes(boxes, 4));
  EXPECT_EQ(boxes.seen[3], refused);

  replace.open();
  ASSERT_TRUE(wait_boxes(boxes, 5));
  EXPECT_EQ(boxes.seen[4], "导入完成|已删除 1 条，写入 1 条");
  // The completion box can appear before the work behind it has wound up, so the button is checked
  // only after the workers are done.
  EXPECT_TRUE(test::wait_workers_done());
  EXPECT_EQ(button->text(), "对比导入");
  EXPECT_TRUE(button->isEnabled());
  EXPECT_FALSE(import_running("residents"));
  // The two refused starts must not have sent a request, or the count would be higher.
  EXPECT_EQ(proxy.held(), 2);  // one compare, one replace
  EXPECT_EQ(reg_.sql("SELECT name FROM residents").at(0)["name"], "新人");
  // The proxy ends with this test while api() lives on, so the real address has to be put back.
  api().set_base(real);
}

TEST_F(ListTransfer, PrintEscapesMarksHousesPutsGapsBetweenHouseholdsAndCountsNothingUnloaded) {
  // House 1 has markup characters and coordinates, house 2 has neither, so both the escaping and
  // the two map marks show up on one page.
  reg_.sql("INSERT INTO houses (id, building, address, lat, lng) VALUES (1, 'A<B', 'x&y', 28.1, 112.9), "
           "(2, '2栋', '', NULL, NULL)");
  ListPage* houses = open_list("staff", "houses", 2);
  ASSERT_NE(houses, nullptr);
  main_->run_list_action("print_kind", *houses);
  // There is no wait here: the print builds its page from the items already loaded and opens it
  // before the action returns.
  ASSERT_TRUE(opened_.endsWith("/helin_print_houses.html")) << opened_.toStdString();
  QFile f(opened_);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(html.contains("<td>A&lt;B</td>"));
  EXPECT_TRUE(html.contains("<td>x&amp;y</td>"));
  EXPECT_FALSE(html.contains("A<B"));
  EXPECT_TRUE(html.contains("<td>已标注</td>"));
  EXPECT_TRUE(html.contains("<td>未标注</td>"));
  EXPECT_TRUE(html.contains("<title>房屋</title>"));
  EXPECT_TRUE(html.contains("<h2>禾邻系统 · 房屋名单</h2>"));
  EXPECT_TRUE(html.contains("<p>共 2 条</p>"));
  // The permission bits are masked to group and other read, so the check fails if anyone but the
  // owner may read the page.
  EXPECT_EQ(QFileInfo(opened_).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);

  // Residents of two households: one gap row between them.
  for (int h = 1; h <= 2; ++h) reg_.sql("INSERT INTO households (id, household_no) VALUES (%s, %s)", {h, "H" + std::to_string(h)});
  // Residents 1 and 2 belong to household 1 and resident 3 to household 2. The household changes
  // once in the list, which makes one gap row.
  for (int r = 1; r <= 3; ++r)
    reg_.sql("INSERT INTO residents (id, household_id, name, life_status) VALUES (%s, %s, %s, '在世')",
             {r, r == 3 ? 2 : 1, "人" + std::to_string(r)});
  main_->show_kind("residents");
  ListPage* residents = main_->list_page("residents");
  ASSERT_TRUE(test::wait_until([&] { return residents->last_items().size() == 3; }));
  const QString page = print_page_html(residents->def(), residents->last_items());
  EXPECT_EQ(page.count("<tr class=\"gap\">"), 1);
  EXPECT_TRUE(page.contains("<p>共 3 条</p>"));

  // A kind never loaded: a count of 0 and only the heading row.
  const QString empty = print_page_html(*find_kind_def("veterans"), Record::array());
  EXPECT_TRUE(empty.contains("<p>共 0 条</p>"));
  // "<tr" also matches rows with a class, so a stray gap row would be counted here too.
  EXPECT_EQ(empty.count("<tr"), 1);

  // An A4 page, turned for a list wider than a portrait page holds.
  EXPECT_GT(residents->def().columns.size(), 8u);
  EXPECT_TRUE(page.contains("@page{size:A4 landscape;"));
  // A copy is cut down to four columns, so the definition used by the page stays whole.
  KindDef narrow = residents->def();
  narrow.columns.resize(4);
  const QString portrait = print_page_html(narrow, Record::array());
  EXPECT_TRUE(portrait.contains("@page{size:A4;")) << portrait.toStdString();
}

// A row the replace would refuse (an ID number saved as a number) is counted
// apart in the preview, with its reason.
TEST_F(ListTransfer, ThePreviewCountsRowsItCannotImport) {
  // The reply is written by hand, so only the wording is tested. The three file rows split into
  // one added and two refused.
  Record preview = {{"label", "居民"}, {"file_rows", 3}, {"db_rows", 0}, {"added", 1}, {"changed", 0},
                    {"removed", 0}, {"unchanged", 0}, {"errors", 2}, {"warning", "确认后将删除"},
                    {"samples", {{"errors", {"第2行「身份证号」是数字格式", "第3行「身份证号」是数字格式"}}}}};
  EXPECT_EQ(compare_preview_text(preview, "residents"),
            "「居民」对比结果\n文件 3 行 / 库中 0 行\n新增 1 · 变更 0 · 删除 0 · 不变 0\n"
            "无法导入 2 行：\n第2行「身份证号」是数字格式\n第3行「身份证号」是数字格式\n\n"
            "确认后将删除\n\n是否立即清空原数据并导入？");
}

// Every kind the import knows reloads the page that shows it, by the key
// that page registers; a kind with no page is a programming error.
TEST_F(ListTransfer, EveryImportableKindReloadsItsPage) {
  // The kind and the page key are kept apart because they can differ: farm_subsidies is shown by
  // farm_subsidy and head_onecards by head_card.
  struct Case {
    const char* kind;
    const char* page;
    const char* loaded;  // the page's signal of a load shown
  };
  // The pages are of different classes, so the signals are held as text and one loop can watch
  // each page through QObject.
  const std::vector<Case> cases = {
      {"houses", "houses", SIGNAL(loaded())},
      {"households", "households", SIGNAL(loaded())},
      {"residents", "residents", SIGNAL(loaded())},
      {"veterans", "veterans", SIGNAL(loaded())},
      {"party_members", "party_members", SIGNAL(roster_loaded())},
      {"disabled_persons", "disabled_persons", SIGNAL(loaded())},
      {"dibao_households", "dibao_households", SIGNAL(loaded())},
      {"tekun_households", "tekun_households", SIGNAL(loaded())},
      {"farm_subsidies", "farm_subsidy", SIGNAL(loaded())},
      {"head_onecards", "head_card", SIGNAL(loaded())},
  };
  std::vector<std::string> listed;
  for (const Case& c : cases) listed.push_back(c.kind);
  // Both lists are sorted so that only their content counts. A kind added to the import without a
  // line in the table fails the comparison.
  std::sort(listed.begin(), listed.end());
  std::vector<std::string> known = importable_kinds();
  std::sort(known.begin(), known.end());
  EXPECT_EQ(listed, known) << "a kind the import knows is missing from this table";

  MainPage& main = main_for("staff");
  for (const Case& c : cases) {
    main.show_kind(c.page);
    QObject* page = main.page(c.page);
    ASSERT_NE(page, nullptr) << c.kind;
    QSignalSpy loads(page, c.loaded);
    // A signal given as text is looked up at run time, so a misspelt name still compiles; isValid
    // catches it.
    ASSERT_TRUE(loads.isValid()) << c.kind;
    // The visit's own load first, then the one after the import.
    ASSERT_TRUE(test::wait_until([&] { return loads.count() >= 1; })) << c.kind;
    // Taken once the visit's load has been seen, so that load can't pass for the reload.
    const int before = loads.count();
    _reload_after_import(main, c.kind);
    EXPECT_TRUE(test::wait_until([&] { return loads.count() > before; })) << c.kind;
  }
  EXPECT_THROW(_reload_after_import(main, "party"), std::logic_error);
  // only_children has a list page of its own, yet it is not an importable kind and so must throw
  // as well.
  EXPECT_THROW(_reload_after_import(main, "only_children"), std::logic_error);
}

TEST_F(ListTransfer, TheOneCardPageImportsForWritersAndReloads) {
  reg_.sign_in("viewer");
  {
    // The inner scope ends the viewer's page before the staff sign-in changes the session.
    MainPage viewer(nullptr, test::RegisterServer::user("viewer"));
    viewer.show_kind("head_card");
    auto* page = dynamic_cast<HeadCardPage*>(viewer.page("head_card"));
    ASSERT_NE(page, nullptr);
    // A viewer's page has no import button at all, so there is none to disable.
    EXPECT_EQ(page->import_button(), nullptr);
  }
  main_for("staff").show_kind("head_card");
  auto* page = dynamic_cast<HeadCardPage*>(main_->page("head_card"));
  ASSERT_NE(page, nullptr);
  ASSERT_NE(page->import_button(), nullptr);
  QSignalSpy loads(page, &HeadCardPage::loaded);
  // The first load has to be over before the import starts, so that the second signal below
  // belongs to the reload.
  ASSERT_TRUE(test::wait_until([&] { return loads.count() >= 1; }));
  open_from_ = file_of("一卡通.xlsx", transfer_book({{"姓名", "身份证号", "银行账号"}, {"张三", "430102199001011234", "6230001"}}));
  test::BoxAnswers boxes;
  boxes.answers = {"否", "是"};
  page->import_button()->click();
  ASSERT_TRUE(wait_boxes(boxes, 3));
  EXPECT_EQ(boxes.seen[2], "导入完成|已删除 0 条，写入 1 条");
  // The table was empty at the start, so one item together with a second load shows that the
  // imported card reached the page.
  ASSERT_TRUE(test::wait_until([&] { return loads.count() >= 2 && page->tree_head_card()->topLevelItemCount() == 1; }));
  EXPECT_EQ(page->tree_head_card()->topLevelItem(0)->text(5), "6230001");
}

}  // namespace
}  // namespace helin::client
