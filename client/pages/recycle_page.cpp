/*
 * Lists deleted records from the server and sends the selected ones back to be restored or purged.
 * A load asks for one page, and apply_reply() stores each row's type and id in a row id that
 * _recycle_selection_groups() later splits to learn what is selected. Restore and purge share
 * run_groups(), which posts one request per type on a worker, reports the outcome and reloads.
 * load_seq_ drops the replies of overtaken loads, and busy_ keeps a restore and a purge from
 * running together.
 */
#include "client/pages/recycle_page.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/net/failure_words.h"
#include "client/pages/page_bar.h"
#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"

namespace helin::client {

namespace {

// One page is all that is requested; no code here asks for a second, so the table shows at most
// what one reply holds.
constexpr int kBinPageSize = 200;

QString bin_item_text(const Record& item, const char* key) { return QString::fromStdString(text_at(item, key)); }

// The count a restore or purge reply gives under `key`; 0 when missing.
long long bin_reply_count(const Record& reply, const char* key) {
  // The type is checked first because get<long long>() throws on a value that is not a number.
  if (!reply.is_object() || !reply.contains(key) || !reply[key].is_number()) return 0;
  return reply[key].get<long long>();
}

// What the requests of one restore or purge came to: a line per request
// done and, when one failed, its error text (the later ones are not sent).
struct BinGroupsOutcome {
  QStringList lines;
  QString error;
  bool failed = false;
};

}  // namespace

// A resident reads as name, U+3000 wide space, ID card number; a household as its number and its
// head's name. Another type keeps its raw name in the first column and has an empty title, and
// _recycle_selection_groups() passes such a row over.
QStringList recycle_row_cells(const Record& item) {
  const std::string type = text_at(item, "entity_type");
  QString kind = QString::fromStdString(type), title;
  if (type == "resident") {
    kind = "居民";
    title = bin_item_text(item, "name") + QChar(0x3000) + bin_item_text(item, "id_card");
  } else if (type == "household") {
    kind = "户籍户";
    title = bin_item_text(item, "household_no") + QChar(0x3000) + bin_item_text(item, "head_name");
  }
  return {kind, bin_item_text(item, "id"), title, bin_item_text(item, "deleted_at")};
}

// Item 57 of type resident at position 0 becomes "resident-57-0". The position keeps row ids
// distinct should a type and id occur twice. The selection reads just the first two parts, so
// neither the type nor the id may contain a hyphen.
QString recycle_row_id(const Record& item, size_t position) {
  return bin_item_text(item, "entity_type") + '-' + bin_item_text(item, "id") + '-' + QString::number(position);
}

RecyclePage::RecyclePage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("RecyclePage");
  _build_recycle_tab();
  main_.register_reloader("recycle", this, [this] { load_recycle(); });
}

void RecyclePage::_build_recycle_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(0);

  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  auto* refresh = bar_button(this, "刷新", 78, "light");
  connect(refresh, &QPushButton::clicked, this, &RecyclePage::load_recycle);
  bar->addWidget(refresh);
  recycle_type_ = new QComboBox(this);
  recycle_type_->setObjectName("recycle_type");
  recycle_type_->setProperty("filter", true);
  for (const auto& [label, value] : RECYCLE_TYPES()) recycle_type_->addItem(label, QString(value));
  recycle_type_->setFixedSize(100, 32);
  // Connected after the choices are added: the first addItem() already changes the current index
  // and would start a load while tree_recycle_ is still null.
  connect(recycle_type_, &QComboBox::currentIndexChanged, this, [this] { load_recycle(); });
  bar->addWidget(recycle_type_);
  bar->addStretch(1);
  // The two rights are tested separately, so either button may be missing. Its pointer then stays
  // null, which set_busy() allows for.
  if (main_.is_admin) {
    purge_btn_ = bar_button(this, "彻底删除", 90, "danger");
    purge_btn_->setObjectName("PurgeButton");
    connect(purge_btn_, &QPushButton::clicked, this, &RecyclePage::purge_recycle_selected);
    bar->addWidget(purge_btn_);
  }
  if (main_.can_write) {
    restore_btn_ = bar_button(this, "恢复选中", 90, "accent");
    restore_btn_->setObjectName("RestoreButton");
    connect(restore_btn_, &QPushButton::clicked, this, &RecyclePage::restore_recycle_selected);
    bar->addWidget(restore_btn_);
  }
  box->addLayout(bar);
  box->addSpacing(8);

  tree_recycle_ = new QTreeWidget(this);
  tree_recycle_->setObjectName("tree_recycle");
  use_table_style(tree_recycle_);
  tree_recycle_->setColumnCount(4);
  tree_recycle_->setHeaderLabels({"类型", "编号", "名称/户号", "删除时间"});
  tree_recycle_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_recycle_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_recycle_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  new ColumnSizer(tree_recycle_, {80, 70, 360, 160}, {false, false, true, false});
  box->addWidget(tree_recycle_, 1);
}

void RecyclePage::load_recycle() {
  const std::string type = recycle_type_->currentData().toString().toStdString();
  const Record params = {{"entity_type", type.empty() ? "all" : type}, {"page_size", kBinPageSize}};
  // The number marks this load. If the type is switched twice quickly, the reply to the first
  // switch carries the lower number and is ignored, along with its error.
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_recycle_);
  note->loading();
  run_in_worker(
      this, [params] { return api().get("/api/recycle", params); },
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

void RecyclePage::apply_reply(const Record& reply) {
  // Replaced on every applied reply, so a malformed one leaves an empty array and an empty table,
  // not stale rows.
  recycle_items_ = reply.is_object() && reply.contains("items") && reply["items"].is_array() ? reply["items"]
                                                                                              : Record::array();
  tree_recycle_->clear();
  QList<QTreeWidgetItem*> rows;
  for (size_t i = 0; i < recycle_items_.size(); ++i) {
    auto* row = new QTreeWidgetItem(recycle_row_cells(recycle_items_[i]));
    row->setData(0, Qt::UserRole, recycle_row_id(recycle_items_[i], i));
    rows << row;
  }
  tree_recycle_->addTopLevelItems(rows);
  emit loaded();
}

RecycleSelection RecyclePage::_recycle_selection_groups() const {
  RecycleSelection groups;
  // In table order, whatever order the rows were clicked in.
  for (int i = 0; i < tree_recycle_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = tree_recycle_->topLevelItem(i);
    if (!row->isSelected()) continue;
    const QStringList parts = row->data(0, Qt::UserRole).toString().split('-');
    if (parts.size() < 2) continue;
    bool ok = false;
    // An id text that is not a whole number leaves `ok` false and the row is skipped, so it can't
    // be sent as id 0.
    const std::int64_t id = parts[1].toLongLong(&ok);
    if (!ok) continue;
    if (parts[0] == "resident") groups.resident.push_back(id);
    else if (parts[0] == "household") groups.household.push_back(id);
  }
  return groups;
}

void RecyclePage::restore_recycle_selected() {
  // These methods are public and can be called without the button, so the right and the busy flag
  // are tested again here.
  if (busy_ || !main_.can_write) return;
  const RecycleSelection groups = _recycle_selection_groups();
  if (groups.empty()) {
    show_info(this, "提示", "请先选择要恢复的记录");
    return;
  }
  run_groups(groups, "/api/recycle/restore", "恢复", "restored", restore_btn_);
}

void RecyclePage::purge_recycle_selected() {
  if (busy_ || !main_.is_admin) return;
  // The ids are copied out before the question, so a reload while it is open does not change what
  // gets purged.
  const RecycleSelection groups = _recycle_selection_groups();
  if (groups.empty()) {
    show_info(this, "提示", "请先选择要彻底删除的记录");
    return;
  }
  if (!ask_yes_no(this, "危险操作", "彻底删除后不可恢复，确认？")) return;
  run_groups(groups, "/api/recycle/purge", "清除", "purged", purge_btn_);
}

void RecyclePage::run_groups(const RecycleSelection& groups, const std::string& path, const char* verb,
                             const char* count_key, QAbstractButton* button) {
  const QString verb_text = QString::fromUtf8(verb);
  const std::string key = count_key;
  run_action(
      this, button,
      [groups, path, verb_text, key] {
        BinGroupsOutcome out;
        // The pairs point into the lambda's own copy of `groups`, which lives as long as the work
        // runs. The order fixes both the requests and the lines of the message.
        const std::pair<const char*, const std::vector<std::int64_t>*> order[] = {
            {"resident", &groups.resident}, {"household", &groups.household}};
        for (const auto& [type, ids] : order) {
          if (ids->empty()) continue;
          // Caught inside the work so that the lines already gathered survive. If 3 residents are
          // restored and the household request then fails, the box shows "居民 恢复 3" followed by the
          // error text; an escaping exception would lose that first line.
          try {
            const Record reply = api().post(path, {{"entity_type", type}, {"ids", *ids}});
            out.lines << QString("%1 %2 %3")
                             .arg(std::string(type) == "resident" ? "居民" : "户籍户", verb_text)
                             .arg(bin_reply_count(reply, key.c_str()));
          } catch (const std::exception& e) {
            out.error = failure_words(e);
            out.failed = true;
            break;
          }
        }
        return out;
      },
      [this](BinGroupsOutcome out) {
        // Both callbacks must clear the flag. A path that missed it would leave the buttons
        // disabled and make further restores and purges return at once.
        set_busy(false);
        if (out.failed) {
          // The requests before the failing one took effect: say so, and
          // reload so that what they restored or purged leaves the table.
          out.lines << out.error;
          show_error(this, "失败", out.lines.join('\n'));
        } else {
          show_info(this, "完成", out.lines.join('\n'));
        }
        load_recycle();
        emit action_done();
      },
      [this](const QString&) {
        // The list is reloaded here too, since the table may no longer match the bin.
        set_busy(false);
        load_recycle();
        emit action_done();
      });
  // Both buttons wait for the outcome: a restore and a purge of the same rows must not cross.
  set_busy(true);
}

void RecyclePage::set_busy(bool busy) {
  busy_ = busy;
  if (restore_btn_) restore_btn_->setEnabled(!busy);
  if (purge_btn_) purge_btn_->setEnabled(!busy);
}

}  // namespace helin::client
