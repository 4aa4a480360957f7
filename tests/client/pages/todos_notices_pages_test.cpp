// The to-do centre and the notices page against the real server: the
// summary in the server's order, the to-do jump into a household's dossier,
// a viewer's read-only notices, and editing a draft that publishes it.
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/pages/notices_page.h"
#include "client/pages/todos_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Opens the to-do centre and the notices page in a real main page whose data comes from rows
// inserted straight into the test server's database. A test calls open_main with a role, which
// signs in and builds the window, and then show, which switches to a page and waits until its
// table holds the expected rows. Loads and saves finish later than the call that starts them, so
// results are polled for with wait_until. Message boxes are collected in boxes_ and compared in
// the order they appeared.
class OfficePages : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    // Household 2 has living members and no "户主"; dispute 1 is open.
    for (int h = 1; h <= 2; ++h)
      reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (%s, %s, %s)",
               {h, "H00" + std::to_string(h), "户主" + std::to_string(h)});
    // Only household 1 gets a "户主"; household 2 has just a child, which makes one to-do. The open
    // dispute makes the other, hence the 2 rows awaited later.
    reg_.sql("INSERT INTO residents (household_id, name, relation, life_status) VALUES (1, '甲', '户主', '在世'),"
             " (2, '乙', '子女', '在世')");
    reg_.sql("INSERT INTO disputes (id, title, status) VALUES (1, '邻里纠纷', '待处理')");
    // The last two values are is_pinned and status: notice 1 is unpinned and published, notice 2
    // is a pinned draft. A viewer therefore gets 1 row and staff get 2, with the draft on top.
    reg_.sql("INSERT INTO notices (id, title, content, is_pinned, status) VALUES (1, '旧通知', '正文', 0, 1),"
             " (2, '草稿通知', '草稿正文', 1, 0)");
  }
  void open_main(const std::string& role) {
    // The session comes before the window, so the page starts with a sign-in that matches the role
    // in its user record.
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    main_->resize(1280, 780);
    main_->show();
    test::wait_until([&] { return main_->page("workbench") != nullptr; });
  }
  // Returns null both when the page has another type and when ready stays false until the wait
  // ends, so one ASSERT_NE in the test covers both. The predicate is only called with a page that
  // exists. P has to be named by the caller, since a lambda does not let it be deduced through
  // std::function.
  template <class P>
  P* show(const char* kind, const std::function<bool(P*)>& ready) {
    main_->show_kind(kind);
    P* page = dynamic_cast<P*>(main_->page(kind));
    if (!page || !test::wait_until([&] { return ready(page); })) return nullptr;
    return page;
  }
  // Polls the dialogs below the main page for one whose named property is true, and returns null
  // if none turns up. The visibility check passes over dialogs that are closed but not yet
  // deleted.
  QDialog* visible_dialog(const char* property) {
    QDialog* found = nullptr;
    test::wait_until([&] {
      for (QDialog* d : main_->findChildren<QDialog*>())
        if (d->property(property).toBool() && d->isVisible()) found = d;
      return found != nullptr;
    });
    return found;
  }
  // Matches the whole button text and returns null if no button has it; the tests click the result
  // directly, so a changed caption has to be changed there too.
  static QPushButton* button(QWidget* in, const QString& text) {
    for (QPushButton* b : in->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }

  // Members are destroyed in reverse order, so main_ goes while the server and the box collector
  // still exist.
  test::RegisterServer reg_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(OfficePages, TodoCentreSummaryAndTheDossierJump) {
  open_main("staff");
  std::vector<long long> dossiers;
  // Records each household id the main page asks a dossier for, so the test can check both the id
  // and that no further call came.
  main_->register_dossier(nullptr, [&](long long hid) { dossiers.push_back(hid); });
  auto* page = show<TodosPage>("todos", [](TodosPage* p) { return p->tree_todos()->topLevelItemCount() == 2; });
  ASSERT_NE(page, nullptr);
  // U+3000 is the full-width space that separates the parts of the summary.
  const QChar gap(0x3000);
  // The summary names the dispute first although the table's first row is the missing head, so the
  // two orders are checked separately.
  EXPECT_EQ(page->summary_label()->text(), QString("共 2 项") + gap + "调解未办结 1" + gap + "待指定户主 1");
  QTreeWidgetItem* first = page->tree_todos()->topLevelItem(0);
  EXPECT_EQ(first->text(0), "1");
  EXPECT_EQ(first->text(1), "待指定户主");
  EXPECT_EQ(first->text(3), "2");
  // No selection: nothing happens.
  page->_todo_goto();
  EXPECT_EQ(main_->current_kind(), "todos");
  first->setSelected(true);
  // Emitting the signal runs the connected slots without a real mouse event. The page has switched
  // when emit returns, but the dossier call follows from a timer and has to be waited for.
  emit page->tree_todos()->itemDoubleClicked(first, 0);
  EXPECT_EQ(main_->current_kind(), "households");
  ASSERT_TRUE(test::wait_until([&] { return !dossiers.empty(); }));
  EXPECT_EQ(dossiers, std::vector<long long>{2});
  // A dispute opens its page; without a goto the to-do centre opens.
  main_->_wb_open_todo({{"type", "dispute"}, {"goto", "disputes"}, {"ref_id", 1}});
  EXPECT_EQ(main_->current_kind(), "disputes");
  main_->_wb_open_todo({{"type", "other"}});
  EXPECT_EQ(main_->current_kind(), "todos");
  // A weak password opens the own-password dialog where the user is.
  main_->_wb_open_todo({{"type", "weak_password"}});
  EXPECT_EQ(main_->current_kind(), "todos");
  QDialog* password = nullptr;
  ASSERT_TRUE(test::wait_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->property("dialog") == "change_password")
        password = d;
    return password != nullptr;
  }));
  password->close();
  main_->_wb_open_todo({{"type", "need_head"}, {"goto", "households"}});
  EXPECT_EQ(main_->current_kind(), "households");
  // No dossier follows: a timer past the main page's 300 ms has fired.
  ASSERT_TRUE(test::wait_timers_due(350));
  EXPECT_EQ(dossiers.size(), 1u);  // no ref_id: no dossier
  // With nothing to list, the separator still follows the total, so the text ends in the
  // full-width space.
  EXPECT_EQ(todo_summary_text({{"summary", Record::object()}}), QString("共 0 项") + gap);
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(OfficePages, ViewerReadsPublishedNoticesOnly) {
  open_main("viewer");
  auto* page = show<NoticesPage>("notices", [](NoticesPage* p) { return p->tree_notices()->topLevelItemCount() == 1; });
  ASSERT_NE(page, nullptr);
  // A viewer's page has no writing buttons at all: the accessors return null, not a disabled
  // button.
  EXPECT_EQ(page->add_button(), nullptr);
  EXPECT_EQ(page->edit_button(), nullptr);
  EXPECT_EQ(page->delete_button(), nullptr);
  QTreeWidgetItem* row = page->tree_notices()->topLevelItem(0);
  EXPECT_EQ(row->text(2), "旧通知");
  row->setSelected(true);
  emit page->tree_notices()->itemDoubleClicked(row, 0);
  QDialog* reader = visible_dialog("noticeReader");
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->findChild<QPlainTextEdit*>("NoticeText")->toPlainText(), "正文");
  reader->close();
  EXPECT_TRUE(boxes_.seen.empty());
}

TEST_F(OfficePages, WriterEditsADraftAndSavingPublishesIt) {
  open_main("staff");
  auto* page = show<NoticesPage>("notices", [](NoticesPage* p) { return p->tree_notices()->topLevelItemCount() == 2; });
  ASSERT_NE(page, nullptr);
  QTreeWidgetItem* draft = page->tree_notices()->topLevelItem(0);  // pinned first
  EXPECT_EQ(draft->text(1), "是");
  EXPECT_EQ(draft->text(2), "草稿通知");

  page->edit_notice_selected();
  ASSERT_TRUE(boxes_.wait_for(1));
  EXPECT_EQ(boxes_.seen[0].text, "请先选择通知");

  draft->setSelected(true);
  page->edit_notice_selected();
  QDialog* form = visible_dialog("noticeForm");
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(form->windowTitle(), "编辑通知");
  // The title is taken as the first line edit among the form's children; one created ahead of it
  // would be picked here instead.
  auto* title = form->findChildren<QLineEdit*>().front();
  EXPECT_EQ(title->text(), "草稿通知");
  EXPECT_TRUE(form->findChild<QCheckBox*>("NoticePinned")->isChecked());
  // Blanks alone count as an empty title. The form stays open after the refusal, so the same
  // widgets are used for the next attempt.
  title->setText("   ");
  button(form, "保存")->click();
  ASSERT_TRUE(boxes_.wait_for(2));
  EXPECT_EQ(boxes_.seen[1].title + "|" + boxes_.seen[1].text, "失败|请填写标题");
  EXPECT_TRUE(form->isVisible());
  title->setText(" 停电通知 ");
  form->findChild<QPlainTextEdit*>("NoticeContent")->setPlainText("  周五停电  ");
  button(form, "保存")->click();
  // The save runs on a worker; the list reloads after it.
  ASSERT_TRUE(test::wait_until([&] { return page->tree_notices()->topLevelItemCount() == 2 &&
                                            page->tree_notices()->topLevelItem(0)->text(2) == "停电通知"; }));
  // The draft was seeded with status 0, so 1 here shows that saving published it. Both texts were
  // typed with outer blanks and are stored without them.
  const auto stored = reg_.sql("SELECT title, content, status, is_pinned FROM notices WHERE id = 2");
  EXPECT_EQ(stored.at(0)["title"], "停电通知");
  EXPECT_EQ(stored.at(0)["content"], "周五停电");
  EXPECT_EQ(as_int(stored.at(0)["status"]), 1);

  // Publishing a new one, then deleting it after the question.
  page->add_notice_dialog();
  QDialog* add = nullptr;
  ASSERT_TRUE(test::wait_until([&] {
    // The window title is compared as well, because the edit form carries the same noticeForm
    // property.
    for (QDialog* d : main_->findChildren<QDialog*>())
      if (d->property("noticeForm").toBool() && d->isVisible() && d->windowTitle() == "发布通知") add = d;
    return add != nullptr;
  }));
  add->findChildren<QLineEdit*>().front()->setText("新通知");
  // Only the title was filled in; the third row shows that a notice may be saved without content.
  button(add, "保存")->click();
  ASSERT_TRUE(test::wait_until([&] { return page->tree_notices()->topLevelItemCount() == 3; }));
  // The new row must be the only one selected before the delete. It is looked up by its title
  // because the pinned notice sorts ahead of it.
  page->tree_notices()->clearSelection();
  for (int i = 0; i < 3; ++i)
    if (page->tree_notices()->topLevelItem(i)->text(2) == "新通知") page->tree_notices()->topLevelItem(i)->setSelected(true);
  page->delete_notice_selected();
  ASSERT_TRUE(test::wait_until([&] { return page->tree_notices()->topLevelItemCount() == 2; }));
  // back() is the latest box, so the ones shown earlier in the test need not be counted.
  EXPECT_EQ(boxes_.seen.back().text, "删除该通知？");
}

}  // namespace
}  // namespace helin::client
