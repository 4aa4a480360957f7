/*
 * Shows the housing register as a tree of building, unit, room and household. A load fetches the
 * whole tree on a worker, and apply_reply then rebuilds the widget and _building_hh_map together,
 * so the map's keys are nodes now in the tree. A double click looks its node up in that map and
 * hands the household id to the main page. load_seq_ ties a reply to the load that asked for it.
 */
#include "client/pages/buildings_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/pages/page_bar.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/loading_note.h"
#include "client/widgets/window_parts.h"
#include "common/text.h"

namespace helin::client {

namespace {

// Gives an empty array when r is not an object, the key is missing or its value is not a list, so
// the nested loops below run zero times on an odd reply. r[key] is read only after the first two
// checks pass.
Record list_at(const Record& r, const char* key) {
  return r.is_object() && r.contains(key) && r[key].is_array() ? r[key] : Record::array();
}

QString tree_text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// The blanks are trimmed per household because any of the three fields may be empty: id 12 with
// number "H3" and no head name gives "#12 H3", without a trailing space.
QString building_room_value(const Record& room) {
  QStringList parts;
  for (const Record& h : list_at(room, "households"))
    parts << tree_text(
        trim_line_blanks("#" + text_at(h, "id") + " " + text_at(h, "household_no") + " " + text_at(h, "head_name")));
  return parts.isEmpty() ? QString("空置") : parts.join("；");
}

BuildingsPage::BuildingsPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("BuildingsPage");
  _build_buildings_tab();
  main_.register_reloader("buildings", this, [this] { load_buildings(); });
}

void BuildingsPage::_build_buildings_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(0);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(10);
  auto* refresh = bar_button(this, "刷新", 78, "light", "BuildingsRefresh");
  connect(refresh, &QPushButton::clicked, this, &BuildingsPage::load_buildings);
  bar->addWidget(refresh);
  auto* note = plain_label(this, "双击户籍户节点打开一户一档", _font(12), "muted");
  note->setObjectName("BuildingsNote");
  bar->addWidget(note);
  bar->addStretch(1);
  box->addLayout(bar);
  box->addSpacing(8);

  tree_buildings_ = new QTreeWidget(this);
  tree_buildings_->setObjectName("tree_buildings");
  use_table_style(tree_buildings_);
  tree_buildings_->setColumnCount(2);
  tree_buildings_->setHeaderLabels({"楼栋 / 单元 / 室号", "户籍户"});
  tree_buildings_->setColumnWidth(0, 280);
  tree_buildings_->setColumnWidth(1, 360);
  tree_buildings_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_buildings_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  connect(tree_buildings_, &QTreeWidget::itemDoubleClicked, this,
          [this](QTreeWidgetItem* item, int) { _on_building_dbl(item); });
  box->addWidget(tree_buildings_, 1);
}

void BuildingsPage::load_buildings() {
  // Each load takes the next number, and its callbacks compare it with the latest. After two quick
  // refreshes numbered 1 and 2, the answer to 1 finds load_seq_ at 2 and returns without touching
  // the note, the tree or the message box, whichever answer arrives first.
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_buildings_);
  note->loading();
  run_in_worker(
      this, [] { return api().get("/api/buildings/tree"); },
      [this, seq, note](Record reply) {
        if (seq != load_seq_) return;
        note->done();
        apply_reply(reply);
      },
      [this, seq, note](const QString& error) {
        if (seq != load_seq_) return;
        note->done();
        show_error(this, "错误", error);
      });
}

void BuildingsPage::apply_reply(const Record& reply) {
  tree_buildings_->clear();
  // clear() has just deleted the nodes this map uses as keys. The map must go with them, or a new
  // node allocated at an old address could open the wrong household.
  _building_hh_map.clear();
  QList<QTreeWidgetItem*> top;
  for (const Record& b : list_at(reply, "items")) {
    // Built without a parent, so the tree owns it only from addTopLevelItems on. The units, rooms
    // and households below get their parent in the constructor and come along with it.
    auto* bnode = new QTreeWidgetItem(QStringList{tree_text(text_at(b, "building") + "栋"), ""});
    top << bnode;
    for (const Record& u : list_at(b, "units")) {
      auto* unode = new QTreeWidgetItem(bnode, QStringList{tree_text(text_at(u, "unit") + "单元"), ""});
      for (const Record& r : list_at(u, "rooms")) {
        std::string room_no = text_at(r, "room_no");
        // A blank room number falls back to the house id, so the node still tells which house it
        // is: room_no " " with house_id 57 shows "室 57".
        if (trim_line_blanks(room_no).empty()) room_no = text_at(r, "house_id");
        auto* rnode = new QTreeWidgetItem(unode, QStringList{tree_text("室 " + room_no), building_room_value(r)});
        const Record households = list_at(r, "households");
        // A room opens the first of its households; the others are reached through their own nodes
        // below. A vacant room gets no entry, so a double click on it does nothing.
        if (!households.empty()) _building_hh_map[rnode] = record_id(households[0]);
        for (const Record& h : households) {
          auto* hnode = new QTreeWidgetItem(
              rnode, QStringList{tree_text(trim_line_blanks("户 #" + text_at(h, "id") + " " + text_at(h, "head_name"))),
                                 tree_text(text_at(h, "household_no"))});
          _building_hh_map[hnode] = record_id(h);
        }
      }
    }
  }
  tree_buildings_->addTopLevelItems(top);
  // This has to follow addTopLevelItems, since an item that is not yet in a tree widget ignores
  // setExpanded.
  for (QTreeWidgetItem* b : top) b->setExpanded(true);  // buildings open, units closed
  emit loaded();
}

// With a null item the first selected node is used instead. Building and unit nodes are not in the
// map, and an id of 0 or less is not a household to open, so both end here quietly.
void BuildingsPage::_on_building_dbl(QTreeWidgetItem* item) {
  if (!item) {
    const auto picked = tree_buildings_->selectedItems();
    if (picked.isEmpty()) return;
    item = picked.first();
  }
  const auto it = _building_hh_map.find(item);
  if (it == _building_hh_map.end() || it->second <= 0) return;
  main_.open_dossier(it->second);
}

}  // namespace helin::client
