// Texts that fit, measured in the real widgets at the window's default size
// (1280 x 780) with the application style sheet: the login page's brand,
// every list heading, and a table of pages whose titles, labels, headings,
// choices, placeholders and buttons must show whole. A text fits when the
// style's own label rectangle is at least as wide as the font says the text
// is; a list heading too long for any sensible column may instead be shown
// shortened with "…", provided its whole text is the heading's tooltip.
#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/app/app_env.h"
#include "client/app/app_window.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/pages/assistant_home.h"
#include "client/pages/buildings_page.h"
#include "client/pages/checkup_page.h"
#include "client/pages/docs_page.h"
#include "client/pages/duplicates_page.h"
#include "client/pages/head_card_page.h"
#include "client/pages/list_page.h"
#include "client/pages/login_page.h"
#include "client/pages/ledger_page.h"
#include "client/pages/notices_page.h"
#include "client/pages/party_page.h"
#include "client/pages/recycle_page.h"
#include "client/pages/record_log_page.h"
#include "client/pages/reports_page.h"
#include "client/pages/screen_page.h"
#include "client/pages/reimburse_page.h"
#include "client/pages/todos_page.h"
#include "client/pages/workbench_page.h"
#include "client/shell/main_page.h"
#include "client/shell/page_table.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/finance_desk.h"
#include "tests/client/support/open_dialog.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

constexpr QSize kDefaultSize(1280, 780);

// Width left for the label of heading `section` at its current size.
int heading_text_width(QHeaderView* header, int section, const QString& text) {
  QStyleOptionHeader opt;
  opt.initFrom(header);
  opt.rect = QRect(0, 0, header->sectionSize(section), header->height());
  opt.section = section;
  opt.text = text;
  opt.orientation = Qt::Horizontal;
  opt.textAlignment = header->defaultAlignment();
  return header->style()->subElementRect(QStyle::SE_HeaderLabel, &opt, header).width();
}

// Every timer the pages set for a later step (a villager-group or seal
// refresh at 200 ms) has fired, every reply they asked for is in, and every
// layout they asked for has run: the texts are the loaded ones, at their
// final sizes.
void wait_laid_out() {
  ASSERT_TRUE(test::wait_timers_due(250));
  ASSERT_TRUE(test::wait_workers_done());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
}

class TextFit : public ::testing::Test {
 protected:
  void SetUp() override {
    test::use_program_look("yinxin");
    server_.http.Get("/api/org", [](const httplib::Request&, httplib::Response& res) {
      // What a fresh register calls the village until it is named.
      res.set_content(R"({"display_title":"本村（单机版）","subtitle":""})", "application/json");
    });
    server_.http.Post("/api/portal/auth/unlock", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"unlock_token":"u","expires_hours":4})", "application/json");
    });
    server_.http.Get(R"(/api/([a-z_/-]+))", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"total":0,"items":[]})", "application/json");
    });
    server_.start();
    set_local_api_url(server_.url());
    api().set_base(server_.url());
    api().set_token("t");
  }

  test::UserFolders folders_;
  test::StubServer server_;
};

TEST_F(TextFit, LoginBrandShowsTheWholeVillageName) {
  App window;
  window.show();
  // The start-up maximise runs first; then back to the default size.
  ASSERT_TRUE(test::wait_until([&] { return window.windowState().testFlag(Qt::WindowMaximized); }));
  window.setWindowState(Qt::WindowNoState);
  window.resize(kDefaultSize);
  auto* title = window.findChild<QLabel*>("brand_title");
  ASSERT_TRUE(test::wait_until([&] { return title->text() == "本村（单机版）"; }));
  wait_laid_out();
  const QWidget* panel = window.findChild<QWidget*>("brand");
  ASSERT_NE(panel, nullptr);
  const QFontMetrics fm(title->font());
  const QRect inside = title->contentsRect();
  if (title->wordWrap())
    EXPECT_LE(title->heightForWidth(title->width()), title->height());
  else
    EXPECT_LE(fm.horizontalAdvance(title->text()), inside.width()) << "the brand title is cut";
  const QRect on_panel(title->mapTo(panel, QPoint(0, 0)), title->size());
  EXPECT_TRUE(panel->rect().contains(on_panel)) << "the brand title runs off its panel";
}

// The slogan wraps at 280 px: a long one takes two lines, and both show
// whole, inside the brand panel, at the window's default size and at the
// size it has maximised on an office display (1920 x 1080).
TEST_F(TextFit, LoginSloganShowsEveryLineItWrapsTo) {
  for (const QSize size : {kDefaultSize, QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    App window;
    auto* slogan = window.findChild<QLabel*>("slogan");
    ASSERT_NE(slogan, nullptr);
    // The page drew this slogan when it was built.
    slogan->setText("再穷不能穷教育，再苦不能苦孩子");
    window.show();
    ASSERT_TRUE(test::wait_until([&] { return window.windowState().testFlag(Qt::WindowMaximized); }));
    window.setWindowState(Qt::WindowNoState);
    window.resize(size);
    auto* title = window.findChild<QLabel*>("brand_title");
    ASSERT_TRUE(test::wait_until([&] { return title->text() == "本村（单机版）"; }));
    wait_laid_out();
    const QFontMetrics fm(slogan->font());
    ASSERT_GT(fm.horizontalAdvance(slogan->text()), slogan->contentsRect().width()) << "the slogan fits one line";
    EXPECT_GE(slogan->height(), slogan->heightForWidth(slogan->width())) << "the slogan's lines are sliced";
    EXPECT_GE(slogan->contentsRect().height(), 2 * fm.lineSpacing()) << "the slogan shows one line of two";
    const QWidget* panel = window.findChild<QWidget*>("brand");
    const QRect on_panel(slogan->mapTo(panel, QPoint(0, 0)), slogan->size());
    EXPECT_TRUE(panel->rect().contains(on_panel)) << "the slogan runs off its panel";
  }
}

// The assistant's home at the default size and maximised: each card's
// description shows its whole lines between the card's title and its
// button, never under the button.
TEST_F(TextFit, AssistantCardsShowTheirWholeDescriptionAboveTheirButton) {
  for (const QSize size : {kDefaultSize, QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    MainPage main(nullptr, Record{{"role", "staff"}});
    main.resize(size);
    main.show();
    ASSERT_TRUE(test::wait_opened(main));
    main.show_kind("assistant_home");
    auto* home = dynamic_cast<AssistantHome*>(main.page("assistant_home"));
    ASSERT_NE(home, nullptr);
    ASSERT_TRUE(test::wait_until([&] {
      if (home->cards().empty() || home->shape().columns == 0) return false;
      const GridShape fit = home_card_shape(home->cards().front()->parentWidget()->width(),
                                            static_cast<int>(home->cards().size()));
      return fit.columns == home->shape().columns && home->cards().front()->width() == home->shape().card_width;
    }));
    wait_laid_out();
    for (QFrame* card : home->cards()) {
      const QList<QLabel*> labels = card->findChildren<QLabel*>();
      ASSERT_EQ(labels.size(), 2);
      QLabel* desc = labels.at(1);
      auto* enter = card->findChild<QPushButton*>();
      ASSERT_NE(enter, nullptr);
      EXPECT_GE(desc->height(), desc->heightForWidth(desc->width())) << desc->text().toStdString() << " is sliced";
      EXPECT_LE(desc->geometry().bottom(), enter->geometry().top()) << desc->text().toStdString() << " lies under its button";
      EXPECT_LE(labels.at(0)->geometry().bottom(), desc->geometry().top()) << desc->text().toStdString();
    }
  }
}

TEST_F(TextFit, ListHeadingsFitOrCarryTheirWholeText) {
  MainPage main(nullptr, Record{{"role", "staff"}});
  main.resize(kDefaultSize);
  main.show();
  int lists = 0;
  for (const KindDef& def : TAB_DEFS()) {
    if (!page_entry(def.kind, false)) continue;
    main.show_kind(def.kind);
    ListPage* page = main.list_page(def.kind);
    if (!page) continue;  // a kind with a page of its own
    ++lists;
    wait_laid_out();
    QTreeWidget* tree = page->tree();
    QHeaderView* header = tree->header();
    const QFontMetrics fm(header->font());
    for (int i = 0; i < header->count(); ++i) {
      const QString shown = tree->headerItem()->text(i);
      const QString whole = QString::fromStdString(column_heading(def, def.columns[i]));
      EXPECT_LE(fm.horizontalAdvance(shown), heading_text_width(header, i, shown))
          << def.kind << ": the heading " << shown.toStdString() << " is cut at " << header->sectionSize(i) << " px";
      if (shown != whole) {
        EXPECT_TRUE(shown.endsWith("…") && tree->headerItem()->toolTip(i) == whole)
            << def.kind << ": " << whole.toStdString() << " is shortened without its whole text on hover";
      }
    }
  }
  EXPECT_EQ(lists, 13);
}

// What one view of a page shows that must fit whole.
struct Shown {
  std::vector<QLabel*> labels;
  std::vector<QTreeWidget*> headings;
  std::vector<QComboBox*> choices;  // every choice, one at a time
  std::vector<QLineEdit*> placeholders;
  std::vector<QPushButton*> buttons;
  int button_room = 8;  // px a button keeps beside its text
};

// One page on screen: `kind` is shown and laid out, then `shown` may switch
// the page to one of its panels and names what is to fit there.
struct View {
  const char* kind;
  std::function<Shown(MainPage&, Page*)> shown;
};

struct FitCase {
  const char* name;
  Record user;
  std::vector<View> views;
  bool pin_gate = false;  // the finance pages ask for the PIN once
};

std::vector<QLabel*> titles(MainPage& main) { return {main.title_label(), main.hint_label()}; }

template <class W>
std::vector<W*> all_of(QWidget* parent) {
  const QList<W*> found = parent->findChildren<W*>();
  return {found.begin(), found.end()};
}

// Every labelled label, button, heading, choice and placeholder of the page.
Shown everything(MainPage& main, Page* page) {
  Shown s{titles(main), {}, all_of<QComboBox>(page), all_of<QLineEdit>(page), all_of<QPushButton>(page)};
  for (QLabel* label : page->findChildren<QLabel*>())
    if (!label->text().isEmpty()) s.labels.push_back(label);
  s.headings.push_back(page->findChild<QTreeWidget*>());
  return s;
}

// What the party page shows in `segment`, among its widgets on screen.
Shown party_segment(MainPage& main, Page* page, const QString& segment, bool with_titles) {
  auto* party = dynamic_cast<PartyPage*>(page);
  Shown s;
  if (with_titles) {
    EXPECT_TRUE(test::wait_until([&] { return !party->summary_label()->text().isEmpty(); }));
    s.labels = titles(main);
    s.labels.push_back(party->summary_label());
    s.labels.push_back(party->roster_title());
  }
  party->_party_seg_changed(segment);
  wait_laid_out();
  for (QPushButton* b : page->findChildren<QPushButton*>())
    if (b->isVisibleTo(page)) s.buttons.push_back(b);
  for (QLineEdit* e : page->findChildren<QLineEdit*>())
    if (e->isVisibleTo(page)) s.placeholders.push_back(e);
  for (QTreeWidget* tree : {party->branch_table(), party->member_table(), party->award_table()})
    if (tree->isVisibleTo(page)) s.headings.push_back(tree);
  return s;
}

// The documents page on its list or its templates panel.
Shown docs_panel(MainPage& main, Page* page, const char* panel) {
  auto* docs = dynamic_cast<DocsPage*>(page);
  docs->_docs_show_panel(panel);
  wait_laid_out();
  QTreeWidget* tree = panel == std::string("list") ? docs->tree_docs() : docs->tree_docs_tpl();
  Shown s{{}, {tree}, {}, {}, all_of<QPushButton>(tree->parentWidget())};
  if (panel != std::string("list")) return s;
  s.labels = titles(main);
  for (const QString& label : DOCS_SEGMENTS()) s.buttons.push_back(docs->seg_button(label));
  s.buttons.push_back(docs->seal_upload_button());
  s.placeholders = {docs->list_search()};
  s.choices = {docs->list_status(), docs->list_kind()};
  return s;
}

// A list page's filter choices and search boxes.
Shown list_filters(MainPage&, Page* page) {
  EXPECT_NE(qobject_cast<ListPage*>(page), nullptr);
  return {{}, {}, all_of<QComboBox>(page), all_of<QLineEdit>(page)};
}

Shown titles_and_tree(MainPage& main, Page* page) { return {titles(main), {page->findChild<QTreeWidget*>()}}; }

Shown record_log(MainPage& main, Page* page, bool with_filter) {
  auto* log = dynamic_cast<RecordLogPage*>(page);
  Shown s = titles_and_tree(main, page);
  s.placeholders = {log->search()};
  if (with_filter) s.choices = {log->filter()};
  return s;
}

Shown titles_and_buttons(MainPage& main, Page* page) {
  return {titles(main), {}, {}, {}, all_of<QPushButton>(page)};
}

Shown scan_page(MainPage& main, Page* page) {
  auto* scan = dynamic_cast<ScanPage*>(page);
  Shown s = titles_and_buttons(main, page);
  s.labels.push_back(scan->summary_label());
  s.headings = {scan->table()};
  return s;
}

const FitCase kFitCases[] = {
    {"ListFilters",
     Record{{"role", "staff"}},
     {{"residents", list_filters}, {"households", list_filters}, {"houses", list_filters}, {"veterans", list_filters}}},
    {"RecycleBin",
     Record{{"role", "admin"}},
     {{"recycle",
       [](MainPage& m, Page* p) {
         auto* page = dynamic_cast<RecyclePage*>(p);
         return Shown{titles(m), {page->tree_recycle()}, {page->recycle_type()}};
       }}}},
    {"OfficePages",
     Record{{"role", "admin"}},
     {{"workbench",
       [](MainPage& m, Page* p) {
         auto* wb = dynamic_cast<WorkbenchPage*>(p);
         EXPECT_TRUE(test::wait_until([&] {
           return wb->group_area()->findChildren<QLabel*>("StatRowLabel").size() > 30;
         }));
         wait_laid_out();
         // Every card row's label and value, the groups five to a row.
         Shown s{titles(m)};
         for (const char* name : {"StatRowLabel", "StatGroupTitle"})
           for (QLabel* label : wb->group_area()->findChildren<QLabel*>(name)) s.labels.push_back(label);
         return s;
       }},
      {"todos",
       [](MainPage& m, Page* p) { return Shown{titles(m), {dynamic_cast<TodosPage*>(p)->tree_todos()}}; }},
      {"notices",
       [](MainPage& m, Page* p) {
         auto* notices = dynamic_cast<NoticesPage*>(p);
         return Shown{titles(m), {notices->tree_notices()}, {}, {notices->search()}};
       }}}},
    {"AnalyticsPages",
     Record{{"role", "staff"}},
     {{"dashboard", titles_and_buttons},
      {"screen",
       [](MainPage& m, Page* p) {
         Shown s = titles_and_buttons(m, p);
         s.labels.push_back(dynamic_cast<ScreenPage*>(p)->screen_hint());
         return s;
       }},
      {"duplicates", scan_page},
      {"checkup", scan_page},
      {"reports",
       [](MainPage& m, Page* p) {
         auto* reports = dynamic_cast<ReportsPage*>(p);
         Shown s = titles_and_buttons(m, p);
         s.choices = {reports->rep_period(), reports->rep_quarter(), reports->rep_group()};
         return s;
       }}}},
    {"VisitsBuildingsChangesAndArchive",
     Record{{"role", "admin"}},
     {{"visits", [](MainPage& m, Page* p) { return record_log(m, p, false); }},
      {"buildings",
       [](MainPage& m, Page* p) {
         Shown s = titles_and_tree(m, p);
         s.labels.push_back(p->findChild<QLabel*>("BuildingsNote"));
         return s;
       }},
      {"change_logs", [](MainPage& m, Page* p) { return record_log(m, p, true); }},
      {"cert_archive",
       [](MainPage& m, Page* p) {
         Shown s = record_log(m, p, true);
         s.labels.push_back(p->findChild<QLabel*>("CertArchiveHint"));
         return s;
       }}}},
    {"OneCardPage",
     Record{{"role", "staff"}},
     {{"head_card",
       [](MainPage& m, Page* p) {
         auto* page = dynamic_cast<HeadCardPage*>(p);
         return Shown{titles(m),
                      {page->tree_head_card()},
                      {page->head_card_group(), page->head_card_status()},
                      {page->head_card_q()},
                      {page->sync_button(), page->pick_button(), page->edit_button(), page->delete_button()},
                      16};
       }}}},
    {"FinancePages",
     Record{{"role", "staff"}, {"is_reimburse_clerk", 1}, {"has_portal_pin", true}},
     {{"ledger", everything}, {"reimburse", everything}},
     /*pin_gate=*/true},
    {"PartyPage",
     Record{{"role", "admin"}},
     {{"party_members", [](MainPage& m, Page* p) { return party_segment(m, p, "优秀评选", true); }},
      {"party_members", [](MainPage& m, Page* p) { return party_segment(m, p, "正式党员", false); }}}},
    {"DocumentsPage",
     Record{{"role", "admin"}},
     {{"docs", [](MainPage& m, Page* p) { return docs_panel(m, p, "list"); }},
      {"docs", [](MainPage& m, Page* p) { return docs_panel(m, p, "templates"); }}}},
};

class PageTextFit : public TextFit, public ::testing::WithParamInterface<FitCase> {};

// Every page's titles, labels, headings, choices, placeholders and buttons
// show their whole text.
TEST_P(PageTextFit, TitlesHeadingsChoicesPlaceholdersAndButtonsFit) {
  const FitCase& c = GetParam();
  MainPage main(nullptr, c.user);
  main.resize(kDefaultSize);
  main.show();
  wait_laid_out();
  std::optional<test::GateScript> gate;
  if (c.pin_gate) {
    gate.emplace(main);
    gate->steps.push_back(test::GateScript::type({"1234"}));
  }
  for (const View& view : c.views) {
    main.show_kind(view.kind);
    Page* page = main.page(view.kind);
    ASSERT_NE(page, nullptr) << view.kind;
    wait_laid_out();
    const Shown shown = view.shown(main, page);
    const std::string at = std::string(view.kind) + ": ";
    for (QLabel* label : shown.labels) {
      ASSERT_NE(label, nullptr) << at;
      EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->contentsRect().width())
          << at << label->text().toStdString() << " is cut";
    }
    for (QTreeWidget* tree : shown.headings) {
      ASSERT_NE(tree, nullptr) << at;
      QHeaderView* header = tree->header();
      const QFontMetrics fm(header->font());
      for (int i = 0; i < header->count(); ++i) {
        const QString text = tree->headerItem()->text(i);
        EXPECT_LE(fm.horizontalAdvance(text), heading_text_width(header, i, text))
            << at << "the heading " << text.toStdString() << " is cut at " << header->sectionSize(i) << " px";
      }
    }
    for (QComboBox* box : shown.choices) {
      ASSERT_NE(box, nullptr) << at;
      const QFontMetrics fm(box->font());
      const int saved = box->currentIndex();
      for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).contains(" · ")) continue;  // a villager group: its name is the user's
        box->setCurrentIndex(i);
        EXPECT_LE(fm.horizontalAdvance(box->currentText()), test::combo_text_width(box))
            << at << "the choice " << box->currentText().toStdString() << " is cut";
      }
      box->setCurrentIndex(saved);
    }
    for (QLineEdit* entry : shown.placeholders) {
      ASSERT_NE(entry, nullptr) << at;
      if (entry->placeholderText().isEmpty()) continue;
      const QRect text_rect = entry->contentsRect().marginsRemoved(entry->textMargins());
      EXPECT_LE(QFontMetrics(entry->font()).horizontalAdvance(entry->placeholderText()), text_rect.width())
          << at << "the placeholder " << entry->placeholderText().toStdString() << " is cut";
    }
    for (QPushButton* button : shown.buttons) {
      ASSERT_NE(button, nullptr) << at;
      EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->text()) + shown.button_room, button->width())
          << at << "the button " << button->text().toStdString() << " is cut";
    }
  }
  if (gate) EXPECT_EQ(gate->shown.size(), 1);
}

INSTANTIATE_TEST_SUITE_P(Pages, PageTextFit, ::testing::ValuesIn(kFitCases),
                         [](const ::testing::TestParamInfo<FitCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace helin::client
