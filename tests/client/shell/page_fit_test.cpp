// Every page of the page table as a clerk first sees it: the main page at
// its default size (1280 x 780) on the tests' office screen, against the
// real server with a small register, once the page's first load is in and
// laid out. On every page:
// - the page is no wider at its least than its place in the default window
//   (it would widen the window, and be cut on a screen of that size);
// - a scroll area (a page body, a panel) never scrolls sideways: the pages
//   are laid out for the default window;
// - a table or tree scrolls sideways only where its content cannot fit: its
//   columns, each as wide as the wider of its heading and its widest shown
//   cell, add up to more than it could have: its view's width and what the
//   widgets beside it could give up (a view beside it its room beyond its
//   own content, any other widget its room beyond its minimum). A list of
//   many data columns, or a roster beside the insurance portal's pane, may
//   scroll; one that only sets its columns too wide, or is squeezed beside
//   a half-empty neighbour, may not;
// - no combo box runs past the right edge of what holds it (it would show
//   cut) or shows its current choice shortened.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyleOptionComboBox>
#include <QTreeView>

#include <gtest/gtest.h>

#include "client/app/style.h"
#include "client/shell/main_page.h"
#include "client/shell/page.h"
#include "client/shell/page_table.h"
#include "tests/client/support/finance_desk.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

constexpr QSize kDefault(1280, 780);  // the main window's default size

// The width the columns of `view` need to show each heading and each shown
// cell whole; 0 for a view without a horizontal header.
int content_width(QAbstractItemView* view) {
  QHeaderView* header = nullptr;
  if (auto* tree = qobject_cast<QTreeView*>(view)) header = tree->header();
  if (!header || header->isHidden() || !view->model()) return 0;
  int need = 0;
  for (int i = 0; i < header->count(); ++i) {
    if (header->isSectionHidden(i)) continue;
    need += std::max(header->sectionSizeHint(i), view->sizeHintForColumn(i));
  }
  return need;
}

// The name a failure gives a widget: its object name, else its class.
std::string widget_name(const QWidget* w) {
  return (w->objectName().isEmpty() ? QString(w->metaObject()->className()) : w->objectName()).toStdString();
}

// What a neighbour of a view could give up: a view beside it its width
// beyond its own content, any other widget its width beyond its minimum.
int spare_width(QWidget* neighbour) {
  if (auto* view = qobject_cast<QAbstractItemView*>(neighbour)) {
    const int need = content_width(view);
    return need > 0 ? std::max(0, view->viewport()->width() - need) : 0;
  }
  const int least = std::max(neighbour->minimumSizeHint().width(), neighbour->minimumWidth());
  return std::max(0, neighbour->width() - least);
}

// The width `view` could have on `page`: its view's width and what the
// widgets beside it in its row (at each level up to the page) could give up.
int room_for(QAbstractItemView* view, QWidget* page) {
  int room = view->viewport()->width();
  for (QWidget* w = view; w && w != page; w = w->parentWidget()) {
    QWidget* parent = w->parentWidget();
    if (!parent) break;
    for (QWidget* beside : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
      if (beside == w || !beside->isVisibleTo(page) || beside->isWindow()) continue;
      const bool same_row = beside->y() < w->y() + w->height() && w->y() < beside->y() + beside->height();
      if (same_row) room += spare_width(beside);
    }
  }
  return room;
}

// The faults of `page` as the comment at the top says, one line each.
std::vector<std::string> sideways_faults(QWidget* page) {
  std::vector<std::string> faults;
  for (QAbstractScrollArea* area : page->findChildren<QAbstractScrollArea*>()) {
    if (!area->isVisibleTo(page) || area->width() <= 0) continue;
    const QScrollBar* bar = area->horizontalScrollBar();
    if (bar->maximum() <= 0) continue;
    if (auto* view = qobject_cast<QAbstractItemView*>(area)) {
      const int need = content_width(view), room = room_for(view, page);
      if (need > room) continue;  // more columns than the page has room for: it may scroll
      faults.push_back(widget_name(area) + ": scrolls sideways by " + std::to_string(bar->maximum()) +
                       " px though its content needs " + std::to_string(need) + " px of the " +
                       std::to_string(room) + " px it could have");
    } else {
      faults.push_back(widget_name(area) + ": scrolls sideways by " + std::to_string(bar->maximum()) + " px");
    }
  }
  for (QComboBox* box : page->findChildren<QComboBox*>()) {
    if (!box->isVisibleTo(page)) continue;
    // Cut by any parent up to the page: its right edge lies past theirs.
    for (QWidget* holder = box->parentWidget(); holder; holder = holder->parentWidget()) {
      const int right = box->mapTo(holder, QPoint(box->width(), 0)).x();
      if (right > holder->width()) {
        faults.push_back(widget_name(box) + ": cut at the right edge of " + widget_name(holder) + " (" +
                         std::to_string(right) + " > " + std::to_string(holder->width()) + ")");
        break;
      }
      if (holder == page) break;
    }
    if (QFontMetrics(box->font()).horizontalAdvance(box->currentText()) > test::combo_text_width(box))
      faults.push_back(widget_name(box) + ": its choice " + box->currentText().toStdString() + " is cut");
  }
  return faults;
}

class PageFit : public ::testing::Test {
 protected:
  void SetUp() override {
    if (C.empty()) apply_theme_to(C);
    install_font_fallbacks();
    style_treeview(*qApp);
    reg_.sql("INSERT INTO village_groups (id, name, code) VALUES (1, '第一村民小组', 'G01')");
    reg_.sql("INSERT INTO houses (id, building, unit, room_no, address) VALUES (1, '3', '2', '101', '青山村一组18号')");
    reg_.sql("INSERT INTO households (id, household_no, head_name, house_id, group_id, land_area) "
             "VALUES (1, 'HN001', '王建国', 1, 1, 3.5)");
    reg_.sql("INSERT INTO residents (id, household_id, name, gender, relation, id_card, phone, birth_date, life_status) "
             "VALUES (1, 1, '王建国', '男', '户主', '430102196203181234', '13800001000', '1962-03-18', '在世'), "
             "(2, 1, '李秀英', '女', '配偶', '430102196407021248', '13800001001', '1964-07-02', '在世')");
    // A row in the tables whose headings alone would understate their content.
    reg_.sql("INSERT INTO disabled_persons (resident_id, name, id_card, phone, disability_type, disability_level, "
             "certificate_no, nursing_amount, living_amount, address) VALUES (2, '李秀英', '430102196407021248', "
             "'13800001001', '肢体残疾', '二级', '43010219640702124842', 90, 90, '青山村一组18号')");
    reg_.sql("INSERT INTO veterans (resident_id, name, id_card, phone, service_status, enlist_date, discharge_date, "
             "military_type, rank_title, merit_info) VALUES (1, '王建国', '430102196203181234', '13800001000', "
             "'退役军人', '1980-11-01', '1985-10-01', '陆军', '班长', '三等功一次')");
    // A branch of a long name, as the party page first shows it.
    reg_.sql("INSERT INTO party_branches (id, name, secretary_name, sort_order) VALUES (1, '青山村第一党支部', '王建国', 1)");
    reg_.sql("INSERT INTO party_members (resident_id, name, id_card, phone, gender, party_status, party_branch_id, "
             "party_branch, join_date, duty) VALUES (1, '王建国', '430102196203181234', '13800001000', '男', '正式党员', "
             "1, '青山村第一党支部', '2000-07-01', '支部书记')");
    reg_.sql("INSERT INTO grids (id, name, code, buildings, leader_name, phone) "
             "VALUES (1, '东片网格', 'W01', '3', '王建国', '13800001000')");
    reg_.sql("INSERT INTO grid_buildings (grid_id, building) VALUES (1, '3')");
  }
  void TearDown() override { test::close_dialogs(); }

  test::RegisterServer reg_;
  test::Boxes boxes_;
};

TEST_F(PageFit, EveryPageShowsWithoutSidewaysScrollingOrCutChoices) {
  // The administrator as a finance clerk with a second PIN, with the
  // medical-insurance check on: every page of the table is open to them.
  const Record user = test::sign_in_clerk(reg_, "admin", "1234");
  MainPage main(nullptr, user, true);
  main.resize(kDefault);
  main.show();
  ASSERT_TRUE(test::wait_opened(main));
  test::GateScript gate(main);
  gate.steps.push_back(test::GateScript::type({"1234"}));
  gate.steps.push_back(test::GateScript::type({"1234"}));
  // The width of a page's place at the default size, as the start page has it.
  const int room = main.page("workbench")->width();
  int pages = 0;
  for (const auto& page_entry : PAGE_TABLE()) {
    const auto& kind = page_entry.first;  // named: lambdas capture it (clang 14 cannot capture a binding)
    main.show_kind(kind);
    Page* page = nullptr;
    ASSERT_TRUE(test::wait_until([&] { return (page = main.page(kind)) != nullptr; })) << kind << " did not open";
    // The first load: its replies, the steps it set on timers, its layout.
    ASSERT_TRUE(test::wait_timers_due(250)) << kind;
    ASSERT_TRUE(test::wait_workers_done()) << kind;
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    ++pages;
    // A page wider at its least than its place in the default window widens
    // the window: on a screen of that size its right edge would be cut.
    EXPECT_LE(page->minimumSizeHint().width(), room)
        << kind << ": the page needs " << page->minimumSizeHint().width() << " px of the window's " << room;
    EXPECT_EQ(main.width(), kDefault.width()) << kind << ": the window was widened";
    for (const std::string& fault : sideways_faults(page)) ADD_FAILURE() << kind << ": " << fault;
  }
  EXPECT_EQ(pages, static_cast<int>(PAGE_TABLE().size()));
}

}  // namespace
}  // namespace helin::client
