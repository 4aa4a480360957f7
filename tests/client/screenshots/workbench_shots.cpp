// The workbench, the to-do centre, the notices page, the notice form and
// the reading dialog.
#include <QDialog>
#include <QTreeWidget>

#include "client/dialogs/notice_reader.h"
#include "client/pages/notices_page.h"
#include "client/pages/todos_page.h"
#include "client/pages/workbench_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

// The update has no WHERE clause, so every account takes the office's display name, not just the
// one signed in.
void sign_in_workbench_office(test::RegisterServer& reg) {
  reg.sign_in("staff");
  reg.sql("UPDATE users SET display_name = '村委办公室'");
}

using WorkbenchShots = test::Shots;

TEST_F(WorkbenchShots, WorkbenchTodosNoticesAndDialogs) {
  sign_in_workbench_office(reg());
  MainPage& page = main(test::RegisterServer::user("staff"));
  auto* wb = dynamic_cast<WorkbenchPage*>(page.page("workbench"));
  ASSERT_NE(wb, nullptr);
  shoot_main("workbench.png");
  // The whole page, below the fold too.
  shoot(wb->findChild<QWidget*>("WorkbenchInner"), "workbench-whole.png");

  auto* todos = show<TodosPage>("todos");
  ASSERT_NE(todos, nullptr);
  // At least three to-dos are enough here, whereas the notices below must number exactly three.
  shoot_main("todo-centre.png", [&] { return todos->tree_todos()->topLevelItemCount() >= 3; });

  auto* notices = show<NoticesPage>("notices");
  ASSERT_NE(notices, nullptr);
  shoot_main("notices-page.png", [&] { return notices->tree_notices()->topLevelItemCount() == 3; });

  // The edit call takes no row, so the first notice is selected beforehand.
  notices->tree_notices()->topLevelItem(0)->setSelected(true);
  notices->edit_notice_selected();
  QDialog* form = nullptr;
  ASSERT_TRUE(until([&] {
    // Other dialogs may be children of the page too, so the form is known by its property; a
    // dialog without that property reads as false.
    for (QDialog* d : page.findChildren<QDialog*>())
      if (d->property("noticeForm").toBool() && d->isVisible()) form = d;
    return form != nullptr;
  }));
  shoot(form, "notice-form.png");
  form->close();

  page.show_kind("workbench");
  ASSERT_TRUE(until([&] { return !wb->notice_card()->findChildren<QWidget*>("WorkbenchNotice").isEmpty(); }));
  // The first notice comes from the list the notices page loaded above, where three rows were
  // awaited, so index 0 exists. The workbench is shown again first, with its notice card filled,
  // so that it lies behind the reader.
  QDialog* reader = show_notice_reader(&page, notices->notices()[0], NoticeReader::workbench);
  shoot(reader, "notice-reader.png");
  reader->close();
}

}  // namespace
}  // namespace helin::client
