/*
 * Draws one resident's card with the whole household around it. fetch_card collects the data on a
 * worker, open_resident_card passes it back to the UI thread, and _fill_resident_card merges it
 * and runs the drawing steps in order. The household box differs from the other parts: the steps
 * do not build its strips but append functions to HouseholdBox::chunks, and flow() calls these
 * whenever the size asks for a new layout. A chunk therefore owns copies of what it shows, and its
 * strip may be deleted and built again many times during the life of the window.
 */
#include "client/cards/resident_card.h"

#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <future>
#include <map>
#include <tuple>

#include "client/app/style.h"
#include "client/cards/household_dossier.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/list_view.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/person_card.h"
#include "client/widgets/window_parts.h"
#include "common/text.h"

namespace helin::client {

namespace {

// Used twice, as the columns' layout spacing and in flow()'s sum of strip heights. The two must
// agree, or the box comes out too high or too low.
constexpr int kStripSpacing = 2;   // between the strips of a household column
// Half of it goes above the columns and half below, and flow() adds the whole to the tallest
// column.
constexpr int kBoxMargins = 16;    // the household box's margins above and below its columns
// Caps on the lines listed in the three panels. Their titles still give the full counts.
constexpr size_t kCardVisits = 10, kCardAttachments = 12, kCardChanges = 12;
// Both the keys looked up in the family reply and the order in which they are shown. A group under
// another key is not drawn.
const char* const FAMILY_ORDER[] = {"父母", "配偶", "子女", "孙子女", "兄弟姐妹", "其他"};

// The wrap width given here is a first value: flow() later limits the labels in a strip to the
// width of the column.
QLabel* strip_label(QWidget* parent, const std::string& text, const QFont& font, const char* tone, int wrap) {
  auto* label = plain_label(parent, QString::fromStdString(text), font, tone);
  wrap_label_to_layout(label, wrap);
  return label;
}

// A household strip: a white frame whose lines wrap at the column width.
using Chunk = std::function<QWidget*(QWidget* column)>;

QFrame* strip(QWidget* column, const char* look) {
  auto* frame = new QFrame(column);
  frame->setProperty("strip", look);
  auto* box = new QVBoxLayout(frame);
  box->setContentsMargins(8, 4, 8, 4);
  box->setSpacing(2);
  return frame;
}

// The text is held by value in the returned function, because the strip is made long after the
// caller's strings are gone, and made anew at a later flow.
Chunk text_strip(std::string text, bool title = false) {
  return [text, title](QWidget* column) -> QWidget* {
    QFrame* f = strip(column, title ? "title" : "plain");
    f->layout()->addWidget(title ? strip_label(f, text, _font(13, "bold"), "accent", 380)
                                 : strip_label(f, text, _font(12), "ink", 380));
    return f;
  };
}

// The height `strip` asks for at the column width `width`.
int strip_height(QWidget* strip, int width) {
  // The labels have only just been added, so the layout is activated first to bring its size hints
  // up to date. A strip with wrapping labels grows as the column narrows, so its height must be
  // asked for at that width. A strip without such labels answers with its plain size hint.
  if (QLayout* box = strip->layout()) box->activate();
  return strip->hasHeightForWidth() ? strip->heightForWidth(width) : strip->sizeHint().height();
}

// The household box: the chunk list and its column flow.
class HouseholdBox : public QObject {
 public:
  // Owned by the window as a QObject child, so it goes away with the window and needs no delete.
  // All three columns are made here once, and flow() shows as many as fit and changes just the
  // strips inside them.
  HouseholdBox(QDialog* win, QWidget* left, QWidget* focus_card, QWidget* right, QFrame* box)
      : QObject(win), win_(win), left_(left), focus_card_(focus_card), right_(right), box_(box) {
    auto* row = new QHBoxLayout(box_);
    row->setContentsMargins(8, kBoxMargins / 2, 8, kBoxMargins / 2);
    row->setSpacing(4);
    row->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    for (int i = 0; i < 3; ++i) {
      auto* col = new QWidget(box_);
      col->setObjectName(QString("household_column_%1").arg(i));
      col->setFixedWidth(240);
      auto* c = stack_layout(col);
      c->setSpacing(kStripSpacing);
      row->addWidget(col, 1, Qt::AlignTop);
      columns_.push_back(col);
    }
    // A provisional height until the first flow measures the card.
    box_->setFixedHeight(360);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
      // Runs the flow if no newer schedule() call has moved the number on since the timer was
      // started.
      if (timer_gen_ == gen_) flow(timer_force_);
    });
    // The window's resize events arrive in eventFilter below, which sets the left width and asks
    // for a new flow.
    win_->installEventFilter(this);
  }

  // Filled by the card's household and family steps after construction, and called in this order
  // by flow(). After a later change to the list, call schedule(true): an unforced flow compares
  // the number of chunks and not their content.
  std::vector<Chunk> chunks;

  // Restarting the timer folds a burst of calls into one flow, so dragging the window's edge draws
  // once, 180 ms after the last resize event. The last call decides both the delay and the force
  // flag. The first flow draws even if unforced, because no signature is stored yet.
  void schedule(bool force) {
    ++gen_;
    timer_.stop();
    timer_gen_ = gen_;
    timer_force_ = force;
    timer_.start(force ? 40 : 180);
  }

  // Deletes the strips and deals them out again over the columns, with the focus card's height as
  // the target. It stops early when the width is too small, or when nothing that affects the
  // layout has changed and force is not set.
  void flow(bool force) {
    // Showing, hiding and deleting widgets here can bring control back into this object, and busy_
    // turns a nested run away. Each return after the next line has to clear it, or no later flow
    // would run.
    if (busy_) return;
    busy_ = true;
    // The number this run began with. If schedule() is called during the run, gen_ moves on and
    // the checks below stop the work.
    const int gen = gen_;
    // The height the card asks for at its width: its chip rows wrap by width.
    int ph = !focus_card_                       ? 0
             : focus_card_->hasHeightForWidth() ? focus_card_->heightForWidth(focus_card_->width())
                                                : focus_card_->sizeHint().height();
    if (ph <= 0 && focus_card_) ph = focus_card_->height();
    // A height under 120 is taken to mean that the card has no proper layout yet, and 360, the
    // box's starting height, is used.
    if (ph < 120) ph = 360;
    int w = right_ ? right_->width() : 0;
    // The right side may not have its width yet, so it is estimated from the window: 1177 wide
    // with a left side of 340 gives 1177 - 340 - 60 = 777. Without a window the guess is 600.
    if (w < 120) w = win_ ? win_->width() - (left_ ? left_->width() : 340) - 60 : 600;
    const HouseholdFlow f = household_flow(w);
    if (f.columns == 0) {
      busy_ = false;
      return;
    }
    // The height the strips of one column may fill before the next column starts: a card of 360
    // leaves 332.
    const int avail = std::max(80, ph - 28);
    // What the layout depends on. When an unforced run finds the same four values as the last
    // time, it leaves the strips alone, which avoids rebuilding them for a resize that changes
    // nothing here.
    const auto sig = std::make_tuple(f.columns, f.column_width, ph, static_cast<int>(chunks.size()));
    if (!force && has_sig_ && sig == last_sig_) {
      busy_ = false;
      return;
    }
    last_sig_ = sig;
    has_sig_ = true;
    box_->setFixedHeight(ph);
    for (QWidget* col : columns_) {
      // Takes out the direct child widgets, while the column's layout stays for reuse. They are
      // deleted at once and not by deleteLater, so old strips cannot stand beside the new ones or
      // count in a size hint. The child list is a copy, so deleting during the loop does not
      // disturb it.
      for (QWidget* child : col->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) delete child;
      col->hide();
    }
    if (gen != gen_) {
      busy_ = false;
      return;
    }
    auto* row = qobject_cast<QHBoxLayout*>(box_->layout());
    for (int i = 0; i < 3; ++i) {
      columns_[i]->setVisible(i < f.columns);
      columns_[i]->setFixedWidth(f.column_width);
      // An unused column is hidden and gets no stretch, so the visible ones share the whole width.
      row->setStretch(i, i < f.columns ? 1 : 0);
    }
    // Each strip counts as high as it asks to be at the column's width (a
    // family strip takes three lines): counted at one line, the strips
    // overflowed the box and were squeezed into one another.
    int col = 0, used = 0, tallest = 0;
    // A column of 380 gives labels 352 to wrap in, and the narrowest column of 180 gives 152.
    const int wrap = std::max(140, f.column_width - 28);
    for (const Chunk& chunk : chunks) {
      if (gen != gen_) break;
      // The strip has to exist before it can be measured, so it is built in the current column and
      // moved afterwards if it does not fit.
      QWidget* w = chunk(columns_[col]);
      for (QLabel* l : w->findChildren<QLabel*>()) l->setMaximumWidth(wrap);
      const int h = strip_height(w, f.column_width);
      // With 332 available and strips of 100, three fill 306 including spacing, and the fourth
      // would reach 406, so it starts the next column. A strip higher than the limit stays where
      // it is when the column is empty, since moving it would leave an empty column and not help.
      // The last column takes all that remains, whatever the height.
      if (used > 0 && used + h > avail && col + 1 < f.columns) {
        ++col, used = 0;
        w->setParent(columns_[col]);
      }
      stack_layout(columns_[col])->addWidget(w);
      used += h + kStripSpacing;
      tallest = std::max(tallest, used);
    }
    // A last column longer than the card grows the box instead of cutting it.
    box_->setFixedHeight(std::max(ph, tallest + kBoxMargins));
    flows_ += 1;
    busy_ = false;
  }

  // Counts the flows that reached the end. Runs that stopped early are not in it.
  int flows() const { return flows_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The type first: comparing with win_ casts to QDialog, and the dialog
    // still sends events while it is destroyed, when it is no longer one.
    if (event->type() == QEvent::Resize && watched == win_ && win_->width() >= 400) {
      // At a window width of 1177 the left side becomes 376. Changes under 20 pixels are skipped,
      // which keeps the card from being laid out again at every small step of a drag.
      const int lw = card_left_width(win_->width());
      if (std::abs(lw - last_pw_) >= 20) {
        last_pw_ = lw;
        if (left_) left_->setFixedWidth(lw);
        if (focus_card_) focus_card_->setFixedWidth(lw);
        // A new card width can wrap its chip rows differently, so the stored signature is dropped
        // and the next flow rebuilds the strips even when its values come out the same.
        has_sig_ = false;
      }
      schedule(false);
    }
    // The event is observed and passed on, so the window still handles its own resize.
    return QObject::eventFilter(watched, event);
  }

 private:
  // Guarded pointers, because the timer and the event filter may run when some of these widgets
  // are already gone. The uses above test them for null.
  QPointer<QDialog> win_;
  QPointer<QWidget> left_, focus_card_, right_;
  QFrame* box_;
  std::vector<QWidget*> columns_;
  QTimer timer_;
  bool busy_ = false, has_sig_ = false, timer_force_ = false;
  std::tuple<int, int, int, int> last_sig_;
  // last_pw_ starts at 340, the width resident_card_top gives the left side and the card. The two
  // belong together, as the 20 pixel test measures from this value.
  int last_pw_ = 340, gen_ = 0, timer_gen_ = 0, flows_ = 0;
};

// The person's card data fetched on a worker (the resident, then four in parallel).
ResidentCardData fetch_card(std::int64_t rid) {
  ResidentCardData d;
  const Record reply = api().get("/api/residents/" + std::to_string(rid), {{"online", "true"}});  // on a worker
  d.person = reply.value("item", Record::object());
  d.specials = reply.value("specials", Record::object());
  std::int64_t hid = record_id(d.person, "household_id");
  // A resident who no longer belongs to a household is shown with the last one, so its dossier can
  // still fill the card.
  if (!hid) hid = record_id(d.person, "last_household_id");
  const std::string id_card = record_text(d.person, "id_card"), name = record_text(d.person, "name");
  // launch::async makes the request start on its own thread right away. With the default policy it
  // could wait until get() and run after the others. Without a household id no request is made and
  // the dossier is null.
  auto dossier = std::async(std::launch::async, [hid]() -> Record {
    if (!hid) return Record();
    try {
      return api().get("/api/households/" + std::to_string(hid) + "/dossier", {{"online", "true"}});  // on a worker
    } catch (const std::exception&) {
      return Record();
    }
  });
  auto family = std::async(std::launch::async, [rid]() -> Record {
    try {
      Record f = api().get("/api/residents/" + std::to_string(rid) + "/family", {{"online", "true"}});  // on a worker
      return f.is_object() ? f : Record::object();
    } catch (const std::exception&) {
      return Record::object();
    }
  });
  // The items are checked here, so the card receives an array whatever the reply held.
  auto benefits = std::async(std::launch::async, [rid]() -> Record {
    try {
      const Record b = api().get("/api/residents/" + std::to_string(rid) + "/benefits");  // on a worker
      const Record items = b.value("items", Record::array());
      return items.is_array() ? items : Record::array();
    } catch (const std::exception&) {
      return Record::array();
    }
  });
  // Tries the ID number first and then the name, and takes the first 20 rows of either search.
  // Since one try block covers both, a failed first request also skips the second. Null means no
  // account was found.
  auto head_card = std::async(std::launch::async, [rid, id_card, name]() -> Record {
    try {
      if (!id_card.empty()) {
        const Record r = api().get("/api/head-cards", {{"q", id_card}, {"page_size", "20"}, {"online", "true"}});  // on a worker
        if (Record found = find_head_card(r.value("items", Record::array()), id_card, rid, true); !found.is_null())
          return found;
      }
      if (!name.empty()) {
        const Record r = api().get("/api/head-cards", {{"q", name}, {"page_size", "20"}, {"online", "true"}});  // on a worker
        // People can share a name, so here a row must carry this resident's id: find_head_card is
        // told not to compare the ID number.
        return find_head_card(r.value("items", Record::array()), id_card, rid, false);
      }
    } catch (const std::exception&) {
    }
    return Record();
  });
  // get() waits for its request, so the total wait is about that of the slowest of the four and
  // not their sum.
  d.dossier = dossier.get();
  d.family = family.get();
  d.benefit_items = benefits.get();
  d.head_card = head_card.get();
  return d;
}

}  // namespace

// Picks the number of columns by width and shares out what is left after margins and gaps. At 784
// there are three columns of (784 - 16 - 24) / 3 = 248, and at 440 there are two of 204. At 160
// the single column would be 136 and is raised to 180. Below 160 the default value is returned,
// which flow() tests as zero columns.
HouseholdFlow household_flow(int w) {
  if (w < 160) return {};
  const int n = w >= 700 ? 3 : w >= 440 ? 2 : 1;
  const int cw = std::clamp((w - 16 - 8 * n) / n, 180, 380);
  return {n, cw};
}

// Just under a third of the window: 1000 gives 320, anything up to 937 gives 300, and from 1250 on
// it stays at 400.
int card_left_width(int window_width) { return std::clamp(window_width * 32 / 100, 300, 400); }

// The stored relation decides when it is not blank, and the gender is then not looked at: "夫"
// gives "丈夫", and a word not in the table, such as "养父", is shown as it is. A blank relation is
// worked out from group and gender, so "子女" with "女" gives "女儿". A group outside the second table
// is its own label, and no group at all gives "亲属".
std::string family_relation_label(const std::string& link_relation, const std::string& group,
                                  const std::string& gender) {
  static const std::map<std::string, std::string> words = {
      {"父", "父亲"}, {"父亲", "父亲"}, {"母", "母亲"}, {"母亲", "母亲"}, {"夫", "丈夫"},
      {"妻", "妻子"}, {"配偶", "配偶"}, {"子", "儿子"}, {"女", "女儿"}, {"兄弟", "兄弟"},
      {"姐妹", "姐妹"}, {"孙子", "孙子"}, {"孙女", "孙女"}, {"外孙", "外孙"}, {"外孙女", "外孙女"},
      {"孙", "孙子女"}};
  const std::string r = trim_line_blanks(link_relation);
  if (!r.empty()) {
    const auto it = words.find(r);
    return it == words.end() ? r : it->second;
  }
  // (female, male, other) by group.
  static const std::map<std::string, std::tuple<const char*, const char*, const char*>> by_group = {
      {"父母", {"母亲", "父亲", "父母"}},       {"配偶", {"妻子", "丈夫", "配偶"}},
      {"子女", {"女儿", "儿子", "子女"}},       {"兄弟姐妹", {"姐妹", "兄弟", "兄弟姐妹"}},
      {"孙子女", {"孙女", "孙子", "孙子女"}}};
  if (group.empty()) return "亲属";
  const auto it = by_group.find(group);
  if (it == by_group.end()) return group;
  const auto& [female, male, other] = it->second;
  // A gender that is neither of the two words, blank included, takes the neutral term of the
  // group.
  return gender == "女" ? female : gender == "男" ? male : other;
}

// Returns the first row that matches in either way, tested row by row. With by_id_card set, an
// earlier row with the resident's id therefore comes before a later row with the ID number. A
// blank ID number is not compared, as it would match every row that lacks one.
Record find_head_card(const Record& items, const std::string& id_card, std::int64_t rid, bool by_id_card) {
  if (!items.is_array()) return Record();
  for (const Record& item : items) {
    if (by_id_card && !id_card.empty() && record_text(item, "id_card") == id_card) return item;
    if (record_id(item, "resident_id") == rid) return item;
  }
  return Record();
}

void open_selected_resident_card(MainPage& main, ListView& page) {
  if (page.def().kind != "residents") return;
  // Works from the selection and not from the tree's current item, and takes the first selected
  // row when there are several.
  QTreeWidgetItem* current = nullptr;
  const auto selected = page.tree()->selectedItems();
  if (!selected.empty()) current = selected.front();
  if (!current) {
    show_info(page.widget(), "提示", "请先选中一名居民，或双击打开人员卡片");
    return;
  }
  const QString id = current->data(0, Qt::UserRole).toString();
  // The rows that separate groups carry an id with this prefix. They get their own message, as the
  // user did select something.
  if (id.startsWith("__gap__")) {
    show_info(page.widget(), "提示", "请选中居民行（空行分隔行为分组用）");
    return;
  }
  bool ok = false;
  const qlonglong rid = id.toLongLong(&ok);
  // An id that is not a positive number opens nothing and shows no message.
  if (ok && rid > 0) open_resident_card(main, rid);
}

QDialog* open_resident_card(MainPage& main, std::int64_t rid) {
  // The card uses the dossier's size rule, so both windows come up equally large when one leads to
  // the other.
  const DialogSize size = dossier_size(main.width(), main.height());
  DialogShell shell = _dialog_shell(&main, "人员卡片", QString("%1x%2").arg(size.w).arg(size.h));
  QDialog* win = shell.window;
  keep_dialog_size(win);  // sized from the main page; the long card scrolls
  win->setProperty("card_rid", static_cast<qlonglong>(rid));
  auto* tip = plain_label(shell.body, "加载中…", _font(13), "muted");
  tip->setObjectName("loading_label");
  // Kept in a QPointer for the callbacks below, since the fill removes the label while the window
  // lives on.
  tip->setContentsMargins(10, 10, 10, 10);
  stack_layout(shell.body)->addWidget(tip);
  win->show();
  MainPage* page = &main;
  DialogCard* card = shell.card;
  QWidget* box = shell.body;
  QPointer<QLabel> tip_guard(tip);
  run_in_worker(
      win, [rid] { return fetch_card(rid); },
      [page, win, card, box, tip_guard](ResidentCardData data) {
        // Drawn from a zero-delay timer, after the window has its size.
        defer_guarded(win, 0, [page, win, card, box, tip_guard, data = std::move(data)]() mutable {
          _fill_resident_card(*page, win, card, box, tip_guard, std::move(data));
        });
      },
      [win, tip_guard](const QString& error) {
        if (tip_guard) tip_guard->setText(error);
        show_error(win, "错误", error);
      });
  return win;
}

namespace {

// What the steps of a resident card's filling share: the window, its body,
// the fetched data and what is read from it once.
struct ResidentCardFill {
  // Stores references, so the data must outlive the fill. The remaining fields are set by
  // _fill_resident_card before the first step reads them.
  ResidentCardFill(MainPage& m, QDialog* w, QWidget* b, const ResidentCardData& d) : main(m), win(w), box(b), data(d) {}
  MainPage& main;
  QDialog* win;
  QWidget* box;
  const ResidentCardData& data;
  Record person;  // the resident record with the dossier's copy of the person over it
  std::int64_t rid = 0;
  std::string name;
  bool has_dossier = false;
  Record household, members, deceased;
  std::int64_t hid = 0;
  MainPage::WindowTarget family_target;  // the person as the family and footer buttons' target
};

// The top row: the focus card on the left, the household box on the right
// (its strips are laid out by the returned flow).
HouseholdBox* resident_card_top(const ResidentCardFill& f) {
  // Builds the widgets first and the HouseholdBox last, because the box measures the card and the
  // right side. It is returned with an empty chunk list for the next two steps to fill.
  QWidget* box = f.box;
  const CardActions& actions = f.main.card_actions();
  const Record& dossier = f.data.dossier;
  auto* top = new QWidget(box);
  auto* top_row = new QHBoxLayout(top);
  top_row->setContentsMargins(6, 6, 6, 6);
  top_row->setSpacing(12);
  auto* left = new QWidget(top);
  left->setObjectName("card_left");
  // Matches the starting value of last_pw_ in HouseholdBox, which replaces this width once the
  // window's resize events come in.
  left->setFixedWidth(340);
  auto* lbox = stack_layout(left);
  auto* lhead = plain_label(left, "本人卡片", _font(14, "bold"), "accent");
  lbox->addWidget(lhead);
  PersonCardArgs args;
  args.m = f.person;
  args.hid = f.hid;
  args.focus = true;
  args.deceased = record_text(f.person, "life_status") == "去世";
  args.win = f.win;
  args.card_no = f.data.head_card.is_object() ? record_text(f.data.head_card, "card_no") : "";
  args.pack = false;
  args.width = 340;
  // What the card shows beyond the resident record. The two kinds of household support come from
  // the dossier, so they are null for a resident without one.
  args.extras = {{"specials", f.data.specials},
                 {"benefits", f.data.benefit_items},
                 {"dibao", f.has_dossier ? dossier.value("dibao", Record()) : Record()},
                 {"tekun", f.has_dossier ? dossier.value("tekun", Record()) : Record()},
                 {"land_area", f.household.value("land_area", Record())}};
  QFrame* focus = _make_person_card(left, args, actions);
  focus->setObjectName("focus_card");
  lbox->addWidget(focus);
  top_row->addWidget(left, 0, Qt::AlignTop);

  auto* right = new QWidget(top);
  right->setObjectName("card_right");
  auto* rbox = stack_layout(right);
  rbox->addWidget(plain_label(right, "本户 · 全家人", _font(14, "bold"), "accent"));
  auto* hbox = new QFrame(right);
  hbox->setObjectName("household_box");
  hbox->setProperty("panel", "stat");
  rbox->addWidget(hbox);
  top_row->addWidget(right, 1, Qt::AlignTop);
  stack_layout(box)->addWidget(top);

  auto* flow = new HouseholdBox(f.win, left, focus, right, hbox);
  flow->setObjectName("household_flow");
  return flow;
}

// The household box's first strips: the household's lines, then its one-card account.
void resident_card_household(const ResidentCardFill& f, std::vector<Chunk>& chunks) {
  // Appends text chunks in the order they are to appear. The title goes first in the list and so
  // stands at the top of the first column.
  const Record& dossier = f.data.dossier;
  const Record& household = f.household;
  chunks.push_back(text_strip("本户信息", true));
  if (!f.has_dossier) {
    chunks.push_back(text_strip("暂未归属户籍户。"));
  } else {
    // A house record supplies building, unit, room and address, with a blank address taken from
    // the household. Without a house record the household's house_address is the whole text, or
    // "未关联" when that is blank too.
    const Record& house = dossier.value("house", Record());
    std::vector<std::string> flags;
    if (truthy(household.value("is_vacant", Record()))) flags.push_back("空挂户");
    if (truthy(household.value("is_separated", Record()))) flags.push_back("人户分离");
    std::string house_text;
    if (house.is_object()) {
      std::string address = record_text(house, "address");
      if (address.empty()) address = record_text(household, "house_address");
      house_text = record_text(house, "building") + " " + record_text(house, "unit") + "单元 " + record_text(house, "room_no") + IDEO_SPACE + address;
    } else {
      house_text = record_text(household, "house_address");
      if (house_text.empty()) house_text = "未关联";
    }
    const std::string group = record_text(household, "group_name"), tags = record_text(household, "special_tags");
    for (const std::string& s :
         {"户号：" + or_dash(record_text(household, "household_no")), "户主：" + or_dash(record_text(household, "head_name")),
          "村民小组：" + (group.empty() ? std::string("未分组") : group),
          "专项：" + (tags.empty() ? std::string("无") : tags),
          "标记：" + (flags.empty() ? std::string("无") : join_text(flags, "、")),
          "实际住址：" + or_dash(record_text(household, "actual_address")), "房屋：" + house_text})
      chunks.push_back(text_strip(s));
  }
  // The account does not depend on the dossier, so a resident without a household can still have
  // these two strips.
  if (const Record& hc = f.data.head_card; hc.is_object()) {
    chunks.push_back([](QWidget* column) -> QWidget* {
      QFrame* fr = strip(column, "plain");
      fr->layout()->addWidget(strip_label(fr, "一卡通", _font(12, "bold"), "ink2", 380));
      return fr;
    });
    std::string account = record_text(hc, "card_no");
    // A blank card number falls back to the bank account under the same label.
    if (account.empty()) account = record_text(hc, "bank_account");
    const std::string bank = "开户行：" + or_dash(record_text(hc, "bank_name")) + IDEO_SPACE + "状态：" + or_dash(record_text(hc, "status"));
    // The chunk can run at any flow while the window is open, so it holds a guarded pointer and
    // finished strings and no reference to the fill, which is over by then.
    QPointer<QDialog> wg(f.win);
    chunks.push_back([account, bank, wg](QWidget* column) -> QWidget* {
      QFrame* fr = strip(column, "plain");
      fr->layout()->addWidget(_copyable_field(fr, "银行账号", QString::fromStdString(account), wg));
      fr->layout()->addWidget(strip_label(fr, bank, _font(12), "ink", 380));
      return fr;
    });
  }
}

// The household box's family strips: the header with the link buttons,
// then a strip a relative (parents father first), or a line saying there is none.
void resident_card_family(const ResidentCardFill& fill, std::vector<Chunk>& chunks) {
  // Appends the header chunk, then one chunk for each relative in the order of FAMILY_ORDER. The
  // page pointer and copies of the target go into the chunks, as this function's references do not
  // last until they run.
  MainPage* page = &fill.main;
  QDialog* win = fill.win;
  const ResidentCardData& data = fill.data;
  const MainPage::WindowTarget& family_target = fill.family_target;
  const Record groups = data.family.value("groups", Record::object());
  // A missing or blank total is shown as 0. The number comes from the reply and is not a count of
  // the strips below.
  const std::string total = trim_line_blanks(text_of(data.family.value("total_linked", Record(0))));
  chunks.push_back([page, total, family_target](QWidget* column) -> QWidget* {
    QFrame* f = strip(column, "family_head");
    f->layout()->addWidget(strip_label(f, "全家人信息（" + (total.empty() ? std::string("0") : total) + "）",
                                      _font(13, "bold"), "accent", 380));
    // Tested when the strip is built and not when the chunk is added, so each flow asks again
    // about the right to write and the registered actions.
    if (page->can_write) {
      auto* row = new QHBoxLayout();
      for (const auto& [label, kind, action] : {std::tuple{"手动关联", "accent", "family_link_dialog"},
                                                std::tuple{"智能关联", "light", "family_smart_link_dialog"}}) {
        if (!page->has_window_action(action)) continue;
        auto* b = bar_button(f, label, window_button_size(80, 26), kind);
        const std::string name = action;
        // The strip is the context object here, so the connection ends when a new flow deletes it.
        QObject::connect(b, &QPushButton::clicked, f, [page, name, family_target] {
          page->run_window_action(name, family_target);
        });
        row->addWidget(b);
      }
      row->addStretch(1);
      stack_layout(f)->addLayout(row);
    }
    f->layout()->addWidget(
        strip_label(f, "已绑定优先；缺项按与户主关系推断，可点智能关联写入", _font(11), "muted", 380));
    return f;
  });
  bool anyone = false;
  for (const char* g : FAMILY_ORDER) {
    // A copy, because the parents are put into a new order below. A group that is not an array is
    // skipped.
    Record people = groups.is_object() ? groups.value(g, Record::array()) : Record::array();
    if (!people.is_array()) continue;
    if (std::string(g) == "父母") {
      // The father first, the mother second, the rest in server order.
      Record ordered = Record::array();
      // One pass for each wanted label, then a pass for the remainder. A list of "母", "养父", "父"
      // comes out as father, mother, "养父", and no one is dropped or listed twice, because the
      // third pass excludes exactly the two labels already taken.
      for (const char* want : {"父亲", "母亲"})
        for (const Record& p : people)
          if (family_relation_label(record_text(p, "link_relation"), g, record_text(p, "gender")) == want) ordered.push_back(p);
      for (const Record& p : people) {
        const std::string l = family_relation_label(record_text(p, "link_relation"), g, record_text(p, "gender"));
        if (l != "父亲" && l != "母亲") ordered.push_back(p);
      }
      people = ordered;
    }
    for (const Record& p : people) {
      anyone = true;
      std::string head = family_relation_label(record_text(p, "link_relation"), g, record_text(p, "gender")) + IDEO_SPACE + or_dash(record_text(p, "name"));
      // An inferred link says how it was found: via "配偶" reads "经配偶推断". When via is blank or names
      // the relation to the household head, the plain "推断" is enough.
      if (truthy(p.value("inferred", Record()))) {
        const std::string via = record_text(p, "via");
        head += std::string(IDEO_SPACE) + (via.empty() || via == "与户主关系" ? "推断" : "经" + via + "推断");
      }
      if (record_text(p, "life_status") == "去世") head += std::string(IDEO_SPACE) + "已故";
      const std::string id_line = "身份证 " + or_dash(record_text(p, "id_card"));
      // Zero means that the relative has no resident record to open, and the strip then has no
      // "看卡片" button.
      const std::int64_t other = record_id(p);
      // A link can be removed only if it is really stored: it needs an id and must not be an
      // inferred one. Both are tested because either alone could let the button appear for a link
      // that has no row behind it.
      const bool stored = !p.value("link_id", Record()).is_null() && !truthy(p.value("inferred", Record()));
      MainPage::WindowTarget unlink = family_target;
      // The target still describes the card's own person, and the link's id in extras tells which
      // tie to cut.
      unlink.extras = {{"link_id", p.value("link_id", Record())}};
      QPointer<QDialog> wg(win);
      chunks.push_back([page, head, id_line, other, stored, unlink, wg](QWidget* column) -> QWidget* {
        QFrame* f = strip(column, "family");
        f->layout()->addWidget(strip_label(f, head, _font(12, "bold"), "ink", 380));
        f->layout()->addWidget(strip_label(f, id_line, _font(11), "muted", 380));
        auto* row = new QHBoxLayout();
        if (other) {
          auto* look = bar_button(f, "看卡片", window_button_size(64, 24), "accent");
          QObject::connect(look, &QPushButton::clicked, f, [page, other, wg] {
            // Closes this card before the relative's opens, so stepping through the family does
            // not pile up windows.
            if (wg) wg->close();
            open_resident_card(*page, other);
          });
          row->addWidget(look);
        }
        if (page->can_write && stored && page->has_window_action("family_unlink")) {
          auto* cancel = bar_button(f, "取消", window_button_size(52, 24), "danger");
          QObject::connect(cancel, &QPushButton::clicked, f, [page, unlink, cancel] {
            // The captured target is const and was made before any button existed, so it is copied
            // at the click and the pressed button is added to the copy.
            MainPage::WindowTarget target = unlink;
            target.button = cancel;
            page->run_window_action("family_unlink", target);
          });
          row->addWidget(cancel);
        }
        row->addStretch(1);
        stack_layout(f)->addLayout(row);
        return f;
      });
    }
  }
  // Set by the loop above for any relative, so the notice appears when all the groups were empty
  // or not arrays.
  if (!anyone) {
    chunks.push_back([](QWidget* column) -> QWidget* {
      QFrame* f = strip(column, "family_head");
      f->layout()->addWidget(
          strip_label(f, "暂无关联亲属。可点「手动关联」或「按户主关系生成」。", _font(12), "ink", 380));
      return f;
    });
  }
}

// Below the top row: the household's other living members' cards, then the deceased's.
void resident_card_members(const ResidentCardFill& fill) {
  // The person of the card is taken out of the living members, as the focus card already shows
  // them. The title gives both numbers: a household of four with this person in it reads 3 of 4.
  QWidget* box = fill.box;
  const CardActions& actions = fill.main.card_actions();
  const Record& members = fill.members;
  const Record& deceased = fill.deceased;
  const std::int64_t rid = fill.rid, hid = fill.hid;
  QDialog* win = fill.win;
  std::vector<Record> others;
  for (const Record& m : members)
    if (record_id(m) != rid) others.push_back(m);
  add_section(box, QString("本户其他成员卡片（%1 / 共 %2 人）").arg(others.size()).arg(members.size()));
  if (others.empty()) {
    add_line(box, "本户暂无其他在世成员");
  } else if (PersonCardGrid* grid = _render_person_card_grid(box, others, hid, win, 0, false, actions)) {
    grid->setObjectName("other_members_grid");
    stack_layout(box)->addWidget(grid);
  }
  if (!deceased.empty()) {
    add_section(box, QString("已故成员（%1）").arg(deceased.size()));
    std::vector<Record> gone(deceased.begin(), deceased.end());
    // The deceased list is not filtered, so a deceased person appears here as well as in the focus
    // card. Their id is passed as the focus id, whereas the grid above gets 0 because the person
    // is not in it.
    if (PersonCardGrid* grid = _render_person_card_grid(box, gone, hid, win, rid, true, actions)) {
      grid->setObjectName("deceased_grid");
      stack_layout(box)->addWidget(grid);
    }
  }
}

// The panels: the household's visits, attachments and changes side by side.
void resident_card_panels(const ResidentCardFill& fill) {
  // Runs only with a dossier, which is where all three lists come from. The household's records
  // are shown, not just those of this resident.
  QWidget* box = fill.box;
  MainPage& main = fill.main;
  MainPage* page = &fill.main;
  const Record& dossier = fill.data.dossier;
  const MainPage::WindowTarget& family_target = fill.family_target;
  const Record visits = dossier.value("visits", Record::array());
  const Record attachments = dossier.value("attachments", Record::array());
  const Record changes = dossier.value("changes", Record::array());
  auto* columns = new QHBoxLayout();
  columns->setContentsMargins(6, 8, 6, 8);
  columns->setSpacing(8);
  auto make_panel = [&](const QString& title) {
    auto* frame = new QFrame(box);
    frame->setProperty("panel", "stat");
    stack_layout(frame)->setContentsMargins(6, 6, 6, 8);
    add_section(frame, title);
    return frame;
  };
  QFrame* vp = make_panel(QString("巡查记录（%1）").arg(visits.size()));
  for (size_t i = 0; i < visits.size() && i < kCardVisits; ++i) {
    const Record& v = visits[i];
    add_line(vp, join_text({record_text(v, "visit_date"), record_text(v, "visit_type"), record_text(v, "resident_name"), record_text(v, "reason")}, IDEO_SPACE) +
                 " → " + record_text(v, "result"), 280);
  }
  if (visits.empty()) add_line(vp, "暂无记录", 280);
  QFrame* ap = make_panel(QString("附件 / 证件（%1）").arg(attachments.size()));
  for (size_t i = 0; i < attachments.size() && i < kCardAttachments; ++i) {
    const Record& a = attachments[i];
    std::string category = record_text(a, "category");
    QString text = QString::fromStdString("[" + (category.empty() ? std::string("其他") : category) + "] " +
                                          record_text(a, "file_name"));
    // The button is as wide as its text, so a long file name is cut to 36 characters and an
    // ellipsis. The handler's target keeps the full name.
    if (text.size() > 36) text = text.left(36) + "…";
    // A copy for this attachment, so its extras do not change the shared family target or the
    // other buttons.
    MainPage::WindowTarget target = family_target;
    target.extras = {{"id", record_id(a)}, {"file_name", record_text(a, "file_name")}};
    // Without a preview action the attachment is still listed, as a plain line in place of a
    // button.
    if (main.has_window_action("preview_attachment")) {
      auto* b = bar_button(ap, text, BarSize::fit_text(0, 28).text(12), "light");
      QObject::connect(b, &QPushButton::clicked, ap, [page, target] { page->run_window_action("preview_attachment", target); });
      stack_layout(ap)->addWidget(b);
    } else {
      add_line(ap, text.toStdString(), 280);
    }
  }
  if (attachments.empty()) add_line(ap, "暂无证件附件（可在「证件归档」或一户一档上传）", 280);
  QFrame* cp = make_panel(QString("变更历史（%1）").arg(changes.size()));
  for (size_t i = 0; i < changes.size() && i < kCardChanges; ++i) {
    const Record& c = changes[i];
    add_line(cp, join_text({record_text(c, "created_at"), record_text(c, "action"), record_text(c, "field_name")}, IDEO_SPACE) + " " + record_text(c, "old_value") +
                 "→" + record_text(c, "new_value"), 280);
  }
  if (changes.empty()) add_line(cp, "暂无变更", 280);
  for (QFrame* f : {vp, ap, cp}) columns->addWidget(f, 1, Qt::AlignTop);
  stack_layout(box)->addLayout(columns);
}

// The footer: the dossier, edit, benefit and insurance buttons as the user
// may use them, then "关闭".
void resident_card_footer(const ResidentCardFill& fill, DialogCard* card) {
  MainPage& main = fill.main;
  MainPage* page = &fill.main;
  QDialog* win = fill.win;
  const CardActions& actions = fill.main.card_actions();
  const std::int64_t rid = fill.rid, hid = fill.hid;
  const bool has_dossier = fill.has_dossier;
  const Record& person = fill.person;
  const std::string& name = fill.name;
  const MainPage::WindowTarget& family_target = fill.family_target;
  QWidget* footer = card->footer();
  // The old layout must go first, since Qt does not let a widget take a second one.
  delete footer->layout();
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(kButtonRowMargins);
  row->setSpacing(8);
  QPointer<QDialog> wg(win);
  // Both buttons lead to the household's dossier, one directly and one after the form is saved, so
  // they need a household as well as the right to write.
  if (main.can_write && has_dossier) {
    auto* open = bar_button(footer, "打开一户一档", window_button_size(120, 36), "accent");
    open->setObjectName("open_dossier_button");
    QObject::connect(open, &QPushButton::clicked, win, [page, wg, hid, rid] {
      if (wg) wg->close();
      // The resident's id is passed as the focus, so the dossier puts this person's card first.
      open_dossier(*page, hid, rid);
    });
    row->addWidget(open);
    auto* edit = bar_button(footer, "编辑本人", window_button_size(100, 36), "light");
    edit->setObjectName("edit_self_button");
    // The household is given both as the resident's own and as the one to reopen. No card window
    // is passed, so the form is not told that it was opened from a card.
    QObject::connect(edit, &QPushButton::clicked, win, [page, rid, hid] { edit_resident_dialog(*page, rid, hid, hid); });
    row->addWidget(edit);
  }
  if (main.can_write && main.has_window_action("add_benefit_dialog")) {
    auto* b = bar_button(footer, "登记待遇", window_button_size(100, 36), "light");
    QObject::connect(b, &QPushButton::clicked, win, [page, family_target] {
      page->run_window_action("add_benefit_dialog", family_target);
    });
    row->addWidget(b);
  }
  // Needs an ID number to ask with, the feature switched on, and a callback that is set. Viewers
  // get this button too, as it does not depend on can_write.
  if (!record_text(person, "id_card").empty() && actions.yibao_enabled && actions.yibao_detail) {
    auto* b = bar_button(footer, "医保结果", window_button_size(100, 36), "light");
    QObject::connect(b, &QPushButton::clicked, win,
                     [f = actions.yibao_detail, id = record_text(person, "id_card"), name] { f(id, name); });
    row->addWidget(b);
  }
  row->addStretch(1);
  auto* close = bar_button(footer, "关闭", window_button_size(90, 36), "ink");
  close->setObjectName("close_button");
  QObject::connect(close, &QPushButton::clicked, win, &QDialog::close);
  row->addWidget(close);
}

}  // namespace

void _fill_resident_card(MainPage& main, QDialog* win, DialogCard* card, QWidget* box, QLabel* tip,
                         ResidentCardData data) {
  if (tip) tip->deleteLater();
  clear_layout(stack_layout(box), true);
  // f refers to the parameter data, which lives until this function returns. The steps below may
  // use it freely, but their handlers and chunks may not keep it.
  ResidentCardFill f(main, win, box, data);
  f.person = data.person.is_object() ? data.person : Record::object();
  f.rid = record_id(f.person);
  f.name = record_text(f.person, "name");
  win->setWindowTitle(QString::fromStdString("人员卡片 · " + (f.name.empty() ? std::string("居民") : f.name)));
  const Record& dossier = data.dossier;
  // The dossier counts when its household is an object. The fields below then get real values, and
  // otherwise empty ones, so the steps can read them without testing again.
  f.has_dossier = dossier.is_object() && dossier.value("household", Record()).is_object();
  // The direct lookup relies on has_dossier, which has just shown that the key is there.
  f.household = f.has_dossier ? dossier["household"] : Record::object();
  f.members = f.has_dossier ? dossier.value("members", Record::array()) : Record::array();
  f.deceased = f.has_dossier ? dossier.value("deceased_members", Record::array()) : Record::array();
  f.hid = f.has_dossier ? record_id(f.household) : 0;
  // The dossier's copy of the person lies over the resident record.
  for (const Record* list : {&f.members, &f.deceased})
    for (const Record& m : *list)
      if (record_id(m) == f.rid)
        for (const auto& [k, v] : m.items()) f.person[k] = v;
  // Filled after the merge above, so the record handed to the family and footer actions carries
  // the dossier's values too. The target is copied from here on, and later changes to it would not
  // reach the buttons.
  f.family_target.rid = f.rid;
  f.family_target.hid = f.hid;
  f.family_target.record = f.person;
  f.family_target.win = win;

  // This must come first, as it creates the box whose chunk list the next two calls fill. Their
  // order is the order of the strips.
  HouseholdBox* flow = resident_card_top(f);
  resident_card_household(f, flow->chunks);
  resident_card_family(f, flow->chunks);
  // Gives the new widgets 60 ms to get their sizes before the box is measured, and schedule(true)
  // adds its own 40. The flow object guards the call.
  defer_guarded(flow, 60, [flow] { flow->schedule(true); });
  if (f.has_dossier) {
    resident_card_members(f);
    resident_card_panels(f);
  }
  // The stretch closes the body and keeps the content at the top, so nothing may be added to the
  // body after it.
  stack_layout(box)->addStretch(1);
  resident_card_footer(f, card);
  // At this point the household box is still without strips, as its first flow comes later. Code
  // that waits for those has to look at flows() as well.
  win->setProperty("filled", true);
}

void register_resident_card(MainPage& main) {
  MainPage* page = &main;
  main.register_list_action("open_selected_resident_card", nullptr,
                            [page](ListView& list) { open_selected_resident_card(*page, list); });
  CardActions actions;
  // Closes the window the card was opened from, when one is given, before the new one appears.
  actions.open_card = [page](std::int64_t rid, QWidget* win) {
    if (win) win->close();
    open_resident_card(*page, rid);
  };
  // Here an hid of 0 stands for no household and is turned into an empty optional. Passed on as 0,
  // it would look like a real household to reopen after the save.
  actions.edit = [page](std::int64_t rid, std::int64_t hid, QWidget* win) {
    edit_resident_dialog(*page, rid, hid ? std::optional<std::int64_t>(hid) : std::nullopt,
                         hid ? std::optional<std::int64_t>(hid) : std::nullopt, win);
  };
  main.register_card_actions(actions);
}

}  // namespace helin::client
