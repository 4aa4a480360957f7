// Texts that fit, measured in the real widgets at the window's default size
// (1280 x 780) with the application style sheet: the login page's brand, the
// list filter boxes and every list heading. A text fits when the style's own
// label rectangle is at least as wide as the font says the text is; a list
// heading too long for any sensible column may instead be shown shortened
// with "…", provided its whole text is the heading's tooltip.
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionHeader>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "client/app/app_env.h"
#include "client/app/app_window.h"
#include "client/app/style.h"
#include "client/net/api.h"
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

TEST_F(TextFit, ListFiltersShowEveryFixedChoiceWhole) {
  MainPage main(nullptr, Record{{"role", "staff"}});
  main.resize(kDefaultSize);
  main.show();
  for (const char* kind : {"residents", "households", "houses", "veterans"}) {
    main.show_kind(kind);
    ListPage* page = main.list_page(kind);
    ASSERT_NE(page, nullptr) << kind;
    wait_laid_out();
    for (QComboBox* box : page->findChildren<QComboBox*>()) {
      const QFontMetrics fm(box->font());
      const int saved = box->currentIndex();
      for (int i = 0; i < box->count(); ++i) {
        if (box->itemText(i).contains(" · ")) continue;  // a villager group: its name is the user's
        box->setCurrentIndex(i);
        EXPECT_LE(fm.horizontalAdvance(box->currentText()), test::combo_text_width(box))
            << kind << ": the filter choice " << box->currentText().toStdString() << " is cut";
      }
      box->setCurrentIndex(saved);
    }
    for (QLineEdit* entry : page->findChildren<QLineEdit*>()) {
      if (entry->placeholderText().isEmpty()) continue;
      const QFontMetrics fm(entry->font());
      const QRect text_rect = entry->contentsRect().marginsRemoved(entry->textMargins());
      EXPECT_LE(fm.horizontalAdvance(entry->placeholderText()), text_rect.width())
          << kind << ": the placeholder " << entry->placeholderText().toStdString() << " is cut";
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

TEST_F(TextFit, RecycleBinTitleHeadingsAndTypeChoicesFit) {
  MainPage main(nullptr, Record{{"role", "admin"}});
  main.resize(kDefaultSize);
  main.show();
  wait_laid_out();
  main.show_kind("recycle");
  auto* page = dynamic_cast<RecyclePage*>(main.page("recycle"));
  ASSERT_NE(page, nullptr);
  wait_laid_out();
  for (QLabel* label : {main.title_label(), main.hint_label()}) {
    const QFontMetrics fm(label->font());
    EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width())
        << label->text().toStdString() << " is cut";
  }
  QHeaderView* header = page->tree_recycle()->header();
  const QFontMetrics heading_fm(header->font());
  for (int i = 0; i < header->count(); ++i) {
    const QString shown = page->tree_recycle()->headerItem()->text(i);
    EXPECT_LE(heading_fm.horizontalAdvance(shown), heading_text_width(header, i, shown))
        << "the heading " << shown.toStdString() << " is cut at " << header->sectionSize(i) << " px";
  }
  QComboBox* type = page->recycle_type();
  const QFontMetrics fm(type->font());
  for (int i = 0; i < type->count(); ++i) {
    type->setCurrentIndex(i);
    EXPECT_LE(fm.horizontalAdvance(type->currentText()), test::combo_text_width(type)) << type->currentText().toStdString();
  }
}

TEST_F(TextFit, OfficePagesTitlesHeadingsAndCardRowsFit) {
  MainPage main(nullptr, Record{{"role", "admin"}});
  main.resize(kDefaultSize);
  main.show();
  WorkbenchPage* wb = nullptr;
  ASSERT_TRUE(test::wait_until([&] {
    wb = dynamic_cast<WorkbenchPage*>(main.page("workbench"));
    return wb && wb->group_area()->findChildren<QLabel*>("StatRowLabel").size() > 30;
  }));
  ASSERT_GT(wb->group_area()->findChildren<QLabel*>("StatRowLabel").size(), 30);
  wait_laid_out();
  auto fits = [](QLabel* label) {
    const QFontMetrics fm(label->font());
    EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width()) << label->text().toStdString() << " is cut";
  };
  fits(main.title_label());
  fits(main.hint_label());
  // Every card row's label and value, the groups five to a row.
  for (QLabel* label : wb->group_area()->findChildren<QLabel*>("StatRowLabel")) fits(label);
  for (QLabel* label : wb->group_area()->findChildren<QLabel*>("StatGroupTitle")) fits(label);
  for (const char* kind : {"todos", "notices"}) {
    main.show_kind(kind);
    wait_laid_out();
    fits(main.title_label());
    fits(main.hint_label());
    QTreeWidget* tree = kind == std::string("todos") ? dynamic_cast<TodosPage*>(main.page(kind))->tree_todos()
                                                     : dynamic_cast<NoticesPage*>(main.page(kind))->tree_notices();
    QHeaderView* header = tree->header();
    const QFontMetrics fm(header->font());
    for (int i = 0; i < header->count(); ++i) {
      const QString shown = tree->headerItem()->text(i);
      EXPECT_LE(fm.horizontalAdvance(shown), heading_text_width(header, i, shown)) << kind << ": " << shown.toStdString();
    }
  }
  QLineEdit* search = dynamic_cast<NoticesPage*>(main.page("notices"))->search();
  const QRect text_rect = search->contentsRect().marginsRemoved(search->textMargins());
  EXPECT_LE(QFontMetrics(search->font()).horizontalAdvance(search->placeholderText()), text_rect.width());
}

TEST_F(TextFit, AnalyticsPagesTitlesHeadingsButtonsAndChoicesFit) {
  MainPage main(nullptr, Record{{"role", "staff"}});
  main.resize(kDefaultSize);
  main.show();
  wait_laid_out();
  auto fits = [](QLabel* label) {
    const QFontMetrics fm(label->font());
    EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width()) << label->text().toStdString() << " is cut";
  };
  auto button_fits = [](QPushButton* b) {
    EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 8, b->width()) << b->text().toStdString() << " is cut";
  };
  for (const char* kind : {"dashboard", "screen", "duplicates", "checkup", "reports"}) {
    main.show_kind(kind);
    wait_laid_out();
    fits(main.title_label());
    fits(main.hint_label());
    for (QPushButton* b : main.page(kind)->findChildren<QPushButton*>()) button_fits(b);
  }
  fits(dynamic_cast<ScreenPage*>(main.page("screen"))->screen_hint());
  for (const char* kind : {"duplicates", "checkup"}) {
    auto* page = dynamic_cast<ScanPage*>(main.page(kind));
    fits(page->summary_label());
    QHeaderView* header = page->table()->header();
    const QFontMetrics fm(header->font());
    for (int i = 0; i < header->count(); ++i) {
      const QString shown = page->table()->headerItem()->text(i);
      EXPECT_LE(fm.horizontalAdvance(shown), heading_text_width(header, i, shown)) << kind << ": " << shown.toStdString();
    }
  }
  auto* reports = dynamic_cast<ReportsPage*>(main.page("reports"));
  for (QComboBox* box : {reports->rep_period(), reports->rep_quarter(), reports->rep_group()})
    for (int i = 0; i < box->count(); ++i) {
      box->setCurrentIndex(i);
      EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(box->currentText()), test::combo_text_width(box))
          << box->currentText().toStdString();
    }
}

TEST_F(TextFit, VisitsBuildingsChangesAndArchiveTitlesHeadingsAndChoicesFit) {
  MainPage main(nullptr, Record{{"role", "admin"}});
  main.resize(kDefaultSize);
  main.show();
  wait_laid_out();
  auto fits = [](QLabel* label) {
    const QFontMetrics fm(label->font());
    EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width()) << label->text().toStdString() << " is cut";
  };
  auto placeholder_fits = [](QLineEdit* entry) {
    const QRect rect = entry->contentsRect().marginsRemoved(entry->textMargins());
    EXPECT_LE(QFontMetrics(entry->font()).horizontalAdvance(entry->placeholderText()), rect.width())
        << entry->placeholderText().toStdString();
  };
  auto choices_fit = [](QComboBox* box) {
    for (int i = 0; i < box->count(); ++i) {
      box->setCurrentIndex(i);
      EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(box->currentText()), test::combo_text_width(box))
          << box->currentText().toStdString();
    }
    box->setCurrentIndex(0);
  };
  for (const char* kind : {"visits", "buildings", "change_logs", "cert_archive"}) {
    main.show_kind(kind);
    wait_laid_out();
    fits(main.title_label());
    fits(main.hint_label());
    QTreeWidget* tree = main.page(kind)->findChild<QTreeWidget*>();
    ASSERT_NE(tree, nullptr) << kind;
    QHeaderView* header = tree->header();
    const QFontMetrics fm(header->font());
    for (int i = 0; i < header->count(); ++i) {
      const QString shown = tree->headerItem()->text(i);
      EXPECT_LE(fm.horizontalAdvance(shown), heading_text_width(header, i, shown)) << kind << ": " << shown.toStdString();
    }
  }
  placeholder_fits(dynamic_cast<RecordLogPage*>(main.page("visits"))->search());
  auto* changes = dynamic_cast<RecordLogPage*>(main.page("change_logs"));
  placeholder_fits(changes->search());
  choices_fit(changes->filter());
  auto* archive = dynamic_cast<RecordLogPage*>(main.page("cert_archive"));
  placeholder_fits(archive->search());
  choices_fit(archive->filter());
  fits(archive->findChild<QLabel*>("CertArchiveHint"));
  fits(dynamic_cast<BuildingsPage*>(main.page("buildings"))->findChild<QLabel*>("BuildingsNote"));
}

TEST_F(TextFit, OneCardPageTitleHeadingsChoicesAndButtonsFit) {
  MainPage main(nullptr, Record{{"role", "staff"}});
  main.resize(kDefaultSize);
  main.show();
  wait_laid_out();
  main.show_kind("head_card");
  auto* page = dynamic_cast<HeadCardPage*>(main.page("head_card"));
  ASSERT_NE(page, nullptr);
  wait_laid_out();
  for (QLabel* label : {main.title_label(), main.hint_label()}) {
    const QFontMetrics fm(label->font());
    EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width())
        << label->text().toStdString() << " is cut";
  }
  QHeaderView* header = page->tree_head_card()->header();
  const QFontMetrics heading_fm(header->font());
  for (int i = 0; i < header->count(); ++i) {
    const QString shown = page->tree_head_card()->headerItem()->text(i);
    EXPECT_LE(heading_fm.horizontalAdvance(shown), heading_text_width(header, i, shown))
        << "the heading " << shown.toStdString() << " is cut at " << header->sectionSize(i) << " px";
  }
  for (QComboBox* box : {page->head_card_group(), page->head_card_status()}) {
    const QFontMetrics fm(box->font());
    for (int i = 0; i < box->count(); ++i) {
      box->setCurrentIndex(i);
      EXPECT_LE(fm.horizontalAdvance(box->currentText()), test::combo_text_width(box)) << box->currentText().toStdString();
    }
  }
  QLineEdit* q = page->head_card_q();
  const QRect text_rect = q->contentsRect().marginsRemoved(q->textMargins());
  EXPECT_LE(QFontMetrics(q->font()).horizontalAdvance(q->placeholderText()), text_rect.width());
  for (QPushButton* b : {page->sync_button(), page->pick_button(), page->edit_button(), page->delete_button()}) {
    ASSERT_NE(b, nullptr);
    EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 16, b->width()) << b->text().toStdString();
  }
}

TEST_F(TextFit, FinancePagesTitlesHeadingsAndChoicesFit) {
  MainPage main(nullptr, Record{{"role", "staff"}, {"is_reimburse_clerk", 1}, {"has_portal_pin", true}});
  main.resize(kDefaultSize);
  main.show();
  wait_laid_out();
  test::GateScript script(main);
  script.steps.push_back(test::GateScript::type({"1234"}));
  for (const char* kind : {"ledger", "reimburse"}) {
    main.show_kind(kind);
    Page* page = main.page(kind);
    ASSERT_NE(page, nullptr) << kind;
    wait_laid_out();
    for (QLabel* label : {main.title_label(), main.hint_label()}) {
      const QFontMetrics fm(label->font());
      EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width())
          << kind << ": " << label->text().toStdString() << " is cut";
    }
    for (QLabel* label : page->findChildren<QLabel*>()) {
      if (label->text().isEmpty()) continue;
      const QFontMetrics fm(label->font());
      EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width())
          << kind << ": " << label->text().toStdString() << " is cut";
    }
    for (QPushButton* button : page->findChildren<QPushButton*>()) {
      const QFontMetrics fm(button->font());
      EXPECT_LE(fm.horizontalAdvance(button->text()) + 8, button->width())
          << kind << ": the button " << button->text().toStdString() << " is cut";
    }
    QTreeWidget* tree = page->findChild<QTreeWidget*>();
    ASSERT_NE(tree, nullptr);
    QHeaderView* header = tree->header();
    const QFontMetrics heading_fm(header->font());
    for (int i = 0; i < header->count(); ++i) {
      const QString shown = tree->headerItem()->text(i);
      EXPECT_LE(heading_fm.horizontalAdvance(shown), heading_text_width(header, i, shown))
          << kind << ": the heading " << shown.toStdString() << " is cut at " << header->sectionSize(i) << " px";
    }
    for (QComboBox* box : page->findChildren<QComboBox*>()) {
      const QFontMetrics fm(box->font());
      for (int i = 0; i < box->count(); ++i) {
        box->setCurrentIndex(i);
        EXPECT_LE(fm.horizontalAdvance(box->currentText()), test::combo_text_width(box)) << box->currentText().toStdString();
      }
      box->setCurrentIndex(0);
    }
    for (QLineEdit* entry : page->findChildren<QLineEdit*>()) {
      if (entry->placeholderText().isEmpty()) continue;
      const QFontMetrics fm(entry->font());
      const QRect text_rect = entry->contentsRect().marginsRemoved(entry->textMargins());
      EXPECT_LE(fm.horizontalAdvance(entry->placeholderText()), text_rect.width())
          << kind << ": the placeholder " << entry->placeholderText().toStdString() << " is cut";
    }
  }
  EXPECT_EQ(script.shown.size(), 1);
}

}  // namespace
}  // namespace helin::client

namespace helin::client {
namespace {

TEST_F(TextFit, PartyPageTitleHeadingsButtonsAndPlaceholdersFit) {
  MainPage main(nullptr, Record{{"role", "admin"}});
  main.resize(kDefaultSize);
  main.show();
  main.show_kind("party_members");
  auto* page = dynamic_cast<PartyPage*>(main.page("party_members"));
  ASSERT_NE(page, nullptr);
  ASSERT_TRUE(test::wait_until([&] { return !page->summary_label()->text().isEmpty(); }));
  wait_laid_out();
  auto fits = [](QLabel* label) {
    const QFontMetrics fm(label->font());
    EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width()) << label->text().toStdString() << " is cut";
  };
  fits(main.title_label());
  fits(main.hint_label());
  fits(page->summary_label());
  fits(page->roster_title());
  for (const QString& segment : {"优秀评选", "正式党员"}) {
    page->_party_seg_changed(segment);
    wait_laid_out();
    for (QPushButton* b : page->findChildren<QPushButton*>()) {
      if (!b->isVisibleTo(page)) continue;
      EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 8, b->width()) << b->text().toStdString();
    }
    for (QLineEdit* e : page->findChildren<QLineEdit*>()) {
      if (!e->isVisibleTo(page) || e->placeholderText().isEmpty()) continue;
      const QRect text_rect = e->contentsRect().marginsRemoved(e->textMargins());
      EXPECT_LE(QFontMetrics(e->font()).horizontalAdvance(e->placeholderText()), text_rect.width())
          << e->placeholderText().toStdString();
    }
    for (QTreeWidget* tree : {page->branch_table(), page->member_table(), page->award_table()}) {
      if (!tree->isVisibleTo(page)) continue;
      QHeaderView* header = tree->header();
      const QFontMetrics fm(header->font());
      for (int i = 0; i < header->count(); ++i) {
        const QString shown = tree->headerItem()->text(i);
        EXPECT_LE(fm.horizontalAdvance(shown), heading_text_width(header, i, shown)) << shown.toStdString();
      }
    }
  }
}

TEST_F(TextFit, DocumentsPageTitleSwitchHeadingsChoicesAndPlaceholdersFit) {
  MainPage main(nullptr, Record{{"role", "admin"}});
  main.resize(kDefaultSize);
  main.show();
  wait_laid_out();
  main.show_kind("docs");
  wait_laid_out();
  auto* page = dynamic_cast<DocsPage*>(main.page("docs"));
  ASSERT_NE(page, nullptr);
  auto fits = [](QLabel* label) {
    const QFontMetrics fm(label->font());
    EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width()) << label->text().toStdString();
  };
  auto button_fits = [](QPushButton* b) {
    EXPECT_LE(QFontMetrics(b->font()).horizontalAdvance(b->text()) + 8, b->width()) << b->text().toStdString();
  };
  fits(main.title_label());
  fits(main.hint_label());
  for (const QString& label : DOCS_SEGMENTS()) button_fits(page->seg_button(label));
  button_fits(page->seal_upload_button());
  for (QTreeWidget* tree : {page->tree_docs(), page->tree_docs_tpl()}) {
    page->_docs_show_panel(tree == page->tree_docs() ? "list" : "templates");
    wait_laid_out();
    QHeaderView* header = tree->header();
    const QFontMetrics fm(header->font());
    for (int i = 0; i < header->count(); ++i) {
      const QString shown = tree->headerItem()->text(i);
      EXPECT_LE(fm.horizontalAdvance(shown), heading_text_width(header, i, shown)) << shown.toStdString();
    }
    for (QPushButton* b : tree->parentWidget()->findChildren<QPushButton*>()) button_fits(b);
  }
  page->_docs_show_panel("list");
  wait_laid_out();
  const QRect rect = page->list_search()->contentsRect().marginsRemoved(page->list_search()->textMargins());
  EXPECT_LE(QFontMetrics(page->list_search()->font()).horizontalAdvance(page->list_search()->placeholderText()),
            rect.width());
  for (QComboBox* box : {page->list_status(), page->list_kind()})
    for (int i = 0; i < box->count(); ++i) {
      box->setCurrentIndex(i);
      EXPECT_LE(QFontMetrics(box->font()).horizontalAdvance(box->currentText()), test::combo_text_width(box))
          << box->currentText().toStdString();
    }
}

}  // namespace
}  // namespace helin::client
