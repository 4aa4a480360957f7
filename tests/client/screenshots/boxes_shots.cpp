// The client's message boxes at work: the delete confirmation of the
// households list, and an error box (the preview of an attachment whose file
// has gone from the upload folder).
#include <QTreeWidget>

#include "api/store/store.h"
#include "client/actions/visit_attachment_actions.h"
#include "client/pages/list_page.h"
#include "tests/client/screenshots/shots.h"

namespace helin::client {
namespace {

using BoxShots = test::Shots;

TEST_F(BoxShots, DeleteConfirmation) {
  auto* list = show<ListPage>("households");
  ASSERT_NE(list, nullptr);
  ASSERT_TRUE(until([&] { return list->last_items().size() == static_cast<size_t>(test::kVillageHouseholds); }));
  list->tree()->topLevelItem(1)->setSelected(true);
  list->tree()->topLevelItem(2)->setSelected(true);
  expect_modal("确认软删除", "delete-confirmation.png", "否");
  main().run_list_action("soft_delete_selected", *list);
  EXPECT_TRUE(modals_answered());
  // "否" deletes nothing.
  EXPECT_EQ(reg().sql("SELECT COUNT(*) AS n FROM households WHERE deleted_at IS NULL").at(0)["n"], test::kVillageHouseholds);
}

TEST_F(BoxShots, ErrorBox) {
  reg().sql("INSERT INTO attachments (id, entity_type, entity_id, category, file_name, stored_name, mime_type, file_size,"
            " user_id, created_at) VALUES (1, 'resident', 1, '身份证', '王建国身份证.jpg', 'gone.jpg', 'image/jpeg',"
            " 1024, 1, '2026-12-04 09:00:00')");
  expect_modal("预览失败", "error-box.png");
  preview_attachment(main(), 1, "王建国身份证.jpg");
  EXPECT_TRUE(modals_answered());
}

}  // namespace
}  // namespace helin::client
