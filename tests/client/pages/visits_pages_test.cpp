// The visits, buildings, change-history and certificate-archive pages and
// the visit and attachment actions against the real server on a seeded
// register: what they send, show and open, and what they refuse.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "client/actions/visit_attachment_actions.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/buildings_page.h"
#include "client/pages/record_log_kinds.h"
#include "client/shell/main_page.h"
#include "common/platform/temp_files.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

namespace fs = std::filesystem;

// Exercises the attachment name helpers directly, then drives the pages and actions through a
// MainPage signed in to a test server. The fixture's tests seed rows by SQL or by a real upload,
// open a page or run an action, and then check widgets, message boxes, database rows and files.
// File choosers and the external viewer are replaced through attachment_hooks(), which is shared
// state that the fixture saves and restores. Work finishes asynchronously, so each result is read
// after waiting for a load signal, a box or a dialog, and those counts run on through a test.
TEST(AttachmentNames, TempExtensionsBaseNamesAndRunnableFiles) {
  EXPECT_EQ(attachment_temp_extension("scan.JPG", ".jpg"), ".JPG");
  EXPECT_EQ(attachment_temp_extension("证件.pdf", ".bin"), ".pdf");
  EXPECT_EQ(attachment_temp_extension("README", ".bin"), ".bin");
  EXPECT_EQ(attachment_temp_extension("a.verylongextension", ".bin"), ".bin");
  EXPECT_EQ(attachment_temp_extension("a.p-d", ".jpg"), ".jpg");
  EXPECT_EQ(attachment_temp_extension("dir.x/file", ".bin"), ".bin");
  EXPECT_EQ(attachment_base_name("C:\\扫描\\户口本.png"), "户口本.png");
  EXPECT_EQ(attachment_base_name("a/b/c.txt"), "c.txt");
  for (const char* name : {"run.sh", "SETUP.EXE", "x.AppImage", "tool.ps1", "link.lnk", "a.desktop", "s.py"})
    EXPECT_TRUE(is_runnable_attachment(name, "")) << name;
  // The name looks harmless here; the opening #! of the content is what makes it runnable.
  EXPECT_TRUE(is_runnable_attachment("notes.txt", "#!/bin/sh\necho hi\n"));
  // The literal is split after \x7f because E is a hex digit and would be read into the escape.
  // Lengths are passed since the text holds zero bytes: 7 identification bytes plus 9 of padding
  // make 16, then come the file type and machine fields.
  std::string elf = std::string("\x7f" "ELF\x02\x01\x01", 7) + std::string(9, '\0') + std::string("\x02\x00\x3e\x00", 4);
  elf += std::string(64, '\0');
  EXPECT_TRUE(is_runnable_attachment("photo.jpg", elf));
  EXPECT_FALSE(is_runnable_attachment("证件.pdf", "%PDF-1.4\n"));
  EXPECT_FALSE(is_runnable_attachment("scan.png", "\x89PNG\r\n\x1a\n"));
}

// What a household dossier's buttons hand over.
MainPage::WindowTarget dossier_target(long long hid) {
  MainPage::WindowTarget t;
  t.hid = hid;
  return t;
}

// Shared set-up for the page tests: one server, one window at a time and a list of the paths
// handed to the viewer. The hooks installed by SetUp and by the tests capture the fixture or
// locals of a test body, so TearDown puts the saved ones back before the fixture is destroyed.
class VisitsPages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    saved_hooks_ = attachment_hooks();
    // Records the path and reports success, so a preview starts no desktop program.
    attachment_hooks().open_file = [this](const QString& path) {
      opened_ << path;
      return true;
    };
  }
  void TearDown() override {
    attachment_hooks() = saved_hooks_;
    // Removing a path that does not exist is no error, so files may list ones a test expects not
    // to be created.
    for (const auto& f : files_) fs::remove(f);
  }

  // Replaces any earlier window. The timer can fire only once the event loop runs, so waiting for
  // it gives the new window a turn before the caller uses it.
  MainPage& open_main(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    bool opened = false;
    QTimer::singleShot(1, main_.get(), [&opened] { opened = true; });
    test::wait_until([&] { return opened; });
    return *main_;
  }
  template <class P>
  P* open_page(const std::string& role, const std::string& kind) {
    open_main(role);
    main_->show_kind(kind);
    auto* page = dynamic_cast<P*>(main_->page(kind));
    if (!page) return nullptr;
    // The spy starts after show_kind, so the first load has to be reported later, from the event
    // loop.
    loads_ = std::make_unique<QSignalSpy>(page, &P::loaded);
    return wait_loads(1) ? page : nullptr;
  }
  // The count runs from open_page onwards: 1 is the opening load, so a test passes 2 to wait for
  // the first reload.
  bool wait_loads(int n) {
    return test::wait_until([&] { return loads_->count() >= n; });
  }
  long long id_of(const std::string& sql) { return reg_.sql(sql).at(0)["id"].get<long long>(); }
  // A file of `size` bytes (or `bytes`) in a temporary folder of the test.
  std::string make_file(const std::string& name, const std::string& bytes) {
    fs::path p = dir_.path() / name;
    // Binary mode keeps bytes such as the \r\n in the PNG signature unchanged on each platform.
    // The unnamed stream closes at the end of the statement, so the file is complete before its
    // path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  // An attachment stored through the real upload route, as the dialog sends it.
  long long stored_attachment(const std::string& name, const std::string& bytes, const std::string& type = "household",
                              long long entity_id = 1) {
    // The record a file is attached to must be there.
    if (type == "household" && reg_.sql("SELECT id FROM households WHERE id = %s", {entity_id}).empty())
      reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (%s, 'A-1', '附件户')", {entity_id});
    // The upload goes out under this sign-in, which stays in force, so a test for another role
    // calls open_main after storing its files.
    reg_.sign_in("staff");
    Record r = api().post_multipart("/api/attachments", {{"entity_type", type}, {"entity_id", std::to_string(entity_id)}},
                                    make_file(name, bytes));
    return r["id"].get<long long>();
  }
  // Creates nothing: it works out where the client is expected to put a temporary file and notes
  // it for TearDown.
  std::string temp_path(const std::string& name) {
    files_.push_back(platform::private_temp_dir() / name);
    return files_.back().string();
  }

  test::TempDir dir_;
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> loads_;
  AttachmentHooks saved_hooks_;
  QStringList opened_;
  std::vector<fs::path> files_;
};

// ---- visits ----

TEST_F(VisitsPages, TheVisitDialogRefusesWithoutAnIdAndRegistersWithOne) {
  // Resident 5 belongs to household 1, which lets the visit below be registered by the resident's
  // id alone.
  reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
  reg_.sql("INSERT INTO residents (id, household_id, name, relation) VALUES (5, 1, '王小明', '子')");
  auto* page = open_page<RecordLogPage>("staff", "visits");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "巡查记录");
  test::Boxes boxes;
  ASSERT_NE(page->writer_button(), nullptr);
  page->writer_button()->click();
  QDialog* dialog = test::wait_dialog("add_visit");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLineEdit*>("visit_household_id")->text(), "");  // from the page: blank
  EXPECT_EQ(dialog->findChild<QLineEdit*>("visit_visit_type")->text(), "巡查");
  EXPECT_EQ(dialog->findChild<QLineEdit*>("visit_staff_name")->text(), "staff");
  // A refusal leaves the dialog open, so this button and the fields typed so far serve all four
  // attempts.
  auto* save = dialog->findChild<QPushButton*>("visit_save");
  save->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "失败");
  EXPECT_EQ(boxes.seen[0].text, "请选择户籍户或居民");
  test::type_into(dialog, "visit_resident_id", "五");
  save->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "居民ID须为整数");
  test::type_into(dialog, "visit_resident_id", "5");
  // The id is now valid, so the empty date is the one thing left to refuse.
  test::type_into(dialog, "visit_visit_date", "");
  save->click();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].text, "请填写日期");
  test::type_into(dialog, "visit_visit_date", "2025-03-01");
  // The surrounding spaces are dropped on the way: column 4 below shows the bare reason.
  test::type_into(dialog, "visit_reason", " 独居老人回访 ");
  // An emptied type is not refused; the saved visit comes back as 巡查 in column 1.
  test::type_into(dialog, "visit_visit_type", "");
  save->click();
  ASSERT_TRUE(boxes.wait_for(4));
  EXPECT_EQ(boxes.seen[3].title, "完成");
  EXPECT_EQ(boxes.seen[3].text, "已登记");
  EXPECT_EQ(test::visible_dialog("add_visit"), nullptr);
  // A successful save reloads the list, and the new row is there only after this second load.
  ASSERT_TRUE(wait_loads(2));
  ASSERT_EQ(page->tree()->topLevelItemCount(), 1);
  EXPECT_EQ(page->tree()->topLevelItem(0)->text(2), "王建国");  // the resident's household
  EXPECT_EQ(page->tree()->topLevelItem(0)->text(3), "王小明");
  EXPECT_EQ(page->tree()->topLevelItem(0)->text(4), "独居老人回访");
  EXPECT_EQ(page->tree()->topLevelItem(0)->text(1), "巡查");

  // From a dossier the dialog carries the household.
  main_->run_window_action("add_visit_dialog", dossier_target(1));
  QDialog* from_dossier = test::wait_dialog("add_visit");
  ASSERT_NE(from_dossier, nullptr);
  EXPECT_EQ(from_dossier->findChild<QLineEdit*>("visit_household_id")->text(), "1");
  from_dossier->close();
}

TEST_F(VisitsPages, AViewerHasNoRegisterButtonAndIsWarned) {
  auto* page = open_page<RecordLogPage>("viewer", "visits");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->writer_button(), nullptr);
  test::Boxes boxes;
  // Calls the action directly, since the page offers a viewer no button: the role is checked in
  // the action as well.
  add_visit_dialog(*main_, std::nullopt);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "提示");
  EXPECT_EQ(boxes.seen[0].text, "只读账号无登记权限");
}

// ---- the buildings tree ----

TEST_F(VisitsPages, ARoomOfTwoHouseholdsOpensTheFirstAndAnEmptyRoomNothing) {
  // Both households point at house 1, so room 101 holds two and room 102 none.
  reg_.sql("INSERT INTO houses (id, building, unit, room_no) VALUES (1, '3', '1', '101'), (2, '3', '1', '102')");
  reg_.sql("INSERT INTO households (id, household_no, head_name, house_id) VALUES (7, 'H7', '甲', 1), (8, 'H8', '乙', 1)");
  auto* page = open_page<BuildingsPage>("viewer", "buildings");
  ASSERT_NE(page, nullptr);
  std::vector<long long> dossiers;
  QObject probe;
  // Collects the household ids the page asks to open, in order, in place of a dossier window.
  main_->register_dossier(&probe, [&](long long hid) { dossiers.push_back(hid); });
  QTreeWidget* tree = page->tree_buildings();
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  QTreeWidgetItem* building = tree->topLevelItem(0);
  EXPECT_EQ(building->text(0), "3栋");
  EXPECT_TRUE(building->isExpanded());
  QTreeWidgetItem* unit = building->child(0);
  EXPECT_EQ(unit->text(0), "1单元");
  EXPECT_FALSE(unit->isExpanded());
  QTreeWidgetItem* full = unit->child(0);
  QTreeWidgetItem* empty = unit->child(1);
  EXPECT_EQ(full->text(0), "室 101");
  EXPECT_EQ(full->text(1), "#7 H7 甲；#8 H8 乙");
  EXPECT_EQ(full->child(1)->text(0), "户 #8 乙");
  EXPECT_EQ(full->child(1)->text(1), "H8");
  EXPECT_EQ(empty->text(1), "空置");
  // Room 101 gives its first household, 7. The empty room, the unit and the building add nothing,
  // and the second household's own row gives 8, hence {7, 8}.
  page->_on_building_dbl(full);
  page->_on_building_dbl(empty);
  page->_on_building_dbl(unit);
  page->_on_building_dbl(building);
  page->_on_building_dbl(full->child(1));
  EXPECT_EQ(dossiers, (std::vector<long long>{7, 8}));
}

// ---- the change history ----

TEST_F(VisitsPages, TheActionFilterSendsTheWordAndAllActionsSendsNone) {
  // The "all" entry of the filter is a label, not an action, so the key is left out of the query
  // altogether.
  EXPECT_FALSE(change_log_query(" x ", "全部动作").contains("action"));
  EXPECT_EQ(change_log_query(" x ", "move_in"), (Record{{"q", "x"}, {"page", 1}, {"page_size", 100}, {"action", "move_in"}}));
  reg_.sql("INSERT INTO change_logs (entity_type, entity_id, action, field_name, old_value, new_value, detail, created_at)"
           " VALUES ('resident', 3, 'move_in', 'household_id', '', '2', '迁入本村', '2025-01-02 08:00:00'),"
           " ('household', 2, 'update', 'custom_field', 'a', 'b', '改', '2025-01-03 08:00:00')");
  auto* page = open_page<RecordLogPage>("viewer", "change_logs");
  ASSERT_NE(page, nullptr);
  QTreeWidget* tree = page->tree();
  ASSERT_EQ(tree->topLevelItemCount(), 2);
  // The entry dated 3 January comes above the one of 2 January: newest first.
  EXPECT_EQ(tree->topLevelItem(0)->text(1), "household");
  EXPECT_EQ(tree->topLevelItem(0)->text(4), "custom_field");  // no label: the field's name
  // household_id has a label, so the column shows that and not the raw field name.
  EXPECT_EQ(tree->topLevelItem(1)->text(4), "户籍户");
  page->filter()->setCurrentText("move_in");
  // The filter is applied through the query button, and the reload it causes is the second load.
  page->findChild<QPushButton*>("ChangesQuery")->click();
  ASSERT_TRUE(wait_loads(2));
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  EXPECT_EQ(tree->topLevelItem(0)->text(3), "move_in");
  EXPECT_EQ(tree->topLevelItem(0)->text(7), "迁入本村");
}

// ---- attachments ----

TEST_F(VisitsPages, AnUploadIsDoneOrRefusedAtTheCapAndReopensTheDossier) {
  reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
  open_main("staff");
  std::vector<long long> dossiers;
  QObject probe;
  main_->register_dossier(&probe, [&](long long hid) { dossiers.push_back(hid); });
  test::Boxes boxes;
  QString chosen;
  // Captures chosen by reference, so assigning it later changes what the next upload picks. While
  // it is still a null string the chooser counts as cancelled.
  attachment_hooks().choose_upload = [&](QWidget*) { return chosen; };
  main_->run_window_action("upload_attachment_dialog", dossier_target(1));  // cancelled: nothing
  EXPECT_EQ(test::visible_dialog("upload_attachment"), nullptr);

  chosen = QString::fromStdString(make_file("户口本.jpg", "\xFF\xD8\xFF picture"));
  main_->run_window_action("upload_attachment_dialog", dossier_target(1));
  QDialog* dialog = test::wait_dialog("upload_attachment");
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->findChild<QLineEdit*>("upload_category")->text(), "其他");
  test::type_into(dialog, "upload_category", " 户口页 ");
  dialog->findChild<QPushButton*>("upload_save")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  EXPECT_EQ(boxes.seen[0].text, "附件已上传");
  // The finished upload asks for the dossier of household 1 again, so that it can show the new
  // file.
  EXPECT_EQ(dossiers, std::vector<long long>{1});
  Json row = reg_.sql("SELECT * FROM attachments").at(0);
  EXPECT_EQ(row["entity_type"], "household");
  EXPECT_EQ(row["category"], "户口页");
  EXPECT_EQ(row["file_name"], "户口本.jpg");
  EXPECT_EQ(row["mime_type"], "");  // the part carries no type of its own

  // 20 × 1024 × 1024 is 20971520, so this file is one byte over the cap.
  chosen = QString::fromStdString(make_file("big.bin", std::string(20971521, 'x')));
  main_->run_window_action("upload_attachment_dialog", dossier_target(1));
  dialog = test::wait_dialog("upload_attachment");
  ASSERT_NE(dialog, nullptr);
  dialog->findChild<QPushButton*>("upload_save")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title, "失败");
  EXPECT_EQ(boxes.seen[1].text, "文件不能超过 20MB");
  EXPECT_NE(test::visible_dialog("upload_attachment"), nullptr);  // stays open
  dialog->close();
  // Only the first upload left a row; the oversized one stored nothing.
  EXPECT_EQ(reg_.sql("SELECT id FROM attachments").size(), 1u);
}

TEST_F(VisitsPages, APdfOpensAsTheDownloadAScriptOpensNothingAndALostFileFailsBothWays) {
  // These uploads run as staff, before the window is opened for the viewer. The first also creates
  // household 1, which the others then find in place.
  long long pdf = stored_attachment("证明.pdf", "%PDF-1.4\n");
  long long script = stored_attachment("run.sh", "#!/bin/sh\necho hi\n");
  long long picture = stored_attachment("scan.JPG", "\xFF\xD8\xFF picture");
  long long lost = stored_attachment("lost.png", "\x89PNG\r\n\x1a\n");
  // Deletes the stored file but keeps its row, so the server still knows the attachment and fails
  // only when it has to read it.
  fs::remove(fs::path(reg_.config().upload_dir) /
             reg_.sql("SELECT stored_name FROM attachments WHERE id = %s", {lost}).at(0)["stored_name"].get<std::string>());
  open_main("viewer");
  test::Boxes boxes;
  // The temporary name carries the attachment id and the original extension. A PDF goes under
  // helin_file_, as a download does, and a picture under helin_preview_, with .JPG kept in
  // capitals.
  const std::string pdf_path = temp_path("helin_file_" + std::to_string(pdf) + ".pdf");
  const std::string jpg_path = temp_path("helin_preview_" + std::to_string(picture) + ".JPG");
  // Registered for clean-up only, in case the script does get written.
  temp_path("helin_file_" + std::to_string(script) + ".sh");

  preview_attachment(*main_, pdf, "证明.pdf");
  ASSERT_TRUE(test::wait_until([&] { return opened_.size() == 1; }));
  EXPECT_EQ(opened_[0].toStdString(), pdf_path);
  EXPECT_EQ(platform::read_file(pdf_path).value_or(""), "%PDF-1.4\n");

  preview_attachment(*main_, picture, "scan.JPG");
  ASSERT_TRUE(test::wait_until([&] { return opened_.size() == 2; }));
  EXPECT_EQ(opened_[1].toStdString(), jpg_path);

  // The script is refused with a box, and the check on the temporary folder shows that no copy of
  // it stays behind.
  preview_attachment(*main_, script, "run.sh");
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "预览失败");
  EXPECT_EQ(boxes.seen[0].text, "仅支持预览图片附件，其他类型请下载");
  EXPECT_FALSE(fs::exists(platform::private_temp_dir() / ("helin_file_" + std::to_string(script) + ".sh")));

  preview_attachment(*main_, lost, "lost.png");
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title, "预览失败");
  EXPECT_EQ(boxes.seen[1].text, "文件已丢失");
  // Still the PDF and the picture: neither the script nor the lost file reached the viewer.
  EXPECT_EQ(opened_.size(), 2);

  QString proposed;
  const std::string saved = (dir_.path() / "saved.pdf").string();
  // Notes the name the action suggests and answers with a fixed path, so the test sees both the
  // proposal and the saved bytes.
  attachment_hooks().choose_save = [&](QWidget*, const QString& p) {
    proposed = p;
    return QString::fromStdString(saved);
  };
  download_attachment(*main_, pdf, "扫描/证明.pdf");
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(proposed, "证明.pdf");  // a base name
  EXPECT_EQ(boxes.seen[2].title, "完成");
  EXPECT_EQ(boxes.seen[2].text.toStdString(), "已保存\n" + saved);
  EXPECT_EQ(platform::read_file(saved).value_or(""), "%PDF-1.4\n");
  download_attachment(*main_, lost, "");
  ASSERT_TRUE(boxes.wait_for(4));
  // The save path was asked for here too, although the download then ends in an error.
  EXPECT_EQ(proposed, QString("attachment_%1").arg(lost));
  EXPECT_EQ(boxes.seen[3].title, "下载失败");
  EXPECT_EQ(boxes.seen[3].text, "文件已丢失");
}

// ---- the certificate archive ----

TEST_F(VisitsPages, TheArchiveListsOwnersAndHeadsCapsAtAHundredAndAsksForASelection) {
  reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
  reg_.sql("INSERT INTO residents (id, household_id, name, relation) VALUES (5, 1, '王小明', '子')");
  std::string text = "INSERT INTO attachments (entity_type, entity_id, category, file_name, stored_name) VALUES ";
  Args args;
  // Even numbers go to household 1 and odd ones to resident 5. The last, i = 104, is even and gets
  // id 105, so the newest row is the household's and the one below it the resident's.
  for (int i = 0; i < 105; ++i) {
    // Only rows after the first take a leading comma, which builds one INSERT of 105 rows with
    // five arguments each.
    text += i ? ", (%s, %s, %s, %s, %s)" : "(%s, %s, %s, %s, %s)";
    args.insert(args.end(), {i % 2 ? "resident" : "household", i % 2 ? 5 : 1, "身份证",
                             "card" + std::to_string(i) + ".jpg", "x"});
  }
  reg_.sql(text, args);
  auto* page = open_page<RecordLogPage>("viewer", "cert_archive");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(main_->title_label()->text(), "证件归档");
  QTreeWidget* tree = page->tree();
  // Of the 105 stored rows the page shows 100, and items() is cut to the same number.
  ASSERT_EQ(tree->topLevelItemCount(), 100);
  EXPECT_EQ(page->items().size(), 100u);
  QTreeWidgetItem* newest = tree->topLevelItem(0);  // id 105: the household's
  EXPECT_EQ(newest->text(0), "105");
  EXPECT_EQ(newest->text(1), "王建国");
  EXPECT_EQ(newest->text(4), "户籍户#1");
  EXPECT_EQ(tree->topLevelItem(1)->text(1), "王小明");
  EXPECT_EQ(tree->topLevelItem(1)->text(4), "居民#5");
  EXPECT_EQ(page->filter()->itemText(0), "全部类别");
  // The count includes the entry for all categories, leaving eight real ones.
  EXPECT_EQ(page->filter()->count(), 9);

  test::Boxes boxes;
  // Nothing is selected yet, so both buttons ask for a selection and send no request for a file.
  page->findChild<QPushButton*>("CertArchiveView")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "提示");
  EXPECT_EQ(boxes.seen[0].text, "请先选择一条证件");
  page->findChild<QPushButton*>("CertArchiveDownload")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "请先选择一条证件");

  // The dot matters: card7 alone would also match card70 to card79, eleven files in all, while
  // card7. leaves just card7.jpg.
  page->search()->setText("card7.");
  page->findChild<QPushButton*>("CertArchiveQuery")->click();
  ASSERT_TRUE(wait_loads(2));
  ASSERT_EQ(tree->topLevelItemCount(), 1);
  // The query has refilled the tree, so the row is selected only now, after the second load.
  tree->topLevelItem(0)->setSelected(true);
  page->findChild<QPushButton*>("CertArchiveView")->click();  // its stored file is gone
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title, "预览失败");
  EXPECT_EQ(boxes.seen[2].text, "文件已丢失");
}

}  // namespace
}  // namespace helin::client
