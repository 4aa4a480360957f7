// Binding a party member's branch from the person card, against the real
// server: the presets, the refusal before any request, a save that keeps
// every stored column of the resident and of its veteran and disability
// rows and its open allowances, and a refused save that changes nothing.
#include "client/actions/party_binding.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/cards/resident_card.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// The fixture signs in as staff and opens a main page as the dialogs' parent. Tests seed one fully
// filled member, take copies of the stored rows, act through the dialog and compare the rows
// again, so a column lost in a save shows up.
class PartyBindingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sign_in("staff");
    api().get("/api/party/summary");  // the party tables exist from here on
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
    main_->resize(1280, 780);
    // A fatal failure in SetUp keeps the test body from running, so no test works with a window
    // that didn't open.
    ASSERT_TRUE(test::wait_opened(*main_));
  }
  // Runs before the members are destroyed, so open dialogs are closed while main_ still exists.
  void TearDown() override {
    test::close_dialogs();
  }
  // A probationary member (stored as 预备) who is a veteran and disabled,
  // every roster field filled; returns the resident id.
  std::int64_t seed_member() {
    // The branches and the household come first because the resident below refers to them by id.
    reg_.sql("INSERT INTO party_branches (id, name) VALUES (1, '一支部'), (2, '二支部')");
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
    // Each optional field gets a value of its own: a column that a save blanks or mixes up can't
    // go unnoticed by matching an empty one.
    const Record body = {{"name", "王建国"},
                         {"id_card", "430102197001011234"},
                         {"phone", "13800001111"},
                         {"gender", "男"},
                         {"birth_date", "1970-01-01"},
                         {"relation", "户主"},
                         {"ethnicity", "汉族"},
                         {"education", "高中"},
                         {"identity_info", "农民"},
                         {"work_info", "务农"},
                         {"household_id", 1},
                         {"remark", "本人备注"},
                         {"is_veteran", true},
                         {"veteran_service_status", "退役军人"},
                         {"veteran_enlist_date", "1988-12-01"},
                         {"veteran_discharge_date", "1992-12-01"},
                         {"veteran_military_type", "陆军"},
                         {"veteran_rank_title", "班长"},
                         {"veteran_disability_level", "六级"},
                         {"veteran_merit_info", "三等功"},
                         {"veteran_address", "东街1号"},
                         {"veteran_remark", "退役备注"},
                         {"is_party_member", true},
                         {"party_branch_id", 1},
                         {"party_branch", "一支部"},
                         {"party_status", "预备党员"},
                         {"party_join_date", "2024-07-01"},
                         {"party_apply_date", "2022-03-01"},
                         {"party_probation_date", "2024-07-01"},
                         {"party_duty", "宣传委员"},
                         {"party_introducer", "老李"},
                         {"party_address", "党员地址"},
                         {"party_remark", "党员备注"},
                         {"is_disabled", true},
                         {"disability_type", "肢体"},
                         {"disability_level", "一级"},
                         {"disability_certificate_no", "C-001"},
                         {"disability_nursing_amount", 80},
                         {"disability_living_amount", 60},
                         {"disability_address", "残联地址"},
                         {"disability_remark", "残疾备注"}};
    // Created through the server and not by SQL, so the veteran, party, disability and allowance
    // rows are the ones the server itself derives from the body.
    const std::int64_t rid = api().post("/api/residents", body)["id"].get<std::int64_t>();
    // The body was posted with 预备党员; the short form is written straight to the table afterwards so
    // that the dialog has to cope with it.
    reg_.sql("UPDATE party_members SET party_status = '预备' WHERE resident_id = %s", {rid});
    return rid;
  }
  // The rows of `table` for the resident, without the columns a rewrite stamps.
  std::vector<Json> rows_of(const std::string& table, const char* key, std::int64_t rid) {
    // All columns are selected, so a column added later is compared without a change here. The
    // order by id lets two results be compared position by position.
    std::vector<Json> rows = reg_.sql("SELECT * FROM " + table + " WHERE " + key + " = %s ORDER BY id", {rid});
    for (Json& r : rows) r.erase("updated_at");
    return rows;
  }
  // Gives the dialog the special blocks as the server returns them, which the tests pass on in
  // place of an open card.
  Record specials_of(std::int64_t rid) {
    const Record reply = api().get("/api/residents/" + std::to_string(rid), {{"online", "true"}});
    return reply["specials"];
  }

  // Declared before main_, so the server is still there while the page is destroyed.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

// The short forms are widened and spaces around the text are dropped. An empty or unknown status
// falls back to 正式党员.
TEST(PartyBindingBody, StatusPresets) {
  EXPECT_EQ(bound_party_status("预备"), "预备党员");
  EXPECT_EQ(bound_party_status("正式"), "正式党员");
  EXPECT_EQ(bound_party_status(" 入党积极分子 "), "入党积极分子");
  EXPECT_EQ(bound_party_status(""), "正式党员");
  EXPECT_EQ(bound_party_status("其他"), "正式党员");
}

TEST_F(PartyBindingTest, TheCardButtonOpensTheDialogWithThePresets) {
  const std::int64_t rid = seed_member();
  QDialog* card = open_resident_card(*main_, rid);
  // The card is filled after it opens, so the button is searched for only once the property says
  // it is complete.
  ASSERT_TRUE(test::wait_until([&] { return card->property("filled").toBool(); }));
  QPushButton* bind = nullptr;
  for (QPushButton* b : card->findChildren<QPushButton*>())
    if (b->text() == "党支部") bind = b;
  ASSERT_NE(bind, nullptr);
  bind->click();
  QDialog* dlg = test::wait_dialog("bind_party_branch");
  ASSERT_NE(dlg, nullptr);
  EXPECT_EQ(dlg->windowTitle(), "绑定党支部");
  EXPECT_EQ(dlg->findChild<QLabel*>("bind_party_note")->text(), "为「王建国」选择所属党支部");
  auto* branch = dlg->findChild<QComboBox*>("bind_party_branch");
  // The branches come from a worker.
  ASSERT_TRUE(test::wait_until([&] { return branch->count() == 3; }));
  EXPECT_EQ(branch->itemText(0), "（请选择党支部）");
  // The member's stored branch has to be selected again after the list arrives, or the placeholder
  // would stay current.
  EXPECT_EQ(branch->currentText(), "一支部");
  // The table holds 预备, and the box shows the full form for it.
  EXPECT_EQ(dlg->findChild<QComboBox*>("bind_party_status")->currentText(), "预备党员");
  EXPECT_EQ(dlg->findChild<QLineEdit*>("bind_party_join_date")->text(), "2024-07-01");
  EXPECT_EQ(dlg->findChild<QLineEdit*>("bind_party_duty")->text(), "宣传委员");
}

TEST_F(PartyBindingTest, ASaveChangesOnlyThePartyBlock) {
  const std::int64_t rid = seed_member();
  // Copies taken before the save; the same queries are run afterwards and must give equal rows.
  const auto resident = rows_of("residents", "id", rid);
  const auto veteran = rows_of("veterans", "resident_id", rid);
  const auto disabled = rows_of("disabled_persons", "resident_id", rid);
  const auto benefits = rows_of("resident_benefits", "resident_id", rid);
  // Makes sure there are allowances to lose: without it the later comparison could pass on two
  // empty lists.
  ASSERT_EQ(benefits.size(), 2u);
  auto party_before = rows_of("party_members", "resident_id", rid);
  ASSERT_EQ(party_before.size(), 1u);

  test::Boxes boxes;
  QDialog* dlg = bind_party_branch_dialog(*main_, rid, {{"name", "王建国"}}, specials_of(rid));
  ASSERT_NE(dlg, nullptr);
  // The branch can be picked only after the worker has filled the list; selecting a text that is
  // not in it would have no effect.
  ASSERT_TRUE(test::wait_until([&] { return dlg->findChild<QComboBox*>("bind_party_branch")->count() == 3; }));
  dlg->findChild<QComboBox*>("bind_party_branch")->setCurrentText("二支部");
  dlg->findChild<QPushButton*>("bind_party_save")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  EXPECT_EQ(boxes.seen[0].text, "已绑定党支部：二支部");
  // The dialog has to be gone by the time the success box has been seen.
  EXPECT_FALSE(test::visible_dialog("bind_party_branch"));
  // The card opens again.
  EXPECT_TRUE(test::wait_until([&] {
    // The reopened card is a new window, so it is found by its title among the visible top-level
    // widgets.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle().startsWith("人员卡片")) return true;
    return false;
  }));

  EXPECT_EQ(rows_of("residents", "id", rid), resident);
  EXPECT_EQ(rows_of("veterans", "resident_id", rid), veteran);
  EXPECT_EQ(rows_of("disabled_persons", "resident_id", rid), disabled);
  EXPECT_EQ(rows_of("resident_benefits", "resident_id", rid), benefits);
  auto party_after = rows_of("party_members", "resident_id", rid);
  ASSERT_EQ(party_after.size(), 1u);
  // 预备 stays probationary; the branch moved; all else is as stored.
  EXPECT_EQ(party_after[0]["party_status"], "预备党员");
  // The id and the name are stored side by side, and both have to move to the new branch.
  EXPECT_EQ(as_int(party_after[0]["party_branch_id"]), 2);
  EXPECT_EQ(party_after[0]["party_branch"], "二支部");
  // The first three were checked above. The join date and duty have fields of their own in the
  // dialog and are left out, so the comparison covers the columns the dialog doesn't show.
  for (const char* key : {"party_status", "party_branch_id", "party_branch", "join_date", "duty"}) {
    party_before[0].erase(key);
    party_after[0].erase(key);
  }
  EXPECT_EQ(party_after[0], party_before[0]);
}

TEST_F(PartyBindingTest, RefusalsSendNothingOrChangeNothing) {
  // Without any branch the only choice is the placeholder: refused before a request.
  reg_.sql("INSERT INTO residents (id, name) VALUES (50, '无支部')");
  test::Boxes boxes;
  // The record is empty, so there is no name and the note falls back to the id, 居民#50.
  QDialog* bare = bind_party_branch_dialog(*main_, 50, Record::object(), {{"party_member", {{"party_status", "正式"}}}});
  EXPECT_EQ(bare->findChild<QLabel*>("bind_party_note")->text(), "为「居民#50」选择所属党支部");
  EXPECT_EQ(bare->findChild<QComboBox*>("bind_party_branch")->count(), 1);
  bare->findChild<QPushButton*>("bind_party_save")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "提示");
  EXPECT_EQ(boxes.seen[0].text, "请选择党支部");
  // No party row may appear for the resident: the refusal comes before anything is written.
  EXPECT_TRUE(reg_.sql("SELECT id FROM party_members WHERE resident_id = 50").empty());
  bare->close();

  // The chosen branch deleted meanwhile: "失败" with the server's text; the dialog stays, nothing changes.
  const std::int64_t rid = seed_member();
  // The copies are taken before the failing save, so they show whether any part of it was stored.
  const auto resident = rows_of("residents", "id", rid);
  const auto party_before = rows_of("party_members", "resident_id", rid);
  QDialog* dlg = bind_party_branch_dialog(*main_, rid, {{"name", "王建国"}}, specials_of(rid));
  ASSERT_TRUE(test::wait_until([&] { return dlg->findChild<QComboBox*>("bind_party_branch")->count() == 3; }));
  // The branch is deleted after the list was filled, so the dialog still offers it and the refusal
  // has to come from the server.
  reg_.sql("DELETE FROM party_branches WHERE id = 2");
  dlg->findChild<QComboBox*>("bind_party_branch")->setCurrentText("二支部");
  dlg->findChild<QPushButton*>("bind_party_save")->click();
  // The first refusal is still in the list of boxes, so this one is the second.
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title, "失败");
  EXPECT_EQ(boxes.seen[1].text, "党支部不存在");
  // The dialog stays open after a failure, so another branch can be chosen without starting again.
  EXPECT_TRUE(dlg->isVisible());
  EXPECT_EQ(rows_of("residents", "id", rid), resident);
  EXPECT_EQ(rows_of("party_members", "resident_id", rid), party_before);
  // A viewer gets no dialog.
  MainPage viewer(nullptr, test::RegisterServer::user("viewer"));
  // The session is still the staff one, so nullptr here depends on the user the page was built
  // with and not on a refusal by the server.
  EXPECT_EQ(bind_party_branch_dialog(viewer, rid, Record::object(), Record::object()), nullptr);
}

}  // namespace
}  // namespace helin::client
