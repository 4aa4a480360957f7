// The resident card against the real server: without a household, with a
// household of one, for a deceased person, for an unknown id; the side
// fetches that fail (family, benefits and bank-card routes this register
// may lack) leave their parts out; the relation labels and the household
// box's column flow as tables.
#include "client/cards/resident_card.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/shell/main_page.h"
#include "client/widgets/person_card.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

class ResidentCard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    reg_.sql("INSERT INTO households (id, household_no, head_name) VALUES (1, 'H001', '王建国')");
    reg_.sql("INSERT INTO residents (id, household_id, name, gender, relation, life_status) "
             "VALUES (1, 1, '王建国', '男', '户主', '在世')");
    reg_.sql("INSERT INTO residents (id, name, gender, life_status) VALUES (2, '无户人', '女', '在世')");
    reg_.sql("INSERT INTO residents (id, last_household_id, name, gender, relation, life_status, death_date) "
             "VALUES (3, 1, '王老汉', '男', '父亲', '去世', '2025-03-01')");
  }
  void TearDown() override {
    test::close_dialogs();
  }
  void open_as(const std::string& role) {
    reg_.sign_in(role);
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user(role));
    main_->resize(1280, 780);
  }
  QDialog* filled(std::int64_t rid) {
    QDialog* d = open_resident_card(*main_, rid);
    if (!test::wait_until([&] { return d->property("filled").toBool(); })) return nullptr;
    // The household box is laid out on a timer: wait until its first column holds a strip.
    auto* column = d->findChild<QWidget*>("household_column_0");
    if (!column || !test::wait_until([&] {
          return !column->findChildren<QWidget*>(Qt::FindDirectChildrenOnly).isEmpty();
        }))
      return nullptr;
    return d;
  }
  static QStringList texts(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>()) out << l->text();
    return out;
  }
  static QStringList buttons(QWidget* w) {
    QStringList out;
    for (QPushButton* b : w->findChildren<QPushButton*>()) out << b->text();
    return out;
  }

  test::RegisterServer reg_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(ResidentCard, WithoutAHousehold) {
  open_as("staff");
  QDialog* d = filled(2);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->windowTitle(), "人员卡片 · 无户人");
  const QStringList t = texts(d);
  EXPECT_TRUE(t.contains("本户信息"));
  EXPECT_TRUE(t.contains("暂未归属户籍户。"));
  EXPECT_TRUE(t.contains("暂无关联亲属。可点「手动关联」或「按户主关系生成」。"));
  EXPECT_FALSE(t.join("").contains("本户其他成员卡片"));
  const QStringList b = buttons(d);
  EXPECT_FALSE(b.contains("打开一户一档"));
  EXPECT_FALSE(b.contains("编辑本人"));
  EXPECT_TRUE(b.contains("关闭"));
}

TEST_F(ResidentCard, AHouseholdOfOneAndItsDeceased) {
  open_as("staff");
  QDialog* d = filled(1);
  ASSERT_NE(d, nullptr);
  const QStringList t = texts(d);
  EXPECT_TRUE(t.contains("本户其他成员卡片（0 / 共 1 人）"));
  EXPECT_TRUE(t.contains("本户暂无其他在世成员"));
  EXPECT_TRUE(t.contains("户号：H001"));
  EXPECT_TRUE(t.contains("房屋：未关联"));
  EXPECT_TRUE(t.contains("已故成员（1）"));
  EXPECT_TRUE(buttons(d).contains("打开一户一档"));
  EXPECT_TRUE(buttons(d).contains("编辑本人"));
}

TEST_F(ResidentCard, ADeceasedPersonIsTheFocusOfTheDeceasedGrid) {
  open_as("staff");
  QDialog* d = filled(3);
  ASSERT_NE(d, nullptr);
  auto* grid = d->findChild<PersonCardGrid*>("deceased_grid");
  ASSERT_NE(grid, nullptr);
  ASSERT_TRUE(test::wait_until([&] { return grid->complete(); }));
  ASSERT_EQ(grid->cards().size(), 1u);
  const QStringList own = texts(grid->cards()[0]);
  EXPECT_TRUE(own.join(" ").contains("【当前】")) << own.join(" ").toStdString();
  QStringList own_buttons;
  for (QPushButton* b : grid->cards()[0]->findChildren<QPushButton*>()) own_buttons << b->text();
  EXPECT_FALSE(own_buttons.contains("查看卡片"));
  EXPECT_TRUE(texts(d->findChild<QFrame*>("focus_card")).join(" ").contains("已故"));
}

TEST_F(ResidentCard, AViewerGetsNoWriterButtons) {
  open_as("viewer");
  QDialog* d = filled(1);
  ASSERT_NE(d, nullptr);
  const QStringList b = buttons(d);
  for (const char* none : {"打开一户一档", "编辑本人", "编辑", "手动关联", "智能关联"}) EXPECT_FALSE(b.contains(none)) << none;
}

TEST_F(ResidentCard, AnUnknownIdShowsTheRefusal) {
  open_as("staff");
  test::Boxes boxes;
  QDialog* d = open_resident_card(*main_, 999);
  ASSERT_TRUE(boxes.wait_for(1));
  EXPECT_EQ(boxes.seen[0].title, "错误");
  EXPECT_EQ(d->findChild<QLabel*>("loading_label")->text(), boxes.seen[0].text);
}

// The person's own card at its fixed width, with the program's look: the
// ID and phone chips wrap the phone onto a line of its own, and a remark
// wraps; yet no chip lies over another and every chip's value shows whole
// inside the card (the card once got the height of fewer lines than its
// first row wraps to, and the next row covered the phone).
TEST_F(ResidentCard, TheOwnCardsWrappedChipsNeitherOverlapNorLeaveTheCard) {
  install_font_fallbacks();
  style_treeview(*qApp);
  reg_.sql("UPDATE residents SET id_card = '430121196203180078', phone = '13873102001', "
           "remark = '常年在外务工，春节返乡，联系时先打电话再上门走访' WHERE id = 1");
  open_as("staff");
  QDialog* d = filled(1);
  ASSERT_NE(d, nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  auto* card = d->findChild<QFrame*>("focus_card");
  ASSERT_NE(card, nullptr);
  const auto chips = card->findChildren<QFrame*>("CopyChip");
  ASSERT_GE(chips.size(), 9);
  auto on_card = [card](const QWidget* w) { return QRect(w->mapTo(card, QPoint(0, 0)), w->size()); };
  for (int i = 0; i < chips.size(); ++i) {
    const auto labels = chips[i]->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(labels.size(), 2);
    const std::string what = labels[0]->text().toStdString() + " " + labels[1]->text().toStdString();
    EXPECT_TRUE(card->rect().contains(on_card(labels[1]))) << what << " leaves the card";
    for (int j = i + 1; j < chips.size(); ++j)
      EXPECT_FALSE(on_card(chips[i]).intersects(on_card(chips[j])))
          << what << " and " << chips[j]->findChildren<QLabel*>().value(0)->text().toStdString() << " overlap";
  }
}

// The person's own card by itself at the top of a window lower than the
// card (as the documentation's picture shows it): the first row wraps the
// phone onto a line of its own, the veteran's and party lines follow; no
// chip lies over another, and no line of the card lies over a chip.
TEST_F(ResidentCard, AnOwnCardAloneInAWindowKeepsItsRowsApart) {
  install_font_fallbacks();
  style_treeview(*qApp);
  reg_.sql("UPDATE residents SET id_card = '430121196203180078', phone = '13873102001', ethnicity = '汉族', "
           "birth_date = '1962-03-18' WHERE id = 1");
  reg_.sql("UPDATE households SET land_area = 3.5 WHERE id = 1");
  reg_.sql("INSERT INTO veterans (resident_id, name, service_status, military_type, rank_title) "
           "VALUES (1, '王建国', '退役军人', '陆军', '班长')");
  reg_.sql("INSERT INTO party_members (resident_id, name, party_status, party_branch, duty) "
           "VALUES (1, '王建国', '正式党员', '青山村第一党支部', '支部书记')");
  reg_.sign_in("staff");
  const Record resident = api().get("/api/residents/1", {{"online", "true"}});
  QWidget window;
  window.setObjectName("HelinWindow");
  window.resize(380, 460);
  auto* box = new QVBoxLayout(&window);
  PersonCardArgs args;
  args.m = resident.value("item", Record::object());
  args.focus = true;
  args.width = 340;
  args.win = &window;
  args.extras = Record{{"land_area", 3.5}, {"specials", resident.value("specials", Record::object())}};
  CardActions actions;
  actions.can_write = true;
  actions.edit = [](std::int64_t, std::int64_t, QWidget*) {};
  QFrame* card = _make_person_card(&window, args, actions);
  box->addWidget(card, 0, Qt::AlignTop);
  window.show();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  auto on_card = [card](const QWidget* w) { return QRect(w->mapTo(card, QPoint(0, 0)), w->size()); };
  const auto chips = card->findChildren<QFrame*>("CopyChip");
  ASSERT_GE(chips.size(), 11);
  auto chip_name = [](const QFrame* chip) { return chip->findChildren<QLabel*>().value(0)->text().toStdString(); };
  for (int i = 0; i < chips.size(); ++i) {
    EXPECT_TRUE(card->rect().contains(on_card(chips[i]))) << chip_name(chips[i]) << " leaves the card";
    for (int j = i + 1; j < chips.size(); ++j)
      EXPECT_FALSE(on_card(chips[i]).intersects(on_card(chips[j])))
          << chip_name(chips[i]) << " and " << chip_name(chips[j]) << " overlap";
  }
  // The card's own lines ("身份与待遇", the veteran's ...) lie below every chip.
  int lines = 0;
  for (QLabel* line : card->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    if (line->text().startsWith("【当前】") || line->objectName() == "HeadBadge") continue;
    ++lines;
    EXPECT_GE(line->height(), line->heightForWidth(line->width())) << line->text().toStdString() << " is sliced";
    for (const QFrame* chip : chips)
      EXPECT_FALSE(on_card(line).intersects(on_card(chip))) << line->text().toStdString() << " lies over " << chip_name(chip);
  }
  EXPECT_GE(lines, 4);
}

// The household box at the card's opening size, with the program's look,
// for a household of five (the family strips are three lines each): every
// strip shows whole, at least as high as it asks to be, inside the box, and
// no two in a column overlap.
TEST_F(ResidentCard, EveryFamilyStripShowsWholeAtTheOpeningSize) {
  install_font_fallbacks();
  style_treeview(*qApp);
  const char* names[] = {"李秀英", "王小明", "王小红", "王小刚"};
  const char* relations[] = {"配偶", "长子", "长女", "次子"};
  for (int i = 0; i < 4; ++i)
    reg_.sql("INSERT INTO residents (id, household_id, name, gender, relation, id_card, life_status) "
             "VALUES (%s, 1, %s, %s, %s, %s, '在世')",
             {10 + i, names[i], i == 0 || i == 2 ? "女" : "男", relations[i],
              "43010219" + std::to_string(70 + 5 * i) + "0101123" + std::to_string(i)});
  open_as("staff");
  QDialog* d = filled(1);
  ASSERT_NE(d, nullptr);
  auto* box = d->findChild<QFrame*>("household_box");
  ASSERT_NE(box, nullptr);
  // The box lays itself out on its timers; then the layouts it asked for.
  ASSERT_TRUE(test::wait_timers_due(250));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  int strips = 0;
  for (int c = 0; c < 3; ++c) {
    auto* column = d->findChild<QWidget*>(QString("household_column_%1").arg(c));
    ASSERT_NE(column, nullptr);
    if (!column->isVisibleTo(d)) continue;
    int below = 0;  // the bottom of the strip above
    for (QWidget* strip : column->findChildren<QFrame*>(QString(), Qt::FindDirectChildrenOnly)) {
      ++strips;
      const QString text = strip->findChildren<QLabel*>().value(0) ? strip->findChildren<QLabel*>()[0]->text() : "";
      const std::string name = text.toStdString();
      const int asks = strip->hasHeightForWidth() ? strip->heightForWidth(strip->width()) : strip->sizeHint().height();
      EXPECT_GE(strip->height(), asks) << name << " is squeezed";
      EXPECT_GE(strip->y(), below) << name << " lies over the strip above";
      below = strip->y() + strip->height();
      const QRect on_box(strip->mapTo(box, QPoint(0, 0)), strip->size());
      EXPECT_TRUE(box->rect().contains(on_box)) << name << " is cut by the box at " << on_box.bottom() << " of "
                                                << box->height();
    }
  }
  EXPECT_GE(strips, 13);  // the title, seven household lines, the family heading and four people
}

TEST(ResidentCardFlow, ColumnsByWidth) {
  const std::vector<std::pair<int, HouseholdFlow>> table = {
      {800, {3, 253}}, {700, {3, 220}}, {500, {2, 234}}, {440, {2, 204}}, {300, {1, 276}}, {150, {0, 0}}};
  for (const auto& [w, expected] : table) EXPECT_EQ(household_flow(w), expected) << w;
  const std::vector<std::pair<int, int>> left = {{1000, 320}, {2000, 400}, {600, 300}, {1100, 352}};
  for (const auto& [w, expected] : left) EXPECT_EQ(card_left_width(w), expected) << w;
}

TEST(ResidentCardFamily, RelationLabels) {
  struct Case {
    const char *relation, *group, *gender, *label;
  };
  const Case cases[] = {{"父", "父母", "男", "父亲"},   {"妻", "配偶", "女", "妻子"},  {"孙", "孙子女", "", "孙子女"},
                        {"外孙女", "孙子女", "女", "外孙女"}, {"表哥", "其他", "男", "表哥"}, {"", "父母", "女", "母亲"},
                        {"", "子女", "男", "儿子"},   {"", "兄弟姐妹", "", "兄弟姐妹"}, {"", "其他", "男", "其他"},
                        {"", "", "男", "亲属"},       {"", "配偶", "男", "丈夫"}};
  for (const Case& c : cases) EXPECT_EQ(family_relation_label(c.relation, c.group, c.gender), c.label) << c.relation << c.group;
}

TEST(ResidentCardBank, FindsTheCardByIdNumberOrResident) {
  const Record items = Record::array({{{"id_card", "X1"}, {"resident_id", 8}, {"card_no", "A"}},
                                      {{"id_card", " 430 "}, {"resident_id", 5}, {"card_no", "B"}}});
  EXPECT_EQ(find_head_card(items, "430", 1, true)["card_no"], "B");
  EXPECT_EQ(find_head_card(items, "none", 8, true)["card_no"], "A");
  EXPECT_TRUE(find_head_card(items, "430", 1, false).is_null());
}

}  // namespace
}  // namespace helin::client
