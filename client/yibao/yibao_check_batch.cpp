// The check page's batch ("开始自动查询": the next pending residents queried
// one after another until the batch is done or stopped) and its actions on
// the selected rows: a query, a capture again, the ID number copied, the
// detail window and the export.
#include <QClipboard>
#include <QComboBox>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <optional>
#include <utility>

#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/yibao/capture_detail.h"
#include "client/yibao/yibao_check_page.h"
#include "client/yibao/yibao_enabled.h"
#include "client/yibao/yibao_roster_text.h"

namespace helin::client::yibao {

// --- the batch ---

void YibaoCheckPage::end_batch() {
  // With batch_remaining_ at 0, _yibao_open_next_pending_silent returns without starting anybody,
  // so a single query begun after this is not carried on as a batch. batch_done_ keeps its value
  // until the next start sets it to 0.
  batch_remaining_ = 0;
  batch_total_ = 0;
  batch_stop_ = false;
}

void YibaoCheckPage::_yibao_start_auto_batch() {
  if (rows_.empty()) {
    show_warning(this, "提示", "请先「加载名单」");
    return;
  }
  // Already clamped to 1..100 by batch_size_of. A batch of 10 starts unasked, one of 11 needs the
  // user's yes.
  const int n = _yibao_batch_size();
  if (n > 10 && !ask_yes_no(this, "确认",
                            QString("本批将自动查询 %1 人。\n\n一次查询过多容易触发风控导致账号被封，建议每批不超过 10 "
                                    "人。\n是否仍要继续？")
                                .arg(n)))
    return;
  _yibao_persist();
  batch_stop_ = false;
  batch_total_ = n;
  batch_done_ = 0;
  batch_remaining_ = n;
  QString base = status_base();
  if (base.isEmpty()) base = "医保核对";
  status_->setText(QString("%1｜开始自动查询，本批最多 %2 人").arg(base).arg(n));
  // The true marks the first step: a roster without pending residents is then answered with a box
  // instead of a status line about a finished batch.
  _yibao_open_next_pending_silent(true);
}

void YibaoCheckPage::_yibao_open_next_pending_silent(bool first_step) {
  if (batch_stop_) {
    batch_remaining_ = 0;
    return;
  }
  if (batch_remaining_ <= 0) return;
  const RosterRow* next = nullptr;
  // Walks rows_ and not the table, so a pending resident is found even while the filter hides him.
  // An empty status counts as pending, as it does in the table.
  for (const RosterRow& r : rows_)
    if (r.status.empty() || r.status == STATUS_PENDING) {
      next = &r;
      break;
    }
  if (!next) {
    batch_remaining_ = 0;
    if (first_step) show_info(this, "完成", "没有「待查」记录了");
    else status_->setText(QString("%1｜待查已空，本批实际完成 %2 人").arg(status_base()).arg(batch_done_));
    return;
  }
  // A copy, because next points into rows_, which a finished reload replaces.
  const std::string id = next->id;
  const QString filter = filter_->currentText();
  // Under a filter such as "已收录" the pending row has no table item and select_only would find
  // nothing to select. The blocker keeps the changed filter from refilling the table by its
  // signal, so the explicit call fills it once.
  if (filter != kAllStatuses && filter != STATUS_PENDING) {
    const QSignalBlocker quiet(filter_);
    filter_->setCurrentText(kAllStatuses);
    _yibao_fill_tree();
  }
  select_only(id);
  _yibao_start_query_capture(id);
}

void YibaoCheckPage::_yibao_stop_auto_batch() {
  // Stays set until end_batch or the next start clears it; until then a step to the next resident
  // returns at once.
  batch_stop_ = true;
  batch_remaining_ = 0;
  // A capture under way still arrives, and files under the resident awaited
  // for it; a query still waiting for the portal to load is not sent.
  ++open_query_;
  status_->setText(status_base() + "｜已请求停止（当前人收完后不再下一位）");
}

void YibaoCheckPage::_yibao_open_selected() {
  const auto ids = selected_ids();
  if (ids.empty()) {
    show_warning(this, "提示", "请先选中一行");
    return;
  }
  // The first selected row in table order.
  std::string first = ids.front();
  // ids.front() is only the fallback, since selectedItems() promises no table order. With rows 2
  // and 5 selected, row 2 is queried and select_only drops row 5 from the selection.
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    if (tree_->topLevelItem(i)->isSelected()) {
      first = tree_->topLevelItem(i)->data(0, Qt::UserRole).toString().toStdString();
      break;
    }
  end_batch();
  select_only(first);
  _yibao_start_query_capture(first);
}

void YibaoCheckPage::_yibao_trigger_full_auto() {
  // Unlike the query of the selected row, this also works without a selection: target_row then
  // falls back to the resident in current_.
  const RosterRow* row = target_row();
  if (!row) {
    show_warning(this, "提示", kNoTarget);
    return;
  }
  end_batch();
  _yibao_start_query_capture(row->id);
}

void YibaoCheckPage::_yibao_copy_id_card() {
  const auto ids = selected_ids();
  // Asks for a real selection first, so that target_row below cannot answer with current_ and copy
  // the number of a resident who is not selected.
  if (ids.empty()) {
    show_warning(this, "提示", "请先选中一行");
    return;
  }
  RosterRow* row = target_row();
  if (!row) return;
  // merge_roster leaves id_card empty for a masked number, so for such a resident the name is
  // copied and not the asterisks.
  const QString text = roster_q(row->id_card.empty() ? row->name : row->id_card);
  if (text.isEmpty()) {
    show_warning(this, "提示", "无身份证/姓名可复制");
    return;
  }
  QClipboard* clip = QGuiApplication::clipboard();
  if (!clip) {
    show_error(this, "失败", "无法写入剪贴板");
    return;
  }
  clip->setText(text);
  show_info(this, "已复制", text);
}

void YibaoCheckPage::_yibao_view_detail() {
  const RosterRow* row = target_row();
  if (!row) {
    show_warning(this, "提示", "请先选中一行");
    return;
  }
  _yibao_show_detail_by_id_card(&main_, row->id_card, row->name);
}

void YibaoCheckPage::_yibao_export_xlsx() {
  const auto ids = selected_ids();
  if (ids.empty()) {
    show_warning(this, "提示", "请先勾选/选中要导出的人员");
    return;
  }
  std::vector<long long> persons;
  for (const std::string& id : ids) {
    const RosterRow* row = find_row(id);
    if (!row) continue;
    // The person id known from the roster is used first; the store is asked by ID number only for
    // rows without one. A failed lookup leaves pid empty and skips that resident, so the others
    // can still be exported.
    std::optional<long long> pid = row->db_person_id;
    if (!pid && !row->id_card.empty()) {
      try {
        const auto found = yibao_get_by_id_card(row->id_card);
        if (found.contains("person") && found["person"].contains("id") && found["person"]["id"].is_number_integer())
          pid = found["person"]["id"].get<long long>();
      } catch (const std::exception&) {
      }
    }
    // Two roster rows with the same ID number lead to one person id, which is passed on once, in
    // the order first met.
    if (pid && std::find(persons.begin(), persons.end(), *pid) == persons.end()) persons.push_back(*pid);
  }
  if (persons.empty()) {
    show_warning(this, "提示", "选中人员尚无收录数据，请先查询收录后再导出");
    return;
  }
  capture_export_dialog(&main_, std::move(persons), choose_export_path ? choose_export_path : default_export_path_chooser());
}

}  // namespace helin::client::yibao
