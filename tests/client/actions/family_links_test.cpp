// The family-link dialogs against the real server: the manual dialog's
// candidate labels, preset word and hints, a typed word saved with its
// reverse, the smart dialog's ticked run stopping at a failure and its
// write-all, the unlink question (also for a link already gone), a resident
// without a household, and the card opened again after each write.
#include "client/actions/family_links.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/cards/resident_card.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Drives the family-link dialogs through their widgets and then checks message texts, windows and
// resident_links rows. The fixture seeds one household of four plus a resident with no household,
// so the relation texts alone decide what gets suggested. Dialogs fill from server replies, so
// card(), manual() and smart() wait for a loaded state and return null on timeout, which the tests
// assert on before touching a widget. Writes are checked through links(), which reads the table
// directly, while test::Boxes collects the message boxes in order. The last test needs no server
// and checks the word and label helpers alone.
class FamilyLinkDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    // The theme is process-wide state, so only the first test to find it empty applies it.
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
    // The relation words steer the suggestions for resident 1: 妻子 gives 妻 and 长子 gives 子, while 叔叔
    // gives none and so covers the case without a suggestion.
    const char* rows[][4] = {{"1", "王建国", "男", "户主"}, {"2", "李梅", "女", "妻子"}, {"3", "王小", "男", "长子"},
                             {"4", "王叔", "男", "叔叔"}};
    for (const auto& r : rows)
      reg_.sql("INSERT INTO residents (id, household_id, name, gender, relation, life_status) VALUES (%s, 1, %s, %s, %s, '在世')",
               {std::stoi(r[0]), r[1], r[2], r[3]});
    reg_.sql("INSERT INTO residents (id, name, gender, life_status) VALUES (5, '无户人', '女', '在世')");
    reg_.sign_in("staff");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
    main_->resize(1280, 780);
  }
  void TearDown() override {
    // Runs before the fixture's members are destroyed, so the dialogs close while the main page
    // and server they were opened with still exist.
    test::close_dialogs();
  }
  // The resident card of `rid`, drawn.
  QDialog* card(std::int64_t rid) {
    QDialog* d = open_resident_card(*main_, rid);
    // The card window exists before its data does; its "filled" property marks the reply as drawn.
    if (!test::wait_until([&] { return d->property("filled").toBool(); })) return nullptr;
    return d;
  }
  static QPushButton* fam_button(QWidget* w, const QString& text) {
    // Takes the first exact match. Where several rows carry the same text, such as one 取消 per
    // link, the caller gets the first row's button.
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  // The button `text` of `w`, waiting for the card's lazily drawn rows.
  static QPushButton* fam_wait_button(QWidget* w, const QString& text) {
    QPushButton* found = nullptr;
    // The lambda stores the button as well as testing for it, so the last poll leaves the result
    // in found, or null after a timeout.
    test::wait_until([&] { return (found = fam_button(w, text)) != nullptr; });
    return found;
  }
  // The visible card windows of `name`.
  static int cards_of(const QString& name) {
    int n = 0;
    // Counts only visible windows, so an old card that is closed but not yet deleted does not
    // disturb the count.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isVisible() && w->windowTitle() == "人员卡片 · " + name) ++n;
    return n;
  }
  std::vector<std::string> links() {
    std::vector<std::string> out;
    // The fixed order lets tests compare whole lists. A row reads "1>4:孙子": resident 1 is linked
    // to 4, and 4 is the 孙子.
    for (const Json& r : reg_.sql("SELECT resident_id, related_id, relation FROM resident_links ORDER BY resident_id, related_id"))
      out.push_back(as_text(r["resident_id"]) + ">" + as_text(r["related_id"]) + ":" + as_text(r["relation"]));
    return out;
  }
  // The manual dialog of `rid`, loaded.
  QDialog* manual(std::int64_t rid, QWidget* win = nullptr) {
    QDialog* d = family_link_dialog(*main_, rid, win);
    // A loaded dialog shows either the candidates or the empty text, so either one ends the wait.
    if (!test::wait_until([&] { return d->findChild<QComboBox*>("candidate_combo") || d->findChild<QLabel*>("empty_label"); }))
      return nullptr;
    return d;
  }
  QDialog* smart(std::int64_t rid, QWidget* win = nullptr) {
    QDialog* d = family_smart_link_dialog(*main_, rid, win);
    if (!test::wait_until([&] { return d->findChild<QLabel*>("count_label") || d->findChild<QLabel*>("empty_label"); }))
      return nullptr;
    return d;
  }

  // Declared before main_ and therefore destroyed after it, so the server outlives the page that
  // talks to it.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(FamilyLinkDialogs, LabelsCandidatesAndPresetsTheSuggestedWord) {
  // Only one direction is stored, which is enough for 王小 to be labelled 已关联 in place of a
  // suggestion.
  reg_.sql("INSERT INTO resident_links (resident_id, related_id, relation) VALUES (1, 3, '子')");
  QDialog* c = card(1);
  ASSERT_TRUE(c != nullptr);
  QPushButton* open = fam_wait_button(c, "手动关联");
  ASSERT_NE(open, nullptr);
  open->click();
  QDialog* d = test::wait_dialog("family_link");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(test::wait_until([&] { return d->findChild<QComboBox*>("candidate_combo") != nullptr; }));
  auto* person = d->findChild<QComboBox*>("candidate_combo");
  auto* word = d->findChild<QComboBox*>("relation_combo");
  auto* hint = d->findChild<QLabel*>("hint_label");
  QStringList labels;
  for (int i = 0; i < person->count(); ++i) labels << person->itemText(i);
  EXPECT_EQ(labels, (QStringList{"#2 李梅（妻子） ·建议:妻", "#3 王小（长子） ·已关联", "#4 王叔（叔叔）"}));
  EXPECT_EQ(person->currentText(), labels[0]);
  EXPECT_EQ(word->currentText(), "妻");
  // The list still begins with 配偶, so the preset 妻 was not put in front of it here.
  EXPECT_EQ(word->itemText(0), "配偶");
  EXPECT_EQ(hint->text(), "已按与户主关系预填：妻");
  // No suggestion: the word stays, the hint asks for one.
  person->setCurrentIndex(2);
  EXPECT_EQ(word->currentText(), "妻");
  EXPECT_EQ(hint->text(), "无自动建议，请手动选择关系");
  EXPECT_EQ(d->windowTitle(), "手动关联家人");
}

TEST_F(FamilyLinkDialogs, SavesATypedWordWithItsReverseAndReopensTheCard) {
  // A QPointer, because the card is replaced after the save and may be deleted; it then reads as
  // null instead of dangling.
  QPointer<QDialog> c = card(1);
  ASSERT_TRUE(c != nullptr);
  // Passing the card as the dialog's window ties the two together: a successful save replaces that
  // card.
  QDialog* d = manual(1, c);
  ASSERT_NE(d, nullptr);
  d->findChild<QComboBox*>("candidate_combo")->setCurrentIndex(2);
  // The spaces check trimming: the stored word is 孙子 without them.
  d->findChild<QComboBox*>("relation_combo")->setEditText(" 孙子 ");
  d->findChild<QLineEdit*>("remark")->setText("手填");
  test::Boxes boxes;
  fam_button(d, "保存关联")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "完成|已关联（并自动写入对方反向关系）");
  // One save writes both rows. The typed word 孙子 comes back as 其他 in the reverse row.
  EXPECT_EQ(links(), (std::vector<std::string>{"1>4:孙子", "4>1:其他"}));
  EXPECT_EQ(as_text(reg_.sql("SELECT remark FROM resident_links WHERE resident_id = 1")[0]["remark"]), "手填");
  // The card it came from is gone and a new one shows the link.
  ASSERT_TRUE(test::wait_until([&] { return cards_of("王建国") == 1 && (!c || !c->isVisible()); }));
}

TEST_F(FamilyLinkDialogs, AServerRefusalKeepsTheDialogOpen) {
  QDialog* d = manual(1);
  ASSERT_NE(d, nullptr);
  // Blanks the preset word; spaces alone count as no choice.
  d->findChild<QComboBox*>("relation_combo")->setEditText("  ");
  test::Boxes boxes;
  fam_button(d, "保存关联")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "失败|请选择关系");
  // Typed text that matches no candidate. The word was left blank above, yet the refusal now names
  // the person, so the person is checked first.
  d->findChild<QComboBox*>("candidate_combo")->setEditText("张三");
  fam_button(d, "保存关联")->click();
  // Boxes keeps earlier entries, so the count waited for is the running total and not the number
  // since the last click.
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "请选择关联人");
  EXPECT_TRUE(d->isVisible());
  EXPECT_TRUE(links().empty());
}

TEST_F(FamilyLinkDialogs, WritesTickedSuggestionsStoppingAtTheFirstFailure) {
  QDialog* d = smart(1);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("count_label")->text(), "建议新增 2 条（已有绑定不会改动）。请勾选后写入：");
  QStringList rows;
  // A trailing "+" marks a ticked box, so one comparison covers text, order and default state. 王叔
  // has no row because nothing can be inferred for him.
  for (QCheckBox* b : d->findChildren<QCheckBox*>()) rows << b->text() + (b->isChecked() ? "+" : "");
  EXPECT_EQ(rows, (QStringList{"李梅　→　妻　（对方户内关系：妻子）+", "王小　→　子　（对方户内关系：长子）+"}));
  // The second one's resident goes to the recycle bin meanwhile.
  reg_.sql("UPDATE residents SET deleted_at = '2026-01-01 00:00:00' WHERE id = 3");
  test::Boxes boxes;
  d->findChild<QPushButton*>("write_ticked")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "失败|居民不存在");
  EXPECT_TRUE(d->isVisible());
  // The ticked links are written one after another and not undone together: 李梅's pair stays
  // although 王小's write failed.
  EXPECT_EQ(links(), (std::vector<std::string>{"1>2:妻", "2>1:夫"}));
  // Nothing ticked.
  for (QCheckBox* b : d->findChildren<QCheckBox*>()) b->setChecked(false);
  // An empty selection is answered with a hint, and the links already written do not count as
  // ticked.
  d->findChild<QPushButton*>("write_ticked")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title + "|" + boxes.seen[1].text, "提示|请至少勾选一条");
}

TEST_F(FamilyLinkDialogs, WritesAllAndReportsTheCreatedCount) {
  QPointer<QDialog> c = card(1);
  ASSERT_TRUE(c != nullptr);
  ASSERT_NE(fam_wait_button(c, "智能关联"), nullptr);
  fam_button(c, "智能关联")->click();
  QDialog* d = test::wait_dialog("smart_link");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(test::wait_until([&] { return d->findChild<QPushButton*>("write_all") != nullptr; }));
  // One of them is linked meanwhile: written once, not twice.
  reg_.sql("INSERT INTO resident_links (resident_id, related_id, relation) VALUES (1, 2, '配偶')");
  test::Boxes boxes;
  d->findChild<QPushButton*>("write_all")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  // The count is of links, not rows: 王小's pair adds two rows but counts as 1. The existing 配偶 is
  // neither overwritten with 妻 nor given a reverse row.
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "完成|已写入 1 条关联");
  EXPECT_EQ(links(), (std::vector<std::string>{"1>2:配偶", "1>3:子", "3>1:父"}));
  ASSERT_TRUE(test::wait_until([&] { return cards_of("王建国") == 1 && (!c || !c->isVisible()); }));
}

TEST_F(FamilyLinkDialogs, UnlinksAfterTheQuestionAndReportsALinkAlreadyGone) {
  // The link to 3 has no reverse row and must survive, which shows that only the chosen pair is
  // deleted.
  reg_.sql("INSERT INTO resident_links (resident_id, related_id, relation) VALUES (1, 2, '妻'), (2, 1, '夫'), (1, 3, '子')");
  QPointer<QDialog> c = card(1);
  ASSERT_TRUE(c != nullptr);
  ASSERT_NE(fam_wait_button(c, "取消"), nullptr);
  test::Boxes boxes;
  // The first 取消 belongs to the link with 李梅. The box helper accepts questions unless told
  // otherwise, so the delete goes ahead.
  fam_button(c, "取消")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "确认|取消该亲属关联？（对方反向关联一并取消）");
  // The delete's reply, from a worker, opens the card again.
  ASSERT_TRUE(test::wait_until([&] { return cards_of("王建国") == 1 && (!c || !c->isVisible()); }));
  EXPECT_EQ(links(), std::vector<std::string>{"1>3:子"});

  // The first card has been replaced, so its successor is looked up among the top-level windows by
  // title.
  QDialog* again = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w->windowTitle() == "人员卡片 · 王建国") again = qobject_cast<QDialog*>(w);
  ASSERT_NE(again, nullptr);
  ASSERT_TRUE(test::wait_until([&] { return again->property("filled").toBool(); }));
  // Runs while the question is up, so the link vanishes between the click and the request that
  // follows the answer.
  boxes.on_question = [this](const test::Boxes::Box&) { reg_.sql("DELETE FROM resident_links"); };
  ASSERT_NE(fam_wait_button(again, "取消"), nullptr);
  fam_button(again, "取消")->click();
  // The boxes are the first question, this second question and the failure; the successful unlink
  // added none of its own.
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "失败|关联不存在");
}

TEST_F(FamilyLinkDialogs, AResidentWithoutAHousehold) {
  QDialog* d = manual(5);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLabel*>("empty_label")->text(), "本户暂无其他成员可关联。可先在户籍户中新增成员。");
  // With nobody to link, the save button is not created at all, rather than disabled.
  EXPECT_EQ(fam_button(d, "保存关联"), nullptr);
  QDialog* s = smart(5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->findChild<QLabel*>("empty_label")->text(),
            "暂无新的可推断关联。\n请确认本户成员已填写「与户主关系」（户主/配偶/子/女/父/母等）。");
  EXPECT_EQ(s->findChild<QPushButton*>("write_all"), nullptr);
}

TEST_F(FamilyLinkDialogs, AFailedLoadShowsItsTextInPlaceOfTheLoadingLine) {
  // Set up before the dialog opens, because here the load itself raises the box.
  test::Boxes boxes;
  // Opened directly and not through manual(), which waits for the candidate list or the empty
  // text.
  QDialog* d = family_link_dialog(*main_, 999, nullptr);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "错误|居民不存在");
  EXPECT_EQ(d->findChild<QLabel*>("loading_label")->text(), "居民不存在");
}

TEST(FamilyLinkWords, PresetsAndLabels) {
  // An empty record supplies no words, so the built-in list is used.
  EXPECT_EQ(family_link_words(Record()), (QStringList{"配偶", "子", "女", "父", "母", "兄弟", "姐妹", "其他"}));
  // An unlisted suggestion goes in front; a listed one, in the next check, leaves the list as it
  // is and is not added twice.
  EXPECT_EQ(words_with_suggestion({"配偶", "子"}, "孙子"), (QStringList{"孙子", "配偶", "子"}));
  EXPECT_EQ(words_with_suggestion({"配偶", "子"}, "子"), (QStringList{"配偶", "子"}));
  // Without a suggestion the preset is 子 if the list has it, and otherwise the first word.
  EXPECT_EQ(preset_link_word({"配偶", "子"}, ""), "子");
  EXPECT_EQ(preset_link_word({"配偶", "女"}, ""), "配偶");
  // An empty relation prints as "-", and an empty suggestion drops the label's tail. The next
  // check shows that a missing relation_to_head prints the same way.
  EXPECT_EQ(family_candidate_label({{"id", 7}, {"name", "甲"}, {"relation_to_head", ""}, {"suggested_relation", ""}}),
            "#7 甲（-）");
  EXPECT_EQ(smart_suggestion_text({{"name", "乙"}, {"relation", "子"}}), "乙　→　子　（对方户内关系：-）");
}

}  // namespace
}  // namespace helin::client
