// What a clerk reads is shown whole, measured in the real pages and dialogs
// at the window's default size (1280 x 780) with the application style sheet,
// against the real server: every table column that holds ID numbers is wide
// enough for 18 of them, every button of a page leaves its text room, and the
// notes of the dialogs are given the height of their lines and break only
// where their text does.
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <QStyleOptionViewItem>
#include <QAbstractItemDelegate>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>

#include "client/actions/family_links.h"
#include "client/actions/household_wizards.h"
#include "client/dialogs/move_dialog.h"
#include "client/dialogs/status_dialogs.h"
#include "client/pages/backup_actions.h"
#include "client/pages/security_page.h"
#include "client/pages/team_roster_page.h"
#include "client/pages/users_page.h"
#include "client/shell/main_page.h"
#include "client/shell/page_table.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

constexpr QSize kWholeTextsWindow(1280, 780);
// An ID number of the widest kind: 17 digits and the check letter.
const QString kLongestIdNumber = "43010219900101888X";

// The headings of the columns that hold ID numbers (a disability
// certificate's number is the holder's ID number with its grade).
bool holds_id_numbers(const QString& heading) {
  static const std::set<QString> headings = {"身份证", "身份证号", "残疾证号"};
  return headings.count(heading) > 0;
}

// The whole text of heading `section` (shown shortened, it is the tooltip).
QString whole_heading(QTreeWidget* tree, int section) {
  const QString tip = tree->headerItem()->toolTip(section);
  return tip.isEmpty() ? tree->headerItem()->text(section) : tip;
}

// Width the style leaves the label of `button`.
int button_text_room(QPushButton* button) {
  QStyleOptionButton opt;
  opt.initFrom(button);
  opt.text = button->text();
  opt.rect = button->rect();
  return button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button).width();
}

// The kinds whose pages an administrator reaches without a second PIN.
std::vector<std::string> shown_kinds() {
  std::vector<std::string> kinds;
  for (const auto& [kind, entry] : PAGE_TABLE())
    if (kind != "ledger" && kind != "reimburse") kinds.push_back(kind);
  return kinds;
}

class WholeTexts : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_program_look("yinxin");
    reg_.sql("INSERT INTO households (id, household_no, head_name, land_area) VALUES (1, 'HN001', '王建国', 3.5)");
    reg_.sql("INSERT INTO residents (id, household_id, name, id_card, phone, gender, relation, life_status) VALUES "
             "(1, 1, '王建国', '430102196203181011', '13873102001', '男', '户主', '在世'), "
             "(2, 1, '李秀英', '430102196407021028', '13873102002', '女', '配偶', '在世'), "
             "(3, 1, '王小明', '430102198810111035', '13873102003', '男', '长子', '在世')");
    // A disability certificate's number: the holder's ID number, the kind and the grade.
    reg_.sql("INSERT INTO disabled_persons (resident_id, name, id_card, phone, disability_type, disability_level, "
             "certificate_no) VALUES (2, '李秀英', '430102196407021028', '13873102002', '肢体', '二级', "
             "'43010219640702102842')");
    reg_.sign_in("admin");
    main_ = std::make_unique<MainPage>(nullptr, test::RegisterServer::user("admin"), true);
    main_->resize(kWholeTextsWindow);
    main_->show();
    ASSERT_TRUE(test::wait_opened(*main_));
  }
  // Shows the page of `kind` once its replies are in and laid out.
  Page* show(const std::string& kind) {
    main_->show_kind(kind);
    EXPECT_TRUE(test::wait_workers_done()) << kind;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    return main_->page(kind);
  }
  // Runs `look` on each page an administrator reaches without a second PIN, once shown.
  void for_each_page(const std::function<void(const std::string& kind, Page* page)>& look) {
    for (const std::string& kind : shown_kinds())
      if (Page* page = show(kind)) look(kind, page);
  }

  // The register first: its schema template lives in the program's own
  // temporary folder, not in this test's.
  test::RegisterServer reg_;
  test::UserFolders folders_;
  test::Boxes boxes_;
  std::unique_ptr<MainPage> main_;
};

TEST_F(WholeTexts, IdNumberColumnsHoldEighteenDigits) {
  int columns = 0;
  for_each_page([&](const std::string& kind, Page* page) {
    for (QTreeWidget* tree : page->findChildren<QTreeWidget*>()) {
      for (int i = 0; i < tree->columnCount(); ++i) {
        if (!holds_id_numbers(whole_heading(tree, i))) continue;
        ++columns;
        // The width the table's own delegate asks for an ID number's cell,
        // and for every number the table shows.
        QStyleOptionViewItem opt;
        opt.initFrom(tree->viewport());
        opt.font = tree->font();
        opt.fontMetrics = QFontMetrics(opt.font);
        opt.widget = tree;
        const auto need_of = [&](QTreeWidgetItem* item) {
          return tree->itemDelegate()->sizeHint(opt, tree->indexFromItem(item, i)).width();
        };
        auto* probe = new QTreeWidgetItem(tree);
        probe->setText(i, kLongestIdNumber);
        int need = need_of(probe);
        delete probe;
        for (int r = 0; r < tree->topLevelItemCount(); ++r)
          if (!tree->topLevelItem(r)->text(i).isEmpty()) need = std::max(need, need_of(tree->topLevelItem(r)));
        EXPECT_GE(tree->header()->sectionSize(i), need)
            << kind << " " << tree->objectName().toStdString() << ": the column "
            << whole_heading(tree, i).toStdString() << " cuts an ID number";
        // And it is seen without scrolling the table sideways.
        EXPECT_LE(tree->header()->sectionPosition(i) + tree->header()->sectionSize(i), tree->viewport()->width())
            << kind << " " << tree->objectName().toStdString() << ": the column "
            << whole_heading(tree, i).toStdString() << " lies past the table's right edge";
      }
    }
  });
  // The lists of people, the four teams, the party roster, the one-card and
  // farm tables and the check page's roster.
  EXPECT_GE(columns, 19);
  EXPECT_TRUE(boxes_.seen.empty()) << boxes_.seen.front().text.toStdString();
}

TEST_F(WholeTexts, PageButtonsLeaveTheirTextRoom) {
  int buttons = 0;
  for_each_page([&](const std::string& kind, Page* page) {
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
      if (!b->isVisibleTo(page) || b->text().isEmpty()) continue;
      ++buttons;
      EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()), button_text_room(b))
          << kind << ": the button " << b->text().toStdString() << " is cut at " << b->width() << " px";
    }
  });
  EXPECT_GE(buttons, 150);
  EXPECT_TRUE(boxes_.seen.empty()) << boxes_.seen.front().text.toStdString();
}

// Every note of `dialog` shows whole: as high as its lines need, each line
// of its text on a line of its own where the text breaks it; and every
// check box has its indicator where the fields begin.
void expect_dialog_whole(QDialog* dialog) {
  ASSERT_NE(dialog, nullptr);
  // Once the frame has grown the window to its body.
  auto* scroll = dialog->findChild<QScrollArea*>("DialogScroll");
  ASSERT_NE(scroll, nullptr);
  test::wait_until([&] { return scroll->verticalScrollBar()->maximum() == 0; });
  // And once its replies are shown and laid out: two pictures in a row agree.
  ASSERT_TRUE(test::wait_workers_done());
  QImage last;
  test::wait_until([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QImage now = dialog->grab().toImage();
    const bool same = now == last;
    last = std::move(now);
    return same;
  });
  const std::string title = dialog->windowTitle().toStdString();
  int notes = 0;
  for (QLabel* label : dialog->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(dialog) || label->text().isEmpty()) continue;
    ++notes;
    const QFontMetrics fm(label->font());
    const int room = label->contentsRect().width() - 2 * label->margin();
    const QStringList lines = label->text().split('\n');
    if (lines.size() > 1 || !label->wordWrap())
      for (const QString& line : lines)
        EXPECT_LE(fm.horizontalAdvance(line), room) << title << ": the line " << line.toStdString() << " is broken";
    const int need = label->wordWrap() ? label->heightForWidth(label->width()) : label->sizeHint().height();
    EXPECT_GE(label->height(), need) << title << ": " << label->text().toStdString() << " is sliced";
  }
  EXPECT_GT(notes, 0) << title;
  // (A dialog without entries lists its ticks as a list of its own.)
  const QLineEdit* field = dialog->findChild<QLineEdit*>();
  for (QCheckBox* box : field ? dialog->findChildren<QCheckBox*>() : QList<QCheckBox*>()) {
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.rect = box->rect();
    const QRect indicator = box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, box);
    EXPECT_EQ(box->mapTo(dialog, indicator.topLeft()).x(), field->mapTo(dialog, QPoint(0, 0)).x())
        << title << ": " << box->text().toStdString() << " is not in line with the fields";
  }
}

TEST_F(WholeTexts, DialogsShowTheirNotesWholeAndTheirCheckBoxesInLine) {
  struct Opener {
    const char* kind;  // the page to show first
    std::function<void(MainPage&, Page*)> open;
  };
  const Record household = {{"id", 1}, {"household_no", "HN001"}, {"head_name", "王建国"}, {"land_area", 3.5},
                            {"is_vacant", 0}, {"is_separated", 0}, {"actual_address", ""}};
  auto team_add = [](MainPage&, Page* page) { dynamic_cast<TeamRosterPage*>(page)->add_committee_member(); };
  const std::vector<Opener> dialogs = {
      {"stationed_cadres", team_add},
      {"committee_members", team_add},
      {"security", [](MainPage& main, Page*) { clear_database_dialog(main); }},
      {"security", [](MainPage& main, Page*) { create_backup_now(main); }},
      {"security", [](MainPage&, Page* page) { dynamic_cast<SecurityPage*>(page)->db_crypto_dialog(); }},
      {"users", [](MainPage&, Page* page) { dynamic_cast<UsersPage*>(page)->add_user_dialog(); }},
      {"residents", [](MainPage& main, Page*) { decease_resident_dialog(main, 1, "王建国"); }},
      {"residents", [&](MainPage& main, Page*) { edit_household_flags_dialog(main, 1, household); }},
      {"residents", [&](MainPage& main, Page*) { edit_household_land_dialog(main, 1, household); }},
      {"residents", [](MainPage& main, Page*) { batch_move_dialog(main, {1, 2}); }},
      {"residents", [](MainPage& main, Page*) { move_resident_dialog(main); }},
      {"residents", [](MainPage& main, Page*) { family_link_dialog(main, 1, nullptr); }},
      {"residents", [](MainPage& main, Page*) { family_smart_link_dialog(main, 1, nullptr); }},
      {"residents", [](MainPage& main, Page*) { change_head_dialog(main, 1); }},
      {"residents", [](MainPage& main, Page*) { split_household_dialog(main, 1); }},
  };
  for (const Opener& o : dialogs) {
    Page* page = show(o.kind);
    ASSERT_NE(page, nullptr) << o.kind;
    o.open(*main_, page);
    QDialog* dialog = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return (dialog = test::shown_frame_dialog()) != nullptr; })) << o.kind;
    ASSERT_TRUE(test::wait_workers_done());
    expect_dialog_whole(dialog);
    dialog->close();
    ASSERT_TRUE(test::wait_until([&] { return test::shown_frame_dialog() == nullptr; }));
  }
  EXPECT_TRUE(boxes_.seen.empty()) << boxes_.seen.front().text.toStdString();
}

}  // namespace
}  // namespace helin::client
