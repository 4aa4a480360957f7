// The chips that hold ID and phone numbers, measured in the real windows
// against the real server: in the household dossier's member cards and in
// the resident card's own card and household cards, each such chip's value
// has room for 18 digits at its font and shows its number whole, and no
// chip runs off its card; in every theme, with the main page at its default
// size (1280 x 780) and at its smallest (1100 x 680).
#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QStyle>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/app/themes.h"
#include "client/cards/household_dossier.h"
#include "client/cards/resident_card.h"
#include "client/shell/main_page.h"
#include "client/widgets/person_card.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

// The program's look in one theme for the object's life; the application's
// earlier look comes back after it (the cases share one process).
class ThemedLook {
 public:
  explicit ThemedLook(const std::string& theme)
      : colours_(C), sheet_(qApp->styleSheet()), style_(qApp->style()->name()), palette_(qApp->palette()),
        font_(qApp->font()) {
    apply_theme_to(C, theme);
    install_font_fallbacks();
    style_treeview(*qApp);
  }
  ~ThemedLook() {
    C = colours_;
    qApp->setStyleSheet(sheet_);
    qApp->setStyle(style_);
    qApp->setPalette(palette_);
    qApp->setFont(font_);
  }

 private:
  Palette colours_;
  QString sheet_, style_;
  QPalette palette_;
  QFont font_;
};

class NumberChips : public ::testing::Test {
 protected:
  void SetUp() override {
    reg_.sql("INSERT INTO households (id, household_no, head_name, land_area) VALUES (1, 'H001', '欧阳建国', 3.5)");
    const char* people[][4] = {{"欧阳建国", "户主", "43010219600101123X", "13800001000"},
                               {"李秀英", "妻", "430102196203151248", "0731-84123456"},
                               {"欧阳志强", "子", "430102198805201217", "13912345678"},
                               {"欧阳丽", "女", "430102199107081226", ""},
                               {"陈晓燕", "儿媳", "430104199002281245", "15873100000"}};
    for (int i = 0; i < 5; ++i)
      reg_.sql("INSERT INTO residents (id, household_id, name, relation, id_card, phone, life_status) "
               "VALUES (%s, 1, %s, %s, %s, %s, '在世')",
               {i + 1, people[i][0], people[i][1], people[i][2], people[i][3]});
    reg_.sign_in("admin");
  }
  void TearDown() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<QDialog*>(w)) w->close();
    QCoreApplication::processEvents();
  }

  // Every card grid of `window` has made and arranged its cards.
  static bool cards_arranged(QWidget* window) {
    const auto grids = window->findChildren<PersonCardGrid*>();
    if (grids.isEmpty()) return false;
    for (PersonCardGrid* grid : grids)
      if (!grid->complete() || grid->columns() == 0) return false;
    return true;
  }

  // The ID and phone chips of every person card in `window`: room for 18
  // digits and for the number shown, inside the card. Answers how many chips
  // were measured; with `report` false it records no failure and counts
  // only the chips that hold.
  static int measure_number_chips(QWidget* window, const std::string& where, bool report = true) {
    int measured = 0;
    QList<QFrame*> cards = window->findChildren<QFrame*>("PersonCard");
    cards += window->findChildren<QFrame*>("focus_card");  // the resident card's own
    for (QFrame* card : cards) {
      for (QFrame* chip : card->findChildren<QFrame*>("CopyChip")) {
        const auto labels = chip->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        if (labels.size() != 2 || (labels[0]->text() != "身份证" && labels[0]->text() != "电话")) continue;
        QLabel* value = labels[1];
        const QFontMetrics fm(value->font());
        const int room = value->contentsRect().width();
        const bool holds = room >= fm.horizontalAdvance(QString(18, '0')) && room >= fm.horizontalAdvance(value->text()) &&
                           card->rect().contains(QRect(chip->mapTo(card, QPoint(0, 0)), chip->size()));
        if (!report) {
          measured += holds;
          continue;
        }
        const std::string what = where + " " + labels[0]->text().toStdString() + " " + value->text().toStdString();
        EXPECT_GE(room, fm.horizontalAdvance(QString(18, '0'))) << what << ": room for fewer than 18 digits";
        EXPECT_GE(room, fm.horizontalAdvance(value->text())) << what << ": the number is cut";
        EXPECT_TRUE(card->rect().contains(QRect(chip->mapTo(card, QPoint(0, 0)), chip->size())))
            << what << ": the chip runs off its card";
        ++measured;
      }
    }
    return measured;
  }

  // Waits until the grids of `window` have settled at the window's size
  // (a grid arranges its cards again when the window grows after its first
  // pass), then measures its chips.
  static int settled_number_chips(QWidget* window, const std::string& where, int expected) {
    test::wait_until([&] { return measure_number_chips(window, where, false) == expected; });
    return measure_number_chips(window, where);
  }

  test::RegisterServer reg_;
};

TEST_F(NumberChips, EveryIdAndPhoneChipHoldsEighteenDigitsInEveryThemeAndWindowSize) {
  for (const QSize main_size : {QSize(1280, 780), QSize(1100, 680)}) {
    for (const Theme& theme : THEMES()) {
      ThemedLook look(theme.id);
      MainPage main(nullptr, test::RegisterServer::user("admin"));
      main.resize(main_size);
      main.show();
      const std::string at = theme.id + " " + std::to_string(main_size.width()) + "x" +
                             std::to_string(main_size.height());

      QDialog* dossier = open_dossier(main, 1);
      ASSERT_TRUE(test::wait_until([&] { return dossier->property("filled").toBool() && cards_arranged(dossier); }))
          << at;
      // Five living members: an ID and a phone chip each.
      EXPECT_EQ(settled_number_chips(dossier, "dossier " + at, 10), 10);
      dossier->close();

      QDialog* card = open_resident_card(main, 3);
      ASSERT_TRUE(test::wait_until([&] { return card->property("filled").toBool() && cards_arranged(card); })) << at;
      // The person's own card and the four others of the household.
      EXPECT_EQ(settled_number_chips(card, "resident card " + at, 10), 10);
      card->close();
    }
  }
}

}  // namespace
}  // namespace helin::client
