/*
 * Shows the grids and the households of the selected one in two side-by-side tables, and gives
 * admins two dialogs that create a grid or assign staff to one. Requests run on workers, and their
 * replies fill the tables back in the page's callbacks. Selecting a grid row starts the household
 * request, while reloading the grids empties both tables. Two counters, one per table, mark the
 * newest request, so a reply that arrives after a newer request is dropped. Both dialogs post
 * their entries and then reload the grids.
 */
#include "client/pages/grids_page.h"

#include <QLabel>
#include <QCheckBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <memory>

#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/page_bar.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

namespace {

// Sent as the page size, and only page 1 is ever requested, so a grid with more households than
// this is not listed in full.
constexpr int kGridHouseholdsShown = 200;
// Entries that fit the 480 px dialogs without a sideways scroll.
constexpr int kGridDialogEntryWidth = 380;

// The keys of the households table, in column order.
const char* const kGridHouseholdKeys[] = {"id", "household_no", "head_name", "building", "unit", "room_no", "house_address"};

QString grid_text(const Record& r, const char* key) { return QString::fromStdString(text_at(r, key)); }

// A figure of `stats`; 0 when the reply has none.
QString grid_figure(const Record& grid, const char* key) {
  // The key is looked up only after its presence and type are confirmed, so a grid without
  // statistics still yields a full row.
  if (!grid.is_object() || !grid.contains("stats") || !grid["stats"].is_object()) return "0";
  const Record& stats = grid["stats"];
  // A null counts like a missing figure: a visit_rate of null appears as "0".
  if (!stats.contains(key) || stats[key].is_null()) return "0";
  return QString::fromStdString(text_of(stats[key]));
}

// A reply of another shape gives an empty array, so the callers fill their table with no rows
// instead of failing.
Record grid_items_of_reply(const Record& reply) {
  if (reply.is_object() && reply.contains("items") && reply["items"].is_array()) return reply["items"];
  return Record::array();
}

}  // namespace

// Joins the staff into one cell. A display name that is blank after trimming gives way to the
// username, and a leader gets a star: a blank display name with username "li" and is_leader true
// becomes "li*".
QString grid_staff_text(const Record& grid) {
  QStringList names;
  if (grid.is_object() && grid.contains("staff") && grid["staff"].is_array()) {
    for (const Record& s : grid["staff"]) {
      QString name = grid_text(s, "display_name").trimmed();
      if (name.isEmpty()) name = grid_text(s, "username");
      // value() needs an object, hence the check before it; an absent is_leader falls back to
      // null.
      if (s.is_object() && truthy(s.value("is_leader", Record()))) name += "*";
      names << name;
    }
  }
  return names.join("、");
}

// The cells must stay in the order of the tree_grids_ columns set up in _build_grids_tab; a column
// added there needs its cell here.
QStringList grid_row_cells(const Record& grid) {
  return {grid_text(grid, "name"),           grid_text(grid, "buildings"),   grid_figure(grid, "households"),
          grid_figure(grid, "visit_rate"),   grid_figure(grid, "visits_month"), grid_figure(grid, "disputes_open"),
          grid_staff_text(grid)};
}

// The widgets are built before the reloader is registered, because load_grids uses the table.
// Construction itself requests nothing.
GridsPage::GridsPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("GridsPage");
  _build_grids_tab();
  main_.register_reloader("grids", this, [this] { load_grids(); });
}

void GridsPage::_build_grids_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(0);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  auto* refresh = bar_button(this, "刷新", 78, "light");
  refresh->setObjectName("GridsRefresh");
  connect(refresh, &QPushButton::clicked, this, &GridsPage::load_grids);
  bar->addWidget(refresh);
  grid_mine_ = new QCheckBox("只看我的网格", this);
  grid_mine_->setObjectName("grid_mine");
  // Set before toggled is connected, so the initial state starts no load; tree_grids_ does not
  // exist yet at this point. Admins start with all grids, others with their own.
  grid_mine_->setChecked(!main_.is_admin);
  connect(grid_mine_, &QCheckBox::toggled, this, [this] { load_grids(); });
  bar->addWidget(grid_mine_);
  bar->addStretch(1);
  // For other users the two button pointers are not set here. The dialog methods check is_admin
  // again, since they can also be called without the buttons.
  if (main_.is_admin) {
    add_grid_btn_ = bar_button(this, "新建网格", 100, "ink");
    add_grid_btn_->setObjectName("AddGridButton");
    connect(add_grid_btn_, &QPushButton::clicked, this, &GridsPage::add_grid_dialog);
    bar->addWidget(add_grid_btn_);
    add_staff_btn_ = bar_button(this, "分配网格员", 110, "accent");
    add_staff_btn_->setObjectName("AddGridStaffButton");
    connect(add_staff_btn_, &QPushButton::clicked, this, &GridsPage::add_grid_staff_dialog);
    bar->addWidget(add_staff_btn_);
  }
  box->addLayout(bar);
  box->addSpacing(8);

  auto* tables = new QHBoxLayout();
  tables->setSpacing(10);
  tree_grids_ = office_table(this, "tree_grids",
                             {{"网格", 90, true},
                              {"楼栋", 90, true},
                              {"户籍户", 60},
                              {"巡查覆盖%", 80},
                              {"本月巡查", 70},
                              {"未办结", 60},
                              {"网格员", 120, true}});
  connect(tree_grids_, &QTreeWidget::itemSelectionChanged, this, &GridsPage::load_grid_households);
  tree_grid_hh_ = office_table(this, "tree_grid_hh",
                               {{"编号", 90},
                                {"户号", 90},
                                {"户主", 90, true},
                                {"楼栋", 60},
                                {"单元", 60},
                                {"门牌", 60},
                                {"地址", 160, true}});
  connect(tree_grid_hh_, &QTreeWidget::itemDoubleClicked, this, &GridsPage::_open_grid_hh_dossier);
  // Half the width each: at a third, the grids' seven columns did not fit
  // and the list scrolled sideways beside a half-empty household list.
  tables->addWidget(tree_grids_, 1);
  tables->addWidget(tree_grid_hh_, 1);
  box->addLayout(tables, 1);
}

// Called by the refresh button, the checkbox, the reloader and both dialogs, so loads can overlap.
void GridsPage::load_grids() {
  const Record params = {{"mine", grid_mine_ && grid_mine_->isChecked() ? "true" : "false"}};
  const int seq = ++grids_seq_;
  LoadingNote* note = loading_note(tree_grids_);
  note->loading();
  run_in_worker(
      this, [params] { return api().get("/api/grids", params); },
      [this, seq, note](Record reply) {
        // Toggling the checkbox twice quickly sends requests 1 and 2; reply 1 then finds the
        // counter at 2 and leaves both the table and the loading note to request 2.
        if (seq != grids_seq_) return;
        note->done();
        apply_grids(reply);
      },
      [this, seq, note](const QString& error) {
        if (seq != grids_seq_) return;
        note->done();
        show_error(this, "错误", error);
      });
}

void GridsPage::apply_grids(const Record& reply) {
  grids_ = grid_items_of_reply(reply);
  // A households answer still on its way belongs to the rows dropped here.
  ++hh_seq_;
  // Emptying the table changes its selection, which would otherwise call load_grid_households in
  // the middle of the refill.
  const QSignalBlocker quiet(tree_grids_);
  tree_grids_->clear();
  tree_grid_hh_->clear();
  fill_tree(tree_grids_, grids_, grid_row_cells, [](const Record& g) { return QVariant(grid_text(g, "id")); });
  emit grids_loaded();
}

// Returns 0 when no row is selected or its stored id is not a whole number; callers take 0 as "no
// grid".
long long GridsPage::selected_grid() const {
  const QList<QTreeWidgetItem*> picked = tree_grids_->selectedItems();
  if (picked.isEmpty()) return 0;
  return office_whole_number(picked.first()->data(0, Qt::UserRole).toString()).value_or(0);
}

void GridsPage::load_grid_households() {
  const long long gid = selected_grid();
  if (!gid) return;
  const std::string path = "/api/grids/" + std::to_string(gid) + "/households";
  // Shares its counter with apply_grids, so either a newer selection or a reload of the grids
  // makes this request stale.
  const int seq = ++hh_seq_;
  LoadingNote* note = loading_note(tree_grid_hh_);
  note->loading();
  run_in_worker(
      this, [path] { return api().get(path, {{"page", 1}, {"page_size", kGridHouseholdsShown}}); },
      [this, seq, note](Record reply) {
        if (seq != hh_seq_) return;
        note->done();
        apply_households(reply);
      },
      [this, seq, note](const QString& error) {
        if (seq != hh_seq_) return;
        note->done();
        show_error(this, "错误", error);
      });
}

// Works from the selected row, not the clicked item, and opens nothing if the row's id is not a
// whole number.
void GridsPage::_open_grid_hh_dossier() {
  const QList<QTreeWidgetItem*> picked = tree_grid_hh_->selectedItems();
  if (picked.isEmpty()) return;
  if (auto hid = office_whole_number(picked.first()->data(0, Qt::UserRole).toString()))
    main_.open_dossier(*hid);
}

// kGridHouseholdKeys sets the cell order and must match the tree_grid_hh_ columns. The id serves
// both as the first cell and as the row's key, which _open_grid_hh_dossier reads back.
void GridsPage::apply_households(const Record& reply) {
  fill_tree(
      tree_grid_hh_, grid_items_of_reply(reply),
      [](const Record& h) {
        QStringList cells;
        for (const char* key : kGridHouseholdKeys) cells << grid_text(h, key);
        return cells;
      },
      [](const Record& h) { return grid_text(h, "id"); });
  emit households_loaded();
}

void GridsPage::add_grid_dialog() {
  if (!main_.is_admin) return;
  DialogShell shell = _dialog_shell(&main_, "新建网格", "480x420");
  shell.window->setProperty("dialog", "add_grid");
  // Shared because the click handler reads the entries after this function has returned.
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "网格名称*", *entries, "name", kGridDialogEntryWidth);
  _entry(shell.body, "编号", *entries, "code", kGridDialogEntryWidth);
  _entry(shell.body, "覆盖楼栋(逗号分隔，如 1,2,3)", *entries, "buildings", kGridDialogEntryWidth);
  _entry(shell.body, "备注", *entries, "remark", kGridDialogEntryWidth);
  for (auto& [key, entry] : *entries) entry->setObjectName(QString::fromStdString("grid_" + key));
  QDialog* window = shell.window;
  auto* create = _primary_btn(shell.card, "创建", {});
  QObject::connect(create, &QPushButton::clicked, window, [this, window, create, entries] {
    auto value = [&](const char* key) { return entries->at(key)->text().trimmed().toStdString(); };
    const std::string name = value("name");
    // The value is already trimmed, so a name of spaces is refused too, and the dialog stays open
    // for correction.
    if (name.empty()) return show_error(window, "失败", "请填写网格名称");
    // The buildings go out as the typed text; the list is not split or checked here.
    const Record body = {{"name", name}, {"code", value("code")}, {"buildings", value("buildings")}, {"remark", value("remark")}};
    run_action(
        window, create, [body] { api().post("/api/grids", body); },
        [this, window] {
          window->close();
          load_grids();
        });
  });
  create->setObjectName("grid_create");
  window->show();
}

void GridsPage::add_grid_staff_dialog() {
  if (!main_.is_admin) return;
  // Read once as the dialog opens and captured by the handler, so a later change of selection or a
  // reload cannot redirect the assignment to another grid.
  const long long gid = selected_grid();
  if (!gid) return show_info(this, "提示", "请先选择网格");
  DialogShell shell = _dialog_shell(&main_, "分配网格员", "480x360");
  shell.window->setProperty("dialog", "add_grid_staff");
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "用户ID*", *entries, "user_id", kGridDialogEntryWidth);
  _entry(shell.body, "是否负责人(1/0)", *entries, "is_leader", kGridDialogEntryWidth);
  entries->at("is_leader")->setText("0");
  for (auto& [key, entry] : *entries) entry->setObjectName(QString::fromStdString("staff_" + key));
  auto* note = plain_label(shell.body, "用户ID可在「账号权限」中查看", _font(12), "muted");
  note->setContentsMargins(kCaptionMargins);
  shell.stack->addWidget(note);
  QDialog* window = shell.window;
  auto* add = _primary_btn(shell.card, "添加", {});
  QObject::connect(add, &QPushButton::clicked, window, [this, window, add, entries, gid] {
    const std::optional<long long> uid = office_whole_number(entries->at("user_id")->text());
    if (!uid) return show_error(window, "失败", "用户ID须为整数");
    // Only "1" makes a leader; "0", "2" or an empty entry all send false.
    const bool leader = entries->at("is_leader")->text().trimmed() == "1";
    const Record body = {{"user_id", *uid}, {"is_leader", leader}};
    run_action(
        window, add, [gid, body] { api().post("/api/grids/" + std::to_string(gid) + "/staff", body); },
        [this, window] {
          window->close();
          // Brings the new member into the staff column; it also empties the household table until
          // a grid is selected again.
          load_grids();
        });
  });
  add->setObjectName("staff_add");
  window->show();
}

}  // namespace helin::client
