#include "client/pages/party_page.h"

#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>
#include <utility>
#include <vector>

#include "client/actions/list_transfer.h"
#include "client/app/style.h"
#include "client/forms/pickers.h"
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/page_bar.h"
#include "client/shell/dialog_frame.h"
#include "client/app/kind_tables.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"

namespace helin::client {

const QStringList kPartySegments = {"正式党员", "预备党员", "入党积极分子", "优秀评选"};

namespace {

const QString kAwardsSegment = "优秀评选";
const QString kFullMember = "正式党员";
constexpr int kPartyRowsShown = 200;
// Entry and choice widths of the dialogs: each leaves room in its frame's
// body for the margins and a vertical scroll bar, so no dialog scrolls sideways.
constexpr int kPromoteWidth = 320;   // in 420
constexpr int kMemberEditWidth = 420;  // in 520
constexpr int kBranchFormWidth = 360;  // in 460
constexpr int kAwardFormWidth = 380;   // in 480

const std::vector<std::string> kRosterColumns = {"id", "name", "id_card", "phone", "join_date", "duty", "introducer"};
const std::vector<std::string> kAwardColumns = {"id",          "award_year",  "name",       "party_branch",
                                                "award_title", "award_level", "award_date", "remark"};

QString party_text(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)); }
std::string party_trimmed(const QLineEdit* e) { return e->text().trimmed().toStdString(); }

// A stored value as it is sent back; null when the row has none.
Record party_stored(const Record& row, const char* key) {
  return row.is_object() && row.contains(key) ? row[key] : Record();
}
// A stored date or id: null when absent or empty.
Record party_optional(const Record& row, const char* key) {
  const Record v = party_stored(row, key);
  if (v.is_string() && QString::fromStdString(v.get<std::string>()).trimmed().isEmpty()) return Record();
  return v;
}

Record items_of(const Record& reply) {
  if (reply.is_array()) return reply;
  if (reply.is_object() && reply.contains("items") && reply["items"].is_array()) return reply["items"];
  return Record::array();
}

std::optional<long long> id_in(const Record& r) {
  if (!r.is_object() || !r.contains("id") || r["id"].is_null()) return std::nullopt;
  bool ok = false;
  const long long id = QString::fromStdString(text_of(r["id"])).trimmed().toLongLong(&ok);
  if (!ok) return std::nullopt;
  return id;
}

QLabel* heading_label(QWidget* parent, const QString& text) {
  auto* label = plain_label(parent, text, _font(13, "bold"), "ink");
  return label;
}

void name_entries(EntryStore& entries, const char* prefix) {
  for (auto& [key, entry] : entries) entry->setObjectName(QString::fromStdString(prefix + key));
}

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

// The person fields a roster rewrite sends back from the row as stored.
Record roster_person(const Record& row) {
  QString gender = party_text(row, "gender").trimmed();
  if (gender.isEmpty()) gender = "未知";
  Record body = {{"resident_id", party_optional(row, "resident_id")},
                 {"name", text_at(row, "name")},
                 {"id_card", text_at(row, "id_card")},
                 {"phone", text_at(row, "phone")},
                 {"gender", gender.toStdString()}};
  for (const char* key : {"apply_date", "activist_date", "probation_date", "confirmation_date"})
    body[key] = party_optional(row, key);
  return body;
}

}  // namespace

QString party_summary_text(const Record& s) {
  auto n = [&](const char* key) {
    const std::string t = text_at(s, key);
    return t.empty() ? QString("0") : QString::fromStdString(t);
  };
  return QString("支部 %1 · 名册 %2人（正式 %3 / 预备 %4 / 积极分子 %5） · 本年优秀评选 %6")
      .arg(n("branches"), n("members_total"), n("full_members"), n("probationers"), n("activists"),
           n("awards_this_year"));
}

QString party_roster_title(const QString& branch, const QString& status, std::optional<int> count) {
  if (branch.isEmpty()) return "请先在左侧选择党支部";
  QString title = branch + " · " + status;
  if (count) title += QString("（%1人）").arg(*count);
  return title;
}

std::optional<QString> party_status_choice(const QString& text) {
  const QString t = text.trimmed();
  if (t == "正式党员" || t == "正式") return QString("正式党员");
  if (t == "预备党员" || t == "预备") return QString("预备党员");
  if (t == "入党积极分子") return t;
  return std::nullopt;
}

PartyPage::PartyPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("PartyPage");
  _build_party_tab();
  main_.register_reloader("party_members", this, [this] { load_party_all(); });
  main_.register_filter_setter("party_members", this, [this](const Record& f) { apply_drill_down(f); });
}

void PartyPage::_build_party_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 12, 16, 16);
  box->setSpacing(8);

  auto* top = new QHBoxLayout();
  party_summary_lbl = plain_label(this, "", _font(12), "muted");
  party_summary_lbl->setObjectName("party_summary");
  top->addWidget(party_summary_lbl, 1);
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
    auto* seg = new QPushButton(value, this);
    seg->setObjectName("party_seg_" + value);
    seg->setFixedHeight(34);
    seg->setMinimumWidth(96);
    seg->setCursor(Qt::PointingHandCursor);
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
  connect(tree_party_branch, &QTreeWidget::itemSelectionChanged, this, [this] { _on_party_branch_select(true); });
  box->addWidget(tree_party_branch, 1);
  if (main_.can_write) {
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    auto* add = bar_button(panel, "新增", 72, "light", "party_branch_add");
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
  party_roster_title_->setWordWrap(true);
  bar->addWidget(party_roster_title_, 1);
  bar->addSpacing(8);
  q_party_member = office_search_entry(panel, "姓名/身份证", 150);
  q_party_member->setObjectName("party_member_search");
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

bool PartyPage::roster_shows() const { return seg_value_ != kAwardsSegment; }

void PartyPage::load_party_all() {
  // The segment switch reloads the summary too.
  _party_seg_changed(seg_value_.isEmpty() ? kFullMember : seg_value_);
}

void PartyPage::_party_seg_changed(const QString& value) {
  seg_value_ = kPartySegments.contains(value) ? value : kFullMember;
  for (const auto& [v, seg] : party_seg) set_look(seg, "active", v == seg_value_);
  if (seg_value_ == kAwardsSegment) {
    panels_->setCurrentWidget(award_panel_);
    load_party_awards();
    if (btn_party_add) btn_party_add->setText("加入名单");
  } else {
    _party_roster_status = seg_value_;
    panels_->setCurrentWidget(roster_panel_);
    if (btn_party_add) btn_party_add->setText("加入" + seg_value_);
    _update_party_roster_title();
    load_party_members_roster();
  }
  load_party_summary();
}

void PartyPage::_update_party_roster_title(std::optional<int> count) {
  party_roster_title_->setText(party_roster_title(_party_selected_branch_name, _party_roster_status, count));
}

void PartyPage::load_party_summary() {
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
  const std::string q = party_trimmed(q_party_branch);
  run_in_worker(
      this, [q] { return api().get("/api/party-branches", {{"q", q}}); },
      [this, seq](Record reply) {
        if (seq == branch_seq_) apply_branches(items_of(reply));
      },
      [this, seq](const QString& error) {
        if (seq == branch_seq_) show_error(this, "错误", error);
      });
}

void PartyPage::select_branch_row(std::optional<long long> id) {
  const QSignalBlocker quiet(tree_party_branch);
  tree_party_branch->clearSelection();
  if (!id) return;
  for (int i = 0; i < tree_party_branch->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree_party_branch->topLevelItem(i);
    if (item->data(0, Qt::UserRole).toString() == QString::number(*id)) {
      item->setSelected(true);
      tree_party_branch->setCurrentItem(item);
      tree_party_branch->scrollToItem(item);
      return;
    }
  }
}

void PartyPage::apply_branches(const Record& rows) {
  _party_branch_items = rows;
  {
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
  _on_party_branch_select(false);
  if (roster_shows()) load_party_members_roster();
  _update_party_roster_title();
  emit branches_loaded();
}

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
  const int seq = ++roster_seq_;
  if (!_party_selected_branch_id) {
    apply_roster(Record::array());
    return;
  }
  const Record params = {{"q", party_trimmed(q_party_member)},
                         {"page", 1},
                         {"page_size", kPartyRowsShown},
                         {"online", "true"},
                         {"status", _party_roster_status.isEmpty() ? kFullMember.toStdString()
                                                                   : _party_roster_status.toStdString()},
                         {"branch_id", *_party_selected_branch_id}};
  run_in_worker(
      this, [params] { return api().get("/api/party/members", params); },
      [this, seq](Record reply) {
        if (seq == roster_seq_) apply_roster(items_of(reply));
      },
      [this, seq](const QString& error) {
        if (seq == roster_seq_) show_error(this, "错误", error);
      });
}

void PartyPage::apply_roster(const Record& rows) {
  _party_member_items = rows;
  fill_table(tree_party_member, rows, kRosterColumns);
  _update_party_roster_title(static_cast<int>(rows.size()));
  emit roster_loaded();
}

void PartyPage::load_party_awards() {
  const int seq = ++award_seq_;
  Record params = {{"q", party_trimmed(q_party_award)}, {"page", 1}, {"page_size", kPartyRowsShown}};
  const QString year = party_award_year->text().trimmed();
  bool digits = !year.isEmpty();
  for (const QChar c : year) digits = digits && c.unicode() >= u'0' && c.unicode() <= u'9';
  if (digits) params["year"] = year.toStdString();
  run_in_worker(
      this, [params] { return api().get("/api/party-awards", params); },
      [this, seq](Record reply) {
        if (seq == award_seq_) apply_awards(items_of(reply));
      },
      [this, seq](const QString& error) {
        if (seq == award_seq_) show_error(this, "错误", error);
      });
}

void PartyPage::apply_awards(const Record& rows) {
  _party_award_items = rows;
  fill_table(tree_party_award, rows, kAwardColumns);
  emit awards_loaded();
}

Record PartyPage::selected_row(QTreeWidget* tree, const Record& rows) const {
  const QList<QTreeWidgetItem*> picked = tree->selectedItems();
  if (picked.isEmpty()) return Record();
  const std::string id = picked.first()->data(0, Qt::UserRole).toString().toStdString();
  for (const Record& r : rows)
    if (text_at(r, "id") == id) return r;
  return Record();
}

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
  const Record& f = filters.is_object() ? filters : none;
  if (f.contains("party_branch_id") && !f["party_branch_id"].is_null()) {
    bool ok = false;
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
      select_branch_row(id);
      if (!listed) load_party_branches();
    }
  }
  const std::optional<QString> status =
      f.contains("party_status") ? party_status_choice(QString::fromStdString(text_of(f["party_status"])))
                                 : std::nullopt;
  if (status) _party_seg_changed(*status);
  else load_party_members_roster();
}

// --- roster actions ---

void PartyPage::add_party_to_current_list() {
  if (!main_.can_write) return;
  if (!roster_shows()) _party_seg_changed(kFullMember);
  _pick_party_member(_party_roster_status);
}

void PartyPage::_pick_party_member(const QString& status) {
  if (!_party_selected_branch_id) return show_info(this, "提示", "请先在左侧选择党支部，再添加人员");
  bool listed = false;
  for (const Record& r : _party_branch_items) listed = listed || id_in(r) == _party_selected_branch_id;
  if (!listed) return show_info(this, "提示", "请先在左侧选择有效的党支部");
  const KindDef* base = find_kind_def("party_members");
  if (!base) return;
  KindDef def = *base;
  def.add_label = ("加入" + status).toStdString();
  def.extra_fields.clear();
  for (const KeyLabel& field : base->extra_fields)
    if (field.first != "party_branch" && field.first != "party_status") def.extra_fields.push_back(field);
  const Record forced = {{"party_status", status.toStdString()},
                         {"party_branch", _party_selected_branch_name.toStdString()},
                         {"party_branch_id", *_party_selected_branch_id}};
  if (QDialog* dlg = _pick_resident_special(main_, def, forced)) dlg->setProperty("dialog", "party_pick");
}

void PartyPage::promote_party_member_selected() {
  if (!main_.can_write) return;
  if (tree_party_member->selectedItems().isEmpty()) return show_info(this, "提示", "请先选择人员");
  const Record row = selected_row(tree_party_member, _party_member_items);
  if (!row.is_object()) return;
  DialogShell shell = _dialog_shell(&main_, "转换状态 · " + party_text(row, "name"), "420x280", false);
  QDialog* dlg = shell.window;
  dlg->setFixedSize(420, 280);
  dlg->setMinimumSize(400, 260);
  dlg->setProperty("dialog", "party_promote");
  QString current = party_text(row, "party_status").trimmed();
  if (current.isEmpty()) current = _party_roster_status;
  _note(shell.body, "当前：" + current)->setContentsMargins(10, 6, 10, 4);
  QComboBox* combo = _combo(shell.body, "转为", kPromoteWidth);
  combo->setObjectName("party_promote_status");
  combo->addItems({"入党积极分子", "预备党员", "正式党员"});
  combo->setCurrentText(combo->findText(current) >= 0 ? current : kFullMember);
  auto* save = _primary_btn(shell.card, "确认转换", {});
  QObject::connect(save, &QPushButton::clicked, dlg, [this, dlg, save, combo, row] {
    const QString status = combo->currentText().trimmed();
    Record body = roster_person(row);
    body["party_branch"] = text_at(row, "party_branch");
    body["party_branch_id"] = party_optional(row, "party_branch_id");
    body["join_date"] = party_optional(row, "join_date");
    for (const char* key : {"duty", "introducer", "address", "remark"}) body[key] = text_at(row, key);
    body["party_status"] = status.toStdString();
    const std::string path = "/api/party_members/" + text_at(row, "id");
    run_action(
        dlg, save, [path, body] { api().put(path, body); },
        [this, dlg, status] {
          dlg->close();
          load_party_members_roster();
          load_party_summary();
          show_info(this, "完成", "已转为「" + status + "」");
        });
  });
  save->setObjectName("party_promote_save");
  dlg->show();
}

void PartyPage::edit_party_member_selected() {
  if (!main_.can_write) return;
  const Record row = selected_row(tree_party_member, _party_member_items);
  if (!row.is_object()) return show_info(this, "提示", "请先选择党员");
  DialogShell shell = _dialog_shell(&main_, "编辑 · " + party_text(row, "name"), "520x520");
  QDialog* dlg = shell.window;
  dlg->setProperty("dialog", "party_member_edit");
  QComboBox* branch = _combo(shell.body, "党支部", kMemberEditWidth);
  branch->setObjectName("party_edit_branch");
  branch->setEditable(true);
  QStringList names = _party_branch_names();
  const QString own = party_text(row, "party_branch").trimmed();
  if (names.isEmpty() && !own.isEmpty()) names << own;
  branch->addItems(names);
  const QString wanted = own.isEmpty() ? _party_selected_branch_name : own;
  branch->setCurrentIndex(names.contains(wanted) ? names.indexOf(wanted) : 0);
  auto entries = std::make_shared<EntryStore>();
  const std::pair<const char*, const char*> fields[] = {{"party_status", "状态(正式党员/预备党员/入党积极分子)"},
                                                        {"join_date", "入党日期(YYYY-MM-DD)"},
                                                        {"duty", "党内职务"},
                                                        {"introducer", "介绍人"},
                                                        {"address", "地址"},
                                                        {"remark", "备注"}};
  for (const auto& [key, label] : fields) {
    _entry(shell.body, label, *entries, key, kMemberEditWidth);
    entries->at(key)->setText(party_text(row, key));
  }
  name_entries(*entries, "party_edit_");
  auto* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, dlg, [this, dlg, save, branch, entries, row] {
    const EntryStore& e = *entries;
    Record body = roster_person(row);
    body["party_branch"] = branch->currentText().trimmed().toStdString();
    body["party_status"] = party_trimmed(e.at("party_status"));
    body["join_date"] = _none_date(party_trimmed(e.at("join_date")));
    for (const char* key : {"duty", "introducer", "address", "remark"}) body[key] = party_trimmed(e.at(key));
    const std::string path = "/api/party_members/" + text_at(row, "id");
    run_action(
        dlg, save, [path, body] { api().put(path, body); },
        [this, dlg] {
          dlg->close();
          load_party_branches();
          load_party_members_roster();
          load_party_summary();
        });
  });
  save->setObjectName("party_edit_save");
  dlg->show();
}

void PartyPage::delete_party_member_selected() {
  if (!main_.can_write) return;
  const Record row = selected_row(tree_party_member, _party_member_items);
  if (!row.is_object()) return show_info(this, "提示", "请先选择记录");
  QString name = party_text(row, "name");
  if (name.isEmpty()) name = party_text(row, "id");
  if (!ask_yes_no(this, "确认", "删除「" + name + "」的党员档案？")) return;
  const std::string path = "/api/party_members/" + text_at(row, "id");
  run_action(
      this, qobject_cast<QAbstractButton*>(sender()), [path] { api().delete_(path); },
      [this] {
        load_party_members_roster();
        load_party_summary();
      });
}

// --- branch actions ---

void PartyPage::party_branch_form(const Record& edit_item) {
  if (!main_.can_write) return;
  const std::optional<long long> bid = id_in(edit_item);
  DialogShell shell = _dialog_shell(&main_, bid ? "编辑党支部" : "新增党支部", "460x420");
  QDialog* dlg = shell.window;
  dlg->setProperty("dialog", "party_branch_form");
  auto entries = std::make_shared<EntryStore>();
  const std::pair<const char*, const char*> fields[] = {{"name", "支部名称"},  {"code", "编号"},
                                                        {"secretary_name", "书记"}, {"phone", "电话"},
                                                        {"address", "地址"},   {"remark", "备注"}};
  for (const auto& [key, label] : fields) {
    _entry(shell.body, label, *entries, key, kBranchFormWidth);
    if (bid) entries->at(key)->setText(party_text(edit_item, key));
  }
  name_entries(*entries, "party_branch_");
  auto* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, dlg, [this, dlg, save, entries, bid] {
    Record body = Record::object();
    for (const char* key : {"name", "code", "secretary_name", "phone", "address", "remark"})
      body[key] = party_trimmed(entries->at(key));
    if (text_at(body, "name").empty()) return show_warning(dlg, "提示", "请填写支部名称");
    run_action(
        dlg, save,
        [bid, body] {
          if (bid) api().put("/api/party-branches/" + std::to_string(*bid), body);
          else api().post("/api/party-branches", body);
        },
        [this, dlg] {
          dlg->close();
          load_party_branches();
          load_party_summary();
        });
  });
  save->setObjectName("party_branch_save");
  dlg->show();
}

void PartyPage::edit_party_branch_selected() {
  if (!main_.can_write) return;
  const Record row = selected_row(tree_party_branch, _party_branch_items);
  if (!row.is_object()) return show_info(this, "提示", "请先选择支部");
  party_branch_form(row);
}

void PartyPage::delete_party_branch_selected() {
  if (!main_.can_write) return;
  const Record row = selected_row(tree_party_branch, _party_branch_items);
  if (!row.is_object()) return show_info(this, "提示", "请先选择支部");
  QString name = party_text(row, "name");
  if (name.isEmpty()) name = party_text(row, "id");
  if (!ask_yes_no(this, "确认", "删除党支部「" + name + "」？")) return;
  const std::string path = "/api/party-branches/" + text_at(row, "id");
  run_action(
      this, qobject_cast<QAbstractButton*>(sender()), [path] { api().delete_(path); },
      [this] {
        load_party_branches();
        load_party_summary();
      });
}

// --- award actions ---

void PartyPage::party_award_form(const Record& prefill) {
  if (!main_.can_write) return;
  const Record none = Record::object();
  const Record& p = prefill.is_object() ? prefill : none;
  DialogShell shell = _dialog_shell(&main_, "优秀党员评选", "480x480");
  QDialog* dlg = shell.window;
  dlg->setProperty("dialog", "party_award_form");
  auto entries = std::make_shared<EntryStore>();
  const std::pair<const char*, const char*> fields[] = {
      {"name", "姓名"},          {"id_card", "身份证"},       {"party_branch", "党支部"},
      {"award_year", "评选年度"}, {"award_title", "荣誉称号"}, {"award_level", "表彰层级(村/镇/县)"},
      {"award_date", "表彰日期"}, {"remark", "备注"}};
  for (const auto& [key, label] : fields) {
    _entry(shell.body, label, *entries, key, kAwardFormWidth);
    entries->at(key)->setText(party_text(p, key));
  }
  if (entries->at("award_year")->text().isEmpty())
    entries->at("award_year")->setText(QString::number(QDate::currentDate().year()));
  if (entries->at("award_title")->text().isEmpty()) entries->at("award_title")->setText("优秀党员");
  name_entries(*entries, "party_award_");
  Record member_id = party_optional(p, "party_member_id");
  if (member_id.is_null()) member_id = party_optional(p, "id");
  const Record resident_id = party_optional(p, "resident_id");
  auto* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, dlg, [this, dlg, save, entries, member_id, resident_id] {
    const EntryStore& e = *entries;
    long long year = 0;
    try {
      year = whole_number(party_trimmed(e.at("award_year")), "年度").value_or(QDate::currentDate().year());
    } catch (const std::exception& ex) {
      return show_error(dlg, "失败", QString::fromUtf8(ex.what()));
    }
    std::string title = party_trimmed(e.at("award_title"));
    if (title.empty()) title = "优秀党员";
    Record body = {{"party_member_id", member_id}, {"resident_id", resident_id}};
    for (const char* key : {"name", "id_card", "party_branch", "award_level", "remark"})
      body[key] = party_trimmed(e.at(key));
    body["award_year"] = year;
    body["award_title"] = title;
    body["award_date"] = _none_date(party_trimmed(e.at("award_date")));
    run_action(
        dlg, save, [body] { api().post("/api/party-awards", body); },
        [this, dlg] {
          dlg->close();
          load_party_awards();
          load_party_summary();
        });
  });
  save->setObjectName("party_award_save");
  dlg->show();
}

void PartyPage::add_party_award_from_member() {
  if (!main_.can_write) return;
  Record row = selected_row(tree_party_member, _party_member_items);
  if (!row.is_object()) return show_info(this, "提示", "请先在名册中选择人员");
  row["party_member_id"] = row["id"];
  party_award_form(row);
}

void PartyPage::delete_party_award_selected() {
  if (!main_.can_write) return;
  const Record row = selected_row(tree_party_award, _party_award_items);
  if (!row.is_object()) return show_info(this, "提示", "请先选择记录");
  QString name = party_text(row, "name");
  if (name.isEmpty()) name = party_text(row, "id");
  if (!ask_yes_no(this, "确认", "删除「" + name + "」的优秀评选记录？")) return;
  const std::string path = "/api/party-awards/" + text_at(row, "id");
  run_action(
      this, qobject_cast<QAbstractButton*>(sender()), [path] { api().delete_(path); },
      [this] {
        load_party_awards();
        load_party_summary();
      });
}

}  // namespace helin::client
