/*
 * Runs the farm register's page: filters on top, the writers' buttons below them, a summary line
 * and a table with one line per planting. Loading sends the filters to a worker, and apply_reply
 * rebuilds the boxes, the summary, the table and row_meta_, which ties each line's key to its plot
 * and planting. The row actions look up the selected line there and build a request from it.
 * Writes go through send_farm_write, which admits one at a time by busy_ and reloads the table on
 * success.
 */
#include "client/pages/farm_subsidy_page.h"

#include <QComboBox>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string_view>
#include <vector>

#include "client/app/style.h"
#include "client/pages/farm_values.h"
#include "client/pages/page_bar.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"
#include "common/shown_error.h"

namespace helin::client {

namespace {

// Both texts are choices shown in the boxes and also stand for "no filter": _farm_filter_params
// compares against them so that they are not sent as a village or group.
constexpr const char* kAllVillages = "全部村";
constexpr const char* kPickGroup = "请选择组别";

// Describes one table column; the width is a starting value that the column sizer may raise to fit
// the heading.
struct FarmColumn {
  const char* key;
  const char* heading;
  int width;
};

// farm_lines fills its cells by position, so this order and the order of the cells there must
// change together.
constexpr FarmColumn kFarmColumns[] = {
    {"plot_id", "户ID", 50},      {"group_name", "组", 60},   {"household", "户", 90},
    {"id_card", "身份证", 140},   {"land_area", "耕地", 70},  {"split_area", "已分解", 70},
    {"left_area", "未分解", 70},  {"planter_name", "种植人", 90}, {"area", "本行面积", 70},
    {"early_rice", "早稻", 60},   {"middle_rice", "中稻", 60}, {"late_rice", "晚稻", 60},
    {"ratoon_rice", "再生稻", 70},
};

// The column of the ID numbers.
constexpr int kFarmIdColumn = 3;
// Stops the build when a column is inserted before the ID numbers without moving the index, which
// would give the wide-number treatment to the wrong column.
static_assert(std::string_view(kFarmColumns[kFarmIdColumn].key) == "id_card");

// The first text is both the key in a record and the value sent as "crop"; the second is what the
// button and the question show.
constexpr const char* kFarmCrops[][2] = {
    {"early_rice", "早稻"}, {"middle_rice", "中稻"}, {"late_rice", "晚稻"}, {"ratoon_rice", "再生稻"}};

// Reads a number or a numeric text, so 3.5 and " 3.5 " give the same value. Absent keys, other
// types, unreadable text and text such as "inf" count as 0, so one bad field cannot spoil a sum.
double farm_number(const Record& r, const char* key) {
  if (!r.is_object() || !r.contains(key)) return 0;
  const Record& v = r[key];
  if (v.is_number()) return v.get<double>();
  if (v.is_string()) {
    bool ok = false;
    double d = QString::fromStdString(v.get<std::string>()).trimmed().toDouble(&ok);
    return ok && std::isfinite(d) ? d : 0;
  }
  return 0;
}

// A bar button of the page's fixed width; the filter bar's (34 px) in UI
// font 11, the action bar's (32 px) in 10, so every label fits its width.
QPushButton* farm_button(QWidget* parent, const QString& text, int width, int height, const char* kind) {
  auto* b = bar_button(parent, text, {width, height}, kind);
  b->setFont(_font(height > kFilterBarHeight ? 11 : 10));
  return b;
}

// `tail` carries its own leading slash: plot 12 with "/split" gives "/api/farm/plots/12/split".
std::string farm_plot_path(std::int64_t plot_id, const char* tail) {
  return "/api/farm/plots/" + std::to_string(plot_id) + tail;
}

}  // namespace

// Writes a number with at most six decimals and no trailing zeros: 2.5 becomes "2.500000" and then
// "2.5", and 3 becomes "3". Null, blank text, unreadable text, other types and non-finite values
// all give "0".
QString _farm_fmt(const Record& value) {
  double d = 0;
  if (value.is_number()) {
    d = value.get<double>();
  } else if (value.is_string()) {
    const QString text = QString::fromStdString(value.get<std::string>()).trimmed();
    if (!text.isEmpty()) {
      bool ok = false;
      d = text.toDouble(&ok);
      if (!ok) return "0";
    }
  } else if (!value.is_null()) {
    return "0";
  }
  // The tolerance catches remainders of floating-point sums; a value that is larger but still
  // below the sixth decimal rounds to zero in the printing that follows.
  if (!std::isfinite(d) || std::fabs(d) < 1e-12) return "0";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", d);
  QString s = QString::fromLatin1(buf);
  // Zeros are stripped only behind a decimal point, as in a whole number like "100" they carry
  // value.
  if (s.contains('.')) {
    while (s.endsWith('0')) s.chop(1);
    if (s.endsWith('.')) s.chop(1);
  }
  // A tiny negative such as -0.0000001 prints as "-0.000000" and is stripped to "-0", which is
  // shown as plain zero.
  return s.isEmpty() || s == "-0" ? QString("0") : s;
}

// Reads what a user typed: blank means 0, and nullopt means the text is not a number, so callers
// can tell an empty field from a mistake.
std::optional<double> farm_typed_number(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return 0.0;
  static const QRegularExpression plain(R"(^[+-]?(\d+(\.\d*)?|\.\d+)$)");
  if (!plain.match(t).hasMatch()) return std::nullopt;
  bool ok = false;
  const double d = t.toDouble(&ok);
  // A string of digits can match the pattern and still be too large for a double.
  if (!ok || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Flattens the reply into table lines. "items" lists the plots and "plantings" maps a plot's id,
// as text, to its planting rows. A plot without plantings gives one line; otherwise each planting
// gives one, with the plot's own figures on the first only. Parts of an unexpected type are
// treated as empty.
std::vector<FarmLine> farm_lines(const Record& reply) {
  std::vector<FarmLine> out;
  const Record empty = Record::object();
  // Both branches are const lvalues, so this refers into the reply without copying it; `empty` has
  // to be declared before and outlive the loop.
  const Record& items = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                                  : empty;
  const Record& plantings =
      reply.is_object() && reply.contains("plantings") && reply["plantings"].is_object() ? reply["plantings"] : empty;
  for (const Record& item : items) {
    const QString id = farm_text(item, "id");
    const double land = farm_number(item, "land_area"), split = farm_number(item, "split_area");
    double left = farm_number(item, "left_area");
    // A left area of 0 or none is worked out from the other two: land 5 and split 3 leave 2, while
    // land 5 and split 6 leave 0 and not -1.
    if (left == 0) left = std::max(0.0, land - split);
    const std::string key = id.toStdString();
    const Record* rows = nullptr;
    if (plantings.contains(key) && plantings[key].is_array()) rows = &plantings[key];
    FarmRowMeta base;
    // The id may arrive as a number or as text; text that is not a number gives plot id 0.
    base.plot_id = item.contains("id") && item["id"].is_number_integer() ? item["id"].get<std::int64_t>()
                                                                         : id.toLongLong();
    base.household = farm_text(item, "household");
    base.land = land;
    if (!rows || rows->empty()) {
      FarmLine l;
      // A line without a planting is keyed by its plot alone, as "p7", and its meta has no
      // planting id. The row actions take that absence to mean there is nothing to delete yet.
      l.key = "p" + id;
      l.cells = {id,
                 farm_text(item, "group_name"),
                 base.household,
                 farm_text(item, "id_card"),
                 _farm_fmt(land),
                 _farm_fmt(split),
                 _farm_fmt(left),
                 "",
                 "",
                 "0",
                 "0",
                 "0",
                 "0"};
      l.meta = base;
      out.push_back(std::move(l));
      continue;
    }
    // Plot 7 with plantings 21 and 22 gives the keys "p7_21" and "p7_22", both marked multi; with
    // 21 alone its single line is not.
    const bool multi = rows->size() > 1;
    for (size_t i = 0; i < rows->size(); ++i) {
      const Record& row = (*rows)[i];
      const bool first = i == 0;
      FarmLine l;
      l.key = "p" + id + "_" + farm_text(row, "id");
      const QString area = farm_fmt_at(row, "area");
      // Follow-up lines repeat the plot by ditto marks so that its land is not read twice. The
      // split column shows this line's own area, not the plot's total. The " 拆" is added to the
      // cell only: the meta keeps the bare household name, which later goes into requests.
      l.cells = {first ? id : QString(),
                 first ? farm_text(item, "group_name") : QString("〃"),
                 first ? base.household : base.household + " 拆",
                 first ? farm_text(item, "id_card") : QString("〃"),
                 first ? _farm_fmt(land) : QString("〃"),
                 area,
                 first ? _farm_fmt(left) : QString("—"),
                 farm_text(row, "planter_name"),
                 area,
                 farm_fmt_at(row, "early_rice"),
                 farm_fmt_at(row, "middle_rice"),
                 farm_fmt_at(row, "late_rice"),
                 farm_fmt_at(row, "ratoon_rice")};
      l.meta = base;
      l.meta.multi = multi;
      // Stays unset when the row's id is not an integer, so the line can be shown but not
      // addressed as a planting.
      if (row.contains("id") && row["id"].is_number_integer()) l.meta.planting_id = row["id"].get<std::int64_t>();
      out.push_back(std::move(l));
    }
  }
  return out;
}

// The two path choosers are replaceable functions, set here to the file dialogs; they return an
// empty path when the user cancels. They are set before the bars are built, though the buttons
// call them only on a click.
FarmSubsidyPage::FarmSubsidyPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("FarmSubsidyPage");
  choose_export_path = [this] {
    return QFileDialog::getSaveFileName(this, "导出种田补贴", "种田补贴明细.xlsx", "Excel (*.xlsx)");
  };
  choose_import_path = [this] {
    return QFileDialog::getOpenFileName(this, "导入耕地（村/组/户/耕地数量）", QString(),
                                        "Excel/CSV (*.xlsx *.csv *.txt);;全部 (*.*)");
  };
  _build_farm_subsidy_tab();
  main_.register_reloader("farm_subsidy", this, [this] { load_farm_subsidies(); });
  // The reload after a compare-and-replace import of the farm register.
  main_.register_reloader("farm_subsidies", this, [this] { load_farm_subsidies(); });
}

// Lays out four grid rows: filters, action bar, summary line and table. Readers get no action bar,
// clear button or import button at all, so code that uses those members has to allow for their
// absence.
void FarmSubsidyPage::_build_farm_subsidy_tab() {
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(0);

  auto* filters = new QWidget(this);
  _build_filter_bar(filters);
  grid->addWidget(filters, 0, 0);

  if (main_.can_write) {
    action_bar_ = new QWidget(this);
    action_bar_->setObjectName("farm_action_bar");
    _build_action_bar(action_bar_);
    grid->addWidget(action_bar_, 1, 0);
  }

  // The summary line, with the writers' clearing and import at its right
  // edge: beside the filters and the five reports they widened the window
  // past its default size.
  auto* summary_row = new QWidget(this);
  auto* line = new QHBoxLayout(summary_row);
  line->setContentsMargins(0, 0, 16, 0);
  line->setSpacing(6);
  summary_ = plain_label(summary_row, "按组填写；双击行可编辑种植人与稻作", _font(12), "muted");
  summary_->setObjectName("farm_summary");
  summary_->setContentsMargins(16, 4, 16, 6);
  line->addWidget(summary_);
  line->addStretch(1);
  if (main_.can_write) {
    clear_btn_ = farm_button(summary_row, "清空", 70, kLowBarHeight, "danger");
    clear_btn_->setObjectName("farm_clear");
    connect(clear_btn_, &QPushButton::clicked, this, &FarmSubsidyPage::farm_clear_data);
    import_btn_ = farm_button(summary_row, "导入耕地", 88, kLowBarHeight, "ink");
    import_btn_->setObjectName("farm_import");
    connect(import_btn_, &QPushButton::clicked, this, [this] { farm_import_plots(import_btn_); });
    place_from_right(line, {import_btn_, clear_btn_});
  }
  grid->addWidget(summary_row, 2, 0);

  auto* holder = new QWidget(this);
  auto* box = new QVBoxLayout(holder);
  box->setContentsMargins(16, 0, 16, 16);
  tree_ = new QTreeWidget(holder);
  tree_->setObjectName("tree_farm_subsidy");
  use_table_style(tree_);
  // The note belongs to the tree and is switched on and off by load_farm_subsidies, so the tree
  // must exist first.
  loading_ = new LoadingNote(tree_);
  tree_->setColumnCount(static_cast<int>(std::size(kFarmColumns)));
  QStringList headings;
  for (const FarmColumn& c : kFarmColumns) headings << c.heading;
  tree_->setHeaderLabels(headings);
  tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  tree_->header()->setStretchLastSection(false);
  // Each column its width, never narrower than its heading, the ID numbers'
  // never narrower than an 18-character number at the table's font.
  std::vector<int> widths;
  for (const FarmColumn& c : kFarmColumns) widths.push_back(c.width);
  auto* sizer = new ColumnSizer(tree_, widths, std::vector<bool>(widths.size(), false));
  sizer->hold_id_numbers(kFarmIdColumn);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { farm_edit_selected_row(); });
  box->addWidget(tree_);
  grid->addWidget(holder, 3, 0);
  // The table's row alone stretches, so extra height goes to the lines and the bars above keep
  // theirs.
  grid->setRowStretch(3, 1);
}

// Builds the boxes with their placeholder entries only; the real villages and groups arrive with
// the first reply in apply_reply.
void FarmSubsidyPage::_build_filter_bar(QWidget* bar) {
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 14, 16, 4);
  row->setSpacing(6);
  village_box_ = new QComboBox(bar);
  village_box_->setObjectName("farm_village");
  village_box_->setProperty("filter", true);
  village_box_->setFixedSize(110, 34);
  village_box_->addItem(kAllVillages);
  row->addWidget(village_box_);
  group_box_ = new QComboBox(bar);
  group_box_->setObjectName("farm_group");
  group_box_->setProperty("filter", true);
  group_box_->setFixedSize(150, 34);  // room for 请选择组别 and a group's name (第一村民小组)
  group_box_->addItem(kPickGroup);
  row->addWidget(group_box_);
  search_ = new QLineEdit(bar);
  search_->setObjectName("farm_search");
  search_->setProperty("field", "list");
  search_->setFixedSize(160, 34);
  search_->setFont(_font(11));
  search_->setPlaceholderText("户名/身份证/种植人");
  row->addWidget(search_);

  auto* query = farm_button(bar, "查询", 70, kLowBarHeight, "accent");
  query->setObjectName("farm_query");
  connect(query, &QPushButton::clicked, this, &FarmSubsidyPage::load_farm_subsidies);
  row->addWidget(query);
  // Captions and actions are paired by index in the loop below, so an entry added to or moved in
  // one list must be added or moved in the other.
  const std::pair<const char*, int> soft[] = {
      {"导出当前", 88}, {"导出全部", 88}, {"村组汇总", 88}, {"种植人汇总", 96}, {"数据分析", 88}};
  const std::function<void()> acts[] = {[this] { export_farm_subsidies(false); },
                                        [this] { export_farm_subsidies(true); },
                                        [this] { farm_show_village_summary(); },
                                        [this] { farm_show_planter_summary(); },
                                        [this] { farm_show_dashboard(); }};
  for (size_t i = 0; i < std::size(soft); ++i) {
    auto* b = farm_button(bar, soft[i].first, soft[i].second, kLowBarHeight, "light");
    connect(b, &QPushButton::clicked, this, acts[i]);
    row->addWidget(b);
  }
  row->addStretch(1);
}

// Builds the writers' buttons, those that fill a group on the left and those for the selected line
// at the right edge.
void FarmSubsidyPage::_build_action_bar(QWidget* bar) {
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(16, 4, 16, 4);
  row->setSpacing(6);
  // Each button's action is handed the button, whose write goes through run_action on it.
  auto make = [&](const QString& text, int width, const char* kind, std::function<void(QAbstractButton*)> act) {
    auto* b = farm_button(bar, text, width, kFilterBarHeight, kind);
    // The action is moved into the connection and the button's pointer copied, because the
    // connection outlives this function, while `make` and its arguments do not.
    connect(b, &QPushButton::clicked, this, [b, act = std::move(act)] { act(b); });
    return b;
  };
  auto add = [&](const QString& text, int width, const char* kind, std::function<void(QAbstractButton*)> act) {
    row->addWidget(make(text, width, kind, std::move(act)));
  };
  add("空种植人填户名", 120, "accent", [this](QAbstractButton* b) { farm_fill_household_planters(b); });
  add("种田大户批量填", 120, "light", [this](QAbstractButton*) { farm_fill_big_planter(); });
  for (const auto& crop : kFarmCrops) {
    // Copied into a string so that each button's handler owns its crop key.
    const std::string key = crop[0];
    add(QString(crop[1]) + "全种", 96, "light", [this, key](QAbstractButton* b) { farm_fill_crops_group(key, b); });
  }
  row->addStretch(1);
  place_from_right(row, {make("编辑行", 70, "light", [this](QAbstractButton*) { farm_edit_selected_row(); }),
                         make("同户主", 70, "light", [this](QAbstractButton* b) { farm_same_household(b); }),
                         make("加行+", 60, "light", [this](QAbstractButton* b) { farm_split_add(b); }),
                         make("删行−", 60, "danger", [this](QAbstractButton* b) { farm_split_del(b); })});
}

// Reads the filters as they stand in the boxes now, which may differ from what the table was last
// loaded with. "q" is present even when blank, while "village" and "group_name" are left out
// unless a real choice is made. With 全部村, 请选择组别 and " 张 " typed, the result is just q = "张". The
// fill actions rely on the missing "group_name" to tell that no group is picked.
Record FarmSubsidyPage::_farm_filter_params() const {
  Record p = {{"q", search_->text().trimmed().toStdString()}};
  const QString village = village_box_->currentText();
  if (!village.isEmpty() && village != kAllVillages) p["village"] = village.toStdString();
  const QString group = group_box_->currentText();
  if (!group.isEmpty() && group != kPickGroup && group != "全部组别") p["group_name"] = group.toStdString();
  return p;
}

// The filters are read here, before the worker starts, because widgets belong to the interface
// thread.
void FarmSubsidyPage::load_farm_subsidies() {
  const Record params = _farm_filter_params();
  // Numbers the request so that only the newest one counts. After two quick queries, numbered 1
  // and 2, the answer to 1 is dropped even if it arrives last.
  const int seq = ++load_seq_;
  loading_->loading();
  run_in_worker(
      this, [params] { return api().get("/api/farm/plots", params); },
      [this, seq](Record reply) {
        // An overtaken request also leaves the loading note alone, since the newer request is
        // still using it.
        if (seq != load_seq_) return;
        loading_->done();
        apply_reply(reply);
      },
      [this, seq](const QString& error) {
        if (seq != load_seq_) return;
        loading_->done();
        show_error(this, "错误", error);
      });
}

// Rebuilds everything shown from one reply. The order matters: each box's text is read before the
// box is cleared, and row_meta_ is emptied together with the table whose lines it describes.
void FarmSubsidyPage::apply_reply(const Record& reply) {
  const Record filters = reply.is_object() && reply.contains("filters") ? reply["filters"] : Record::object();
  auto list_of = [&](const char* key) {
    QStringList out;
    if (filters.is_object() && filters.contains(key) && filters[key].is_array())
      for (const Record& v : filters[key]) out << QString::fromStdString(text_of(v));
    return out;
  };
  // The village box keeps its text when the new list has it.
  const QString village = village_box_->currentText();
  QStringList villages = QStringList{kAllVillages} + list_of("villages");
  village_box_->clear();
  village_box_->addItems(villages);
  village_box_->setCurrentText(villages.contains(village) ? village : QString(kAllVillages));
  // The group box: the server's group when it is listed, else its own text
  // while listed, else the first entry.
  const QString group = group_box_->currentText();
  QStringList groups = list_of("groups");
  // Keeps the box from being empty, which the fallback to groups.first() below needs.
  if (groups.isEmpty()) groups << kPickGroup;
  const QString chosen = farm_text(filters, "group_name");
  group_box_->clear();
  group_box_->addItems(groups);
  // If the reply lists 一组 and 二组 and names 二组, that one is picked, even when the user's box said
  // 一组.
  if (!chosen.isEmpty() && groups.contains(chosen)) group_box_->setCurrentText(chosen);
  else group_box_->setCurrentText(groups.contains(group) ? group : groups.first());

  // Kept beyond this call: farm_fill_household_planters takes its plot ids from here.
  items_ = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"] : Record::array();
  double land = 0;
  // Summed over plots and not over table lines, so a plot split into three lines counts its land
  // once.
  for (const Record& item : items_) land += farm_number(item, "land_area");
  summary_->setText((chosen.isEmpty() ? QString("当前") : chosen) + " · " + QString::number(items_.size()) +
                    " 户 · 耕地 " + _farm_fmt(land) + " 亩　｜　双击编辑；+拆分耕地；表头全种按组一键填稻作");

  tree_->clear();
  row_meta_.clear();
  QList<QTreeWidgetItem*> rows;
  for (FarmLine& l : farm_lines(reply)) {
    auto* row = new QTreeWidgetItem(l.cells);
    // The key stored on the first cell is the only link from a line back to its row_meta_ entry.
    row->setData(0, Qt::UserRole, l.key);
    row_meta_[l.key] = std::move(l.meta);
    rows << row;
  }
  tree_->addTopLevelItems(rows);
  // Emitted last, so listeners find the boxes, the summary and the table already in step.
  emit loaded();
}

// Gives the meta of one selected line, or nullopt when nothing is selected. Callers get a copy,
// which stays valid when a reload empties row_meta_.
std::optional<FarmRowMeta> FarmSubsidyPage::_farm_selected_meta() const {
  if (!tree_) return std::nullopt;
  const QList<QTreeWidgetItem*> picked = tree_->selectedItems();
  if (picked.isEmpty()) return std::nullopt;
  // The first selected line in table order.
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    // The table is walked from the top because selectedItems() promises no particular order.
    const QTreeWidgetItem* row = tree_->topLevelItem(i);
    if (!row->isSelected()) continue;
    const auto it = row_meta_.find(row->data(0, Qt::UserRole).toString());
    if (it != row_meta_.end()) return it->second;
  }
  return std::nullopt;
}

// ---- export and import ----

void FarmSubsidyPage::export_farm_subsidies(bool whole) {
  const Record params = whole ? Record{{"scope", "all"}} : _farm_filter_params();
  const QString path = choose_export_path ? choose_export_path() : QString();
  if (path.isEmpty()) return;
  run_in_worker(
      this,
      [params, path] {
        const std::string bytes = api().get_bytes("/api/farm/export", params);
        // Written beside the target and put in its place only when whole.
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly)) throw ShownError("无法写入文件：" + path.toStdString());
        // A short write counts as a failure as much as a refused commit. Without a commit
        // QSaveFile discards its temporary file, so an existing export at that path stays as it
        // was.
        if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
            !file.commit())
          throw ShownError("无法写入文件：" + path.toStdString());
        return path;
      },
      [this](const QString& saved) {
        show_info(this, "完成", "已导出：\n" + saved);
        emit action_done();
      },
      [this](const QString& error) {
        show_error(this, "失败", error);
        emit action_done();
      });
}

void FarmSubsidyPage::farm_import_plots(QAbstractButton* button) {
  // Checked before the file dialog opens, so the user is not asked for a file that could not be
  // sent. send_farm_write checks again, as things may have changed while the dialog was open.
  if (!main_.can_write || busy_ || action_busy(button)) return;
  const QString path = choose_import_path ? choose_import_path() : QString();
  if (path.isEmpty()) return;
  const std::string file = path.toStdString();
  send_farm_write([file] { return api().post_file("/api/farm/import", file, 120); }, "导入完成", button);
}

// ---- actions ----

void FarmSubsidyPage::send_farm_write(std::function<Record()> call, const char* done_text, QAbstractButton* button,
                                      QWidget* dialog) {
  if (busy_ || action_busy(button)) return;
  // Also read by farm_edit_selected_row, so no editor is fetched during a write. Both callbacks
  // must clear it, or the page would refuse further writes.
  busy_ = true;
  // Guarded pointers, because the user can close the dialog, or the page can go, before the answer
  // arrives.
  QPointer<QWidget> over(dialog);
  const QString fallback = done_text ? QString::fromUtf8(done_text) : QString();
  // Refused, the box shows over the dialog (or the page), which stays open.
  QWidget* window = dialog ? dialog : static_cast<QWidget*>(this);
  QPointer<FarmSubsidyPage> page(this);
  client::run_action(
      window, button, std::move(call),
      [page, over, fallback](const Record& reply) {
        if (!page) return;
        page->busy_ = false;
        // The form goes before the message box opens, so the box is not left over a finished
        // dialog.
        if (over) over->close();
        if (!fallback.isEmpty()) {
          const QString msg = farm_text(reply, "msg");
          show_info(page, "完成", msg.isEmpty() ? fallback : msg);
        }
        // The lines are not patched in place: the table is fetched again, so it shows the server's
        // figures after the write.
        page->load_farm_subsidies();
        emit page->action_done();
      },
      [page](const QString&) {
        if (!page) return;
        page->busy_ = false;
        emit page->action_done();
      });
}

// Fetches the plot's current plantings before opening the editor, because the table may be older
// than the register. Also runs on a double click.
void FarmSubsidyPage::farm_edit_selected_row() {
  const std::optional<FarmRowMeta> meta = _farm_selected_meta();
  if (!meta) return show_info(this, "提示", "请先选择一行");
  if (busy_) return;
  // Held while the plantings are fetched, so that a second double click does not open a second
  // editor. It is released before the editor opens, since saving needs it free.
  busy_ = true;
  // The lambdas below run after this function has returned, so they take a copy of the meta.
  const FarmRowMeta m = *meta;
  run_in_worker(
      this, [m] { return api().get(farm_plot_path(m.plot_id, "/plantings")); },
      [this, m](const Record& reply) {
        busy_ = false;
        open_row_editor(m, reply);
      },
      [this](const QString& error) {
        busy_ = false;
        show_error(this, "失败", error);
        emit action_done();
      });
}

// Picks the planting to edit, fills the form from it and decides where the save goes. With no
// planting to show, the form starts from the plot itself.
void FarmSubsidyPage::open_row_editor(const FarmRowMeta& meta, const Record& reply) {
  const Record rows = reply.is_object() && reply.contains("plantings") && reply["plantings"].is_array()
                          ? reply["plantings"]
                          : Record::array();
  const Record plot = reply.is_object() && reply.contains("plot") ? reply["plot"] : Record::object();
  std::optional<Record> current;
  // A line that names a planting looks for exactly that one among the fresh rows.
  for (const Record& r : rows)
    if (meta.planting_id && r.contains("id") && r["id"].is_number_integer() &&
        r["id"].get<std::int64_t>() == *meta.planting_id)
      current = r;
  // A line without a planting id still edits the plot's only planting if there is one; with
  // several there is no telling which is meant.
  if (!meta.planting_id && rows.size() == 1) current = rows[0];
  const bool split = rows.size() > 1;
  const QString household = plot.contains("household") ? farm_text(plot, "household") : meta.household;

  DialogShell shell = _dialog_shell(&main_, "编辑 · " + household, "480x560");
  shell.window->setProperty("dialog", "farm_row_editor");
  auto entries = std::make_shared<EntryStore>();
  // Each key serves three times: as the field's name in the record, in the entry store and in the
  // body sent, so the three must stay alike.
  const std::pair<const char*, QString> fields[] = {{"planter_name", "种植人*"},
                                                    {"area", split ? "本行分解面积*" : "种植面积*"},
                                                    {"early_rice", "早稻"},
                                                    {"middle_rice", "中稻"},
                                                    {"late_rice", "晚稻"},
                                                    {"ratoon_rice", "再生稻"},
                                                    {"remark", "备注"}};
  for (const auto& [key, label] : fields) {
    _entry(shell.body, label, *entries, key, 380);
    entries->at(key)->setObjectName(QString("farm_") + key);
  }
  if (current) {
    for (const auto& [key, label] : fields) {
      if (!current->contains(key) || (*current)[key].is_null()) continue;
      const Record& v = (*current)[key];
      // Numbers in their plain form ("3", "0.1"), not the table's.
      const QString text = v.is_number() ? QString::number(v.get<double>(), 'g', 15)
                                         : QString::fromStdString(text_of(v));
      if (!text.isEmpty()) entries->at(key)->setText(text);
    }
  } else {
    // A first planting is proposed as the whole plot worked by its own household: land 5.5 fills
    // in "5.5" and the household's name.
    const double land = plot.contains("land_area") ? farm_number(plot, "land_area") : meta.land;
    entries->at("area")->setText(land > 0 ? _farm_fmt(land) : QString("0"));
    entries->at("planter_name")->setText(household);
  }
  // Where the save goes.
  std::string path;
  bool put = false;
  // A line with planting 21 is changed by PUT on that planting. A line without one adds a planting
  // by POST when the plot turns out to be split, changes the sole planting by PUT when there is
  // exactly one with an id, and otherwise creates the first by POST.
  if (split || meta.planting_id) {
    put = meta.planting_id.has_value();
    path = put ? "/api/farm/plantings/" + std::to_string(*meta.planting_id) : farm_plot_path(meta.plot_id, "/plantings");
  } else if (current && current->contains("id")) {
    put = true;
    path = "/api/farm/plantings/" + text_of((*current)["id"]);
  } else {
    path = farm_plot_path(meta.plot_id, "/plantings");
  }
  QDialog* window = shell.window;
  // Made without an action because the handler needs the button itself, to pass it on as the one
  // that is busy.
  QPushButton* save = _primary_btn(shell.card, "保存", {});
  // The form outlives this function, so the handler shares ownership of the entries. With the
  // window as context the connection ends when the window does.
  connect(save, &QPushButton::clicked, window, [this, window, save, entries, path, put] {
    Record body = {{"planter_name", entries->at("planter_name")->text().trimmed().toStdString()}};
    const std::pair<const char*, const char*> numbers[] = {{"area", "面积"},
                                                           {"early_rice", "早稻"},
                                                           {"middle_rice", "中稻"},
                                                           {"late_rice", "晚稻"},
                                                           {"ratoon_rice", "再生稻"}};
    for (const auto& [key, label] : numbers) {
      const std::optional<double> v = farm_typed_number(entries->at(key)->text());
      // Stops at the first field that is not a number, names it and sends nothing; the form stays
      // open for correction. A blank field passes as 0.
      if (!v) return show_error(window, "失败", QString("「%1」须为数字").arg(label));
      body[key] = *v;
    }
    body["remark"] = entries->at("remark")->text().trimmed().toStdString();
    // The call gets its own copy of the finished body, so it does not touch the entries while it
    // runs.
    send_farm_write([path, put, body] { return put ? api().put(path, body) : api().post(path, body); }, nullptr, save,
                    window);
  });
  save->setObjectName("farm_save");
  window->show();
}

void FarmSubsidyPage::farm_same_household(QAbstractButton* button) {
  const std::optional<FarmRowMeta> meta = _farm_selected_meta();
  if (!meta) return show_info(this, "提示", "请先选择一行");
  // The request names a plot and not a planting, so it cannot say which line of a split plot is
  // meant; such plots are edited line by line.
  if (meta->multi) return show_info(this, "提示", "该户已拆分多行，请双击各行分别填写种植人");
  const std::string path = farm_plot_path(meta->plot_id, "/planter");
  const Record body = {{"planter_name", meta->household.toStdString()}};
  send_farm_write([path, body] { return api().post(path, body); }, nullptr, button);
}

void FarmSubsidyPage::farm_split_add(QAbstractButton* button) {
  const std::optional<FarmRowMeta> meta = _farm_selected_meta();
  if (!meta) return show_info(this, "提示", "请先选择一行");
  // Only the plot id is needed, so any line of a split plot will do and the body is empty.
  const std::string path = farm_plot_path(meta->plot_id, "/split");
  send_farm_write([path] { return api().post(path, Record::object()); }, nullptr, button);
}

void FarmSubsidyPage::farm_split_del(QAbstractButton* button) {
  const std::optional<FarmRowMeta> meta = _farm_selected_meta();
  // A plot's line without plantings has no planting id, and so nothing to delete; the same message
  // covers that and an empty selection.
  if (!meta || !meta->planting_id) return show_info(this, "提示", "请选择要删除的种植行");
  if (!ask_yes_no(this, "确认", "删除本行种植记录？")) return;
  const std::string path = "/api/farm/plantings/" + std::to_string(*meta->planting_id);
  send_farm_write([path] { return api().delete_(path); }, nullptr, button);
}

// Sends an empty planter name with only_empty set, for a chosen group or, failing that, for the
// plots a search has listed. With neither it refuses, so one click cannot address the whole
// register.
void FarmSubsidyPage::farm_fill_household_planters(QAbstractButton* button) {
  const Record params = _farm_filter_params();
  const bool group = params.contains("group_name");
  const std::string q = text_at(params, "q");
  if (!group && q.empty()) return show_info(this, "提示", "请先选择组别");
  Record body = {{"village", text_at(params, "village")},
                 {"group_name", text_at(params, "group_name")},
                 {"planter_name", ""},
                 {"only_empty", true}};
  // A search without a group fills only the plots it listed.
  if (!group) {
    // The ids come from the last reply applied, so they match the plots on screen even if the
    // search text was edited since. Listed plots 4 and 9 are sent as [4, 9].
    Record ids = Record::array();
    for (const Record& item : items_)
      if (item.contains("id")) ids.push_back(item["id"]);
    if (ids.empty()) return show_info(this, "提示", "当前没有可填的户");
    body["plot_ids"] = std::move(ids);
  }
  send_farm_write([body] { return api().post("/api/farm/fill-planters", body); }, "已处理", button);
}

// Unlike the household fill this sends a typed name with only_empty off, so planters already
// entered are not spared.
void FarmSubsidyPage::farm_fill_big_planter() {
  // Read when the dialog opens and kept by the handler, so the fill goes to the filters chosen at
  // that moment.
  const Record params = _farm_filter_params();
  DialogShell shell = _dialog_shell(&main_, "种田大户批量填", "420x220");
  shell.window->setProperty("dialog", "farm_big_planter");
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "大户姓名*", *entries, "name", 320);
  entries->at("name")->setObjectName("farm_big_name");
  auto* tip = plain_label(shell.body, "将当前组未拆分户的种植人统一填为大户姓名", _font(12), "muted");
  tip->setContentsMargins(kCaptionMargins);
  shell.stack->addWidget(tip);
  QDialog* window = shell.window;
  QPushButton* ok = _primary_btn(shell.card, "确定", {});
  connect(ok, &QPushButton::clicked, window, [this, window, ok, entries, params] {
    const std::string name = entries->at("name")->text().trimmed().toStdString();
    // A blank name is stopped here, as with only_empty off it would go out as the name for every
    // plot addressed.
    if (name.empty()) return show_info(window, "提示", "请填写大户姓名");
    const Record body = {{"village", text_at(params, "village")},
                         {"group_name", text_at(params, "group_name")},
                         {"planter_name", name},
                         {"only_empty", false}};
    send_farm_write([body] { return api().post("/api/farm/fill-planters", body); }, "已处理", ok, window);
  });
  ok->setObjectName("farm_big_ok");
  window->show();
}

void FarmSubsidyPage::farm_fill_crops_group(const std::string& crop, QAbstractButton* button) {
  const Record params = _farm_filter_params();
  // The group is required before the question is asked, because the request addresses a whole
  // group and not the selected line.
  if (!params.contains("group_name")) return show_info(this, "提示", "请先选择组别");
  QString label;
  // Finds the crop's shown name for the question; the request itself carries the key, such as
  // "early_rice".
  for (const auto& c : kFarmCrops)
    if (crop == c[0]) label = c[1];
  if (!ask_yes_no(this, "确认", "将本组所有行「" + label + "」设为各行面积？")) return;
  const Record body = {
      {"village", text_at(params, "village")}, {"group_name", text_at(params, "group_name")}, {"crop", crop}};
  send_farm_write([body] { return api().post("/api/farm/fill-crops-group", body); }, "已处理", button);
}

// Clears in two degrees, plantings only or the whole register, and only after the word is typed.
// The right to write is checked here too, besides the button being built for writers only.
void FarmSubsidyPage::farm_clear_data() {
  if (!main_.can_write) return;
  DialogShell shell = _dialog_shell(&main_, "清空种田数据", "440x280");
  shell.window->setProperty("dialog", "farm_clear");
  auto* stack = shell.stack;
  auto* mode = new QComboBox(shell.body);
  mode->setObjectName("farm_clear_mode");
  mode->setProperty("filter", true);
  mode->setFixedSize(280, 34);
  mode->addItems({"只清种植稻作（保留户耕地）", "全部清空（户+种植）"});
  auto* mode_row = new QHBoxLayout();
  mode_row->setContentsMargins(kCaptionMargins);
  mode_row->addWidget(mode, 0, Qt::AlignLeft);
  stack->addLayout(mode_row);
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "输入「清空」确认*", *entries, "word", 280);
  entries->at("word")->setObjectName("farm_clear_word");
  auto* tip = plain_label(shell.body, "建议先导出备份。此操作不可撤销。", _font(12), "warning");
  tip->setContentsMargins(kCaptionMargins);
  stack->addWidget(tip);
  QDialog* window = shell.window;
  QPushButton* ok = _primary_btn(shell.card, "确认清空", {});
  connect(ok, &QPushButton::clicked, window, [this, window, ok, entries, mode] {
    // Surrounding blanks are forgiven, but the word itself must match exactly; otherwise nothing
    // is sent and the dialog stays open.
    if (entries->at("word")->text().trimmed() != "清空") return show_info(window, "提示", "请输入「清空」二字确认");
    // The mode is told from the start of the chosen text, so the first choice must keep beginning
    // with 只清; any other wording is sent as "all", which clears the plots as well.
    const Record body = {{"mode", mode->currentText().startsWith("只清") ? "plantings" : "all"},
                         {"confirm_text", "清空"}};
    send_farm_write([body] { return api().post("/api/farm/clear", body); }, "已清空", ok, window);
  });
  ok->setObjectName("farm_clear_ok");
  window->show();
}

}  // namespace helin::client
