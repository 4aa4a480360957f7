// A double click on each button whose click sends a write to the register:
// the write is held at a proxy in front of the real server, the button is
// clicked a second time while it waits (as the second click of a double
// click, or a clerk clicking again on a slow office server), or the other
// button that saves the same form is clicked, and once the reply has come
// exactly one request was sent.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "api/security/backup_crypto.h"
#include "client/actions/family_links.h"
#include "client/actions/list_transfer.h"
#include "client/app/kind_tables.h"
#include "client/app/style.h"
#include "client/cards/resident_card.h"
#include "client/forms/pickers.h"
#include "client/net/api.h"
#include "client/pages/docs_page.h"
#include "client/pages/docs_print.h"
#include "client/pages/farm_subsidy_page.h"
#include "client/pages/head_card_page.h"
#include "client/pages/list_page.h"
#include "client/pages/recycle_page.h"
#include "client/pages/security_page.h"
#include "client/pages/village_page.h"
#include "client/shell/main_page.h"
#include "common/workbook.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/held_requests.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

using test::HeldRequests;

// The visible push button of `host` named `name` (its object name, else its text).
QPushButton* double_click_button(QWidget* host, const QString& name) {
  // Accepting null lets callers pass the result of a lookup or a wait straight in; a dialog that
  // never came then shows up as a missing button.
  if (!host) return nullptr;
  for (QPushButton* b : host->findChildren<QPushButton*>())
    if ((b->objectName() == name || b->text() == name) && b->isVisibleTo(host)) return b;
  return nullptr;
}

// Selects the row of `tree` whose first column's id is `id`; false when there is none.
bool double_click_select(QTreeWidget* tree, const QVariant& id) {
  // Only top-level rows are searched. The id must be given in the form the tree stores it: the
  // documents and one-card trees are asked for a number, the residents' and recycle trees for a
  // text.
  for (int i = 0; i < tree->topLevelItemCount(); ++i)
    if (tree->topLevelItem(i)->data(0, Qt::UserRole) == id) {
      // Making the row current and selecting it are separate states in Qt; setting both leaves the
      // row chosen whichever of the two the page reads.
      tree->setCurrentItem(tree->topLevelItem(i));
      tree->topLevelItem(i)->setSelected(true);
      return true;
    }
  return false;
}

template <class P>
P* double_click_page(MainPage& main, const char* kind) {
  // The page is shown before it is looked up. The cast gives null when there is no page of this
  // kind or it has another type, and the callers pass that on as a failed opening.
  main.show_kind(kind);
  return dynamic_cast<P*>(main.page(kind));
}

DocsPage* double_click_docs(MainPage& main) {
  auto* page = double_click_page<DocsPage>(main, "docs");
  // The templates arrive from the server after the page is shown, so the cases wait for them
  // before they touch a button. A time-out gives null, which ends the test at its check of the
  // button.
  if (!page || !test::wait_until([&] { return !page->templates().empty(); })) return nullptr;
  return page;
}

ListPage* double_click_list(MainPage& main, const char* kind) {
  main.show_kind(kind);
  ListPage* page = main.list_page(kind);
  // At least one row must arrive, so a case that uses this needs a seed that fills the list; with
  // an empty list the wait runs out and gives null.
  if (!page || !test::wait_until([&] { return page->tree()->topLevelItemCount() > 0; })) return nullptr;
  return page;
}

// The security page's dialog `dialog` that its bar button `button` opens.
QDialog* double_click_security_dialog(MainPage& main, const char* button, const char* dialog) {
  auto* page = double_click_page<SecurityPage>(main, "security");
  QPushButton* opener = page ? double_click_button(page, button) : nullptr;
  if (!opener) return nullptr;
  // The dialog is opened by its real button, so the page's own handler builds it; the wait then
  // finds it by object name among the open windows.
  opener->click();
  return test::wait_dialog(dialog);
}

// A file in the case's own folder holding `bytes`.
class DoubleClickFiles {
 public:
  QString file(const QString& name, const std::string& bytes) const {
    const QString path = dir_.path() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    // The length comes from the string, so zero bytes, as in a workbook, are written too. The file
    // closes when `f` goes out of scope, before the caller uses the path.
    f.write(bytes.data(), static_cast<qint64>(bytes.size()));
    return path;
  }
  QString workbook(const QString& name, const std::vector<std::vector<std::string>>& rows) const {
    workbook::WorkbookOut book;
    workbook::SheetOut sheet;
    sheet.name = "Sheet1";
    for (const auto& r : rows) {
      sheet.rows.emplace_back();
      // Every value is written as a text cell: an id number of 18 digits stored as a number would
      // lose its last digits.
      for (const std::string& t : r) sheet.rows.back().push_back(workbook::Cell::text(t));
    }
    book.sheets.push_back(std::move(sheet));
    return file(name, workbook::write(book));
  }
  QString picture(const QString& name) const {
    // A small but real PNG, so code that decodes the chosen picture gets one it can read.
    QImage image(40, 40, QImage::Format_RGB32);
    image.fill(Qt::red);
    const QString path = dir_.path() + "/" + name;
    image.save(path, "PNG");
    return path;
  }

 private:
  // The folder and its files go when this object is destroyed. The test declares it outside the
  // block of the window, so the files are there for as long as the window may read them.
  QTemporaryDir dir_;
};

// The residents list's "对比导入", its file a workbook of one new resident.
QAbstractButton* double_click_compare_button(MainPage& main, test::RegisterServer&, const DoubleClickFiles& files) {
  // Two cases share this opening and differ only in their answers: one says no to every question,
  // so the file is only compared; the other says yes to the box titled "确认全量替换" alone, which leads
  // to the replace.
  ListPage* page = double_click_list(main, "residents");
  // The workbook is written now and its path captured by value; the hook then stands in for the
  // file chooser when the button is clicked. The test puts the old hooks back after the case.
  transfer_desktop().open_path = [path = files.workbook("居民.xlsx", {{"姓名", "身份证号"}, {"新人", "430102199001011234"}})](
                                     QWidget*) { return path; };
  return double_click_button(page, "对比导入");
}

// One button and the write it sends. The test runs the seed, signs in with the role, calls `open`,
// and from then on counts the requests that `held` matches. A null button from `open` means that
// the case could not be set up.
struct DoubleClickCase {
  const char* what;
  const char* role;                               // "staff" or "admin"
  std::vector<std::string> seed;                  // statements run before the window opens
  HeldRequests::Match held;                         // the write counted and held
  std::function<QAbstractButton*(MainPage&, test::RegisterServer&, const DoubleClickFiles&)> open;  // opens, fills: the button
  std::function<bool(const test::Boxes::Box&)> yes = {};              // a question's answer (default 是)
  // The button clicked second, when another than the first: one that starts
  // the same save (the other button of a documents panel).
  std::function<QAbstractButton*(MainPage&)> second = {};
};

// The documents page's button `name`.
QAbstractButton* double_click_docs_button(MainPage& main, const char* name) {
  // The page is not shown again here: `open` has done that, and this runs while the first save
  // waits, when the panel must stay as it is.
  auto* page = dynamic_cast<DocsPage*>(main.page("docs"));
  return page ? page->findChild<QPushButton*>(name) : nullptr;
}

// Goes before the family in a seed list, since both residents there refer to household 1.
const char* const kDoubleClickHousehold = "INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')";
// Two people in household 1: the head with id 1 and his wife with id 2. The cases rely on these
// ids in their paths, and on the count of two where they wait for the picker's rows.
const char* const kDoubleClickFamily =
    "INSERT INTO residents (id, household_id, name, id_card, gender, relation, life_status) VALUES"
    " (1, 1, '王建国', '430102198001011234', '男', '户主', '在世'),"
    " (2, 1, '李梅', '430102198202022345', '女', '妻子', '在世')";

// Cases are independent of each other, as each gets a new server and window. A new one needs a
// match narrow enough to leave out the page's own loads, and an `open` that stops just before the
// click that sends the write.
std::vector<DoubleClickCase> double_click_cases() {
  return {
      {"the certificate's 开具并打印", "staff", {}, HeldRequests::path_is("/api/portal/docs/issue"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         DocsPage* page = double_click_docs(main);
         return page ? page->findChild<QPushButton*>("docs_issue_print") : nullptr;
       }},
      {"the composed document's 开具并打印", "staff", {}, HeldRequests::path_is("/api/portal/docs"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         DocsPage* page = double_click_docs(main);
         if (!page) return nullptr;
         // Switches to the composing part by calling the page's handler directly; the title is
         // then typed into that part's own field.
         page->_docs_seg_changed("起草存稿");
         page->compose_title()->setText("情况说明");
         return page->findChild<QPushButton*>("docs_compose_print");
       }},
      {"the certificate's 存草稿", "staff", {}, HeldRequests::path_is("/api/portal/docs/issue"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         DocsPage* page = double_click_docs(main);
         return page ? page->findChild<QPushButton*>("docs_issue_draft") : nullptr;
       }},
      {"the composed document's 存草稿", "staff", {}, HeldRequests::path_is("/api/portal/docs"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         DocsPage* page = double_click_docs(main);
         if (!page) return nullptr;
         page->_docs_seg_changed("起草存稿");
         page->compose_title()->setText("情况说明");
         return page->findChild<QPushButton*>("docs_compose_draft");
       }},
      // Both buttons of one panel save the same form: a click on the other
      // while the first one's save runs makes no second document.
      {"the certificate's 存草稿, then its 开具并打印", "staff", {}, HeldRequests::path_is("/api/portal/docs/issue"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         // Both buttons post to the same path, so a second save would be counted whichever of them
         // had started it.
         DocsPage* page = double_click_docs(main);
         return page ? page->findChild<QPushButton*>("docs_issue_draft") : nullptr;
       },
       {},
       [](MainPage& main) { return double_click_docs_button(main, "docs_issue_print"); }},
      {"the composed document's 开具并打印, then its 存草稿", "staff", {}, HeldRequests::path_is("/api/portal/docs"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         // The same check in the other direction and on the other panel: here the printing button
         // comes first and the draft button second.
         DocsPage* page = double_click_docs(main);
         if (!page) return nullptr;
         page->_docs_seg_changed("起草存稿");
         page->compose_title()->setText("情况说明");
         return page->findChild<QPushButton*>("docs_compose_print");
       },
       {},
       [](MainPage& main) { return double_click_docs_button(main, "docs_compose_draft"); }},
      {"the document delete", "staff", {}, HeldRequests::path_is("/api/portal/docs/1"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         // Made on the server itself, the first document of the register.
         const Record made = api().post("/api/portal/docs", {{"kind", "draft"},
                                                             {"template_key", "blank"},
                                                             {"title", "旧稿"},
                                                             {"body_text", "正文"},
                                                             {"doc_date", "2024-01-01"},
                                                             {"status", "draft"}});
         // The page opens after the document has been made, so its first load of the list can
         // already include it.
         DocsPage* page = double_click_docs(main);
         // The held path ends in the id 1, so the case holds only if the server gave the new
         // document that id; otherwise the opening fails here and not later as a wait for a
         // request that never matches.
         if (!page || made.value("id", Record()) != Record(1)) return nullptr;
         page->seg_button("已开文书")->click();
         // The row must be there before it is selected, since the delete works on the selected
         // document.
         if (!test::wait_until([&] { return page->tree_docs()->topLevelItemCount() == 1; })) return nullptr;
         double_click_select(page->tree_docs(), QVariant::fromValue<qlonglong>(1));
         return page->findChild<QPushButton*>("docs_delete");
       }},
      {"the seal upload", "staff", {}, HeldRequests::path_is("/api/portal/docs/seal"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles& files) -> QAbstractButton* {
         DocsPage* page = double_click_docs(main);
         if (!page) return nullptr;
         // Replaces the page's file chooser, which would otherwise open a dialog and wait for a
         // user. The picture is made at once and only its path is captured.
         page->choose_seal_path = [path = files.picture("公章.png")] { return path; };
         return page->seal_upload_button();
       }},
      {"the template form's 保存模板", "staff", {}, HeldRequests::path_is("/api/portal/docs/templates"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         DocsPage* page = double_click_docs(main);
         if (!page) return nullptr;
         page->_docs_tpl_form();
         QDialog* form = test::wait_dialog("docs_tpl_form");
         test::type_into(form, "docs_tpl_name", "务工证明");
         return double_click_button(form, "保存模板");
       }},
      {"the style dialog's 保存样式", "staff", {}, HeldRequests::path_starts("/api/portal/docs/templates/style/"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         DocsPage* page = double_click_docs(main);
         if (!page) return nullptr;
         // The first template is there to take, because double_click_docs returns a page only once
         // its list is not empty. Its key follows in the request's path, which is why the match is
         // on the start of the path.
         page->_docs_edit_template_style(page->templates()[0]);
         return double_click_button(test::wait_dialog("docs_tpl_style"), "docs_style_save");
       }},
      {"the workbook template's 创建", "staff", {}, HeldRequests::path_is("/api/portal/docs/templates/from-excel"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles& files) -> QAbstractButton* {
         DocsPage* page = double_click_docs(main);
         if (!page) return nullptr;
         // A workbook with a single row of two headings is enough to bring up the dialog whose
         // button is tested.
         page->import_tpl_file(files.workbook("低保证明.xlsx", {{"姓名", "身份证号"}}));
         return double_click_button(test::wait_dialog("docs_tpl_excel"), "创建");
       }},
      {"the compare import's compare", "staff", {kDoubleClickHousehold, kDoubleClickFamily}, HeldRequests::path_is("/api/import/compare/residents"),
       double_click_compare_button,
       [](const test::Boxes::Box&) { return false; }},  // "否": compare a file; then no replace
      {"the compare import's replace", "staff", {kDoubleClickHousehold, kDoubleClickFamily}, HeldRequests::path_is("/api/import/replace/residents"),
       double_click_compare_button,
       [](const test::Boxes::Box& box) { return box.title == "确认全量替换"; }},
      {"the backup's 开始备份", "admin", {}, HeldRequests::path_is("/api/backups"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         QDialog* d = double_click_security_dialog(main, "BackupNowButton", "backup");
         // Both fields get the same password, so that the form's comparison of the two cannot stop
         // the request.
         test::type_into(d, "backup_password", "secret1");
         test::type_into(d, "backup_confirm", "secret1");
         return double_click_button(d, "backup_start");
       }},
      {"the interval backup", "admin", {}, HeldRequests::path_is("/api/backups/auto"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         // Stored before the page is opened, because this backup starts from a bar button with no
         // dialog to type a password in. The test clears it after each case.
         backup_crypto::save_remembered_backup_password("secret1");
         auto* page = double_click_page<SecurityPage>(main, "security");
         return page ? double_click_button(page, "AutoBackupButton") : nullptr;
       }},
      {"the backup upload's 上传", "admin", {}, HeldRequests::path_is("/api/backups/upload"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles& files) -> QAbstractButton* {
         auto* page = double_click_page<SecurityPage>(main, "security");
         if (!page) return nullptr;
         // The content is no real backup, which does not matter here: the request is counted when
         // it is sent, whatever the server answers.
         page->choose_upload_path = [path = files.file("旧备份.zip", "not a backup")] { return path; };
         QDialog* d = double_click_security_dialog(main, "UploadBackupButton", "upload_backup");
         test::type_into(d, "upload_password", "secret1");
         return double_click_button(d, "upload_send");
       }},
      {"the restore's 确认恢复", "admin", {}, HeldRequests::path_starts("/api/backups/helin_"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         // This backup is made before the proxy is in use, so its request is not counted. It also
         // comes before the page opens, so the list has a row to restore.
         const Record made = api().post("/api/backups", {{"password", "secret1"}});  // straight to the server
         auto* page = double_click_page<SecurityPage>(main, "security");
         if (!page || !test::wait_until([&] { return page->tree_backups()->topLevelItemCount() > 0; })) return nullptr;
         page->tree_backups()->topLevelItem(0)->setSelected(true);
         // Checks that the selected row is the backup just made, as the dialog opened next acts on
         // the selection. The name is made by the server, so the match knows only how its path
         // begins.
         if (page->selected_backup().toStdString() != text_at(made, "name")) return nullptr;
         QDialog* d = double_click_security_dialog(main, "RestoreBackupButton", "restore_backup");
         test::type_into(d, "restore_password", "secret1");
         test::type_into(d, "restore_confirm", "恢复备份");
         return double_click_button(d, "restore_ok");
       }},
      {"the clear's 确认清空", "admin", {}, HeldRequests::path_is("/api/security/clear-database"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         QDialog* d = double_click_security_dialog(main, "ClearDatabaseButton", "clear_database");
         // Checked here because the next line looks for a child through the pointer; the other
         // security cases hand a missing dialog on to the helpers.
         if (!d) return nullptr;
         d->findChild<QCheckBox*>("clear_backup_first")->setChecked(false);
         test::type_into(d, "clear_confirm", "清空数据库");
         return double_click_button(d, "clear_ok");
       }},
      {"the secret rotation", "admin", {}, HeldRequests::path_is("/api/security/jwt/rotate"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         auto* page = double_click_page<SecurityPage>(main, "security");
         return page ? double_click_button(page, "RotateJwtButton") : nullptr;
       }},
      {"the village page's 保存", "admin", {}, HeldRequests::path_is("/api/org"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         auto* page = double_click_page<VillagePage>(main, "village");
         if (!page) return nullptr;
         page->village_entries().at("village_name")->setText("青山村");
         return double_click_button(page, "VillageSaveButton");
       }},
      {"the one-card form's 保存", "staff", {}, HeldRequests::path_is("/api/head-cards"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         auto* page = double_click_page<HeadCardPage>(main, "head_card");
         QWidget* form = page ? page->head_card_form() : nullptr;
         if (!form) return nullptr;
         form->findChild<QLineEdit*>("card_head_name")->setText("持卡人");
         return double_click_button(form, "head_card_save");
       }},
      {"the one-card delete", "staff", {"INSERT INTO head_onecards (id, head_name, status) VALUES (1, '持卡人', '正常')"},
       HeldRequests::path_is("/api/head-cards/1"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         auto* page = double_click_page<HeadCardPage>(main, "head_card");
         if (!page || !test::wait_until([&] { return page->tree_head_card()->topLevelItemCount() == 1; })) return nullptr;
         // The number 1 is the id given in the seed, and the same one the held path ends in.
         double_click_select(page->tree_head_card(), QVariant::fromValue<qlonglong>(1));
         return page->delete_button();
       }},
      {"the one-card sync", "staff", {kDoubleClickHousehold, kDoubleClickFamily}, HeldRequests::path_is("/api/head-cards/sync-from-residents"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         auto* page = double_click_page<HeadCardPage>(main, "head_card");
         // Unlike the delete, the sync needs no row selected, so there is no wait for the list.
         return page ? page->sync_button() : nullptr;
       }},
      {"the farm import", "staff", {}, HeldRequests::path_is("/api/farm/import"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles& files) -> QAbstractButton* {
         auto* page = double_click_page<FarmSubsidyPage>(main, "farm_subsidy");
         if (!page) return nullptr;
         // One heading row and one plot, enough for an import to have something to send.
         page->choose_import_path = [path = files.workbook("耕地.xlsx", {{"户名", "耕地面积"}, {"王建国", "2.5"}})] {
           return path;
         };
         return page->import_button();
       }},
      {"the farm page's 空种植人填户名", "staff", {}, HeldRequests::path_is("/api/farm/fill-planters"),
       [](MainPage& main, test::RegisterServer& reg, const DoubleClickFiles&) -> QAbstractButton* {
         // The plot below cannot be part of the seed: seeds run before this request, and the
         // insert needs the tables it makes.
         api().get("/api/farm/filters");  // makes the farm tables
         reg.sql("INSERT INTO farm_plots (id, village, group_name, household, id_card, land_area) VALUES"
                 " (1, '青山村', '一组', '王建国', '', 2.5)");
         auto* page = double_click_page<FarmSubsidyPage>(main, "farm_subsidy");
         // Waits for the page's one plot before typing the search; the text "王" then matches its
         // household "王建国".
         if (!page || !test::wait_until([&] { return page->_farm_items().size() == 1; })) return nullptr;
         page->search_entry()->setText("王");
         return double_click_button(page, "空种植人填户名");
       }},
      {"the smart family links' 写入勾选", "staff", {kDoubleClickHousehold, kDoubleClickFamily},
       HeldRequests::path_is("/api/residents/1/family-links"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         QDialog* d = family_smart_link_dialog(main, 1, nullptr);
         QPushButton* b = nullptr;
         // The dialog gets its suggestions from the server, so the button is looked up again on
         // each try, and the condition itself stores it. If the wait runs out, `b` is still null.
         test::wait_until([&] { return (b = double_click_button(d, "write_ticked")) != nullptr; });
         return b;
       }},
      {"the smart family links' 全部写入", "staff", {kDoubleClickHousehold, kDoubleClickFamily},
       HeldRequests::path_with("/api/residents/1/family-links/smart-suggest", "apply", "true"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         // The match takes the query apply=true as well as the path, so a request to the same path
         // without it passes through and is not counted.
         QDialog* d = family_smart_link_dialog(main, 1, nullptr);
         QPushButton* b = nullptr;
         test::wait_until([&] { return (b = double_click_button(d, "write_all")) != nullptr; });
         return b;
       }},
      {"the list delete", "staff", {kDoubleClickHousehold, kDoubleClickFamily}, HeldRequests::path_is("/api/residents/2"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         ListPage* page = double_click_list(main, "residents");
         // Resident rows hold their id as text, hence the QString. Row 2 is the wife, and the held
         // path names the same id.
         if (!page || !double_click_select(page->tree(), QString("2"))) return nullptr;
         return double_click_button(page, "删除");
       }},
      {"the card's 撤销去世", "staff",
       {kDoubleClickHousehold, "INSERT INTO residents (id, household_id, name, gender, relation, life_status) VALUES"
                    " (1, 1, '王建国', '男', '户主', '去世')"},
       HeldRequests::path_is("/api/residents/1/revive"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         QDialog* card = open_resident_card(main, 1);
         QPushButton* b = nullptr;
         // Both conditions are needed: the card sets "filled" when its loads are in, and only then
         // is the button that fits a dead resident looked for.
         test::wait_until([&] { return card->property("filled").toBool() && (b = double_click_button(card, "撤销去世")); });
         return b;
       }},
      {"the picker's 确认加入专项", "staff", {kDoubleClickHousehold, kDoubleClickFamily}, HeldRequests::path_is("/api/veterans"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         QDialog* d = _pick_resident_special(main, *find_kind_def("veterans"));
         auto* table = d->findChild<QTreeWidget*>();
         // Both seeded residents must be listed before one is picked. The head is then selected by
         // his id as text.
         if (!table || !test::wait_until([&] { return table->topLevelItemCount() == 2; })) return nullptr;
         double_click_select(table, QString("1"));
         return double_click_button(d, "confirm_button");
       }},
      {"the recycle bin's restore", "staff",
       {"INSERT INTO residents (id, name, deleted_at) VALUES (9, '旧人', '2024-01-01 00:00:00')"},
       HeldRequests::path_is("/api/recycle/restore"),
       [](MainPage& main, test::RegisterServer&, const DoubleClickFiles&) -> QAbstractButton* {
         auto* page = double_click_page<RecyclePage>(main, "recycle");
         if (!page || !test::wait_until([&] { return page->tree_recycle()->topLevelItemCount() == 1; })) return nullptr;
         // A row's id in this tree is a text made of several parts; the 9 in it is the id of the
         // deleted resident in the seed.
         double_click_select(page->tree_recycle(), QString("resident-9-0"));
         return page->restore_button();
       }},
  };
}

// Each case goes through the same steps: seed, sign in, open the window on the real server, switch
// to the proxy, click, wait until the first request is held, click again, let the reply go, and
// count.
TEST(DoubleClick, AWriteIsSentOnceHoweverOftenItsButtonIsClickedWhileItRuns) {
  if (C.empty()) apply_theme_to(C);
  // The print window of "开具并打印" opens; nothing is printed.
  PrintWindow::printer_choice() = [](QPrinter&) { return false; };
  // A copy of the hooks as they were, since a case may replace the file chooser in the shared
  // object.
  const TransferDesktop desktop = transfer_desktop();
  for (const DoubleClickCase& c : double_click_cases()) {
    SCOPED_TRACE(c.what);
    // A new register for each case keeps ids predictable, such as the 1 of the first document, and
    // keeps one case's writes out of the next.
    test::RegisterServer reg;
    for (const std::string& s : c.seed) reg.sql(s);
    reg.sign_in(c.role);
    DoubleClickFiles files;
    test::Gate gate;
    // The proxy is told the real address now, while base() still gives it, and the gate, declared
    // before it, outlives it.
    HeldRequests proxy(api().base(), c.held, gate.hold());
    const std::string real = api().base();
    {
      // Answers the message boxes, which would otherwise block the test. Declared before the
      // window, it is still there while the window is torn down.
      test::Boxes boxes;
      // Set for each question just before it is answered, so one case can refuse the first box and
      // accept a later one by its title.
      if (c.yes) boxes.on_question = [&](const test::Boxes::Box& box) { boxes.answer = c.yes(box); };
      MainPage main(nullptr, test::RegisterServer::user(c.role));
      main.resize(1280, 780);
      main.show();
      ASSERT_TRUE(test::wait_opened(main));
      // Opened on the server itself: only the double click goes through the proxy.
      QPointer<QAbstractButton> button = c.open(main, reg, files);
      // The pointer is a QPointer: it turns null if the button is deleted, as happens when its
      // dialog closes on the first click.
      ASSERT_NE(button, nullptr);
      // Switched only now, so loads and set-up calls made by `open` went straight to the server
      // and could not be held or counted.
      api().set_base(proxy.url());
      button->click();
      // Proves that the first request has arrived and is waiting, so the second click falls within
      // the call and not before or after it.
      ASSERT_TRUE(test::wait_until([&] { return gate.reached(); }));
      // The second click, while the first one's request waits: a request it
      // sent would be on the pool and reach the proxy before the workers
      // are done below. (A dialog that closed at the first click took its
      // button along, and no second click can reach it.)
      QPointer<QAbstractButton> second = c.second ? c.second(main) : button.data();
      // A case that names another button must find it, or it would pass without a second click.
      // For the same button null is allowed, as its dialog may have gone.
      if (c.second) EXPECT_NE(second, nullptr);
      if (second) second->click();
      gate.open();
      // The count is read only after all workers have ended; read earlier, it could miss a second
      // request still on its way.
      EXPECT_TRUE(test::wait_workers_done());
      // Exactly one: 0 would mean that the match saw no write, 2 that the second click sent
      // another.
      EXPECT_EQ(proxy.held(), 1);
      // Put back before the proxy is destroyed at the end of this round, so later calls, and the
      // next case's sign-in, do not go to a closed address.
      api().set_base(real);
      test::close_dialogs();
    }
    // The hooks and the remembered password live outside the window and would otherwise carry over
    // into the next case.
    transfer_desktop() = desktop;
    backup_crypto::clear_remembered_backup_password();
  }
  // Clears the printer hook set at the start, which is shared by every test in the same program.
  PrintWindow::printer_choice() = nullptr;
}

}  // namespace
}  // namespace helin::client
