/*
 * Checks a person card from its texts up to the grid that holds it. The first cases call the text
 * functions on small records and fixed dates, with no window needed. The later ones build widgets
 * on a host, after loading the theme if it is still empty, and press or resize them to see what
 * reaches the clipboard, which buttons a living and a dead person get, and how the grid lays its
 * cards out again.
 */
#include "client/widgets/person_card.h"

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

using id_card_util::Date;
using std::chrono::day;
using std::chrono::month;
using std::chrono::year;

// The day is passed in, so the ages do not change with the calendar. A birthday counts from the
// day itself: born 1980-06-15, a person is 45 on 2025-06-15, and one born a day later is still 44.
TEST(PersonCardText, AgeText) {
  const Date today{year(2025), month(6), day(15)};
  EXPECT_EQ(_age_text("1980-06-15", "", today), "45岁");
  EXPECT_EQ(_age_text("1980-06-16", "", today), "44岁");  // birthday still to come
  EXPECT_EQ(_age_text("1980-06-16 00:00:00", "", today), "44岁");
  EXPECT_EQ(_age_text("2030-01-01", "", today), "");
  // With no usable birth date the age comes from the ID number, whose digits 7 to 14 are the date:
  // 19900101 gives 35.
  EXPECT_EQ(_age_text("", "430102199001011234", today), "35岁");
  EXPECT_EQ(_age_text("not a date", "430102199001011234", today), "35岁");
  EXPECT_EQ(_age_text("", "", today), "");
}

TEST(PersonCardText, CopyNoticeAndSmallTexts) {
  EXPECT_EQ(copy_notice_text("张三", "姓名"), "已复制姓名：张三");
  const QString forty(40, QChar(0x4E00));
  // A long value is cut in the notice to 36 characters and an ellipsis.
  EXPECT_EQ(copy_notice_text(forty, "内容"), "已复制内容：" + QString(36, QChar(0x4E00)) + "…");
  EXPECT_EQ(land_text(Record(2.50)), "2.5 亩");
  EXPECT_EQ(land_text(Record("3.0")), "3 亩");
  EXPECT_EQ(land_text(Record(0)), "0 亩");
  EXPECT_EQ(land_text(Record()), "0 亩");
  // Words that are no number pass through as they are, without the unit.
  EXPECT_EQ(land_text(Record("约三亩")), "约三亩");
  // The 17th digit of the ID number tells the gender, odd for a man; here it is 3, and it stands
  // in for the unknown one in the record.
  EXPECT_EQ(gender_text({{"gender", "未知"}, {"id_card", "430102199001011234"}}), "男");
  EXPECT_EQ(gender_text({{"gender", "女"}}), "女");
  EXPECT_EQ(gender_text({{"gender", ""}}), "-");
}

// The lines come in a fixed order, not the order of the input. Amounts of 0 are left out (the
// disabled person's living amount, the monthly amount of 特困), and so is the benefit whose end date
// has passed. A nursing benefit without a unit is still shown by the month.
TEST(PersonCardText, IdentityAndStatusLines) {
  const Record m = {{"special_tags", "残疾"}, {"birth_date", "1950-03-02"}, {"life_status", "去世"},
                    {"death_date", "2024-01-01"}, {"remark", "独居"}};
  const Record extras = Record::parse(R"({
    "specials": {"veteran": {"military_type": "陆军"}, "party_member": {"party_status": "正式党员", "party_branch": "一支部"},
                 "disabled": {"disability_type": "肢体", "disability_level": "二级", "certificate_no": "C1", "living_amount": 0}},
    "benefits": [{"benefit_type": "dibao", "category": "A类", "amount": 560, "unit": "元/月"},
                 {"benefit_type": "disabled_nursing", "amount": 90},
                 {"benefit_type": "old", "benefit_label": "高龄补贴", "amount": 50, "unit": "元/月"},
                 {"benefit_type": "ended", "end_date": "2020-01-01"}],
    "tekun": {"support_type": "分散", "monthly_amount": 0}})");
  EXPECT_EQ(identity_lines(m, extras),
            (std::vector<std::string>{"军人：退役军人\u3000陆军", "党员：正式党员\u3000一支部", "低保：A类\u3000560元/月",
                                      "特困：分散", "残疾：肢体\u3000二级\u3000证号 C1", "护理补贴 90 元/月",
                                      "高龄补贴 / 50元/月"}));
  // With no details to show, the tag itself becomes the line.
  EXPECT_EQ(identity_lines({{"special_tags", "残疾"}}, Record::object()), (std::vector<std::string>{"残疾：残疾"}));
  EXPECT_EQ(status_lines(m, true),
            (std::vector<std::string>{"出生 1950-03-02\u3000\u3000状态 去世", "专项 残疾", "去世日 2024-01-01\u3000原因 -",
                                      "备注 独居"}));
  // A tag of 无 gives no line of its own, and a missing life status reads as 在世.
  EXPECT_EQ(status_lines({{"special_tags", "无"}}, false), (std::vector<std::string>{"出生 -\u3000\u3000状态 在世"}));
}

TEST(PersonCardWidgets, CopyChipPutsTheValueOnTheClipboard) {
  if (C.empty()) apply_theme_to(C);
  QWidget host;
  host.resize(400, 300);
  host.show();
  // A known text first, so that the check below can only pass if the press replaced it.
  QGuiApplication::clipboard()->setText("before");
  QFrame* chip = _copyable_field(&host, "身份证", " 430102199001011234 ", &host);
  chip->show();
  QTest::mouseClick(chip, Qt::LeftButton);
  // The blanks around the value are trimmed before it is copied.
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "430102199001011234");
  auto* notice = host.findChild<QLabel*>("CopyNotice");
  ASSERT_NE(notice, nullptr);
  EXPECT_EQ(notice->text(), "已复制身份证：430102199001011234");

  QGuiApplication::clipboard()->setText("kept");
  QFrame* empty = _copyable_field(&host, "电话", "", &host);
  QTest::mouseClick(empty, Qt::LeftButton);
  // An empty value, a dash and 无 stand for nothing to copy, so the clipboard keeps what it had.
  _copy_to_clipboard("-", "内容", &host);
  _copy_to_clipboard("无", "内容", &host);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), "kept");
}

// A living person's card offers editing; a dead person's offers undoing the death in its place.
// The grid part then repeats the widths 1300 and 600 of the reflow cases on real cards.
TEST(PersonCardWidgets, CardButtonsAndGrid) {
  if (C.empty()) apply_theme_to(C);
  CardActions actions;
  actions.can_write = true;
  int opened = 0;
  actions.open_card = [&](std::int64_t, QWidget*) { ++opened; };
  actions.edit = [](std::int64_t, std::int64_t, QWidget*) {};
  actions.revive = [](std::int64_t, std::int64_t, QAbstractButton*) {};
  QWidget host;
  PersonCardArgs args;
  args.m = {{"id", 5}, {"name", "李四"}, {"relation", "户主"}, {"land_area", 1.5}};
  args.pack = false;
  args.width = 320;
  QFrame* card = _make_person_card(&host, args, actions);
  std::vector<std::string> texts;
  for (auto* b : card->findChildren<QPushButton*>()) texts.push_back(b->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"查看卡片", "编辑"}));
  EXPECT_NE(card->findChild<QLabel*>("HeadBadge"), nullptr);
  args.m["life_status"] = "去世";
  texts.clear();
  for (auto* b : _make_person_card(&host, args, actions)->findChildren<QPushButton*>()) texts.push_back(b->text().toStdString());
  EXPECT_EQ(texts, (std::vector<std::string>{"查看卡片", "撤销去世"}));

  // With nobody to show there is no grid at all, so a caller has to be ready for null.
  EXPECT_EQ(_render_person_card_grid(&host, {}, 1, nullptr, 0, false, actions), nullptr);
  std::vector<Record> people;
  for (int i = 1; i <= 7; ++i) people.push_back({{"id", i}, {"name", "成员" + std::to_string(i)}});
  PersonCardGrid* grid = _render_person_card_grid(&host, people, 1, nullptr, 3, false, actions);
  grid->resize(1300, 800);
  // The cards may still be coming in after the call returns, so the event loop runs until the grid
  // says it is complete.
  ASSERT_TRUE(test::wait_until([&] { return grid->complete(); }));
  EXPECT_EQ(grid->columns(), 4);
  EXPECT_EQ(grid->card_width(), 315);
  grid->resize(600, 800);
  // Laid out by a direct call, so the checks below do not depend on when the resize is handled.
  grid->arrange();
  EXPECT_EQ(grid->columns(), 2);
  EXPECT_EQ(grid->cards()[0]->width(), 288);
}

}  // namespace
}  // namespace helin::client
