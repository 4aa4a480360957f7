// The documents page against the real server on a seeded register: the
// writer's and the viewer's controls, the resident picker's fill rules, the
// draft save, the edit of a stored certificate while a slow server delays
// the template list, the seal row, the template guards, the style dialog,
// the template form and the workbook import; against a stub, a failing
// template load.
#include "client/pages/docs_page.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/docs_print.h"
#include "client/shell/main_page.h"
#include "client/widgets/window_parts.h"
#include "common/platform/temp_files.h"
#include "common/workbook.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"
#include "tests/support/test_env.h"

namespace helin::client {
namespace {

// Drives a DocsPage inside a whole MainPage, then checks both what its widgets show and what the
// register's tables hold. A case builds the page through open, which signs in first, or through
// open_here when the Api already points where it should. Replies arrive through the event loop, so
// the cases wait on signal spies and message boxes, not on fixed delays. The spies count from the
// moment the page is made, so a case notes a count before it acts and waits for a higher one. The
// small helpers here read and set form fields by key, find buttons by their text and pick rows by
// the id they carry.
QString form_value(DocsPage* page, const std::string& key) {
  auto it = page->issue_vars().find(key);
  if (it == page->issue_vars().end()) return "<none>";
  if (auto* e = qobject_cast<QLineEdit*>(it->second)) return e->text();
  if (auto* a = qobject_cast<QPlainTextEdit*>(it->second)) return a->toPlainText();
  return "<none>";
}

// An ASSERT in a helper leaves only the helper: an unknown key is recorded as a failure and end()
// is not dereferenced, but the calling test runs on.
void set_form_value(DocsPage* page, const std::string& key, const QString& text) {
  auto it = page->issue_vars().find(key);
  ASSERT_NE(it, page->issue_vars().end()) << key;
  if (auto* e = qobject_cast<QLineEdit*>(it->second)) e->setText(text);
  else if (auto* a = qobject_cast<QPlainTextEdit*>(it->second)) a->setPlainText(text);
}

// The text must match exactly; the first match in the widget's tree is given, and nullptr when no
// button bears it.
QPushButton* docs_button_in(QWidget* w, const QString& text) {
  for (auto* b : w->findChildren<QPushButton*>())
    if (b->text() == text) return b;
  return nullptr;
}

// Rows are matched by the id kept in column 0's user role, not by their text. Residents and
// documents are looked up by a qlonglong, templates by their key as a string. When no row matches,
// the selection stays as it was.
void pick_row(QTreeWidget* tree, const QVariant& id) {
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->data(0, Qt::UserRole) == id) {
      tree->setCurrentItem(tree->topLevelItem(i));
      // Qt keeps the current item and the selection apart, so both are set and code that reads
      // either one finds this row.
      tree->topLevelItem(i)->setSelected(true);
    }
}

// Print windows are top-level widgets, so they are found by object name through the application
// and not as children of the page.
void close_print_windows() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "PrintWindow") w->close();
}

class DocsPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The palette outlives a single case, so it is filled by the first one and reused by the rest.
    if (C.empty()) apply_theme_to(C);
    // No print dialog in tests: the windows open, nothing is printed.
    PrintWindow::printer_choice() = [](QPrinter&) { return false; };
    reg_.sql("INSERT INTO houses (id, building, unit, room_no, address) VALUES (1, '3', '2', '101', '青山村一组18号')");
    reg_.sql("INSERT INTO households (id, household_no, head_name, house_id) VALUES (1, 'HN001', '王建国', 1)");
    // This household has no house, so its resident 3 has no address; with the empty id_card below,
    // that gives the picker two blank values to deal with. Residents 1 and 2 share household 1 and
    // its address.
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (2, 'HN002', '李四')");
    reg_.sql("INSERT INTO residents (id, household_id, name, id_card, gender, relation, life_status) VALUES "
             "(1, 1, '王建国', '430102198001011234', '男', '户主', '在世'),"
             "(2, 1, '王小明', '430102200501011236', '男', '子', '在世'),"
             "(3, 2, '李四', '', '男', '户主', '在世')");
  }
  void TearDown() override {
    // The print windows go first, while the main page they were opened from still stands.
    close_print_windows();
    main_.reset();
    // The printer choice is shared by the whole process; left set, it would reach into the cases
    // that run after this one.
    PrintWindow::printer_choice() = nullptr;
  }

  // Signs in anew, so a case that signed in as admin to store a document changes over to the
  // page's role here. The same role is then given to the main page's user.
  DocsPage* open(const std::string& role) {
    reg_.sign_in(role);
    return open_here(role);
  }
  // The page of a main page for `role` on the Api as it points now.
  DocsPage* open_here(const std::string& role, bool wait = true) {
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    main_->resize(1280, 780);
    // Each step that fails gives nullptr, which the callers check with ASSERT_NE before they touch
    // the page.
    if (!test::wait_opened(*main_)) return nullptr;
    main_->show_kind("docs");
    auto* page = dynamic_cast<DocsPage*>(main_->page("docs"));
    if (!page) return nullptr;
    // Made before the event loop runs again, so before any reply to the
    // loads the page has just started.
    tpl_ = std::make_unique<QSignalSpy>(page, &DocsPage::templates_loaded);
    tpl_failed_ = std::make_unique<QSignalSpy>(page, &DocsPage::templates_failed);
    list_ = std::make_unique<QSignalSpy>(page, &DocsPage::list_loaded);
    seal_ = std::make_unique<QSignalSpy>(page, &DocsPage::seal_loaded);
    // A case whose template list fails or is held back passes wait = false; this wait would
    // otherwise run out and give nullptr.
    if (wait && !test::wait_until([&] { return tpl_->count() >= 1; })) return nullptr;
    return page;
  }
  // The count is a total since the page was made, so callers pass the earlier count plus one to
  // wait for a fresh load. At least n is enough, since further loads may also have arrived.
  bool wait_templates(int n) { return test::wait_until([&] { return tpl_->count() >= n; }); }
  bool wait_list(int n) { return test::wait_until([&] { return list_->count() >= n; }); }

  // Picks resident `rid` in the picker of `mode`.
  void pick(DocsPage* page, const QString& mode, long long rid) {
    // Made before the picker opens, so the reply to its first search cannot be missed.
    QSignalSpy found(page, &DocsPage::residents_found);
    page->_docs_pick_resident(mode);
    QDialog* dialog = test::wait_dialog("docs_resident_picker");
    ASSERT_NE(dialog, nullptr);
    ASSERT_TRUE(test::wait_until([&] { return found.count() >= 1; }));
    pick_row(dialog->findChild<QTreeWidget*>("docs_picker_table"), QVariant::fromValue<qlonglong>(rid));
    docs_button_in(dialog, "选中并回填")->click();
    // The id alone is not enough: dialogs are found by name, and a picker still closing could be
    // taken for the next one.
    ASSERT_TRUE(test::wait_until([&] { return page->resident_id() == rid && !test::visible_dialog("docs_resident_picker"); }));
  }

  // Stores an issued document straight through the server, without the page, and gives its id. It
  // runs under whichever role is signed in at that moment.
  long long issue_stored(const std::string& key, const client::Record& fields) {
    return record_id(api().post("/api/portal/docs/issue",
                                {{"template_key", key}, {"fields", fields}, {"status", "issued"}, {"use_seal", true}}));
  }

  // Members are destroyed in reverse order, so the server, declared first, is still there when the
  // main page and the spies go.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
  std::unique_ptr<QSignalSpy> tpl_, tpl_failed_, list_, seal_;
};

TEST_F(DocsPageTest, ViewerHasNoWritingControlsYetPrintsByDoubleClick) {
  // The document is stored as admin; open() below then signs in as the viewer.
  reg_.sign_in("admin");
  const long long did = issue_stored("reside", {{"name", "王建国"}, {"id_card", "1"}, {"address", "一组"}, {"purpose", "上学"}});
  DocsPage* page = open("viewer");
  ASSERT_NE(page, nullptr);
  for (const char* name : {"docs_issue_print", "docs_issue_draft", "docs_compose_print", "docs_compose_draft",
                           "docs_seal_upload", "docs_print", "docs_edit", "docs_delete", "docs_tpl_new",
                           "docs_tpl_edit", "docs_tpl_delete", "docs_tpl_style"})
    EXPECT_EQ(page->findChild<QPushButton*>(name), nullptr) << name;
  EXPECT_EQ(page->seal_upload_button(), nullptr);
  // The picker still fills the form.
  pick(page, "issue", 2);
  EXPECT_EQ(form_value(page, "name"), "王小明");

  // Made before the double click, so the written page is counted from zero.
  QSignalSpy written(page, &DocsPage::page_written);
  page->seg_button("已开文书")->click();
  ASSERT_TRUE(wait_list(1));
  ASSERT_EQ(page->tree_docs()->topLevelItemCount(), 1);
  QTreeWidgetItem* row = page->tree_docs()->topLevelItem(0);
  page->tree_docs()->setCurrentItem(row);
  // The signal is emitted directly, which spares the test from working out where the row lies on
  // the screen.
  emit page->tree_docs()->itemDoubleClicked(row, 0);
  ASSERT_TRUE(test::wait_until([&] { return written.count() == 1; }));
  EXPECT_TRUE(page->last_page_file().endsWith(QString("helin_doc_%1.html").arg(did)));
  QFile f(page->last_page_file());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("居住证明"));
  // The page holds a resident's particulars: masking with the two read flags must leave nothing,
  // so neither the group nor other users can read the file.
  EXPECT_EQ(QFile(page->last_page_file()).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

// Whether `text` holds a word of Latin letters: a library's text ("cannot
// write", "Is a directory") where the system's own words were due.
bool docs_latin_words(const QString& text) {
  int run = 0;
  for (const QChar c : text) {
    // Counts ASCII letters in a row and starts over at anything else. "A4" reaches only 1 and
    // passes, while "cannot" reaches 3 at its "n" and is caught; Chinese characters are letters
    // too, but lie above 0x80.
    run = c.isLetter() && c.unicode() < 0x80 ? run + 1 : 0;
    if (run >= 3) return true;
  }
  return false;
}

// A print page that cannot be written: its name taken by a folder (the file
// system refuses the write), or the private temporary folder open to other
// users (the temporary files' helper refuses it). The box "打印失败" says
// so in the system's words; the library's text goes to client.log.
TEST_F(DocsPageTest, APrintPageThatCannotBeWrittenSaysSoInTheSystemsWords) {
  reg_.sign_in("admin");
  const long long did = issue_stored("reside", {{"name", "王建国"}, {"id_card", "1"}, {"address", "一组"}, {"purpose", "上学"}});
  DocsPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  namespace fs = std::filesystem;
  const fs::path folder = platform::private_temp_dir();
  const fs::path target = folder / ("helin_doc_" + std::to_string(did) + ".html");
  // One way to make the write fail: make sets it up, undo puts the folder right again, and logged
  // is the library's wording expected in the log.
  struct Fault {
    const char* what;
    std::function<void()> make, undo;
    const char* logged;  // what the library said, in client.log
  } faults[] = {
      {"the page's name is a folder's",
       [&] {
         fs::remove_all(target);  // an earlier case's page
         // The inner folder keeps the target from being empty, so a plain remove cannot clear it
         // out of the way.
         fs::create_directories(target / "inside");
       },
       [&] { fs::remove_all(target); }, "cannot write"},
      {"the temporary folder is open to others",
       [&] { fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec); },
       [&] { fs::permissions(folder, fs::perms::owner_all); }, "not private"},
  };
  for (const Fault& f : faults) {
    SCOPED_TRACE(f.what);
    f.make();
    // A fresh recorder for each fault, so seen[0] is this fault's box and not the one before.
    test::Boxes boxes;
    page->_docs_print_id(did);
    ASSERT_TRUE(boxes.wait_for(1));
    // Undone as soon as the box has come, because the next fault and the last print use the same
    // folder.
    f.undo();
    EXPECT_EQ(boxes.seen[0].title, "打印失败");
    EXPECT_FALSE(boxes.seen[0].text.isEmpty());
    EXPECT_FALSE(docs_latin_words(boxes.seen[0].text)) << boxes.seen[0].text.toStdString();
    // The log is read whole, with the earlier fault's lines still in it; the two faults look for
    // different words, so one cannot pass on the other's entry.
    EXPECT_NE(test::client_log_text().find(f.logged), std::string::npos) << test::client_log_text();
  }
  // Written again once the folder is as it should be.
  QSignalSpy written(page, &DocsPage::page_written);
  page->_docs_print_id(did);
  EXPECT_TRUE(test::wait_until([&] { return written.count() == 1; }));
}

TEST_F(DocsPageTest, PickerFillsByKeyOrLabelSkippingEmptyAndComposeTakesEvenEmpty) {
  DocsPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  // The page is given the title as shown in the list and finds the key by it, here kinship.
  page->_docs_tpl_picked("亲属关系证明");
  EXPECT_EQ(page->tpl_key(), "kinship");
  pick(page, "issue", 2);
  EXPECT_EQ(form_value(page, "name"), "王小明");
  EXPECT_EQ(form_value(page, "id_card"), "430102200501011236");
  EXPECT_EQ(form_value(page, "relation"), "子");
  // The link label names the resident by id and name, so the clerk sees whose record the
  // certificate will be tied to.
  EXPECT_EQ(page->link_label()->text(), "已关联：#2 王小明");

  // A resident without an address leaves 住址 as it was.
  page->_docs_tpl_picked("居住证明");
  // A text no seeded house holds, so finding it again proves the field was skipped and not filled
  // with the same value.
  set_form_value(page, "address", "原来的地址");
  pick(page, "issue", 3);
  EXPECT_EQ(form_value(page, "address"), "原来的地址");
  EXPECT_EQ(form_value(page, "name"), "李四");
  // Resident 1 does have a house, so the same field is overwritten this time: only an empty value
  // is skipped, not a field that already has text.
  pick(page, "issue", 1);
  EXPECT_EQ(form_value(page, "address"), "青山村一组18号");

  // The compose panel replaces party and ID number even by empty values.
  page->compose_id_card()->setText("手填的号码");
  pick(page, "compose", 3);
  EXPECT_EQ(page->compose_party()->text(), "李四");
  // Resident 3 is stored with an empty id_card, and that empty value replaces the typed number.
  // The issue form, by contrast, kept its old address when the resident had none.
  EXPECT_EQ(page->compose_id_card()->text(), "");

  test::Boxes boxes;
  page->_docs_pick_resident("issue");
  QDialog* dialog = test::wait_dialog("docs_resident_picker");
  ASSERT_NE(dialog, nullptr);
  // No row has been picked, so the button only warns. The dialog stays open and is closed by hand
  // below.
  docs_button_in(dialog, "选中并回填")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "提示");
  EXPECT_EQ(boxes.seen[0].text, "请先选择居民");
  dialog->close();
}

TEST_F(DocsPageTest, DraftSaveShowsTheListAndLeavesAnEmptyForm) {
  DocsPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  pick(page, "issue", 1);
  set_form_value(page, "purpose", "办理低保");
  test::Boxes boxes;
  page->findChild<QPushButton*>("docs_issue_draft")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  EXPECT_EQ(boxes.seen[0].text, "草稿已保存");
  // This is the first list load since the page was made: saving the draft itself moves the page to
  // the list.
  ASSERT_TRUE(wait_list(1));
  EXPECT_EQ(page->mode(), "list");
  ASSERT_EQ(page->tree_docs()->topLevelItemCount(), 1);
  const QStringList cells = [&] {
    QStringList c;
    for (int i = 0; i < 8; ++i) c << page->tree_docs()->topLevelItem(0)->text(i);
    return c;
  }();
  // Eight cells are read and mid(2) drops the first two, leaving kind, title, party, an empty
  // cell, status and link.
  EXPECT_EQ(cells.mid(2), QStringList({"证明", "居住证明", "王建国", "", "草稿", "已关联"}));
  // The link goes with the form; if it stayed, the next certificate would be tied to this
  // resident.
  EXPECT_EQ(page->resident_id(), 0);
  const auto stored = reg_.sql("SELECT status, resident_id, doc_no FROM village_docs");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["status"], "draft");

  // Noted before the click, since coming back to the form loads the templates again and the check
  // must see the form after that load.
  const int before = tpl_->count();
  page->seg_button("开具证明")->click();
  ASSERT_TRUE(wait_templates(before + 1));
  EXPECT_EQ(page->tpl_key(), "reside");
  EXPECT_EQ(form_value(page, "name"), "");
  EXPECT_EQ(form_value(page, "purpose"), "");
  EXPECT_EQ(page->link_label()->text(), "未关联户籍");
}

TEST_F(DocsPageTest, AFailedTemplateLoadShowsInTheLinkLabel) {
  test::StubServer stub;
  test::serve_start_page(stub.http);
  // The error carries its reason in "detail", the text the link label is expected to show after
  // its own prefix.
  stub.http.Get("/api/portal/docs/templates", [](const httplib::Request&, httplib::Response& res) {
    res.status = 500;
    res.set_content(R"({"detail":"服务器忙"})", "application/json");
  });
  stub.start();
  // The Api is pointed at the stub before the page is made, because the page starts its loads as
  // soon as it is shown.
  api().set_base(stub.url());
  api().set_token("t");
  // No waiting for templates_loaded here: with every template request answered by 500, that signal
  // is not due.
  DocsPage* page = open_here("staff", false);
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(test::wait_until([&] { return tpl_failed_->count() >= 1; }));
  EXPECT_EQ(page->link_label()->text(), "模板加载失败：服务器忙");
  EXPECT_EQ(page->link_label()->property("tone").toString(), "danger");
}

// A loopback proxy in front of the register that holds every template list
// back until `templates` opens (or the proxy goes).
class SlowTemplates {
 public:
  explicit SlowTemplates(const std::string& upstream) : upstream_(upstream) {
    // The handler is copied into four routes and keeps a pointer to this object, so the object
    // must stay where it was built. The gate's hold is taken once and captured by value.
    auto forward = [this, hold = templates.hold()](const httplib::Request& req, httplib::Response& res) {
      // Only the GET of the template list waits. The document list and the single documents pass
      // at once, which lets a case start an edit before the templates are there.
      if (req.method == "GET" && req.path == "/api/portal/docs/templates") hold();
      test::forward_request(upstream_, req, res);
    };
    stub.http.Get(".*", forward);
    stub.http.Post(".*", forward);
    stub.http.Put(".*", forward);
    stub.http.Delete(".*", forward);
    stub.start();
  }
  test::StubServer stub;
  test::Gate templates;  // after the server: open before it stops

 private:
  std::string upstream_;
};

TEST_F(DocsPageTest, EditingFillsWhenTheSlowTemplateListArrivesAndThePanelSwitchEndsIt) {
  reg_.sign_in("staff");
  const long long did = issue_stored("reside", {{"name", "王建国"}, {"id_card", "4301"}, {"address", "一组"}, {"purpose", "上学"}});
  // The proxy takes the register's address from the Api, so it must be built before set_base
  // points the Api at the proxy itself.
  SlowTemplates slow(api().base());
  api().set_base(slow.stub.url());
  DocsPage* page = open_here("staff", false);
  ASSERT_NE(page, nullptr);
  page->seg_button("已开文书")->click();
  ASSERT_TRUE(wait_list(1));
  ASSERT_TRUE(page->templates().empty());  // the first list is still held back
  pick_row(page->tree_docs(), QVariant::fromValue<qlonglong>(did));
  page->findChild<QPushButton*>("docs_edit")->click();
  // The panel changes and the edit id is set without the templates; the fields can be filled only
  // once the list tells which ones there are.
  ASSERT_TRUE(test::wait_until([&] { return page->mode() == "issue"; }));
  EXPECT_EQ(page->issue_edit_id(), did);
  // Both lists arrive now; the form shows the document and keeps it.
  slow.templates.open();
  // Two lists are due, one asked for at opening and one on the switch to the form. Both must be in
  // before the checks, since a later one that rebuilt the form would wipe the document.
  ASSERT_TRUE(test::wait_until([&] { return tpl_->count() >= 2; }));
  EXPECT_EQ(form_value(page, "name"), "王建国");
  EXPECT_EQ(form_value(page, "purpose"), "上学");
  EXPECT_EQ(page->issue_edit_id(), did);
  set_form_value(page, "purpose", "转学");
  test::Boxes boxes;
  page->findChild<QPushButton*>("docs_issue_draft")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "草稿已保存");
  const auto rows = reg_.sql("SELECT id, body_text FROM village_docs");
  // Still one row and the same id: the save changed the stored document and did not add a second.
  // The new purpose is found in body_text, so the body was made again from the edited fields.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["id"].get<long long>(), did);
  EXPECT_NE(rows[0]["body_text"].get<std::string>().find("转学"), std::string::npos);

  // Edit again (the list is loaded: filled at once), then a panel switch.
  ASSERT_TRUE(wait_list(2));
  pick_row(page->tree_docs(), QVariant::fromValue<qlonglong>(did));
  page->findChild<QPushButton*>("docs_edit")->click();
  ASSERT_TRUE(test::wait_until([&] { return page->mode() == "issue" && form_value(page, "name") == "王建国"; }));
  const int before = tpl_->count();
  // Leaving the panel ends the edit. Back on the form the edit id is 0 and the fields are empty,
  // so a save from here cannot overwrite the document edited before.
  page->seg_button("起草存稿")->click();
  page->seg_button("开具证明")->click();
  ASSERT_TRUE(test::wait_until([&] { return tpl_->count() >= before + 1; }));
  EXPECT_EQ(page->issue_edit_id(), 0);
  EXPECT_EQ(form_value(page, "name"), "");
}

TEST_F(DocsPageTest, SealUploadAndTheBoxTickedAgainByAPanelSwitch) {
  DocsPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  // The label has its text only after the page's first seal reply.
  ASSERT_TRUE(test::wait_until([&] { return seal_->count() >= 1; }));
  EXPECT_EQ(page->seal_label()->text(), "印章：未上传");
  test::TempDir dir;
  const QString png = QString::fromStdString((dir.path() / "seal.png").string());
  QImage img(64, 64, QImage::Format_ARGB32);
  img.fill(Qt::red);
  ASSERT_TRUE(img.save(png));
  test::Boxes boxes;
  // Called with a path, which passes over the file dialog a test could not answer.
  page->upload_seal_file(png);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "完成|印章已上传");
  // Waited for and not just compared, because the label may change only after the box has been
  // seen.
  ASSERT_TRUE(test::wait_until([&] { return page->seal_label()->text() == "印章：已上传 · 启用"; }));

  page->use_seal_box()->setChecked(false);
  const int n = seal_->count();
  page->seg_button("起草存稿")->click();
  // The switch asks for the seal state again, and its reply ticks the box while the seal is
  // enabled. Unticking thus holds for the document at hand and does not carry over to the next.
  ASSERT_TRUE(test::wait_until([&] { return seal_->count() > n; }));
  EXPECT_TRUE(page->use_seal_box()->isChecked());
}

// A restore on another PC keeps the setting that names the seal picture,
// not the picture: the page says so instead of printing without a seal.
TEST_F(DocsPageTest, ASealPictureTheRestoreDidNotBringIsNamed) {
  reg_.sql("INSERT INTO app_settings (k, v) VALUES ('docs_seal_file', 'seal_0123456789abcdef0123456789abcdef.png')");
  DocsPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(test::wait_until([&] { return seal_->count() >= 1; }));
  // A text of its own, apart from 印章：未上传, which a register without any seal setting shows.
  EXPECT_EQ(page->seal_label()->text(), "印章：印章图片未随备份恢复，请重新上传");
}

TEST_F(DocsPageTest, BuiltInGuardsAndTheStyleDialog) {
  DocsPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  int n = tpl_->count();
  page->seg_button("模板管理")->click();
  ASSERT_TRUE(wait_templates(n + 1));
  // Only the five built-in templates exist in a fresh register, so they take rows 0 to 4.
  ASSERT_EQ(page->tree_docs_tpl()->topLevelItemCount(), 5);
  EXPECT_EQ(page->tree_docs_tpl()->topLevelItem(0)->text(3), "内置");
  {
    test::Boxes boxes;
    // Clicked before a row is picked, for the first warning; the next two clicks act on the
    // built-in row. The boxes are then checked in the order of the clicks.
    page->findChild<QPushButton*>("docs_tpl_edit")->click();
    pick_row(page->tree_docs_tpl(), "reside");
    page->findChild<QPushButton*>("docs_tpl_edit")->click();
    page->findChild<QPushButton*>("docs_tpl_delete")->click();
    ASSERT_TRUE(boxes.wait_for(3));
    EXPECT_EQ(boxes.seen[0].text, "请先选中模板");
    EXPECT_EQ(boxes.seen[1].text, "内置模板不可编辑；可新建自制模板，或用 Excel 导入");
    EXPECT_EQ(boxes.seen[2].text, "内置模板不可删除");
  }

  page->findChild<QPushButton*>("docs_tpl_style")->click();
  QDialog* style = test::wait_dialog("docs_tpl_style");
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->windowTitle(), "修改样式 · 居住证明");
  EXPECT_EQ(style->findChild<QLineEdit*>("docs_style_font_size")->text(), "16");
  // Above the largest size that is stored, so the preview, which takes 50 as typed, can be told
  // from the save, which keeps 36.
  test::type_into(style, "docs_style_font_size", "50");
  QSignalSpy written(page, &DocsPage::page_written);
  docs_button_in(style, "预览")->click();
  // Checked without waiting: the preview page is written within the click, from the values in the
  // dialog.
  ASSERT_EQ(written.count(), 1);
  EXPECT_TRUE(page->last_page_file().endsWith("helin_tpl_preview_reside.html"));
  QFile f(page->last_page_file());
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString html = QString::fromUtf8(f.readAll());
  EXPECT_TRUE(html.contains("font-size: 50px")) << html.toStdString();
  EXPECT_TRUE(html.contains("样式预览（字号 50 / 标题 26 / 行距 1.9 / 边距 18mm）"));
  // A preview fills in no resident, so the placeholders stay as they stand in the template.
  EXPECT_TRUE(html.contains("{{姓名}}"));
  close_print_windows();

  {
    test::Boxes boxes;
    // Noted before the save, because the save makes the page load its templates again.
    n = tpl_->count();
    docs_button_in(style, "保存样式")->click();
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.seen[0].text, "样式已保存，可点「预览样式」查看效果");
  }
  ASSERT_TRUE(wait_templates(n + 1));
  // Reads the setting anew at each call, so the same name serves after every save. Without a
  // stored style it gives an empty record.
  auto stored = [&] {
    auto rows = reg_.sql("SELECT v FROM app_settings WHERE k = 'doc_tpl_style_reside'");
    return rows.empty() ? client::Record() : client::Record::parse(rows[0]["v"].get<std::string>());
  };
  // The typed 50 is brought down to the upper limit of 36 when it is stored.
  EXPECT_EQ(stored()["font_size"], 36);

  // The reload has filled the tree again, so the row is picked once more before the dialog is
  // opened.
  pick_row(page->tree_docs_tpl(), "reside");
  page->findChild<QPushButton*>("docs_tpl_style")->click();
  style = test::wait_dialog("docs_tpl_style");
  ASSERT_NE(style, nullptr);
  EXPECT_EQ(style->findChild<QLineEdit*>("docs_style_font_size")->text(), "36");
  test::type_into(style, "docs_style_font_size", "17.9");
  test::type_into(style, "docs_style_margin_mm", "");
  {
    test::Boxes boxes;
    docs_button_in(style, "保存样式")->click();
    ASSERT_TRUE(boxes.wait_for(1));
  }
  // 17.9 is cut to 17, not rounded to 18, and the emptied margin falls back to its default of 18.
  EXPECT_EQ(stored()["font_size"], 17);
  EXPECT_EQ(stored()["margin_mm"], 18);

  // A value that is no number is refused over the dialog, nothing sent.
  pick_row(page->tree_docs_tpl(), "reside");
  page->findChild<QPushButton*>("docs_tpl_style")->click();
  style = test::wait_dialog("docs_tpl_style");
  test::type_into(style, "docs_style_line_height", "宽");
  {
    test::Boxes boxes;
    docs_button_in(style, "保存样式")->click();
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.seen[0].title, "失败");
  }
  // The value from the save before is still there, so the refused text changed nothing. The dialog
  // is still open and is closed by hand.
  EXPECT_EQ(stored()["line_height"], 1.9);
  style->close();
}

TEST_F(DocsPageTest, TemplateFormSaveResetsTheStyleAndWorkbookImportTakesTheStem) {
  DocsPage* page = open("staff");
  ASSERT_NE(page, nullptr);
  const auto made = api().post("/api/portal/docs/templates",
                               {{"title", "务农证明"}, {"field_labels", "姓名，住址"}, {"body", "{{姓名}}务农"}});
  const std::string key = text_at(made, "key");
  // Both sizes differ from the defaults 16 and 26, so a reset will show.
  api().put("/api/portal/docs/templates/style/" + key, {{"font_size", 20}, {"title_size", 30}});
  int n = tpl_->count();
  page->seg_button("模板管理")->click();
  ASSERT_TRUE(wait_templates(n + 1));
  pick_row(page->tree_docs_tpl(), QString::fromStdString(key));
  page->findChild<QPushButton*>("docs_tpl_edit")->click();
  QDialog* form = test::wait_dialog("docs_tpl_form");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "编辑文书模板");
  EXPECT_EQ(form->findChild<QLineEdit*>("docs_tpl_name")->text(), "务农证明");
  EXPECT_EQ(form->findChild<QPlainTextEdit*>("docs_tpl_fields")->toPlainText(), "姓名，住址");
  // The labels are split at the full-width comma, so the template goes from two fields to three.
  form->findChild<QPlainTextEdit*>("docs_tpl_fields")->setPlainText("姓名，住址，用途");
  {
    test::Boxes boxes;
    n = tpl_->count();
    docs_button_in(form, "保存模板")->click();
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.seen[0].text, "模板已保存");
  }
  ASSERT_TRUE(wait_templates(n + 1));
  const auto style = client::Record::parse(
      reg_.sql("SELECT v FROM app_settings WHERE k = %s", {"doc_tpl_style_" + key})[0]["v"].get<std::string>());
  // Saving the form put the default style in place of 20 and 30, although only the field labels
  // had been changed.
  EXPECT_EQ(style["font_size"], 16);
  EXPECT_EQ(style["title_size"], 26);
  pick_row(page->tree_docs_tpl(), QString::fromStdString(key));
  // Column 4 counts the fields: 姓名, 住址 and 用途.
  EXPECT_EQ(page->tree_docs_tpl()->currentItem()->text(4), "3");

  // A workbook without a name given takes the file's stem.
  test::TempDir dir;
  const auto path = dir.path() / "低保证明.xlsx";
  workbook::WorkbookOut book;
  workbook::SheetOut sheet;
  sheet.name = "Sheet1";
  sheet.rows.emplace_back();
  // The sheet's single row holds the labels, and each of its cells becomes one field of the
  // template.
  for (const char* label : {"姓名", "身份证号", "住址"}) sheet.rows.back().push_back(workbook::Cell::text(label));
  book.sheets.push_back(std::move(sheet));
  {
    // The block closes the file, so the workbook is whole on disk before the import reads it.
    // Binary mode keeps the bytes as they are, since an xlsx is a zip archive.
    std::ofstream out(path, std::ios::binary);
    out << workbook::write(book);
  }
  page->import_tpl_file(QString::fromStdString(path.string()));
  QDialog* excel = test::wait_dialog("docs_tpl_excel");
  ASSERT_NE(excel, nullptr);
  EXPECT_EQ(excel->findChild<QLineEdit*>("docs_excel_prefix")->text(), "ZM");
  {
    test::Boxes boxes;
    n = tpl_->count();
    // Nothing is typed into the dialog, so the name must come from 低保证明.xlsx without its
    // extension.
    docs_button_in(excel, "创建")->click();
    ASSERT_TRUE(boxes.wait_for(1));
    EXPECT_EQ(boxes.seen[0].text, "已创建模板「低保证明」\n字段 3 个\n可在「模板管理」里改正文");
  }
  ASSERT_TRUE(wait_templates(n + 1));
  // Rows 0 to 4 are built in. Two templates have been made since, and the newer one stands first
  // among them at row 5, ahead of 务农证明.
  EXPECT_EQ(page->tree_docs_tpl()->topLevelItem(5)->text(1), "低保证明");
}

}  // namespace
}  // namespace helin::client
