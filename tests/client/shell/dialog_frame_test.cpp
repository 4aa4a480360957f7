/*
 * Checks how a dialog's size text becomes a window: the text is parsed, a minimum is derived from
 * it, and both are fitted to the main page and the screen. The first two tests run these steps as
 * plain functions on tables of numbers, with no window. The last two build real shells over a
 * small owner and read back the size, the minimum, the entries and the place of the buttons.
 */
#include "client/shell/dialog_frame.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

namespace helin::client {
namespace {

// Text that is not two whole positive numbers around an x falls back to 520x680, while spaces and
// a capital X are accepted. The minimum width stays within the preferred one, but the minimum
// height can exceed it: 420x220 gives 360x360.
TEST(DialogSizing, SizeTextAndMinimum) {
  struct Case {
    const char* text;
    DialogSize preferred, minimum;
  } cases[] = {
      {"520x680", {520, 680}, {360, 480}},
      {" 420 X 220 ", {420, 220}, {360, 360}},
      {"600x400", {600, 400}, {600, 400}},
      {"1200x900", {1200, 900}, {640, 480}},
      {"480x420", {480, 420}, {360, 420}},
      {"300x500", {300, 500}, {300, 480}},
      {"wide", {520, 680}, {360, 480}},
      {"12x", {520, 680}, {360, 480}},
      {"1.5x3", {520, 680}, {360, 480}},
      {"-5x300", {520, 680}, {360, 480}},
      {"", {520, 680}, {360, 480}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_dialog_size(c.text), c.preferred) << c.text;
    EXPECT_EQ(dialog_min_size(c.preferred), c.minimum) << c.text;
  }
}

// The expected numbers are x, y, width, height and the minimum. A dialog is centred, then raised
// by 10: at 644 high on a 768 screen, (768 - 644) / 2 = 62 becomes 52. An unreadable screen counts
// as 1366x768, so 520 wide starts at (1366 - 520) / 2 = 423. A minimum larger than the screen is
// kept, and the position stops at 0.
TEST(DialogSizing, FitAgainstMainPageAndScreen) {
  struct Case {
    const char* what;
    DialogSize screen, main_page, preferred;
    int min_w, min_h;
    DialogGeometry expected;
  } cases[] = {
      {"capped by the main page", {1366, 768}, {1000, 700}, {1200, 900}, 640, 480, {213, 52, 940, 644, 640, 480}},
      {"minimum beats a short request", {1920, 1080}, {1800, 1000}, {420, 220}, 360, 360, {750, 350, 420, 360, 360, 360}},
      {"main page not laid out: screen caps only", {1366, 768}, {500, 300}, {780, 780}, 360, 480,
       {293, 26, 780, 696, 360, 480}},
      {"unreadable screen", {0, 0}, {0, 0}, {520, 680}, 360, 480, {423, 34, 520, 680, 360, 480}},
      {"minimum wider than the screen", {800, 600}, {0, 0}, {1200, 900}, 900, 700, {0, 0, 900, 700, 900, 700}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(fit_dialog_geometry(c.screen, c.main_page, c.preferred, c.min_w, c.min_h), c.expected) << c.what;
}

TEST(DialogFrame, ShellEntriesAndPrimaryButton) {
  QWidget owner;
  owner.resize(300, 200);  // under 600x400: only the screen caps the dialog
  DialogShell shell = _dialog_shell(&owner, "新增居民", "480x420", false);
  EXPECT_EQ(shell.window->windowTitle(), "新增居民");
  EXPECT_EQ(shell.window->size(), QSize(480, 420));
  EXPECT_EQ(shell.window->minimumSize(), QSize(360, 420));
  EXPECT_EQ(shell.window->windowModality(), Qt::ApplicationModal);

  EntryStore store;
  _entry(shell.body, "姓名", store, "name");
  _entry(shell.body, "电话", store, "phone", 200);
  // Asserted rather than expected, since the lookups below go straight through the stored
  // pointers.
  ASSERT_EQ(store.size(), 2u);
  EXPECT_EQ(store["phone"]->width(), 200);
  EXPECT_EQ(store["name"]->height(), 34);

  int clicks = 0;
  // Given the card, the button goes into the footer, which stays put while the body scrolls.
  QPushButton* save = _primary_btn(shell.card, "保存", [&] { ++clicks; });
  EXPECT_EQ(save->parentWidget(), shell.card->footer());
  EXPECT_EQ(shell.card->footer()->maximumHeight(), 64);
  save->click();
  EXPECT_EQ(clicks, 1);
  // Given the body, the button scrolls with the fields.
  QPushButton* inner = _primary_btn(shell.body, "确定", nullptr);
  EXPECT_EQ(inner->parentWidget(), shell.body);
  inner->click();  // no action: nothing happens
  shell.window->close();

  // Only the empty text turns into null; other text passes through unchanged, without being
  // checked as a date.
  EXPECT_TRUE(_none_date("").is_null());
  EXPECT_EQ(_none_date("2024-05-01"), "2024-05-01");
  EXPECT_EQ(_none_date("not a date"), "not a date");
}

// The request must exceed the screen for the caps to show: a 1920x1080 screen leaves 1872x1008.
// The minimum wins on a very small screen.
TEST(DialogFrame, FitsAndCentresOnTheScreen) {
  QWidget owner;
  owner.resize(100, 100);
  DialogShell shell = _dialog_shell(&owner, "大窗口", "5000x5000");
  const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
  EXPECT_EQ(shell.window->width(), std::max(640, screen.width() - 48));
  EXPECT_EQ(shell.window->height(), std::max(480, screen.height() - 72));
  shell.window->close();
}

}  // namespace
}  // namespace helin::client
