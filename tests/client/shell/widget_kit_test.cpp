// The kit beside the dialog frame: a layout emptied with its nested
// layouts' widgets (at once, or from the event loop), the bar buttons' two
// ways of taking their width, their growing to their text, their font and
// corners, a page's scrolling frame, a wrapped label's height and line
// breaks, a table filled from records, and a shell's stack that its
// captioned fields and notes go into.
#include "client/shell/widget_kit.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>

#include "client/app/style.h"
#include "client/shell/dialog_frame.h"
#include "tests/client/support/client_env.h"
#include "tests/client/support/register_server.h"

namespace helin::client {
namespace {

TEST(WidgetKit, ClearLayoutDeletesTheWidgetsOfNestedLayoutsTooAtOnceOrLater) {
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "later" : "at once");
    QWidget host;
    QVBoxLayout* stack = stack_layout(&host);
    QPointer<QLabel> top = new QLabel("top", &host);
    stack->addWidget(top);
    auto* row = new QHBoxLayout();
    auto* inner = new QVBoxLayout();
    QPointer<QLabel> deep = new QLabel("deep", &host);
    inner->addWidget(deep);
    row->addLayout(inner);
    stack->addLayout(row);
    clear_layout(stack, later);
    EXPECT_EQ(stack->count(), 0);
    EXPECT_EQ(top.isNull(), !later);
    EXPECT_EQ(deep.isNull(), !later);
    if (later) EXPECT_TRUE(test::wait_until([&] { return top.isNull() && deep.isNull(); }));
  }
}

TEST(WidgetKit, ABarButtonIsFixedOrAsWideAsItsText) {
  QWidget host;
  QPushButton* fixed = bar_button(&host, "查询", 70, "accent", "query");
  EXPECT_EQ(fixed->objectName(), "query");
  EXPECT_EQ(fixed->minimumSize(), QSize(70, kBarHeight));
  EXPECT_EQ(fixed->maximumSize(), QSize(70, kBarHeight));
  EXPECT_EQ(fixed->property("helinSize").toString(), "bar");
  QPushButton* filter = bar_button(&host, "去世登记", {90, kFilterBarHeight}, "danger");
  EXPECT_EQ(filter->height(), kFilterBarHeight);
  EXPECT_FALSE(filter->property("helinSize").isValid()) << "the filter bar's buttons keep the smaller corners";
  const QString long_text = "一个很长很长的按钮文字";
  QPushButton* fit = bar_button(&host, long_text, BarSize::fit_text(64, kLowBarHeight), nullptr);
  EXPECT_EQ(fit->minimumHeight(), kLowBarHeight);
  EXPECT_EQ(fit->maximumHeight(), kLowBarHeight);
  EXPECT_EQ(fit->minimumWidth(), fit->fontMetrics().horizontalAdvance(long_text) + 20);
  EXPECT_FALSE(fit->property("helinKind").isValid());
  EXPECT_EQ(bar_button(&host, "删", BarSize::fit_text(64, kLowBarHeight), "light")->minimumWidth(), 64);
  QPushButton* window = bar_button(&host, "关闭", BarSize(90, 36).text(12).kind_corners(), "ink");
  EXPECT_EQ(window->font().pointSize(), _font(12).pointSize());
  EXPECT_EQ(window->maximumSize(), QSize(90, 36));
  EXPECT_FALSE(window->property("helinSize").isValid()) << "a window's buttons keep their kind's corners";
  QPushButton* strong = bar_button(&host, "检查更新", BarSize(100, 34).bold_text(13), "accent");
  EXPECT_TRUE(strong->font().bold());
  EXPECT_EQ(strong->font().pointSize(), _font(13, "bold").pointSize());
  // A title in a card's list: as wide as its place, cut there, never widening the card.
  QPushButton* title = bar_button(&host, long_text + long_text, BarSize::cut_text(28).text(12), nullptr, "title");
  EXPECT_EQ(title->minimumWidth(), 0);
  EXPECT_EQ(title->height(), 28);
  EXPECT_EQ(title->sizePolicy().horizontalPolicy(), QSizePolicy::Ignored);
  EXPECT_EQ(title->cursor().shape(), Qt::PointingHandCursor);
}

TEST(WidgetKit, AScrollPageHoldsItsColumnAsAsked) {
  QWidget host;
  const ScrollPage plain = scroll_page(&host, {.inner_name = "Column", .margins = {16, 14, 16, 14}, .spacing = 0});
  EXPECT_EQ(plain.scroll->widget(), plain.inner);
  EXPECT_EQ(plain.inner->layout(), plain.stack);
  EXPECT_EQ(plain.inner->objectName(), "Column");
  EXPECT_TRUE(plain.scroll->widgetResizable());
  EXPECT_EQ(plain.scroll->frameShape(), QFrame::NoFrame);
  EXPECT_TRUE(plain.scroll->property("transparent").toBool());
  EXPECT_EQ(plain.stack->contentsMargins(), QMargins(16, 14, 16, 14));
  EXPECT_EQ(plain.stack->spacing(), 0);
  EXPECT_EQ(plain.scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_TRUE(plain.scroll->viewport()->autoFillBackground());
  const ScrollPage cards = scroll_page(&host, {.spacing = 10, .sideways = false, .clear_viewport = true});
  EXPECT_EQ(cards.stack->spacing(), 10);
  EXPECT_EQ(cards.scroll->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
  EXPECT_FALSE(cards.scroll->viewport()->autoFillBackground());
}

// A fixed bar button keeps its width where its text fits, and grows to its
// text where not: when made, and when its font grows or its text changes
// before it shows.
TEST(WidgetKit, ABarButtonIsNeverNarrowerThanItsText) {
  QWidget host;
  auto* row = new QHBoxLayout(&host);
  QPushButton* add = bar_button(&host, "添加理财小组成员", 130, "ink");
  EXPECT_EQ(add->width(), std::max(130, add->fontMetrics().horizontalAdvance(add->text()) + 20));
  add->setFont(_font(16, "bold"));
  const int text = add->fontMetrics().horizontalAdvance(add->text());
  ASSERT_GT(text + 20, 130);
  EXPECT_EQ(add->width(), text + 20);
  EXPECT_EQ(add->minimumWidth(), add->maximumWidth());
  QPushButton* query = bar_button(&host, "查询", 70, "accent");
  query->setFont(_font(20, "bold"));
  EXPECT_GE(query->width(), query->fontMetrics().horizontalAdvance("查询") + 20);
  query->setText("查询全部居民记录");
  row->addWidget(add);
  row->addWidget(query);
  host.show();
  EXPECT_GE(query->width(), query->fontMetrics().horizontalAdvance(query->text()) + 20);
}

// A wrapped note is as high as its lines at its width, and as wide as the
// widest of the lines its text breaks itself into.
TEST(WidgetKit, AWrappedLabelHoldsItsLinesHeightAndItsOwnBreaks) {
  QWidget host;
  auto* wrapped = new QLabel("驻村干部一般非本村户籍，请直接填写姓名；职务可选辅警等。", &host);
  wrapped->setFont(_font(12));
  wrapped->setContentsMargins(10, 4, 10, 4);
  wrap_label(wrapped, 300);
  EXPECT_EQ(wrapped->width(), 300);
  EXPECT_GE(wrapped->minimumHeight(), wrapped->heightForWidth(300));
  EXPECT_GT(wrapped->minimumHeight(), QFontMetrics(wrapped->font()).height() * 2) << "three lines at 300 px";
  auto* broken = new QLabel("将删除户籍、专项、种田、一卡通、日志等全部业务数据。\n保留：当前管理员账号。", &host);
  broken->setFont(_font(13));
  wrap_label(broken, 200);
  const int first = QFontMetrics(broken->font()).horizontalAdvance("将删除户籍、专项、种田、一卡通、日志等全部业务数据。");
  EXPECT_GE(broken->contentsRect().width(), first);
  EXPECT_GE(broken->minimumHeight(), broken->heightForWidth(broken->width()));
}

// A wrapped label whose text is still empty (the sign-in page's line for
// its failures) holds no height and asks Qt for none below zero: a label
// without text measures -1 for any width.
TEST(WidgetKit, AnEmptyWrappedLabelHoldsNothingAndWarnsOfNothing) {
  static int kit_warnings = 0;
  kit_warnings = 0;
  const QtMessageHandler before = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& m) {
    if (type == QtWarningMsg && m.contains("Negative sizes")) ++kit_warnings;
  });
  {
    QWidget host;
    auto* empty = new QLabel(&host);
    empty->setObjectName("empty_note");
    wrap_label(empty, 320);
    EXPECT_EQ(empty->minimumHeight(), 0);
    empty->setText("账号或密码错误");
    QCoreApplication::sendPostedEvents();
    wrap_label(empty, 320);
    EXPECT_GE(empty->minimumHeight(), empty->heightForWidth(320));
    EXPECT_GT(empty->minimumHeight(), 0);
  }
  qInstallMessageHandler(before);
  EXPECT_EQ(kit_warnings, 0);
}

// A wrapped label whose width its layout gives, in a scrolling column (where
// a layout gave it the height of one line): as high as its lines at the
// width it gets, also after its column narrows and after its text grows;
// and one of its own width follows a text set after it showed.
TEST(WidgetKit, AWrappedLabelFollowsItsLayoutsWidthAndItsText) {
  QWidget host;
  host.resize(420, 300);
  auto* outer = new QVBoxLayout(&host);
  const ScrollPage page = scroll_page(&host, {.sideways = false});
  outer->addWidget(page.scroll);
  auto* note = new QLabel("本机已开服务。手机/其他电脑填下面地址（同一 WiFi）", page.inner);
  note->setFont(_font(12));
  note->setContentsMargins(10, 4, 10, 4);
  wrap_label_to_layout(note);
  page.stack->addWidget(note);
  page.stack->addStretch(1);
  auto* own = new QLabel("短句", &host);
  own->setFont(_font(14, "bold"));
  wrap_label(own, 160);
  outer->addWidget(own);
  host.show();
  auto holds_its_lines = [](const QLabel* l) { return l->height() >= l->heightForWidth(l->width()); };
  ASSERT_TRUE(test::wait_until([&] { return note->width() > 200 && holds_its_lines(note); }));
  host.resize(220, 300);
  EXPECT_TRUE(test::wait_until([&] { return note->width() < 220 && holds_its_lines(note); }));
  EXPECT_GT(note->height(), 2 * QFontMetrics(note->font()).lineSpacing()) << "three lines at 200 px";
  note->setText(note->text() + "，局域网内其他电脑与手机也可连接，无需另装服务");
  EXPECT_TRUE(test::wait_until([&] { return holds_its_lines(note); }));
  own->setText("再穷不能穷教育，再苦不能苦孩子");
  EXPECT_TRUE(test::wait_until([&] { return own->height() >= own->heightForWidth(160); }));
  EXPECT_EQ(own->width(), 160);
  // Wider again, or a shorter text: no higher than the fewer lines need (a
  // label's heightForWidth is never below its minimum, which the rule sets).
  const auto lines_need = [](const QLabel* l, int width) {
    QLabel probe(l->text());
    probe.setFont(l->font());
    probe.setContentsMargins(l->contentsMargins());
    probe.setWordWrap(true);
    return probe.heightForWidth(width);
  };
  host.resize(420, 300);
  EXPECT_TRUE(test::wait_until([&] { return note->width() > 300; }));
  EXPECT_TRUE(test::wait_until([&] { return note->minimumHeight() == lines_need(note, note->width()); }))
      << note->minimumHeight() << " px held, " << lines_need(note, note->width()) << " needed";
  own->setText("短句");
  EXPECT_TRUE(test::wait_until([&] { return own->minimumHeight() == lines_need(own, 160); }))
      << own->minimumHeight() << " px held, " << lines_need(own, 160) << " needed";
  // Back on one line: as high as that line, any width.
  unwrap_label(own);
  EXPECT_FALSE(own->wordWrap());
  EXPECT_EQ(own->minimumHeight(), 0);
  EXPECT_EQ(own->maximumWidth(), QWIDGETSIZE_MAX);
}

// A wrapped label in a panel shown later (a page's second panel): whatever
// width a layout gave it while hidden, showing it never raises its window,
// and once shown it holds its lines at the width it has.
TEST(WidgetKit, AWrappedLabelShownLaterNeverRaisesItsWindow) {
  QWidget host;
  auto* outer = new QVBoxLayout(&host);
  auto* panels = new QStackedWidget(&host);
  outer->addWidget(panels);
  panels->addWidget(new QWidget);
  auto* later = new QWidget;
  auto* row = new QHBoxLayout(later);
  auto* hint = new QLabel("内置模板不可删；可自制模板，或上传 Excel（第1行=字段名，可选第2行「正文」+模板内容）", later);
  hint->setFont(_font(12));
  wrap_label_to_layout(hint);
  row->addWidget(hint, 1);
  row->addWidget(bar_button(later, "新建模板", BarSize(90, 32), "ink"));
  panels->addWidget(later);
  host.resize(420, 300);
  host.show();
  ASSERT_TRUE(test::wait_until([&] { return host.isVisible() && host.height() == 300; }));
  // A passing width while hidden, as a layout of the panel not yet shown gives it.
  const QSize was = hint->size();
  hint->resize(8, 20);
  QResizeEvent passing(QSize(8, 20), was);
  QCoreApplication::sendEvent(hint, &passing);
  QCoreApplication::processEvents();
  panels->setCurrentWidget(later);
  EXPECT_EQ(host.height(), 300) << "the panel raised its window";
  EXPECT_TRUE(test::wait_until([&] { return hint->width() > 100 && hint->height() >= hint->heightForWidth(hint->width()); }));
  EXPECT_EQ(host.height(), 300);
}

TEST(WidgetKit, FillTreeListsARowARecordWithItsId) {
  QTreeWidget tree;
  tree.setColumnCount(2);
  tree.addTopLevelItem(new QTreeWidgetItem(QStringList{"old"}));
  const Record rows = Record::parse(R"([{"id": 7, "name": "一组"}, {"id": 9, "name": "二组"}])");
  auto cells = [](const Record& r) {
    return QStringList{QString::number(r["id"].get<int>()), QString::fromStdString(r["name"].get<std::string>())};
  };
  auto id = [](const Record& r) { return QVariant(r["id"].get<int>()); };
  fill_tree(&tree, rows, cells, id);
  ASSERT_EQ(tree.topLevelItemCount(), 2);
  EXPECT_EQ(tree.topLevelItem(1)->text(1), "二组");
  EXPECT_EQ(tree.topLevelItem(1)->data(0, Qt::UserRole).toInt(), 9);
  fill_tree(&tree, Record::object(), cells, id);
  EXPECT_EQ(tree.topLevelItemCount(), 0) << "a reply that is no list lists nothing";
}

TEST(WidgetKit, AShellsFieldsAndNotesStackInItsBodyLayout) {
  DialogShell shell = _dialog_shell(nullptr, "测试", "420x320");
  ASSERT_NE(shell.stack, nullptr);
  EXPECT_EQ(shell.stack, shell.body->layout());
  QComboBox* box = _combo(shell.body, "小组", 300);
  QLabel* note = _note(shell.body, "说明", 200);
  EXPECT_EQ(box->size(), QSize(300, kFieldHeight));
  EXPECT_TRUE(note->wordWrap());
  EXPECT_EQ(note->width(), 200);
  EXPECT_EQ(note->contentsMargins(), kNoteMargins);
  // A caption, the combo's row, the note.
  EXPECT_EQ(shell.stack->count(), 3);
  EXPECT_EQ(shell.stack->itemAt(2)->widget(), note);
  delete shell.window;
}

}  // namespace
}  // namespace helin::client
