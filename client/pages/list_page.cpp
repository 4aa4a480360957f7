/*
 * Builds a searchable table page for the record kind its KindDef names, choosing buttons, filters
 * and columns by that kind and by the user's rights. The constructor lays out the bars and the
 * table, then registers the page's reload, filter and group hooks with the main page. A load
 * gathers the filter state, fetches on a worker and passes the reply through apply_reply to
 * insert_rows, which fills the table in slices and emits loaded() after the last one. load_seq_
 * ties replies and slices to the newest load. Buttons run actions by name in the main page, which
 * is handed this page.
 */
#include "client/pages/list_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <set>

#include "client/net/api.h"
#include "client/pages/page_bar.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/app/style.h"
#include "client/net/worker.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

namespace {

// The most rows insert_rows adds before it gives control back to the event loop, so a long list
// does not freeze the window.
constexpr size_t ROWS_PER_TICK = 60;

bool one_of(const std::string& kind, std::initializer_list<const char*> kinds) {
  for (const char* k : kinds)
    if (kind == k) return true;
  return false;
}

// The sheet's button kinds (style.h).
enum class Tone { accent, ink, danger, soft };

// The return after the switch covers a value outside the enum; leaving `default` out lets the
// compiler warn when a new tone has no case.
const char* kind_of(Tone tone) {
  switch (tone) {
    case Tone::accent: return "accent";
    case Tone::ink: return "ink";
    case Tone::danger: return "danger";
    case Tone::soft: return "light";
  }
  return "light";
}

// What one row of the action bar may take at the window's default width
// (1280: a page's place is 1056 px, less the page's margins of 16 px).
constexpr int kOneRowBarWidth = 1024;
// The page count as wide as it gets in practice. Counted empty, as the
// label is when the bar is built, and with the buttons at their size hints
// below their least widths, the houses bar went past the window's width.
constexpr const char* kWidestPageCount = "共 99999 条 · 第 999/999 页";

// One button of the action bar; its action is a named main-page action
// registered by the page that owns it (a button without one is not shown).
struct ActionSpec {
  const char* label;  // null: the kind's add_label
  std::vector<const char*> kinds;  // empty: every kind
  // True hides the button from users who may not write.
  bool writers_only;
  int width;
  Tone tone;
  // The name must be registered with the main page before the page is built, since the check is
  // made once, in build_action_bar.
  const char* action;
};

// Placed from left to right in this order, after the search and paging controls. The list is built
// at first use and shared by the pages, so it is handed out as a const reference.
const std::vector<ActionSpec>& LEFT_ACTIONS() {
  static const std::vector<ActionSpec> buttons = {
      {"导出", {}, false, 70, Tone::soft, "export_kind"},
      {"打印", {}, false, 70, Tone::soft, "print_kind"},
      {"对比导入",
       {"houses", "households", "residents", "veterans", "disabled_persons", "dibao_households", "tekun_households"},
       true, 90, Tone::soft, "compare_import_kind"},
  };
  return buttons;
}

// Placed from the right edge inward in this order.
const std::vector<ActionSpec>& RIGHT_ACTIONS() {
  // "删除" stands here twice on purpose: households and residents run soft_delete_selected, groups
  // run delete_group_selected. No kind is in both lists, so a page shows one of them at most.
  static const std::vector<ActionSpec> buttons = {
      {"一户一档", {"households"}, false, 90, Tone::ink, "open_selected_dossier"},
      {"设小组", {"households"}, true, 80, Tone::soft, "set_household_group_selected"},
      {"户主变更", {"households"}, true, 90, Tone::accent, "change_head_selected"},
      {"分户", {"households"}, true, 70, Tone::accent, "split_household_selected"},
      {"空挂/分离", {"households"}, true, 100, Tone::soft, "edit_household_flags_selected"},
      {"户主耕地", {"households"}, true, 90, Tone::soft, "edit_household_land_selected"},
      {"批量去世", {"residents"}, true, 90, Tone::danger, "batch_decease_selected"},
      {"批量迁入迁出", {"residents"}, true, 110, Tone::accent, "batch_move_selected"},
      {"人员卡片", {"residents"}, false, 90, Tone::ink, "open_selected_resident_card"},
      {"删除", {"households", "residents"}, true, 70, Tone::danger, "soft_delete_selected"},
      {"编辑", {"groups"}, true, 70, Tone::soft, "edit_group_selected"},
      {"删除", {"groups"}, true, 70, Tone::soft, "delete_group_selected"},
      {"卫星地图", {"houses"}, false, 100, Tone::accent, "open_house_satellite_map"},
  };
  return buttons;
}

// An empty list of kinds matches every kind, as for export and print; otherwise the kind must be
// named exactly.
bool applies(const ActionSpec& button, const std::string& kind) {
  if (button.kinds.size() == 0) return true;
  for (const char* k : button.kinds)
    if (kind == k) return true;
  return false;
}

// A choice box of the filter bar: at least `width` wide, and wider where its
// longest fixed choice would be cut.
QComboBox* choice_box(QWidget* parent, const std::string& key, const QStringList& choices, int width) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromStdString("filter_" + key));
  box->setProperty("filter", true);
  box->addItems(choices);
  box->setFixedHeight(32);
  box->setMinimumWidth(width);
  // The box takes its width from its choices when first shown. Group names that arrive after that
  // do not widen it, which is why build_filter_bar adds a tooltip.
  box->setSizeAdjustPolicy(QComboBox::AdjustToContentsOnFirstShow);
  box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  return box;
}

// The starting width in pixels by column key. A key that is not in the map, such as "remark", gets
// 100.
int column_width(const std::string& key) {
  static const std::map<std::string, int> widths = {
      {"id", 60},           {"id_card", 150},        {"phone", 110},         {"life_status", 70},
      {"special_tags", 150}, {"flag_tags", 100},     {"house_address", 150}, {"actual_address", 140},
      {"address", 150},     {"group_name", 100},     {"household_no", 90},   {"household_count", 80},
      {"leader_name", 90},  {"land_area", 90},       {"name", 100},          {"military_type", 100},
      {"rank_title", 100},  {"merit_info", 120},     {"service_status", 90}, {"enlist_date", 110},
      {"discharge_date", 110}, {"disability_type", 100}, {"disability_level", 90}, {"category", 100},
      {"support_type", 100}, {"monthly_amount", 90}, {"member_count", 70},   {"age", 50},
      {"gender", 50},       {"relation", 80},        {"head_name", 80}};
  const auto it = widths.find(key);
  return it == widths.end() ? 100 : it->second;
}


// Columns with long or free text share the space left over. build_table also lets the last column
// stretch, whatever its key.
bool stretches(const std::string& key) {
  static const std::set<std::string> keys = {"name",          "address",    "house_address", "actual_address",
                                             "merit_info",    "remark",     "special_tags"};
  return keys.count(key) > 0;
}

// A combo box gives its shown text, not an index, so the labels in build_filter_bar are what
// list_filter_params receives. Any other widget gives an empty text.
QString text_of_filter(const QWidget* w) {
  if (auto* e = qobject_cast<const QLineEdit*>(w)) return e->text();
  if (auto* c = qobject_cast<const QComboBox*>(w)) return c->currentText();
  return {};
}


}  // namespace

ListPage::ListPage(MainPage& main, QWidget* parent, const KindDef& def) : Page(parent), main_(main), def_(def) {
  setObjectName("ListPage_" + QString::fromStdString(def.kind));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(0);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  build_action_bar(bar);
  box->addLayout(bar);
  // Set by build_action_bar when the right-hand buttons did not fit in the first row; null
  // otherwise.
  if (second_bar_) {
    box->addSpacing(6);
    box->addLayout(second_bar_);
  }
  box->addSpacing(6);

  auto* filter_bar = new QHBoxLayout();
  filter_bar->setSpacing(6);
  build_filter_bar(filter_bar);
  // Some kinds, such as groups, get neither a filter nor a button here. The empty layout was never
  // added to the page, so nothing owns it and it has to be deleted by hand.
  if (!filters_.empty() || filter_bar->count() > 0) {
    filter_bar->addStretch(1);
    box->addLayout(filter_bar);
    box->addSpacing(8);
  } else {
    delete filter_bar;
  }

  // The buttons built above already have handlers that use the table. That works because those run
  // on a click, after the constructor has finished.
  build_table();
  box->addWidget(tree_, 1);
  if (def_.kind == "residents") {
    auto* tip = plain_label(
        this, "提示：列表按户籍户分组，户与户之间空行分隔；双击打开人员卡片；Ctrl/Shift 多选后可批量迁入迁出或批量去世",
        _font(11), "muted");
    box->addSpacing(6);
    box->addWidget(tip);
  }

  // What this page offers the rest of the client, through the main page.
  main_.register_reloader(def_.kind, this, [this] { load(); });
  // The hook sets the filters without loading; whoever drills down has to start the load as well.
  main_.register_filter_setter(def_.kind, this, [this](const Record& filters) { apply_drill_down(filters); });
  // Tests the map that build_filter_bar filled, so it must come after that call. The box starts
  // with its two fixed choices, and the main page is asked for the real groups 200 ms later.
  if (filters_.count("group")) {
    main_.register_group_filter(this, [this](const QStringList& choices) { set_group_choices(choices); });
    defer_guarded(&main_, 200, [main = &main_] { main->_refresh_group_filter_options(); });
  }
}

void ListPage::build_action_bar(QHBoxLayout* bar) {
  const std::string& kind = def_.kind;
  q_ = new QLineEdit(this);
  q_->setObjectName("search");
  q_->setProperty("field", "list");
  q_->setPlaceholderText("搜索关键字");
  q_->setFixedSize(200, 36);
  // A new search starts at page 1: the page reached in the old result may not exist in the new
  // one.
  connect(q_, &QLineEdit::returnPressed, this, [this] { load(std::nullopt, 1); });
  bar->addWidget(q_);
  auto* query = bar_button(this, "查询", 70, kind_of(Tone::accent));
  connect(query, &QPushButton::clicked, this, [this] { load(std::nullopt, 1); });
  bar->addWidget(query);
  // Other kinds have no paging buttons and no count, so page_lbl_ stays unset and later uses must
  // test it.
  if (one_of(kind, {"residents", "households", "groups", "houses"})) {
    auto* prev = bar_button(this, "上一页", 70, kind_of(Tone::soft));
    auto* next = bar_button(this, "下一页", 70, kind_of(Tone::soft));
    connect(prev, &QPushButton::clicked, this, [this] { _list_page(-1); });
    connect(next, &QPushButton::clicked, this, [this] { _list_page(+1); });
    bar->addWidget(prev);
    bar->addWidget(next);
    page_lbl_ = plain_label(this, "", _font(12), "muted");
    bar->addWidget(page_lbl_);
  }
  // The push button for `button` on this kind and user, or null when it is not shown.
  auto action_button = [&](const ActionSpec& button) -> QPushButton* {
    // Three conditions must hold: the kind matches, the user may write if the action needs it, and
    // the main page knows the action. Otherwise the button is not created at all.
    if (!applies(button, kind) || (button.writers_only && !main_.can_write) || !main_.has_list_action(button.action))
      return nullptr;
    auto* b = bar_button(this, button.label, button.width, kind_of(button.tone));
    // The handler keeps its own copy of the name, and passes the button along so that run_action
    // can note which one was pressed.
    const std::string action = button.action;
    connect(b, &QPushButton::clicked, this, [this, action, b] { run_action(action, b); });
    return b;
  };
  for (const ActionSpec& button : LEFT_ACTIONS())
    if (QPushButton* b = action_button(button)) bar->addWidget(b);
  // Right-aligned controls, from the right edge inward.
  std::vector<QPushButton*> right;
  for (const ActionSpec& button : RIGHT_ACTIONS())
    if (QPushButton* b = action_button(button)) right.push_back(b);
  // Added last, so it ends up innermost, to the left of the other right-hand buttons.
  if (main_.can_write && main_.has_form(def_)) {
    auto* add = bar_button(this, QString::fromStdString(def_.add_label), 120, kind_of(Tone::ink));
    add->setObjectName("AddButton");
    connect(add, &QPushButton::clicked, this, &ListPage::add_item);
    right.push_back(add);
  }
  // The lists with many actions (residents, households) would widen the
  // window past its default size in one row: their right-hand buttons then
  // take a second row of their own, still at the right edge.
  auto row_width = [this](QHBoxLayout* row) {
    int w = 0;
    for (int i = 0; i < row->count(); ++i) {
      QWidget* widget = row->itemAt(i)->widget();
      if (!widget) continue;
      // A widget counts with the larger of its size hint and its minimum, plus one gap: the search
      // box of 200 px takes 208 with the spacing of 8.
      const int own = widget == page_lbl_ ? page_lbl_->fontMetrics().horizontalAdvance(kWidestPageCount)
                                          : widget->sizeHint().expandedTo(widget->minimumSize()).width();
      w += own + row->spacing();
    }
    return w;
  };
  int right_width = 0;
  for (QPushButton* b : right) right_width += b->sizeHint().expandedTo(b->minimumSize()).width() + bar->spacing();
  QHBoxLayout* right_row = bar;
  // For a writer's residents page with all its actions, at the widths asked for: left 200 + 4 x 70
  // + 2 x 70 + 90 = 710 and 8 gaps of 8 make 774, before the page count; right 90 + 110 + 90 + 70
  // + 120 = 480 and 5 gaps make 520. 1294 is over 1024, so a second row is made.
  if (row_width(bar) + right_width > kOneRowBarWidth) {
    right_row = new QHBoxLayout();
    right_row->setSpacing(bar->spacing());
    second_bar_ = right_row;
  }
  // The stretch goes in before the buttons and pushes them to the right edge, in the shared row as
  // well as in a row of their own.
  right_row->addStretch(1);
  place_from_right(right_row, std::vector<QWidget*>(right.begin(), right.end()));
}

void ListPage::build_filter_bar(QHBoxLayout* bar) {
  const std::string& kind = def_.kind;
  // Registers the box under the key that _filter_params, set_filter and drill-downs use. A widget
  // added straight to the bar, like the button below, is no filter.
  auto add = [&](const std::string& key, QWidget* w) {
    filters_[key] = w;
    bar->addWidget(w);
  };
  if (one_of(kind, {"residents", "households", "houses"})) {
    auto* building = new QLineEdit(this);
    building->setObjectName("filter_building");
    building->setProperty("field", "compact");
    building->setPlaceholderText("楼栋");
    building->setFixedSize(100, 32);
    add("building", building);
  }
  if (kind == "residents") {
    add("gender", choice_box(this, "gender", {"全部性别", "男", "女", "未知"}, 100));
    add("special", choice_box(this, "special", {"全部专项", "军人", "党建", "残疾人"}, 110));
    QStringList relations = {"全部关系"};
    for (const std::string& w : HEAD_RELATION_OPTIONS()) relations << QString::fromStdString(w);
    add("relation", choice_box(this, "relation", relations, 120));
    // The first choice is the default, so residents open on the living; "全部" has to be chosen to
    // see everyone.
    add("life_status", choice_box(this, "life_status", {"在世", "去世", "全部"}, 90));
    add("group", choice_box(this, "group", {"全部小组", "未分组"}, 150));
    if (main_.can_write && main_.has_list_action("decease_selected_resident")) {
      auto* b = bar_button(this, "去世登记", {90, kFilterBarHeight}, kind_of(Tone::danger));
      connect(b, &QPushButton::clicked, this, [this] { run_action("decease_selected_resident"); });
      bar->addWidget(b);
    }
  } else if (kind == "veterans") {
    add("service_status", choice_box(this, "service_status", {"全部类型", "退役军人", "现役军人"}, 120));
  } else if (kind == "households") {
    add("special", choice_box(this, "special", {"全部专项", "低保户", "特困户"}, 110));
    add("flag", choice_box(this, "flag", {"全部标记", "空挂户", "人户分离", "正常户"}, 110));
    add("group", choice_box(this, "group", {"全部小组", "未分组"}, 140));
  }
  if (const auto it = filters_.find("group"); it != filters_.end()) {
    // A villager group's name is the user's and may not fit: the box shows it whole on hover.
    auto* group = static_cast<QComboBox*>(it->second);
    connect(group, &QComboBox::currentTextChanged, group, [group](const QString& text) { group->setToolTip(text); });
    // The signal fires on later changes only, so the first text is set by hand.
    group->setToolTip(group->currentText());
  }
}

void ListPage::build_table() {
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("tree_" + QString::fromStdString(def_.kind));
  use_table_style(tree_);
  QStringList headings;
  for (const std::string& col : def_.columns) headings << QString::fromStdString(column_heading(def_, col));
  tree_->setColumnCount(headings.size());
  tree_->setHeaderLabels(headings);
  // Residents have batch actions and allow many rows; the other kinds work on one row at a time.
  tree_->setSelectionMode(def_.kind == "residents" ? QAbstractItemView::ExtendedSelection
                                                   : QAbstractItemView::SingleSelection);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QHeaderView* header = tree_->header();
  header->setMinimumSectionSize(48);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  std::vector<int> widths;
  std::vector<bool> stretch;
  for (size_t i = 0; i < def_.columns.size(); ++i) {
    widths.push_back(column_width(def_.columns[i]));
    // The last column takes part in the stretching even if its key does not ask for it, so the
    // table is filled out to its right edge.
    stretch.push_back(stretches(def_.columns[i]) || i + 1 == def_.columns.size());
  }
  // Each column at least as wide as its heading, and one of ID numbers (a
  // disability certificate's is its holder's with the grade) as wide as 18
  // of them; the stretching ones share the rest.
  auto* sizer = new ColumnSizer(tree_, std::move(widths), std::move(stretch));
  for (size_t i = 0; i < def_.columns.size(); ++i)
    if (def_.columns[i] == "id_card" || def_.columns[i] == "certificate_no") sizer->hold_id_numbers(static_cast<int>(i));
  loading_ = new LoadingNote(tree_);
  static const std::map<std::string, std::string> double_click = {
      {"households", "open_selected_dossier"},
      {"groups", "open_group_households"},
      {"residents", "open_selected_resident_card"}};
  if (const auto it = double_click.find(def_.kind); it != double_click.end()) {
    const std::string action = it->second;
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this, action] { run_action(action); });
  }
}

// acting_button_ is set just while the main page runs the action, so the action can find the
// button that started it. It is null for a double click or a call without a button; an action that
// finishes later must take the pointer while it still runs here.
void ListPage::run_action(const std::string& name, QAbstractButton* button) {
  acting_button_ = button;
  main_.run_list_action(name, *this);
  acting_button_ = nullptr;
}

// False means this kind has no such filter. A combo box without the wanted text falls back to its
// first choice: findText gives -1, and max(0, -1) is 0. The result is still true then.
bool ListPage::set_filter(const std::string& key, const QString& text) {
  const auto it = filters_.find(key);
  if (it == filters_.end()) return false;
  if (auto* e = qobject_cast<QLineEdit*>(it->second)) e->setText(text);
  if (auto* c = qobject_cast<QComboBox*>(it->second)) c->setCurrentIndex(std::max(0, c->findText(text)));
  return true;
}

void ListPage::apply_drill_down(const Record& filters) {
  const DrillDown d = drill_down(def_.kind, filters);
  // The old plain filters are cleared before the new ones are stored; the other way round would
  // wipe what this drill-down brings. Plain filters have no box on the page and go along with each
  // later load until a drill-down resets them.
  if (d.reset_plain) plain_.clear();
  for (const auto& [key, text] : d.visible) set_filter(key, QString::fromStdString(text));
  for (const auto& [key, value] : d.plain) plain_[key] = value;
}

// Runs on the UI thread, since it reads the widgets. The raw state is collected here, and
// list_filter_params turns it into the request for this kind.
Record ListPage::_filter_params() const {
  ListFilterState state;
  state.q = q_->text().toStdString();
  state.page = page_no_;
  for (const auto& [key, w] : filters_) state.filters[key] = text_of_filter(w).toStdString();
  state.plain = plain_;
  return list_filter_params(def_.kind, state);
}

// The plain reload keeps the page number and the search text, so the user stays in place after a
// change.
void ListPage::load() { load(std::nullopt, std::nullopt); }

void ListPage::load(std::optional<std::string> search, std::optional<int> page) {
  // Without a page the current one is kept; a page below 1 becomes 1.
  if (page) page_no_ = std::max(1, *page);
  Record params = _filter_params();
  // Replaces the search text for this request alone. The search box is not changed, so the next
  // load uses its text again.
  if (search) params["q"] = *search;
  const int seq = ++load_seq_;
  // Taken from the finished request, so the label names the page that was asked for.
  const int sent_page = params["page"].get<int>();
  const std::string path = "/api/" + def_.kind;
  loading_->loading();
  run_in_worker(
      this, [path, params] { return api().get(path, params); },
      [this, seq, sent_page](Record reply) { apply_reply(reply, sent_page, seq); },
      [this, seq](const QString& error) {
        // A failure keeps the table, the stored items, the total and the label.
        if (seq != load_seq_) return;
        loading_->done();
        show_error(this, "错误", error);
      });
}

// Reads the reply defensively: without an "items" array the list is empty, and a missing,
// non-numeric or zero total is replaced by the number of items, so 37 rows without a total count
// as 37.
void ListPage::apply_reply(const Record& reply, int sent_page, int seq) {
  if (seq != load_seq_) return;  // a newer load is on its way: its rows win
  loading_->done();
  Record items = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                           : Record::array();
  long long total = 0;
  if (reply.is_object() && reply.contains("total") && reply["total"].is_number()) total = reply["total"].get<long long>();
  if (total == 0) total = static_cast<long long>(items.size());
  // The rows are made before `items` is moved away on the next line. They are held by a shared
  // pointer because the later slices run after this function has returned.
  auto rows = std::make_shared<std::vector<ListRow>>(list_rows(def_.kind, items, def_.columns));
  last_items_ = std::move(items);
  list_total_ = total;
  // Cleared once here; the slices that follow only append.
  tree_->clear();
  insert_rows(rows, 0, seq, sent_page);
}

// Adds one slice and schedules the next. With 130 rows it runs three times, for 0-59, 60-119 and
// 120-129. Page label and loaded() wait for the last slice; an empty list gets there in the first
// call.
void ListPage::insert_rows(std::shared_ptr<std::vector<ListRow>> rows, size_t from, int seq, int sent_page) {
  if (seq != load_seq_) return;  // superseded mid-insert: the newer load cleared the table
  const QColor gap_color = C.count("bg") ? color("bg") : QColor("#E2ECE9");
  QList<QTreeWidgetItem*> batch;
  const size_t to = std::min(rows->size(), from + ROWS_PER_TICK);
  for (size_t i = from; i < to; ++i) {
    const ListRow& row = (*rows)[i];
    QStringList cells;
    for (const std::string& c : row.cells) cells << QString::fromStdString(c);
    auto* item = new QTreeWidgetItem(cells);
    // The record id travels with the first cell, and selected_ids reads it from there. Gap rows
    // carry an id too, one that is_gap_row recognises.
    item->setData(0, Qt::UserRole, QString::fromStdString(row.id));
    if (row.gap) {
      item->setData(0, Qt::UserRole + 1, "hh_gap");
      for (int c = 0; c < item->columnCount(); ++c) {
        item->setBackground(c, gap_color);
        // Text and background share one colour, so a gap row looks blank whatever its cells hold.
        item->setForeground(c, gap_color);
      }
    }
    batch << item;
  }
  // One call for the whole slice saves the view an update per row.
  tree_->addTopLevelItems(batch);
  if (to < rows->size()) {
    defer_guarded(this, 1, [this, rows, to, seq, sent_page] { insert_rows(rows, to, seq, sent_page); });
    return;
  }
  // Kinds without paging have no label. list_total_ was set by apply_reply before the first slice,
  // so it holds a value here.
  if (page_lbl_) {
    page_lbl_->setText(QString("共 %1 条 · 第 %2/%3 页")
                           .arg(*list_total_)
                           .arg(sent_page)
                           .arg(last_list_page(*list_total_)));
  }
  emit loaded();
}

void ListPage::_list_page(int step) {
  // The total of the last load is passed along so that the step can be checked against the last
  // page.
  page_no_ = next_list_page(page_no_, step, list_total_);
  load(std::nullopt, page_no_);
}

// Swaps the choices but keeps the user's selection by its text. A group that is gone gives index
// -1, which becomes 0, the first choice. The cast relies on "group" being made by choice_box.
void ListPage::set_group_choices(const QStringList& choices) {
  const auto it = filters_.find("group");
  if (it == filters_.end()) return;
  auto* box = static_cast<QComboBox*>(it->second);
  const QString current = box->currentText();
  box->clear();
  box->addItems(choices);
  box->setCurrentIndex(std::max(0, static_cast<int>(choices.indexOf(current))));
}

void ListPage::add_item() {
  // The button is not built for such users; this covers a call from elsewhere.
  if (!main_.can_write) {
    show_info(this, "提示", "只读账号无新增权限");
    return;
  }
  main_.open_form(def_);
}

// Ids come in table order, not in the order of clicking. Gap rows can be caught in a Shift
// selection, so they are left out; the result is empty when nothing else is selected.
std::vector<std::string> ListPage::selected_ids() const {
  std::vector<std::string> ids;
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* item = tree_->topLevelItem(i);
    if (!item->isSelected()) continue;
    const std::string id = item->data(0, Qt::UserRole).toString().toStdString();
    if (!is_gap_row(id)) ids.push_back(id);
  }
  return ids;
}

}  // namespace helin::client
