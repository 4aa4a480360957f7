// The change-head and split wizards against the real server: the list
// buttons without a selection, households without enough living members,
// presets and heading counts, what confirm sends (every row an override, no
// stale plan), the take-along ticks and the client's own refusal, the
// suggested number filling only a blank entry, "打开新户" both ways, a
// server refusal keeping the wizard open, and the dossier's buttons.
#include "client/actions/household_wizards.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/cards/household_dossier.h"
#include "client/pages/list_page.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Runs the change-head and split wizards through their widgets and checks the resulting household
// data. Both wizards load the living members, preset a new head and ask the server for a preview,
// which a later change of head replaces. Because of that order the fixture helpers return a wizard
// only once its preview is drawn or its empty text is shown, and tests wait again after choosing
// another head. Several tests change the database behind an open wizard, to tell what comes from
// the screen from what the server works out afresh. Outcomes are read from the residents and
// households tables, from the recorded message boxes and from the count of open windows.
class HouseholdWizards : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国'), (2, 'H002', '孤老'), "
             "(3, 'H003', '一人')");
    // Household 1 has four living members, 王女 with an empty status among them, and one dead.
    // Household 2 has nobody living and household 3 just one, which are the cases too small for
    // one wizard or the other.
    const char* rows[][6] = {{"1", "1", "王建国", "男", "户主", "在世"}, {"2", "1", "李梅", "女", "妻子", "在世"},
                             {"3", "1", "王小", "男", "长子", "在世"},   {"4", "1", "王女", "女", "次女", ""},
                             {"6", "1", "王祖", "男", "父亲", "去世"},   {"10", "2", "孤老", "男", "户主", "去世"},
                             {"20", "3", "一人", "男", "户主", "在世"}};
    for (const auto& r : rows)
      reg_.sql("INSERT INTO residents (id, household_id, name, gender, relation, life_status) VALUES (%s, %s, %s, %s, %s, %s)",
               {std::stoi(r[0]), std::stoi(r[1]), r[2], r[3], r[4], r[5]});
    // Links are stored from resident 1's side only, so a plan for another head has to read them
    // backwards.
    reg_.sql("INSERT INTO resident_links (resident_id, related_id, relation) VALUES (1, 2, '妻'), (1, 3, '子'), (1, 4, '女')");
    reg_.sign_in("staff");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
    main_->resize(1280, 780);
  }
  void TearDown() override {
    // Closes the wizards and dossiers while main_ is still alive, since they were opened with it.
    test::close_dialogs();
  }
  static QStringList wiz_labels(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>())
      if (l->isVisibleTo(w)) out << l->text();
    return out;
  }
  static int windows_titled(const QString& title) {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == title) ++n;
    return n;
  }
  std::vector<std::string> relations(int hid) {
    std::vector<std::string> out;
    // Includes the dead, so a test also sees that their relation was left alone.
    for (const Json& r : reg_.sql("SELECT id, relation FROM residents WHERE household_id = %s ORDER BY id", {hid}))
      out.push_back(as_text(r["id"]) + ":" + as_text(r["relation"]));
    return out;
  }
  std::int64_t households() { return as_int(reg_.sql("SELECT COUNT(*) AS n FROM households")[0]["n"]); }
  // The change-head wizard with the preview of the preset head shown: its
  // rows too, which a shown window shows from the event loop after the
  // reply has added them.
  QDialog* head_wizard(std::int64_t hid) {
    QDialog* d = change_head_dialog(*main_, hid);
    // A household without living members gets the empty text and never a plan, so either one ends
    // the wait.
    if (!test::wait_until([&] { return d->findChild<QLabel*>("empty_label") || plan_shown(d); })) return nullptr;
    return d;
  }
  static bool plan_shown(QDialog* d) {
    auto* area = d->findChild<QWidget*>("plan_area");
    // The heading alone is not enough: it may be there while rows are still waiting to be shown.
    if (!area || !area->findChild<QLabel*>("plan_heading")) return false;
    for (QWidget* row : area->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!row->isVisibleTo(area)) return false;
    return true;
  }
  QDialog* split_wizard(std::int64_t hid) {
    QDialog* d = split_household_dialog(*main_, hid);
    if (!test::wait_until([&] {
          auto* b = d->findChild<QPushButton*>("confirm_button");
          // Confirm is enabled only when the preview on screen belongs to the chosen head, so a
          // split wizard returned from here has its tick list drawn.
          return (b && b->isEnabled()) || d->findChild<QLabel*>("empty_label");
        }))
      return nullptr;
    return d;
  }
  static QStringList ticks(QDialog* d) {
    QStringList out;
    // Needs the list to exist, so call it only on a wizard that has shown a preview. A trailing
    // "+" marks a ticked row.
    for (QCheckBox* b : d->findChild<QWidget*>("take_list")->findChildren<QCheckBox*>())
      out << b->text() + (b->isChecked() ? "+" : "");
    return out;
  }

  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(HouseholdWizards, TheListButtonsAskForASelection) {
  main_->show_kind("households");
  ListPage* page = main_->list_page("households");
  ASSERT_NE(page, nullptr);
  // The list loads asynchronously; rows can be selected only after its three households are in.
  ASSERT_TRUE(test::wait_until([&] { return page->last_items().size() == 3; }));
  test::Boxes boxes;
  // True means the action was recognised, even though it only asked for a selection.
  EXPECT_TRUE(main_->run_list_action("change_head_selected", *page));
  EXPECT_TRUE(main_->run_list_action("split_household_selected", *page));
  ASSERT_TRUE(boxes.wait_for(2));
  for (const auto& b : boxes.seen) EXPECT_EQ(b.title + "|" + b.text, "提示|请先选中户籍户");
  // The tree keeps the household id as text in column 0's user data, so the row is found by id and
  // not by its position in the list.
  for (int i = 0; i < page->tree()->topLevelItemCount(); ++i)
    if (page->tree()->topLevelItem(i)->data(0, Qt::UserRole).toString() == "1") page->tree()->topLevelItem(i)->setSelected(true);
  main_->run_list_action("change_head_selected", *page);
  QDialog* d = test::wait_dialog("change_head");
  ASSERT_NE(d, nullptr);
  // The members come from the dossier: the living ones, an empty status counting as living.
  ASSERT_TRUE(test::wait_until([&] { return d->findChild<QComboBox*>("head_combo") != nullptr; }));
  // Residents 1 to 4. The dead 王祖 is left out, while 王女's empty status lets her in.
  EXPECT_EQ(d->findChild<QComboBox*>("head_combo")->count(), 4);
}

TEST_F(HouseholdWizards, HouseholdsWithoutEnoughLivingMembers) {
  QDialog* d = head_wizard(2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("empty_label")->text(), "本户无在世成员，无法变更户主");
  EXPECT_EQ(d->findChild<QPushButton*>("confirm_button"), nullptr);
  // A split needs one member to leave and one to stay, so a single living member is refused before
  // any choice is offered.
  QDialog* s = split_wizard(3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->findChild<QLabel*>("empty_label")->text(), "本户在世成员不足 2 人，无法分户");
  EXPECT_EQ(s->findChild<QPushButton*>("confirm_button"), nullptr);
}

TEST_F(HouseholdWizards, PresetsThePlanAndSendsEveryRowAsAnOverride) {
  QPointer<QDialog> d = head_wizard(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "户主变更向导");
  auto* combo = d->findChild<QComboBox*>("head_combo");
  // The preset skips the present head, 王建国, and takes the next living member.
  EXPECT_EQ(combo->currentText(), "#2 李梅（妻子）");
  EXPECT_EQ(d->findChild<QLineEdit*>("old_rel")->text(), "家属");
  // With 李梅 as head only 王建国 can be derived, by reversing his link "1>2:妻" into 夫. The two
  // children have links to 王建国 but none to her, so they need confirming.
  EXPECT_EQ(d->findChild<QLabel*>("plan_heading")->text(), "关系预览：有绑定可推算 1 人，待确认 2 人（可改）");
  const QStringList t = wiz_labels(d->findChild<QWidget*>("plan_area"));
  EXPECT_TRUE(t.contains("王建国　原:户主　[reverse]")) << t.join("\n").toStdString();
  EXPECT_TRUE(t.contains("李梅　原:妻子　[新户主]"));
  EXPECT_TRUE(t.contains("王小　原:长子　[待确认]"));
  EXPECT_EQ(d->findChild<QLineEdit*>("plan_entry_1")->text(), "夫");
  // A link made after the preview does not change what the user saw.
  reg_.sql("INSERT INTO resident_links (resident_id, related_id, relation) VALUES (2, 3, '子')");
  d->findChild<QLineEdit*>("plan_entry_4")->setText(" 继女 ");
  // Blanking this field does not affect 王建国, because his plan row already supplies 夫.
  d->findChild<QLineEdit*>("old_rel")->setText("  ");
  test::Boxes boxes;
  d->findChild<QPushButton*>("confirm_button")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "完成|户主已变更为：李梅\n已更新关系 3 人");
  // 继女 was trimmed before it was stored, and the dead 王祖 keeps 父亲 because he is not part of the
  // plan.
  EXPECT_EQ(relations(1), (std::vector<std::string>{"1:夫", "2:户主", "3:长子", "4:继女", "6:父亲"}));
  // The wizard may be hidden or already deleted; the QPointer makes both checkable.
  EXPECT_TRUE(!d || !d->isVisible());
}

TEST_F(HouseholdWizards, AHeadChangedAndConfirmedAtOnceSendsNoStalePlan) {
  QDialog* d = head_wizard(1);
  ASSERT_NE(d, nullptr);
  auto* combo = d->findChild<QComboBox*>("head_combo");
  combo->setCurrentIndex(2);  // 王小; confirmed before its preview can arrive
  test::Boxes boxes;
  // The click follows the change of head with no wait between, so the rows on screen still belong
  // to 李梅. Sending them would give 王建国 the word 夫 under 王小.
  d->findChild<QPushButton*>("confirm_button")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  // The server's plan for 王小 decided every word.
  EXPECT_EQ(relations(1), (std::vector<std::string>{"1:父", "2:妻子", "3:户主", "4:姐妹", "6:父亲"}));
}

TEST_F(HouseholdWizards, ARefusalKeepsTheWizardOpen) {
  QDialog* d = head_wizard(1);
  ASSERT_NE(d, nullptr);
  // She dies after the preview, so the wizard still offers her and only the server can notice.
  reg_.sql("UPDATE residents SET life_status = '去世' WHERE id = 2");
  test::Boxes boxes;
  d->findChild<QPushButton*>("confirm_button")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "失败|新户主必须是本户在世成员");
  EXPECT_TRUE(d->isVisible());
  // Text matching no member counts as no choice; the wizard does not fall back to the member
  // picked before.
  d->findChild<QComboBox*>("head_combo")->setEditText("某人");
  d->findChild<QPushButton*>("confirm_button")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "失败|请选择新户主");
}

TEST_F(HouseholdWizards, SplitTicksDefaultsAndRefusesTakingEveryone) {
  QDialog* d = split_wizard(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QComboBox*>("head_combo")->currentText(), "#2 李梅（妻子）");
  // The defaults come from the preview: the new head and the spouse are ticked, the children are
  // not.
  EXPECT_EQ(ticks(d), (QStringList{"王建国（户主）　·配偶+", "李梅（妻子）　·新户主+", "王小（长子）", "王女（次女）"}));
  EXPECT_NE(d->findChild<QLabel*>("leaving_note"), nullptr);
  // The suggestion joins the old number and the new head's name.
  EXPECT_EQ(d->findChild<QLineEdit*>("household_no")->text(), "H001-李梅");
  for (QCheckBox* b : d->findChild<QWidget*>("take_list")->findChildren<QCheckBox*>()) b->setChecked(true);
  const std::int64_t before = households();
  test::Boxes boxes;
  d->findChild<QPushButton*>("confirm_button")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  // This is the first box, so the refusal comes before the 确认分户 question and no household is
  // created.
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "失败|请至少留一人在原户");
  EXPECT_EQ(households(), before);

  // Another head: confirm waits for its preview; the first suggestion stays in the entry.
  auto* combo = d->findChild<QComboBox*>("head_combo");
  combo->setCurrentIndex(2);
  // Checked without letting events run: confirm closes at the change itself, not when the reply
  // arrives.
  EXPECT_FALSE(d->findChild<QPushButton*>("confirm_button")->isEnabled());
  ASSERT_TRUE(test::wait_until([&] { return d->findChild<QPushButton*>("confirm_button")->isEnabled(); }));
  // The new preview replaces the ticks, including those set by hand above. Only 王小 is suggested
  // now.
  EXPECT_EQ(ticks(d), (QStringList{"王建国（户主）", "李梅（妻子）", "王小（长子）　·新户主+", "王女（次女）"}));
  // The entry was not blank, so the suggestion for 王小 did not replace it.
  EXPECT_EQ(d->findChild<QLineEdit*>("household_no")->text(), "H001-李梅");
  EXPECT_EQ(d->findChild<QLabel*>("leaving_note"), nullptr);
}

TEST_F(HouseholdWizards, AFailedSplitPreviewSaysSoAndConfirmFollowsTheChosenMembersPreview) {
  QDialog* d = split_wizard(1);
  ASSERT_NE(d, nullptr);
  auto* confirm = d->findChild<QPushButton*>("confirm_button");
  auto* combo = d->findChild<QComboBox*>("head_combo");
  const QStringList shown = ticks(d);
  // 王小 died meanwhile: the server refuses his preview.
  reg_.sql("UPDATE residents SET life_status = '去世' WHERE id = 3");
  test::Boxes boxes;
  combo->setCurrentIndex(2);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "预览失败");
  ASSERT_TRUE(test::wait_until([&] { return d->findChild<QLabel*>("preview_failure") != nullptr; }));
  EXPECT_EQ(d->findChild<QLabel*>("preview_failure")->text(), "预览失败：" + boxes.seen[0].text);
  // The list keeps 李梅's preview, which is not the chosen member's: no confirm on it.
  EXPECT_EQ(ticks(d), shown);
  EXPECT_FALSE(confirm->isEnabled());

  // Back to 李梅: her preview is the one shown, so confirm opens at once, and the new one clears the failure.
  combo->setCurrentIndex(1);
  // No wait here: the preview on screen is already 李梅's, although a fresh one is on its way.
  EXPECT_TRUE(confirm->isEnabled());
  ASSERT_TRUE(test::wait_until([&] { return d->findChild<QLabel*>("preview_failure") == nullptr; }));
  EXPECT_TRUE(confirm->isEnabled());
  EXPECT_EQ(ticks(d), (QStringList{"王建国（户主）　·配偶+", "李梅（妻子）　·新户主+", "王女（次女）"}));  // 王小 is gone

  // A failure for the member whose preview is shown keeps confirm with it.
  reg_.sql("UPDATE residents SET life_status = '在世' WHERE id = 3");
  combo->setCurrentIndex(2);
  // Choosing 王小 closed confirm at once, so finding it enabled means that his own preview has
  // arrived.
  ASSERT_TRUE(test::wait_until([&] { return confirm->isEnabled(); }));
  // Moving him to another household makes his next preview fail while his earlier one is still on
  // screen.
  reg_.sql("UPDATE residents SET household_id = 2 WHERE id = 3");
  // The detour is needed because setting a combo box to its current index emits no change. With no
  // event loop between the two calls, 李梅's reply must not replace the list once 王小 is chosen
  // again.
  combo->setCurrentIndex(1);
  combo->setCurrentIndex(2);
  ASSERT_TRUE(boxes.wait_for(2));
  ASSERT_TRUE(test::wait_until([&] { return d->findChild<QLabel*>("preview_failure") != nullptr; }));
  EXPECT_TRUE(confirm->isEnabled());
  // His earlier rows are still shown, which is why confirm could stay open despite the failure.
  EXPECT_EQ(ticks(d)[2], "王小（长子）　·新户主+");
}

TEST_F(HouseholdWizards, SplitTakesAnUntickedHeadAndOpensTheNewHouseholdOnYes) {
  QDialog* d = split_wizard(1);
  ASSERT_NE(d, nullptr);
  d->findChild<QComboBox*>("head_combo")->setCurrentIndex(2);
  // The ticks must be cleared after 王小's preview, since its arrival would set them again. The size
  // check keeps the index in range.
  ASSERT_TRUE(test::wait_until([&] { return ticks(d).size() == 4 && ticks(d)[2].endsWith("+"); }));
  for (QCheckBox* b : d->findChild<QWidget*>("take_list")->findChildren<QCheckBox*>()) b->setChecked(false);
  d->findChild<QLineEdit*>("household_no")->setText(" 新户9 ");
  test::Boxes boxes;
  d->findChild<QPushButton*>("confirm_button")->click();
  ASSERT_TRUE(boxes.wait_for(3));
  // One person leaves although nothing is ticked: the chosen head is added whatever his own box
  // says.
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "确认分户|将带走 1 人建立新户，原户保留其余成员。确定？");
  // Found under the number without its spaces, so the entry was trimmed. The id is needed for the
  // message and for the member check.
  const Json created = reg_.sql("SELECT id FROM households WHERE household_no = '新户9'").at(0)["id"];
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text,
            "完成|已分户\n新户 #" + QString::number(as_int(created)) + "　户号 新户9\n户主：王小");
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "打开新户|是否打开新户一户一档？");
  EXPECT_EQ(relations(static_cast<int>(as_int(created))), std::vector<std::string>{"3:户主"});
  ASSERT_TRUE(test::wait_until([] { return windows_titled("一户一档") == 1; }));
}

TEST_F(HouseholdWizards, SplitFromTheDossierOpensItAgainAndNotTheNewOneOnNo) {
  QDialog* dossier = open_dossier(*main_, 1);
  ASSERT_TRUE(test::wait_until([&] { return dossier->property("filled").toBool(); }));
  QPushButton* split = nullptr;
  // The dossier draws its rows lazily, so the button may appear some time after "filled" is set.
  ASSERT_TRUE(test::wait_until([&] {
    for (QPushButton* b : dossier->findChildren<QPushButton*>())
      if (b->text() == "分户") split = b;
    return split != nullptr;
  }));
  split->click();
  QDialog* d = test::wait_dialog("split_household");
  ASSERT_NE(d, nullptr);
  // The members were handed over: no loading.
  ASSERT_TRUE(test::wait_until([&] { return d->findChild<QPushButton*>("confirm_button") &&
                                            d->findChild<QPushButton*>("confirm_button")->isEnabled(); }));
  d->findChild<QComboBox*>("head_combo")->setCurrentIndex(2);
  ASSERT_TRUE(test::wait_until([&] { return ticks(d).size() == 4 && ticks(d)[2].endsWith("+"); }));
  // A refusal first: the number is taken.
  d->findChild<QLineEdit*>("household_no")->setText("H002");
  test::Boxes boxes;
  d->findChild<QPushButton*>("confirm_button")->click();
  // The first box is the 确认分户 question, accepted by default; the second is the server's refusal.
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "失败|户号已存在：H002");
  EXPECT_TRUE(d->isVisible());
  // A blank number is allowed: the new household gets the suggested form for the chosen head,
  // H001-王小.
  d->findChild<QLineEdit*>("household_no")->clear();
  // Answers yes to 确认分户 and no to 打开新户, so the split goes through but the new household stays
  // closed.
  boxes.on_question = [&boxes](const test::Boxes::Box& b) { boxes.answer = b.title != "打开新户"; };
  d->findChild<QPushButton*>("confirm_button")->click();
  // Two boxes from the refused try plus question, result and open question from this one.
  ASSERT_TRUE(boxes.wait_for(5));
  EXPECT_EQ(boxes.seen[3].title, "完成");
  EXPECT_TRUE(boxes.seen[3].text.contains("户号 H001-王小"));
  EXPECT_EQ(boxes.seen[4].title, "打开新户");
  // The old dossier is opened anew over the first; the new household's is not.
  ASSERT_TRUE(test::wait_until([] { return windows_titled("一户一档") == 2; }));
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no third dossier follows
  EXPECT_EQ(windows_titled("一户一档"), 2);
}

TEST(HouseholdWizardParts, LabelsAndPresets) {
  EXPECT_EQ(wizard_member_label({{"id", 3}, {"name", "甲"}, {"relation", ""}}), "#3 甲（-）");
  // When everyone is 户主 there is nobody to prefer and index 0 is used; otherwise the first member
  // who is not 户主 wins, here index 1.
  EXPECT_EQ(preset_new_head(Record::array({{{"relation", "户主"}}, {{"relation", "户主"}}})), 0);
  EXPECT_EQ(preset_new_head(Record::array({{{"relation", "户主"}}, {{"relation", "子"}}})), 1);
  // Resident 2 has no life_status at all and still counts as living; only the 去世 entry is dropped.
  EXPECT_EQ(living_wizard_members(Record::array({{{"id", 1}, {"life_status", "去世"}}, {{"id", 2}}})).size(), 1u);
  // needs_confirm takes precedence over the source, so "keep" is not printed. Without the flag, as
  // in the next check, the source appears as it came.
  EXPECT_EQ(plan_row_text({{"name", "乙"}, {"current_relation", ""}, {"source", "keep"}, {"needs_confirm", true}}),
            "乙　原:-　[待确认]");
  EXPECT_EQ(plan_row_text({{"name", "乙"}, {"current_relation", "子"}, {"source", "direct"}}), "乙　原:子　[direct]");
  // An empty reason leaves out the "·" tail that 配偶 and 新户主 get.
  EXPECT_EQ(take_along_text({{"name", "丙"}, {"relation", "女"}, {"reason", ""}}), "丙（女）");
}

}  // namespace
}  // namespace helin::client
