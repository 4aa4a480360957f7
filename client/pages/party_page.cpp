/*
 * Fills the branch, roster and award tables of one page from server replies and keeps the segment,
 * the chosen branch and the titles in step. A branch gives the id and name, a roster segment gives
 * the status, and load_party_members_roster combines them with the search text into one request.
 * The three table replies pass through items_of to an apply_ method, which caches the rows,
 * refills the table and emits a signal. Code that changes the branch table's selection itself
 * blocks its signals, then settles the selected id and name explicitly, so that one change does
 * not start several loads.
 */
#include "client/pages/party_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <vector>

#include "client/actions/list_transfer.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/page_bar.h"
#include "client/pages/party_rows.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

// The first three values double as the status sent with a roster request, so changing a text here
// changes the query as well as the button. A value outside this list makes _party_seg_changed fall
// back to kFullMember.
const QStringList kPartySegments = {"正式党员", "预备党员", "入党积极分子", "优秀评选"};

namespace {

// Must stay equal to the awards entry of kPartySegments: the comparisons with it decide whether
// the roster or the award panel is shown and loaded.
const QString kAwardsSegment = "优秀评选";
// Sent as page_size together with page 1 for rosters and awards, so rows past the first page are
// reached by narrowing the search.
constexpr int kPartyRowsShown = 200;
// The keys go into the cells from left to right, so their order must match the headers given in
// build_roster_panel.
const std::vector<std::string> kRosterColumns = {"id", "name", "id_card", "phone", "join_date", "duty", "introducer"};
// Pairs by position with the headers in build_award_panel; a key added here needs a header at the
// same place.
const std::vector<std::string> kAwardColumns = {"id",          "award_year",  "name",       "party_branch",
                                                "award_title", "award_level", "award_date", "remark"};

// Takes either a bare array or an object with an "items" array. Anything else becomes an empty
// array, so the apply_ methods can loop over the result and take its size without checking.
Record items_of(const Record& reply) {
  if (reply.is_array()) return reply;
  if (reply.is_object() && reply.contains("items") && reply["items"].is_array()) return reply["items"];
  return Record::array();
}

QLabel* heading_label(QWidget* parent, const QString& text) {
  auto* label = plain_label(parent, text, _font(13, "bold"), "ink");
  return label;
}

// The cell function holds columns by reference, which stays valid because both callers pass
// namespace constants. The second function supplies the id text as the row's value, and
// selected_row later uses that to find the cached record.
void fill_table(QTreeWidget* tree, const Record& rows, const std::vector<std::string>& columns) {
  fill_tree(
      tree, rows,
      [&columns](const Record& r) {
        QStringList cells;
        for (const std::string& key : columns) cells << party_text(r, key.c_str());
        return cells;
      },
      [](const Record& r) { return QVariant(party_text(r, "id")); });
}

}  // namespace

QString party_summary_text(const Record& s) {
  // Turns an empty text into "0", so the line keeps its shape when the reply lacks a figure.
  auto n = [&](const char* key) {
    const std::string t = text_at(s, key);
    return t.empty() ? QString("0") : QString::fromStdString(t);
  };
  // The values go in through a single arg call, which replaces all the markers in one pass. With 3
  // branches and 40 members of whom 30 are full, the line starts "支部 3 · 名册 40人（正式 30".
  return QString("支部 %1 · 名册 %2人（正式 %3 / 预备 %4 / 积极分子 %5） · 本年优秀评选 %6")
      .arg(n("branches"), n("members_total"), n("full_members"), n("probationers"), n("activists"),
           n("awards_this_year"));
}

// The test is whether a count is present, not whether it is above zero: "一支部", "预备党员" and 0 give
// "一支部 · 预备党员（0人）", while nullopt leaves the brackets out, as during a load.
QString party_roster_title(const QString& branch, const QString& status, std::optional<int> count) {
  if (branch.isEmpty()) return "请先在左侧选择党支部";
  QString title = branch + " · " + status;
  if (count) title += QString("（%1人）").arg(*count);
  return title;
}

// Surrounding blanks are ignored, so " 预备 " gives "预备党员". The awards segment is not a status and
// gives nullopt, so a drill-down cannot open it this way.
std::optional<QString> party_status_choice(const QString& text) {
  const QString t = text.trimmed();
  if (t == "正式党员" || t == "正式") return QString("正式党员");
  if (t == "预备党员" || t == "预备") return QString("预备党员");
  if (t == "入党积极分子") return t;
  return std::nullopt;
}

// The tab is built before the callbacks are registered, because both callbacks use its widgets.
// main is kept as a reference and must outlive the page.
PartyPage::PartyPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("PartyPage");
  _build_party_tab();
  main_.register_reloader("party_members", this, [this] { load_party_all(); });
  main_.register_filter_setter("party_members", this, [this](const Record& f) { apply_drill_down(f); });
}

// Builds all the widgets first, then empties the caches and the selection, and starts the loads
// last. The loads read the search entries and draw on the tables, so they cannot move above the
// panels.
void PartyPage::_build_party_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 12, 16, 16);
  box->setSpacing(8);

  auto* top = new QHBoxLayout();
  party_summary_lbl = plain_label(this, "", _font(12), "muted");
  party_summary_lbl->setObjectName("party_summary");
  top->addWidget(party_summary_lbl, 1);
  // Write access is read once, while building. Without it btn_party_add stays null, so later code
  // has to test the pointer before using it.
  if (main_.can_write) {
    auto* import = bar_button(this, "对比导入", 90, "light", "party_import");
    connect(import, &QPushButton::clicked, this, [this, import] { compare_import_kind(main_, this, "party_members", import); });
    btn_party_add = bar_button(this, "加入" + kFullMember, 130, "ink", "party_add");
    connect(btn_party_add, &QPushButton::clicked, this, &PartyPage::add_party_to_current_list);
    place_from_right(top, {import, btn_party_add});
  }
  box->addLayout(top);

  auto* segs = new QHBoxLayout();
  segs->setSpacing(6);
  for (const QString& value : kPartySegments) {
    auto* seg = bar_button(this, value, BarSize::fit_text(96, 34).kind_corners(), nullptr);
    seg->setObjectName("party_seg_" + value);
    seg->setProperty("tab", true);
    connect(seg, &QPushButton::clicked, this, [this, value] { _party_seg_changed(value); });
    party_seg[value] = seg;
    segs->addWidget(seg);
  }
  segs->addStretch(1);
  box->addLayout(segs);

  auto* split = new QHBoxLayout();
  split->setSpacing(12);
  split->addWidget(build_branch_panel());
  panels_ = new QStackedWidget(this);
  roster_panel_ = build_roster_panel();
  award_panel_ = build_award_panel();
  panels_->addWidget(roster_panel_);
  panels_->addWidget(award_panel_);
  split->addWidget(panels_, 1);
  box->addLayout(split, 1);

  _party_branch_items = Record::array();
  _party_member_items = Record::array();
  _party_award_items = Record::array();
  _party_selected_branch_id.reset();
  _party_selected_branch_name.clear();
  load_party_branches();
  // No branch is chosen at this point, so this empties the roster and shows the prompt title
  // without requesting members. The branch reply then selects the first row and loads its roster.
  _party_seg_changed(kFullMember);
}

QWidget* PartyPage::build_branch_panel() {
  auto* panel = new QWidget(this);
  panel->setObjectName("party_branch_panel");
  panel->setFixedWidth(248);
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  box->addWidget(heading_label(panel, "党支部"));
  auto* bar = new QHBoxLayout();
  bar->setSpacing(6);
  q_party_branch = office_search_entry(panel, "搜索支部", 180);
  q_party_branch->setObjectName("party_branch_search");
  connect(q_party_branch, &QLineEdit::returnPressed, this, &PartyPage::load_party_branches);
  bar->addWidget(q_party_branch, 1);
  auto* find = bar_button(panel, "查", 56, "light", "party_branch_query");
  connect(find, &QPushButton::clicked, this, &PartyPage::load_party_branches);
  bar->addWidget(find);
  box->addLayout(bar);
  tree_party_branch = office_table(panel, "party_branch_table",
                                   {{"支部", 110, true}, {"正式", 44, false}, {"预备", 44, false}, {"积极", 44, false}});
  tree_party_branch->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Runs for the user's own selection changes. select_branch_row and apply_branches block the
  // table's signals, so their changes do not come through here.
  connect(tree_party_branch, &QTreeWidget::itemSelectionChanged, this, [this] { _on_party_branch_select(true); });
  box->addWidget(tree_party_branch, 1);
  if (main_.can_write) {
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    auto* add = bar_button(panel, "新增", 72, "light", "party_branch_add");
    // The lambda drops the bool that clicked carries, so the form gets its default Record instead
    // of a value from the signal.
    connect(add, &QPushButton::clicked, this, [this] { party_branch_form(); });
    auto* edit = bar_button(panel, "编辑", 72, "light", "party_branch_edit");
    connect(edit, &QPushButton::clicked, this, &PartyPage::edit_party_branch_selected);
    auto* remove = bar_button(panel, "删除", 72, "danger", "party_branch_delete");
    connect(remove, &QPushButton::clicked, this, &PartyPage::delete_party_branch_selected);
    for (QPushButton* b : {add, edit, remove}) buttons->addWidget(b);
    box->addLayout(buttons);
  }
  return panel;
}

QWidget* PartyPage::build_roster_panel() {
  auto* panel = new QWidget(this);
  panel->setObjectName("party_roster_panel");
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(6);
  party_roster_title_ = heading_label(panel, "请选择左侧党支部");
  party_roster_title_->setObjectName("party_roster_title");
  // The title takes the bar's spare width, and a long branch name wraps it:
  // on one line it widened the window past its default size.
  wrap_label_to_layout(party_roster_title_);
  bar->addWidget(party_roster_title_, 1);
  bar->addSpacing(8);
  q_party_member = office_search_entry(panel, "姓名/身份证", 150);
  q_party_member->setObjectName("party_member_search");
  // Return and the query button share one loader, which reads the entry when it starts; typing
  // alone sends nothing.
  connect(q_party_member, &QLineEdit::returnPressed, this, &PartyPage::load_party_members_roster);
  bar->addWidget(q_party_member);
  auto* find = bar_button(panel, "查询", 64, "accent", "party_member_query");
  connect(find, &QPushButton::clicked, this, &PartyPage::load_party_members_roster);
  bar->addWidget(find);
  if (main_.can_write) {
    auto* promote = bar_button(panel, "转为…", 72, "light", "party_promote");
    connect(promote, &QPushButton::clicked, this, &PartyPage::promote_party_member_selected);
    auto* award = bar_button(panel, "登记优秀", 86, "light", "party_award_from_member");
    connect(award, &QPushButton::clicked, this, &PartyPage::add_party_award_from_member);
    auto* remove = bar_button(panel, "删除", 64, "danger", "party_member_delete");
    connect(remove, &QPushButton::clicked, this, &PartyPage::delete_party_member_selected);
    auto* edit = bar_button(panel, "编辑", 64, "light", "party_member_edit");
    connect(edit, &QPushButton::clicked, this, &PartyPage::edit_party_member_selected);
    for (QPushButton* b : {promote, award, remove, edit}) bar->addWidget(b);
  }
  box->addLayout(bar);
  tree_party_member = office_table(panel, "party_member_table",
                                   {{"编号", 80, false},
                                    {"姓名", 110, true},
                                    {"身份证", 110, true, true},
                                    {"手机", 110, false},
                                    {"入党日期", 80, false},
                                    {"职务", 80, false},
                                    {"介绍人", 80, true}});
  box->addWidget(tree_party_member, 1);
  return panel;
}

QWidget* PartyPage::build_award_panel() {
  auto* panel = new QWidget(this);
  panel->setObjectName("party_award_panel");
  auto* box = new QVBoxLayout(panel);
  box->setContentsMargins(0, 0, 0, 0);
  box->setSpacing(6);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(6);
  q_party_award = office_search_entry(panel, "姓名/称号", 160);
  q_party_award->setObjectName("party_award_search");
  connect(q_party_award, &QLineEdit::returnPressed, this, &PartyPage::load_party_awards);
  bar->addWidget(q_party_award);
  party_award_year = office_search_entry(panel, "年度", 90);
  party_award_year->setObjectName("party_award_year");
  connect(party_award_year, &QLineEdit::returnPressed, this, &PartyPage::load_party_awards);
  bar->addWidget(party_award_year);
  auto* find = bar_button(panel, "查询", 64, "accent", "party_award_query");
  connect(find, &QPushButton::clicked, this, &PartyPage::load_party_awards);
  bar->addWidget(find);
  bar->addStretch(1);
  if (main_.can_write) {
    auto* remove = bar_button(panel, "删除", 64, "danger", "party_award_delete");
    connect(remove, &QPushButton::clicked, this, &PartyPage::delete_party_award_selected);
    auto* add = bar_button(panel, "新增评选", 96, "ink", "party_award_add");
    connect(add, &QPushButton::clicked, this, [this] { party_award_form(); });
    bar->addWidget(remove);
    bar->addWidget(add);
  }
  box->addLayout(bar);
  tree_party_award = office_table(panel, "party_award_table",
                                  {{"编号", 90, false},
                                   {"年度", 90, false},
                                   {"姓名", 90, true},
                                   {"支部", 90, true},
                                   {"称号", 90, true},
                                   {"层级", 90, false},
                                   {"表彰日", 90, false},
                                   {"备注", 140, true}});
  box->addWidget(tree_party_award, 1);
  return panel;
}

// Lets branch changes skip the roster request while the awards are shown. Nothing is lost, since
// going back to a roster segment loads it again for the branch chosen by then.
bool PartyPage::roster_shows() const { return seg_value_ != kAwardsSegment; }

void PartyPage::load_party_all() {
  // The segment switch reloads the summary too.
  _party_seg_changed(seg_value_.isEmpty() ? kFullMember : seg_value_);
}

// The single place where the segment changes: it sets the button looks, the visible panel, the add
// button's text and the title, then starts the matching load.
void PartyPage::_party_seg_changed(const QString& value) {
  // value may refer to seg_value_ itself when load_party_all passes it on, so everything after
  // this assignment reads seg_value_ only.
  seg_value_ = kPartySegments.contains(value) ? value : kFullMember;
  for (const auto& [v, seg] : party_seg) set_look(seg, "active", v == seg_value_);
  if (seg_value_ == kAwardsSegment) {
    panels_->setCurrentWidget(award_panel_);
    load_party_awards();
    if (btn_party_add) btn_party_add->setText("加入名单");
  } else {
    // Set for roster segments only. After going from "预备党员" to the awards it still reads "预备党员",
    // so it always holds a status that a roster request can use.
    _party_roster_status = seg_value_;
    panels_->setCurrentWidget(roster_panel_);
    if (btn_party_add) btn_party_add->setText("加入" + seg_value_);
    // Shows the title without a count for now; apply_roster adds the number once the rows are
    // there.
    _update_party_roster_title();
    load_party_members_roster();
  }
  load_party_summary();
}

void PartyPage::_update_party_roster_title(std::optional<int> count) {
  party_roster_title_->setText(party_roster_title(_party_selected_branch_name, _party_roster_status, count));
}

void PartyPage::load_party_summary() {
  // Each load takes the next number and its reply counts only while that number is still the
  // latest. If loads 4 and 5 are both on their way, the counter reads 5 and the reply of 4 is
  // dropped, whichever arrives first. The other three loads work the same way with their own
  // counters.
  const int seq = ++summary_seq_;
  run_in_worker(
      this, [] { return api().get("/api/party/summary"); },
      [this, seq](Record reply) {
        if (seq != summary_seq_) return;
        party_summary_lbl->setText(party_summary_text(reply));
        emit summary_loaded();
      },
      nullptr);
}

void PartyPage::load_party_branches() {
  const int seq = ++branch_seq_;
  // The text is copied here because widgets may be touched only on the GUI thread, while the
  // request runs on a worker.
  const std::string q = party_trimmed(q_party_branch);
  LoadingNote* note = loading_note(tree_party_branch);
  note->loading();
  run_in_worker(
      this, [q] { return api().get("/api/party-branches", {{"q", q}}); },
      [this, seq, note](Record reply) {
        // An outdated reply returns before done(), since the table's note now belongs to the newer
        // load, which is still running.
        if (seq != branch_seq_) return;
        note->done();
        apply_branches(items_of(reply));
      },
      [this, seq, note](const QString& error) {
        if (seq != branch_seq_) return;
        note->done();
        show_error(this, "错误", error);
      });
}

// Selects by id without telling the page: the caller must settle _party_selected_branch_id and the
// name itself. An id that is not in the table, or nullopt, leaves nothing selected.
void PartyPage::select_branch_row(std::optional<long long> id) {
  const QSignalBlocker quiet(tree_party_branch);
  tree_party_branch->clearSelection();
  if (!id) return;
  for (int i = 0; i < tree_party_branch->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree_party_branch->topLevelItem(i);
    // Ids are compared as text, because the rows store the id as text; 12 matches a row holding
    // "12".
    if (item->data(0, Qt::UserRole).toString() == QString::number(*id)) {
      item->setSelected(true);
      tree_party_branch->setCurrentItem(item);
      tree_party_branch->scrollToItem(item);
      return;
    }
  }
}

void PartyPage::apply_branches(const Record& rows) {
  // Replaced before the selection is settled, because _on_party_branch_select looks up the branch
  // name in this cache.
  _party_branch_items = rows;
  {
    // Clearing the table drops its selection. Unblocked, that would run _on_party_branch_select
    // and reset the selected id before the code below can use it to select the same branch again.
    const QSignalBlocker quiet(tree_party_branch);
    tree_party_branch->clear();
    QList<QTreeWidgetItem*> items;
    for (const Record& r : rows) {
      auto* item = new QTreeWidgetItem({party_text(r, "name"), party_text(r, "full_count"),
                                        party_text(r, "probation_count"), party_text(r, "activist_count")});
      item->setData(0, Qt::UserRole, party_text(r, "id"));
      item->setToolTip(0, party_text(r, "name"));
      items << item;
    }
    // The tree takes ownership of the items here.
    tree_party_branch->addTopLevelItems(items);
  }
  // Settle the selection: the same branch again while it is listed, the
  // first row when none was chosen; a chosen branch no longer listed leaves
  // nothing selected.
  if (_party_selected_branch_id) {
    select_branch_row(_party_selected_branch_id);
  } else if (!rows.empty()) {
    select_branch_row(id_in(rows[0]));
  }
  // Reads the id and name back from the table, so a branch that has left the list is forgotten
  // here too. Passing false avoids a second roster request beside the one on the next line.
  _on_party_branch_select(false);
  if (roster_shows()) load_party_members_roster();
  _update_party_roster_title();
  emit branches_loaded();
}

// Makes the table's selection the page's state: no selected row clears both id and name, otherwise
// the id comes from the row and the name from the cached record with that id.
void PartyPage::_on_party_branch_select(bool reload) {
  const QList<QTreeWidgetItem*> picked = tree_party_branch->selectedItems();
  if (picked.isEmpty()) {
    _party_selected_branch_id.reset();
    _party_selected_branch_name.clear();
  } else {
    bool ok = false;
    const long long id = picked.first()->data(0, Qt::UserRole).toString().toLongLong(&ok);
    _party_selected_branch_id = ok ? std::optional<long long>(id) : std::nullopt;
    _party_selected_branch_name.clear();
    for (const Record& r : _party_branch_items)
      if (id_in(r) == _party_selected_branch_id) _party_selected_branch_name = party_text(r, "name");
  }
  _update_party_roster_title();
  if (reload && roster_shows()) load_party_members_roster();
}

void PartyPage::load_party_members_roster() {
  // Counted up before the check for a branch, so that losing the selection also outdates a request
  // already on its way. Its reply will then not remove the loading note, which is why the branch
  // below does so itself.
  const int seq = ++roster_seq_;
  if (!_party_selected_branch_id) {
    loading_note(tree_party_member)->done();  // a load on its way no longer counts
    apply_roster(Record::array());
    return;
  }
  // Built completely on the GUI thread and copied into the worker's function, so later changes to
  // the search, status or branch cannot alter a request under way. The branch id may be
  // dereferenced because the check above has returned when it is empty.
  const Record params = {{"q", party_trimmed(q_party_member)},
                         {"page", 1},
                         {"page_size", kPartyRowsShown},
                         {"online", "true"},
                         {"status", _party_roster_status.isEmpty() ? kFullMember.toStdString()
                                                                   : _party_roster_status.toStdString()},
                         {"branch_id", *_party_selected_branch_id}};
  LoadingNote* note = loading_note(tree_party_member);
  note->loading();
  run_in_worker(
      this, [params] { return api().get("/api/party/members", params); },
      [this, seq, note](Record reply) {
        if (seq != roster_seq_) return;
        note->done();
        apply_roster(items_of(reply));
      },
      [this, seq, note](const QString& error) {
        if (seq != roster_seq_) return;
        note->done();
        // A failed load leaves both the cache and the table with their previous rows, so the two
        // still agree.
        show_error(this, "错误", error);
      });
}

// Cache and table change together, which selected_row relies on. The count in the title is the
// number of rows received for the requested page, not a total read from the reply.
void PartyPage::apply_roster(const Record& rows) {
  _party_member_items = rows;
  fill_table(tree_party_member, rows, kRosterColumns);
  _update_party_roster_title(static_cast<int>(rows.size()));
  emit roster_loaded();
}

// Searches across branches: the selected branch is not part of the request. Only the text and a
// usable year narrow the result.
void PartyPage::load_party_awards() {
  const int seq = ++award_seq_;
  Record params = {{"q", party_trimmed(q_party_award)}, {"page", 1}, {"page_size", kPartyRowsShown}};
  const QString year = party_award_year->text().trimmed();
  bool digits = !year.isEmpty();
  // Accepts the digits 0 to 9 only; QChar's own digit test would also let through full-width ones.
  // "2024" is sent as the year, while "2024年" or an empty entry leaves the parameter out and the
  // search runs without a year.
  for (const QChar c : year) digits = digits && c.unicode() >= u'0' && c.unicode() <= u'9';
  if (digits) params["year"] = year.toStdString();
  LoadingNote* note = loading_note(tree_party_award);
  note->loading();
  run_in_worker(
      this, [params] { return api().get("/api/party-awards", params); },
      [this, seq, note](Record reply) {
        if (seq != award_seq_) return;
        note->done();
        apply_awards(items_of(reply));
      },
      [this, seq, note](const QString& error) {
        if (seq != award_seq_) return;
        note->done();
        show_error(this, "错误", error);
      });
}

void PartyPage::apply_awards(const Record& rows) {
  _party_award_items = rows;
  fill_table(tree_party_award, rows, kAwardColumns);
  emit awards_loaded();
}

// Finds the record by id rather than by row position, so the result does not depend on the table's
// order. rows must be the cache belonging to tree; the result is a copy, and it is null as well
// when the id is not among the rows.
Record PartyPage::selected_row(QTreeWidget* tree, const Record& rows) const {
  const QList<QTreeWidgetItem*> picked = tree->selectedItems();
  if (picked.isEmpty()) return Record();
  const std::string id = picked.first()->data(0, Qt::UserRole).toString().toStdString();
  for (const Record& r : rows)
    if (text_at(r, "id") == id) return r;
  return Record();
}

// Names come from the last branch reply, so a search in the branch panel narrows them too. Order
// and duplicates are kept, and empty names are left out.
QStringList PartyPage::_party_branch_names() const {
  QStringList names;
  for (const Record& r : _party_branch_items) {
    const QString name = party_text(r, "name");
    if (!name.isEmpty()) names << name;
  }
  return names;
}

void PartyPage::apply_drill_down(const Record& filters) {
  const Record none = Record::object();
  // none is a named local so that f can refer to either record without a copy and stay valid to
  // the end of the method.
  const Record& f = filters.is_object() ? filters : none;
  if (f.contains("party_branch_id") && !f["party_branch_id"].is_null()) {
    bool ok = false;
    // Going through text accepts the id as a number or as a string, so 12 and " 12 " both work.
    // Text that is not a whole number keeps the current branch.
    const long long id = QString::fromStdString(text_of(f["party_branch_id"])).trimmed().toLongLong(&ok);
    if (ok) {
      _party_selected_branch_id = id;
      _party_selected_branch_name.clear();
      bool listed = false;
      for (const Record& r : _party_branch_items)
        if (id_in(r) == id) {
          _party_selected_branch_name = party_text(r, "name");
          listed = true;
        }
      // Signals are blocked inside, so clearing the selection for an unlisted branch does not
      // reset the id set above.
      select_branch_row(id);
      // The id is already stored, so apply_branches will select the branch if the fresh list has
      // it, and otherwise drops it. The search text in the branch panel still applies to this
      // load.
      if (!listed) load_party_branches();
    }
  }
  const std::optional<QString> status =
      f.contains("party_status") ? party_status_choice(QString::fromStdString(text_of(f["party_status"])))
                                 : std::nullopt;
  // The segment switch loads the roster itself, so only one of the two paths runs. Both come after
  // the branch is set, because the request takes its branch id from there.
  if (status) _party_seg_changed(*status);
  else load_party_members_roster();
}

}  // namespace helin::client
