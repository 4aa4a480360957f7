// The person card (the client's one picture of a resident), the card grid
// that lays such cards out in columns by the available width, and copy chips
// that put a value on the clipboard. UI thread only. The line builders are
// pure so the card's texts can be checked without widgets.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <string>
#include <vector>

#include "client/shell/card_actions.h"
#include "client/widgets/grid_reflow.h"
#include "client/net/json_util.h"
#include "common/id_card_util.h"

namespace helin::client {

struct PersonCardArgs {
  Record m;                // the resident record
  std::int64_t hid = 0;    // the household used for refreshes
  bool focus = false;      // the person the window is about
  bool deceased = false;   // forces the deceased style
  QWidget* win = nullptr;  // the window to close or refresh
  std::string card_no;     // the bank account to show (else the record's card_no)
  bool pack = true;        // place at the left of the parent, top-aligned, 4 px around
  int width = 0;           // fixed width; 0: free
  Record extras;           // focus card only: specials, benefits, dibao, tekun, land_area
};

QFrame* _make_person_card(QWidget* parent, const PersonCardArgs& args, const CardActions& actions);

// The grid of person cards; null for an empty list. Cards are made five per
// 1 ms tick in list order and arranged once the last exists; a size change
// re-arranges 120 ms later (debounced), and only when the column count or
// the card width (by more than 8 px) changed.
class PersonCardGrid : public QWidget {
  Q_OBJECT

 public:
  PersonCardGrid(QWidget* parent, std::vector<Record> people, std::int64_t hid, QWidget* win,
                 std::int64_t focus_rid, bool deceased, const CardActions& actions, int card_w, int max_cols,
                 int min_card_w, int max_card_w);
  const std::vector<QFrame*>& cards() const { return cards_; }
  int columns() const { return columns_; }
  int card_width() const { return card_width_; }
  bool complete() const { return cards_.size() == people_.size(); }
  // Arranges now (what the debounce timer runs).
  void arrange();

 signals:
  void completed();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void make_next_cards();

  std::vector<Record> people_;
  std::int64_t hid_, focus_rid_;
  QPointer<QWidget> win_;
  bool deceased_;
  CardActions actions_;
  int card_w_, max_cols_, min_card_w_, max_card_w_;
  std::vector<QFrame*> cards_;
  int columns_ = 0, card_width_ = 0;
  bool arranging_ = false;
  QTimer arrange_timer_;
};

PersonCardGrid* _render_person_card_grid(QWidget* parent, std::vector<Record> people, std::int64_t hid,
                                         QWidget* win, std::int64_t focus_rid, bool deceased,
                                         const CardActions& actions, int card_w = 300, int max_cols = 4,
                                         int min_card_w = 280, int max_card_w = 400);

// A white chip with `label` above the trimmed `value` ("-" when empty); a
// chip with a value copies it on a left click.
QFrame* _copyable_field(QWidget* parent, const QString& label, const QString& value, QWidget* win);
// Empty text, "-" and "无" are not copied; otherwise the clipboard gets the
// text and a notice shows on `host` (else the active window) for 1.4 s.
void _copy_to_clipboard(const QString& text, const QString& field = "内容", QWidget* host = nullptr);

// --- pure builders ---

// "已复制" + field + "：" + the first 36 characters (+ "…" when longer).
QString copy_notice_text(const QString& text, const QString& field);
// Whole years from the birth date (its first ten characters) to `today` +
// "岁"; without a readable date, from the ID number; else "". A negative age
// gives "".
std::string _age_text(const std::string& birth_date, const std::string& id_card,
                      const id_card_util::Date& today = id_card_util::local_today());
// The stored "男"/"女", else the gender of the ID number, else "-".
std::string gender_text(const Record& m);
// A land area in shortest form + " 亩"; "0 亩" for zero or empty; a value
// that is no number unchanged.
std::string land_text(const Record& value);
// The "身份与待遇" lines of the card (empty: no heading).
std::vector<std::string> identity_lines(const Record& m, const Record& extras);
// The status lines (birth and life status, specials, death, remark).
std::vector<std::string> status_lines(const Record& m, bool deceased);

}  // namespace helin::client
