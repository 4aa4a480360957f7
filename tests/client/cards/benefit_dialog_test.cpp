// The dialog "登记待遇" against the real server: opened from the resident
// card, a typed label saved as "other", blank name and ID number taken from
// the resident, the card opened anew with the record, refused numbers that
// send nothing, a save without a card, and no button for a viewer.
#include "client/cards/benefit_dialog.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/cards/resident_card.h"
#include "client/shell/main_page.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// Each window case seeds the register's tables directly, works the real widgets with clicks and
// typed text, and reads resident_benefits back to see what the server stored. The order is open_as
// first, since the main page is built there, then card_of and dialog_from, or add_benefit_dialog
// where no card is wanted. Replies arrive through the event loop, so the cases wait for a
// condition rather than reading results right after a click. The closing plain test calls
// benefit_body directly and pins how nine text fields become a request body.
constexpr const char* kIdCard = "430102196201011230";

class BenefitDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
    // The cases open resident 1 by number, and blank name and ID fields are expected to come back
    // with this row's values, so these rows and the assertions must change together.
    reg_.sql("INSERT INTO residents (id, household_id, name, id_card, gender, relation, life_status) "
             "VALUES (1, 1, '王建国', %s, '男', '户主', '在世')",
             {kIdCard});
  }
  // Runs before the fixture's members are destroyed, so the dialogs close while the main page and
  // the server still exist.
  void TearDown() override {
    test::close_dialogs();
  }
  // Signs in and builds the page for the same role; main_ is null until this has run, so it must
  // come before card_of.
  void open_as(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    main_->resize(1280, 780);
  }
  // A filled, visible resident card other than `not_this`.
  static QDialog* visible_card(QDialog* not_this = nullptr) {
    // The "filled" property rules out a card still waiting for its data, and `not_this` rules out
    // the old card, which may still be on screen when its successor opens.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QDialog*>(w); d && d != not_this && d->isVisible() && d->property("filled").toBool() &&
                                               d->windowTitle().startsWith("人员卡片"))
        return d;
    return nullptr;
  }
  // Matches the whole text and returns null when there is none, a result the viewer's case relies
  // on.
  static QPushButton* button(QWidget* w, const QString& text) {
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  static QStringList texts(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
  }
  QDialog* card_of(std::int64_t rid) {
    QDialog* d = open_resident_card(*main_, rid);
    // The dialog exists before its content does; a card that never fills gives null, which the
    // callers stop on.
    return test::wait_until([&] { return d->property("filled").toBool(); }) ? d : nullptr;
  }
  // The dialog opened by the card's button.
  QDialog* dialog_from(QDialog* card) {
    QPushButton* b = button(card, "登记待遇");
    if (!b) return nullptr;
    b->click();
    return test::wait_dialog("add_benefit");
  }
  static void set(QDialog* d, const char* key, const QString& text) {
    // The key is completed to the field's object name: "amount" finds "benefit_amount".
    test::type_into(d, ("benefit_" + std::string(key)).c_str(), text);
  }
  std::vector<Json> records() { return reg_.sql("SELECT * FROM resident_benefits ORDER BY id"); }

  // Declared before main_ so that it is destroyed after it: the page never outlives its server.
  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(BenefitDialog, ATypedLabelIsSavedAsOtherAndTheCardReopensWithIt) {
  open_as("staff");
  QDialog* card = card_of(1);
  ASSERT_NE(card, nullptr);
  QDialog* d = dialog_from(card);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "登记待遇");
  EXPECT_EQ(d->findChild<QLineEdit*>("benefit_name")->text(), "王建国");
  EXPECT_EQ(d->findChild<QLineEdit*>("benefit_id_card")->text(), kIdCard);
  auto* type = d->findChild<QComboBox*>("benefit_type");
  ASSERT_NE(type, nullptr);
  // The dialog starts on the catch-all entry although the list begins with 低保, so an untouched
  // type is not saved as the first one.
  EXPECT_EQ(type->currentText(), "其他待遇");
  EXPECT_EQ(type->count(), 10);
  EXPECT_EQ(type->itemText(0), "低保");

  // Name and ID number left blank: the server takes the resident's.
  set(d, "name", "  ");
  set(d, "id_card", "");
  // A combo box takes a text outside its list only when it is editable; otherwise this call would
  // leave the default in place.
  type->setCurrentText("临时救助");
  set(d, "category", "春节慰问");
  set(d, "amount", " 200.5 ");
  set(d, "start_date", "2026-01-20");
  // Made before the click, so the box that the save raises is the first one in `seen`.
  test::Boxes boxes;
  d->findChild<QPushButton*>("benefit_save")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  EXPECT_EQ(boxes.seen[0].text, "已登记待遇");

  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  // 临时救助 has no type of its own: the type falls to "other", while the label keeps the typed words.
  EXPECT_EQ(rows[0]["benefit_type"], "other");
  EXPECT_EQ(rows[0]["benefit_label"], "临时救助");
  EXPECT_EQ(rows[0]["name"], "王建国");
  EXPECT_EQ(rows[0]["id_card"], kIdCard);
  EXPECT_EQ(as_int(rows[0]["resident_id"]), 1);
  EXPECT_DOUBLE_EQ(as_double(rows[0]["amount"]), 200.5);
  EXPECT_TRUE(rows[0]["end_date"].is_null()) << "a blank end records a current benefit";
  EXPECT_TRUE(rows[0]["year"].is_null());

  // The card is closed and opened anew, with the current record among the facts.
  QDialog* again = nullptr;
  // The lambda stores the card it finds in `again`, so the wait hands over the pointer as well as
  // the success.
  ASSERT_TRUE(test::wait_until([&] { return (again = visible_card(card)) != nullptr; }));
  EXPECT_TRUE(texts(again).join("\n").contains("临时救助 / 春节慰问")) << texts(again).join("\n").toStdString();
  EXPECT_EQ(reg_.sql("SELECT COUNT(*) AS n FROM resident_benefits WHERE end_date IS NULL")[0]["n"], 1);
}

TEST_F(BenefitDialog, NumbersThatDoNotReadSendNothing) {
  open_as("staff");
  QDialog* card = card_of(1);
  ASSERT_NE(card, nullptr);
  QDialog* d = dialog_from(card);
  ASSERT_NE(d, nullptr);
  test::Boxes boxes;
  set(d, "amount", "abc");
  // `boxes` keeps counting over the whole case, so the three saves are awaited as 1, 2 and 3 and
  // read at indexes 0, 1 and 2. The amount is cleared before the year is tried, so that the second
  // refusal can only be about the year.
  d->findChild<QPushButton*>("benefit_save")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "失败");
  EXPECT_TRUE(boxes.seen[0].text.contains("金额")) << boxes.seen[0].text.toStdString();
  set(d, "amount", "");
  set(d, "year", "2024.5");
  d->findChild<QPushButton*>("benefit_save")->click();
  ASSERT_TRUE(boxes.wait_for(2));
  EXPECT_EQ(boxes.seen[1].title, "失败");
  EXPECT_TRUE(boxes.seen[1].text.contains("年度")) << boxes.seen[1].text.toStdString();
  // A date the server refuses: its message, the dialog open with its entries.
  set(d, "year", "2024");
  set(d, "start_date", "2024-13-01");
  d->findChild<QPushButton*>("benefit_save")->click();
  ASSERT_TRUE(boxes.wait_for(3));
  EXPECT_EQ(boxes.seen[2].title, "失败");
  // Checked after all three attempts, so neither the unreadable numbers nor the refused date left
  // a row.
  EXPECT_TRUE(records().empty());
  EXPECT_TRUE(d->isVisible());
  EXPECT_EQ(d->findChild<QLineEdit*>("benefit_year")->text(), "2024");
}

TEST_F(BenefitDialog, WithoutACardASaveOnlyShowsDone) {
  open_as("admin");
  // The empty record offers no name to fill in, and the null card means there is nothing to close
  // and reopen after the save.
  add_benefit_dialog(*main_, 1, Record(), nullptr);
  QDialog* d = test::wait_dialog("add_benefit");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->findChild<QLineEdit*>("benefit_name")->text(), "");
  d->findChild<QComboBox*>("benefit_type")->setCurrentText("户主一卡通");
  set(d, "end_date", "2025-12-31");
  test::Boxes boxes;
  d->findChild<QPushButton*>("benefit_save")->click();
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "完成");
  ASSERT_TRUE(test::wait_workers_done());  // every reply is in: no box and no card follow
  EXPECT_EQ(boxes.seen.size(), 1u);
  EXPECT_EQ(visible_card(), nullptr);
  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  // Two labels share this type, so the label column is what still tells 户主一卡通 from 一卡通.
  EXPECT_EQ(rows[0]["benefit_type"], "head_card");
  EXPECT_EQ(rows[0]["benefit_label"], "户主一卡通");
  EXPECT_EQ(as_text(rows[0]["end_date"]), "2025-12-31");
}

TEST_F(BenefitDialog, AViewersCardHasNoButton) {
  open_as("viewer");
  QDialog* card = card_of(1);
  // Stops here if the card did not fill, so a missing button below cannot come from a missing
  // card.
  ASSERT_NE(card, nullptr);
  EXPECT_EQ(button(card, "登记待遇"), nullptr);
}

TEST(BenefitBody, LabelsNumbersAndBlanks) {
  // The fields go by position: the first is the name, the third the label, the fifth the amount
  // and the eighth the year. A blank label becomes 其他待遇, and blank amounts, dates and years become
  // null, not zero or empty text.
  Record body = benefit_body(7, {" 王 ", "", "", "", "", " ", "", "", ""});
  EXPECT_EQ(body["benefit_type"], "other");
  EXPECT_EQ(body["benefit_label"], "其他待遇");
  EXPECT_EQ(body["name"], "王");
  EXPECT_TRUE(body["amount"].is_null());
  EXPECT_TRUE(body["start_date"].is_null());
  EXPECT_TRUE(body["year"].is_null());
  EXPECT_EQ(body["resident_id"], 7);
  const std::pair<const char*, const char*> labels[] = {
      {"低保", "dibao"},         {"特困救助", "tekun"},          {"种田补贴", "farm_subsidy"},
      {"退役军人优待", "veteran"}, {"残疾人保障", "disabled"},      {"护理补贴", "disabled_nursing"},
      {"生活补贴", "disabled_living"}, {"党内身份", "party"},        {"一卡通", "head_card"},
      {"户主一卡通", "head_card"}, {"其他待遇", "other"},          {"临时救助", "other"},
  };
  for (const auto& [label, type] : labels)
    EXPECT_EQ(benefit_body(1, {"", "", label, "", "", "", "", "", ""})["benefit_type"], type) << label;
  // The amount may use an exponent, "1e3" giving 1000, and the year is trimmed before it is read
  // as a whole number.
  Record full = benefit_body(1, {"", "", "种田补贴", "", "1e3", "2024-01-01", "", " 2024 ", ""});
  EXPECT_DOUBLE_EQ(full["amount"].get<double>(), 1000);
  EXPECT_EQ(full["year"], 2024);
  // "inf" and "nan" are texts that common number parsers accept, but JSON has no number for them;
  // "1,000" must not be read as 1 by stopping at the comma.
  for (const char* bad : {"abc", "inf", "nan", "1,000"})
    EXPECT_THROW(benefit_body(1, {"", "", "", "", bad, "", "", "", ""}), std::invalid_argument) << bad;
  // A fraction must not be cut down to 2024, and 99999999999 is beyond a 32-bit integer, whose
  // largest value is 2147483647.
  for (const char* bad : {"2024.5", "二〇二四", "99999999999"})
    EXPECT_THROW(benefit_body(1, {"", "", "", "", "", "", "", bad, ""}), std::invalid_argument) << bad;
}

}  // namespace
}  // namespace helin::client
