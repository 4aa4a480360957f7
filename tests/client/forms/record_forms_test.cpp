// The record forms and pickers against the real server: each creates its
// record and roster rows as the server stores them, the ID number is read
// as it is typed, refusals keep the form open with what was typed, and an
// edit sends back every roster value the form has no field for.
#include "client/forms/record_forms.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <vector>

#include "client/app/style.h"
#include "client/cards/household_dossier.h"
#include "client/cards/resident_card.h"
#include "client/forms/pickers.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Returns the first visible dialog with exactly this title, or null. The visibility test leaves
// out dialogs that were closed but not yet deleted.
QDialog* dialog_titled(const QString& title) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->windowTitle() == title) return d;
  return nullptr;
}

// Gives each test its own server, a signed-in staff clerk, a main page and household 1 with number
// H001. The tests drive the real dialogs through their widgets, then read the tables by SQL to see
// what the server stored.
class RecordForms : public ::testing::Test {
 protected:
  void SetUp() override {
    // The theme is global to the process, so the first test fills it and later ones find it ready.
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
    // Signing in comes before the main page is built, so requests made by the page and its dialogs
    // already carry the clerk's session.
    reg_.sign_in("staff");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("staff"));
  }
  void TearDown() override {
    // Runs while the main page and the server still exist, so no dialog is left open when they are
    // destroyed.
    test::close_dialogs();
  }
  // The input widgets carry the field's key as their object name. An unknown key gives null.
  static QLineEdit* entry(QDialog* d, const char* key) { return d->findChild<QLineEdit*>(key); }
  static void type(QDialog* d, const char* key, const QString& text) {
    QLineEdit* e = entry(d, key);
    ASSERT_NE(e, nullptr) << key;
    // Typed keys would otherwise be added to the present text. With an empty `text` the clearing
    // is the whole effect, which is how a test empties a field.
    e->clear();
    // Key events carry ASCII only; other text is set as pasted.
    bool ascii = true;
    // One character outside ASCII sends the whole text through setText, which emits textChanged
    // but not textEdited. "H002" is typed key by key, "李四" is set in one go.
    for (QChar c : text) ascii = ascii && c.unicode() < 128;
    if (ascii)
      QTest::keyClicks(e, text);
    else
      e->setText(text);
  }
  // click() does nothing on a disabled button, so a save made while the form is busy would have no
  // effect. The pickers use "confirm_button" instead of the default name.
  static void save(QDialog* d, const char* name = "save_button") { d->findChild<QPushButton*>(name)->click(); }
  // Waits until the dialog closes (true) or a box appears.
  bool closes(QPointer<QDialog> d, test::Boxes& boxes, size_t boxes_before) {
    // A new box ends the wait at once, so a refusal fails quickly instead of running into the
    // timeout; the second test then tells which of the two happened. `boxes_before` is the number
    // already seen: with 1, it takes a second box to end the wait. The QPointer turns null if the
    // dialog is deleted on closing.
    return test::wait_until([&] { return !d || !d->isVisible() || boxes.seen.size() > boxes_before; }) &&
           (!d || !d->isVisible());
  }

  // Declared before the main page and therefore destroyed after it, so the server is still there
  // while the page is torn down.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(RecordForms, ResidentFormReadsTheIdNumberAsTyped) {
  QDialog* d = _resident_form(*main_);
  auto* age = d->findChild<QLabel*>("age_label");
  auto* gender = d->findChild<QComboBox*>("gender");
  // Digits 7 to 14 give the birth date 1990-01-01. The standard checksum would end this number in
  // 8 (the weighted sum is 169, and 169 mod 11 is 4), so the form reads date and gender without
  // insisting on the check digit.
  type(d, "id_card", "430102199001011234");  // 17th digit 3: male
  EXPECT_EQ(gender->currentText(), "男");
  // The age itself depends on the day the test runs, so the label is checked by its beginning and
  // by the birth date at its end.
  EXPECT_TRUE(age->text().startsWith("年龄：")) << age->text().toStdString();
  EXPECT_TRUE(age->text().endsWith("岁（1990-01-01）")) << age->text().toStdString();
  // Leaves 17 digits, and the label must turn to the invalid message at once, without a save or a
  // change of focus.
  QTest::keyClick(entry(d, "id_card"), Qt::Key_Backspace);
  EXPECT_EQ(age->text(), "年龄：—（证号无效或不完整）");
  // A new resident starts as head of household with no ethnicity.
  EXPECT_EQ(d->findChild<QComboBox*>("relation")->currentText(), "户主");
  EXPECT_EQ(entry(d, "ethnicity")->text(), "");
  EXPECT_EQ(id_card_age_line("43010219900101123"), "年龄：—（证号无效或不完整）");
}

TEST_F(RecordForms, ResidentFormCreatesTheResidentAndItsVeteranRow) {
  test::Boxes boxes;
  QPointer<QDialog> d = _resident_form(*main_);
  type(d, "name", "李四");
  type(d, "id_card", "43010219900101123");  // one digit short: no birth date, the gender as chosen
  d->findChild<QComboBox*>("gender")->setCurrentText("女");
  type(d, "household_id", "1");
  d->findChild<QCheckBox*>("is_veteran")->setChecked(true);
  d->findChild<QComboBox*>("veteran_service_status")->setCurrentText("现役军人");
  save(d);
  // The wait also ends on a box, so this holds only if the form is gone by the time the completion
  // box is noticed. The box itself is checked next.
  ASSERT_TRUE(closes(d, boxes, 0));
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  const auto rows = reg_.sql("SELECT id, gender, birth_date, household_id FROM residents WHERE name = '李四'");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["gender"], "女");
  // The incomplete number gives no birth date, and the column is left null rather than filled with
  // a guess or an empty text.
  EXPECT_TRUE(rows[0]["birth_date"].is_null());
  EXPECT_EQ(rows[0]["household_id"], 1);
  // The one save has to produce two rows, the second tied to the first by the new resident's id.
  const auto vet = reg_.sql("SELECT service_status FROM veterans WHERE resident_id = %s", {rows[0]["id"]});
  ASSERT_EQ(vet.size(), 1u);
  EXPECT_EQ(vet[0]["service_status"], "现役军人");
}

TEST_F(RecordForms, RefusalsKeepTheFormOpenWithItsValues) {
  // Holds the ID number that the third save below tries to use again.
  reg_.sql("INSERT INTO residents (id, household_id, name, id_card, life_status) VALUES (7, 1, '王建国', "
           "'430102199001011234', '在世')");
  test::Boxes boxes;
  QPointer<QDialog> d = _resident_form(*main_);
  save(d);  // no name
  // Boxes pile up over the whole test, so the n-th refusal is awaited with wait_for(n) and read at
  // index n - 1.
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title + "|" + boxes.seen[0].text, "失败|请填写姓名");
  type(d, "name", "张三");
  type(d, "household_id", "一");
  save(d);
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "户籍户ID须为整数");
  // An empty household id is accepted, so the save gets past that check and reaches the duplicate
  // ID number.
  type(d, "household_id", "");
  type(d, "id_card", "430102199001011234");
  save(d);
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title + "|" + boxes.seen[2].text, "失败|身份证号已存在：#7 王建国");
  ASSERT_TRUE(d && d->isVisible());
  EXPECT_EQ(entry(d, "name")->text(), "张三");
  // After a refusal from the server the button must have its normal caption back and be enabled,
  // or the clerk could not correct the entry and try again.
  EXPECT_EQ(d->findChild<QPushButton*>("save_button")->text(), "保存");
  EXPECT_TRUE(d->findChild<QPushButton*>("save_button")->isEnabled());
  // The seeded resident is still the only one: none of the three refused saves stored anything.
  EXPECT_EQ(reg_.sql("SELECT id FROM residents").size(), 1u);
}

TEST_F(RecordForms, HouseholdFormSendsDefaultsAndRefusesATakenNumber) {
  test::Boxes boxes;
  QPointer<QDialog> d = _household_form(*main_);
  type(d, "household_no", "H002");
  type(d, "head_name", "赵六");
  d->findChild<QCheckBox*>("is_dibao")->setChecked(true);
  save(d);
  ASSERT_TRUE(closes(d, boxes, 0));
  const auto h = reg_.sql("SELECT id, land_area FROM households WHERE household_no = 'H002'");
  ASSERT_EQ(h.size(), 1u);
  // The land area was never typed, so this is the default. Comparing as a number lets "0" and
  // "0.00" both pass.
  EXPECT_DOUBLE_EQ(std::stod(text_of(h[0]["land_area"])), 0.0);
  const auto dibao = reg_.sql("SELECT member_count FROM dibao_households WHERE household_id = %s", {h[0]["id"]});
  ASSERT_EQ(dibao.size(), 1u);
  // Ticking the box alone creates the roster row, with a member count of 1 although the household
  // has no residents yet.
  EXPECT_EQ(dibao[0]["member_count"], 1);

  QPointer<QDialog> again = _household_form(*main_);
  type(again, "household_no", "H001");
  // C++ number parsing accepts "inf", so the form has to refuse it explicitly. The number H001 is
  // already taken as well, yet the area is reported first.
  type(again, "land_area", "inf");
  save(again);
  // The first box seen in this test is this refusal, which means that creating H002 above closed
  // its form without showing one.
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "户主耕地面积须为数字");
  type(again, "land_area", "2.5");
  save(again);
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].text, "户号已存在：#1 王建国");
  EXPECT_TRUE(again && again->isVisible());
  EXPECT_EQ(entry(again, "land_area")->text(), "2.5");
}

TEST_F(RecordForms, PickersPutTheRecordOnTheRoster) {
  reg_.sql("INSERT INTO residents (id, household_id, name, id_card, gender, life_status) VALUES (5, 1, '王建国', "
           "'430102199001011234', '男', '在世')");
  test::Boxes boxes;
  const KindDef* dibao = find_kind_def("dibao_households");
  QPointer<QDialog> d = _pick_household_special(*main_, *dibao);
  ASSERT_EQ(d->windowTitle(), "从户籍户选择 → 低保户");
  auto* table = d->findChild<QTreeWidget*>("pick_table");
  // Confirming without a choice must raise a message and leave the dialog open, since the same
  // dialog is used again below.
  save(d, "confirm_button");  // nothing picked yet
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].text, "请先选择一条户籍记录");
  ASSERT_TRUE(test::wait_until([&] { return table->topLevelItemCount() == 1; }));
  // rfind with position 0 tests for a prefix, so the row may go on with further columns after the
  // name.
  EXPECT_EQ(table->topLevelItem(0)->text(0).toStdString().rfind("#1 H001 王建国", 0), 0u);
  table->setCurrentItem(table->topLevelItem(0));
  save(d, "confirm_button");
  // One box was already counted above, so a second one here would mean that the server or the form
  // refused the pick.
  ASSERT_TRUE(closes(d, boxes, 1));
  const auto rows = reg_.sql("SELECT member_count, head_name FROM dibao_households WHERE household_id = 1");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["member_count"], 1);

  const KindDef* veterans = find_kind_def("veterans");
  QPointer<QDialog> v = _pick_resident_special(*main_, *veterans);
  auto* vt = v->findChild<QTreeWidget*>("pick_table");
  ASSERT_TRUE(test::wait_until([&] { return vt->topLevelItemCount() == 1; }));
  vt->setCurrentItem(vt->topLevelItem(0));
  save(v, "confirm_button");
  ASSERT_TRUE(closes(v, boxes, 1));
  const auto vet = reg_.sql("SELECT service_status, name FROM veterans WHERE resident_id = 5");
  ASSERT_EQ(vet.size(), 1u);
  // No status was entered anywhere; this is the default that the pick fills in.
  EXPECT_EQ(vet[0]["service_status"], "退役军人");
}

// An edit started from a person card ends on a fresh card of the resident,
// never on the household's dossier: also when the clerk closed the card
// while the form was open.
TEST_F(RecordForms, AnEditFromACardOpensItsFreshCardEvenWhenTheCardWasClosed) {
  reg_.sql("INSERT INTO residents (id, household_id, name, gender, relation, life_status) VALUES"
           " (1, 1, '王建国', '男', '户主', '在世')");
  // Collects the visible dialogs that carry the property at all, whatever its value, so cards and
  // dossiers can be told apart without knowing their titles.
  auto visible = [](const char* property) {
    std::vector<QDialog*> found;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d->isVisible() && d->property(property).isValid()) found.push_back(d);
    return found;
  };
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "the card closed meanwhile" : "the card still open");
    QPointer<QDialog> card = open_resident_card(*main_, 1);
    // The card opens before its data has arrived; the edit starts from it once "filled" is set.
    ASSERT_TRUE(test::wait_until([&] { return card->property("filled").toBool(); }));
    main_->card_actions().edit(1, 1, card);
    QDialog* d = nullptr;
    // The form appears some time after edit() returns, so the condition assigns `d` on each try
    // and the pointer is ready when the wait succeeds.
    ASSERT_TRUE(test::wait_until([&] { return (d = dialog_titled("编辑居民")) != nullptr; }));
    QPointer<QDialog> form(d);
    if (closed) card->close();
    // Created anew in each pass, so the count starts from zero and closes() can be given 0 both
    // times.
    test::Boxes boxes;
    type(d, "phone", "13900000000");
    save(d);
    ASSERT_TRUE(closes(form, boxes, 0));
    QDialog* fresh = nullptr;
    ASSERT_TRUE(test::wait_until([&] {
      // The old card is left out by pointer, so a card that merely stayed open does not count as
      // fresh. If the old one has been deleted, the QPointer is null and any card found is a new
      // one.
      for (QDialog* c : visible("card_rid"))
        if (c != card) fresh = c;
      return fresh != nullptr;
    }));
    EXPECT_EQ(fresh->property("card_rid").toLongLong(), 1);
    EXPECT_TRUE(!card || !card->isVisible());
    // Checked after the fresh card has appeared, when the refresh that follows the save has had
    // its chance to open the wrong window.
    EXPECT_TRUE(visible("dossier_hid").empty()) << "the dossier opened";
    // Clears this pass's windows so that the second pass does not find a card left over from the
    // first.
    test::close_dialogs();
  }
}

// The body builders are plain functions, so these rules are checked without a server or a main
// page.
TEST(PickBodies, RulesOfTheBodies) {
  const KindDef* dibao = find_kind_def("dibao_households");
  const Record picked = {{"id", 3}, {"head_name", "张三"}, {"phone", "138"}, {"member_count", 4}, {"address", "A"}};
  Record body = household_pick_body(*dibao, picked, {{"phone", ""}, {"member_count", ""}, {"monthly_amount", ""},
                                                     {"start_date", ""}, {"category", " 一类 "}});
  EXPECT_EQ(body["household_id"], 3);
  EXPECT_EQ(body["phone"], "138");  // an empty extra leaves the picked value
  // An empty member count becomes 1 and does not fall back to the 4 of the picked record, unlike
  // the phone just above.
  EXPECT_EQ(body["member_count"], 1);
  // Empty extras are handled by field: the amount becomes 0, the date becomes null, and the
  // category, which is not empty, is stored trimmed.
  EXPECT_EQ(body["monthly_amount"], 0.0);
  EXPECT_TRUE(body["start_date"].is_null());
  EXPECT_EQ(body["category"], "一类");
  EXPECT_EQ(body["address"], "A");
  EXPECT_THROW(household_pick_body(*dibao, picked, {{"monthly_amount", "nan"}}), std::runtime_error);
  const KindDef* vets = find_kind_def("veterans");
  // The id arrives as text and must leave as a number. "M" is not a gender the register knows and
  // becomes 未知, and "其他" gives way to the default service status. The last argument sets its
  // values directly.
  const Record r = resident_pick_body(*vets, {{"id", "9"}, {"name", "甲"}, {"gender", "M"}},
                                      {{"service_status", "其他"}, {"enlist_date", ""}}, {{"remark", "forced"}});
  EXPECT_EQ(r["resident_id"], 9);
  EXPECT_EQ(r["gender"], "未知");
  EXPECT_EQ(r["service_status"], "退役军人");
  EXPECT_TRUE(r["enlist_date"].is_null());
  EXPECT_EQ(r["remark"], "forced");
}

// An edit that changes the phone only changes nothing else: the roster
// values the form has no field for, the stored birth date of an unreadable
// ID number and a stored status alias all survive.
class EditKeepsWhatTheFormDoesNotShow : public RecordForms, public ::testing::WithParamInterface<const char*> {};

// Fills every roster field through the API, saves the edit form with a new phone and compares the
// four stored rows before and after. The parameter is the party status found in the table before
// the edit.
TEST_P(EditKeepsWhatTheFormDoesNotShow, OnlyThePhoneChanges) {
  const Record branch = api().post("/api/party-branches", {{"name", "第一支部"}});
  // The ID number has 10 digits, so no birth date can be read from it. The stored 1961-05-06
  // therefore survives only if the form passes it on instead of working it out again.
  const Record body = {{"name", "陈长生"}, {"id_card", "4301021990"}, {"phone", "13800000000"}, {"gender", "男"},
                       {"birth_date", "1961-05-06"}, {"relation", "户主"}, {"household_id", 1},
                       {"ethnicity", "汉族"}, {"education", "初中"}, {"identity_info", "农民"}, {"work_info", "务农"},
                       {"remark", "备注"}, {"is_veteran", true}, {"veteran_service_status", "退役军人"},
                       {"veteran_enlist_date", "1980-01-01"}, {"veteran_discharge_date", "1985-01-01"},
                       {"veteran_military_type", "陆军"}, {"veteran_rank_title", "班长"},
                       {"veteran_disability_level", "无"}, {"veteran_merit_info", "三等功"},
                       {"veteran_address", "一组"}, {"veteran_remark", "军人备注"}, {"is_party_member", true},
                       {"party_branch_id", branch["id"]}, {"party_branch", "第一支部"},
                       {"party_join_date", "1990-07-01"}, {"party_apply_date", "1988-01-01"},
                       {"party_activist_date", "1988-06-01"}, {"party_probation_date", "1989-07-01"},
                       {"party_confirmation_date", "1990-07-01"}, {"party_status", "正式党员"},
                       {"party_duty", "委员"}, {"party_introducer", "老王"}, {"party_address", "二组"},
                       {"party_remark", "党员备注"}, {"is_disabled", true}, {"disability_type", "肢体"},
                       {"disability_level", "三级"}, {"disability_certificate_no", "C1"},
                       {"disability_nursing_amount", "0"}, {"disability_living_amount", "0"},
                       {"disability_address", "三组"}, {"disability_remark", "残疾备注"}};
  const std::int64_t rid = api().post("/api/residents", body)["id"].get<std::int64_t>();
  const std::string stored_status = GetParam();
  // Written by SQL so that the table holds the parameter exactly as spelled, whatever the API
  // would have made of it.
  reg_.sql("UPDATE party_members SET party_status = %s WHERE resident_id = %s", {stored_status, rid});
  auto snapshot = [&] {
    std::vector<Json> out;
    for (const char* table : {"residents", "veterans", "party_members", "disabled_persons"}) {
      // Residents are keyed by their own id, the three rosters by the resident they belong to.
      // at(0) throws if a row is missing, so a lost roster row fails the test too.
      const std::string key = std::string(table) == "residents" ? "id" : "resident_id";
      Json row = reg_.sql(std::string("SELECT * FROM ") + table + " WHERE " + key + " = %s", {rid}).at(0);
      // The time stamps may change with any save and the phone is the intended change, so they are
      // taken out of all four rows before comparing.
      for (const char* noise : {"updated_at", "created_at", "phone"}) row.erase(noise);
      out.push_back(row);
    }
    return out;
  };
  const auto before = snapshot();

  test::Boxes boxes;
  edit_resident_dialog(*main_, rid);
  QDialog* d = nullptr;
  ASSERT_TRUE(test::wait_until([&] { return (d = dialog_titled("编辑居民")) != nullptr; }));
  QPointer<QDialog> guard(d);
  // The branch choice is picked once the branches are in.
  ASSERT_TRUE(test::wait_until([&] { return d->findChild<QComboBox*>("party_branch")->count() > 1; }));
  EXPECT_EQ(d->findChild<QComboBox*>("party_branch")->currentText(), "第一支部");
  type(d, "phone", "13900000000");
  save(d);
  ASSERT_TRUE(closes(guard, boxes, 0)) << (boxes.seen.empty() ? "" : boxes.seen.back().text.toStdString());
  auto after = snapshot();
  if (stored_status != "正式党员") {
    // The alias is stored in its full spelling; its meaning does not change.
    EXPECT_EQ(after[2]["party_status"], "预备党员");
    // Put back after the check above so that the loop below can demand equality for all the other
    // columns. Index 2 is party_members in the order of the snapshot.
    after[2]["party_status"] = stored_status;
  }
  for (size_t i = 0; i < before.size(); ++i) EXPECT_EQ(after[i], before[i]) << i;
  // Without this check, an edit that saved nothing at all would pass the comparison.
  EXPECT_EQ(reg_.sql("SELECT phone FROM residents WHERE id = %s", {rid}).at(0)["phone"], "13900000000");
}

// The first value is a full spelling that must stay as it is; the second is an alias that the save
// turns into 预备党员.
INSTANTIATE_TEST_SUITE_P(Statuses, EditKeepsWhatTheFormDoesNotShow, ::testing::Values("正式党员", "预备"));

TEST(NumberFields, WholeAndDecimal) {
  EXPECT_EQ(whole_number(" 12 ", "x"), 12);
  // An empty field is no error but "no number", so the caller can tell it from 0.
  EXPECT_EQ(whole_number("", "x"), std::nullopt);
  // A fraction, plain letters, trailing letters and a value beyond the 64-bit limit of
  // 9223372036854775807 are all refused, not cut down to a number.
  for (const char* bad : {"1.5", "abc", "12a", "99999999999999999999"})
    EXPECT_THROW(whole_number(bad, "户籍户ID"), std::runtime_error) << bad;
  EXPECT_DOUBLE_EQ(decimal_number("2.50", "x"), 2.5);
  // The third argument stands in for an empty field; it does not rescue text that cannot be read.
  EXPECT_DOUBLE_EQ(decimal_number("", "x", 7), 7);
  // Most of these would get through strtod: it reads "nan", "inf" and hexadecimal, and stops
  // quietly at the comma in "2,5". 1e999 is beyond the range of a double, which ends near 1.8e308.
  for (const char* bad : {"nan", "inf", "-inf", "1e999", "2,5", "0x10"})
    EXPECT_THROW(decimal_number(bad, "面积"), std::runtime_error) << bad;
}

}  // namespace
}  // namespace helin::client
