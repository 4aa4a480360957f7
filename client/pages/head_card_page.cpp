/*
 * Shows the village's one-card records in a filterable table, with a total, status buttons and an
 * Excel export, and lets writers add, edit, delete, import and sync them. Filters become request
 * parameters, a worker fetches list and summary, and apply_load puts both on screen. items_ keeps
 * the records of the last applied load; table rows carry just an id, which editing and deleting
 * look up in items_. Saving, syncing and deleting change the server first and then reload, so the
 * table is not patched locally. load_seq_ lets a newer load overrule replies still on their way.
 */
#include "client/pages/head_card_page.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "client/pages/page_bar.h"
#include "client/actions/list_transfer.h"
#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"
#include "common/shown_error.h"

namespace helin::client {

namespace {

// Both captions double as "no filter" marks: _head_card_filter_params compares the box's text with
// them and then leaves the parameter out, so box entry and comparison must use the same constant.
const char* const kAllGroups = "全部小组";
const char* const kAllStatuses = "全部状态";
constexpr int kPickRows = 80;

QString card_text(const Record& item, const char* key) { return QString::fromStdString(text_at(item, key)); }

QComboBox* card_choice_box(QWidget* parent, const char* name, const QStringList& choices, int width) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setProperty("filter", true);
  box->addItems(choices);
  box->setFixedSize(width, 32);
  return box;
}

// The list and the summary of one load. A failed summary leaves the list's
// total and no status entries.
struct CardLoad {
  Record list, summary;
};

// The record dialog's entries, in order: key, caption.
const std::vector<std::pair<const char*, const char*>>& FORM_FIELDS() {
  // The keys name entries of the dialog, not always fields of the record: "account" is filled from
  // card_no or bank_account and saved to both. The other keys are read from and sent under their
  // own names.
  static const std::vector<std::pair<const char*, const char*>> fields = {
      {"head_name", "姓名*"},
      {"group_name", "村民小组"},
      {"id_card", "身份证"},
      {"phone", "手机"},
      {"account", "银行账号（一卡通）"},
      {"bank_name", "开户行"},
      {"status", "状态(正常/未登记/挂失/注销)"},
      {"household_id", "关联户籍户ID(可空)"},
      {"resident_id", "关联居民ID(可空)"},
      {"remark", "备注"},
  };
  return fields;
}

// A typed id as sent: null when empty, the number when whole; none when the
// text is no whole number.
std::optional<Record> typed_id(const QString& text) {
  // Record() is a JSON null, so clearing the entry sends an explicit null and not a missing key.
  if (text.isEmpty()) return Record();
  bool ok = false;
  const qlonglong v = text.toLongLong(&ok);
  // toLongLong accepts a sign, so "-3" parses and needs its own test. "12" gives 12 and "0"
  // passes, while "12a" and "-3" are refused.
  if (!ok || v < 0) return std::nullopt;
  return Record(static_cast<long long>(v));
}

}  // namespace

// The cells follow the header labels set in _build_head_card_table; a column added or moved here
// must change there too, along with the widths and the id number column.
QStringList head_card_row_cells(const Record& item) {
  // card_no wins and bank_account fills in when it is empty. head_card_form uses the same order,
  // so table and dialog show the same account.
  QString account = card_text(item, "card_no");
  if (account.isEmpty()) account = card_text(item, "bank_account");
  return {card_text(item, "id"),    card_text(item, "group_name"), card_text(item, "head_name"),
          card_text(item, "id_card"), card_text(item, "phone"),    account,
          card_text(item, "bank_name"), card_text(item, "status")};
}

// The bracketed number is the resident's index in the search result, counted from 0, and
// head_card_pick_position reads it back from the text. Change the two together. Index 3 and id 17
// give a line starting "[3] #17".
QString head_card_pick_line(size_t position, const Record& resident) {
  // The four texts go into one arg call, which replaces their markers in a single pass. With
  // chained calls, a "%4" inside a name would be taken for a marker.
  return QString("[%1] #%2 %3 %4 %5")
      .arg(position)
      .arg(card_text(resident, "id"), card_text(resident, "name"), card_text(resident, "id_card"),
           card_text(resident, "phone"));
}

// Reverses head_card_pick_line. The result is a parsed number and not yet a valid index: the
// caller must compare it with the size of its list.
std::optional<size_t> head_card_pick_position(const QString& line) {
  if (!line.startsWith('[')) return std::nullopt;
  const int close = line.indexOf(']');
  // Covers a missing bracket (-1) and "[]" (1). For "[12] #7" the bracket is at 3, so mid(1, 2)
  // yields "12".
  if (close < 2) return std::nullopt;
  bool ok = false;
  const uint position = line.mid(1, close - 1).toUInt(&ok);
  if (!ok) return std::nullopt;
  return position;
}

HeadCardPage::HeadCardPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("HeadCardPage");
  // A replaceable member, so the path can come from something other than a file dialog. An empty
  // result, as after cancelling, means no export.
  choose_export_path = [](QWidget* owner, const QString& proposed) {
    return QFileDialog::getSaveFileName(owner, "导出一卡通", proposed, "Excel (*.xlsx)");
  };
  // The callbacks registered below use the boxes and the table, so the widgets are built first.
  _build_head_card_tab();
  main_.register_reloader("head_card", this, [this] { load_head_cards(); });
  // The drill-down's way in: a status among the box's choices.
  main_.register_filter_setter("head_card", this, [this](const Record& filters) {
    // A status the box does not offer leaves the current choice alone. Setting the box starts no
    // load here; the new filter takes effect with the next load_head_cards.
    const QString status = QString::fromStdString(text_at(filters, "status"));
    if (!status.isEmpty() && status_->findText(status) >= 0) status_->setCurrentText(status);
  });
}

void HeadCardPage::_build_head_card_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(kPageMargins);
  box->setSpacing(0);
  _build_head_card_bar(box);
  box->addSpacing(8);

  auto* line = new QHBoxLayout();
  line->setSpacing(6);
  total_ = plain_label(this, "", _font(12), "muted");
  total_->setObjectName("head_card_total");
  line->addWidget(total_);
  line->addStretch(1);
  // Stays empty until apply_load fills it with one button per status entry of the summary.
  strip_ = new QHBoxLayout();
  strip_->setSpacing(6);
  line->addLayout(strip_);
  box->addLayout(line);
  box->addSpacing(8);

  _build_head_card_table();
  box->addWidget(tree_, 1);
}

void HeadCardPage::_build_head_card_bar(QVBoxLayout* box) {
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  box->addLayout(bar);
  q_ = new QLineEdit(this);
  q_->setObjectName("head_card_q");
  q_->setProperty("field", "list");
  q_->setPlaceholderText("姓名/身份证/银行账号");
  q_->setFixedSize(200, 36);  // the placeholder whole, with the CJK font
  bar->addWidget(q_);
  group_ = card_choice_box(this, "head_card_group", {kAllGroups}, 140);
  bar->addWidget(group_);
  status_ = card_choice_box(this, "head_card_status", {kAllStatuses, "正常", "未登记", "挂失", "注销"}, 110);
  bar->addWidget(status_);
  auto* query = bar_button(this, "查询", 70, "accent");
  connect(query, &QPushButton::clicked, this, &HeadCardPage::load_head_cards);
  bar->addWidget(query);
  auto* exporter = bar_button(this, "导出", 70, "light");
  exporter->setObjectName("head_card_export");
  connect(exporter, &QPushButton::clicked, this, &HeadCardPage::export_head_cards);
  bar->addWidget(exporter);
  // Users who cannot write get the search, the filters and the export, but none of the buttons
  // that change records. The methods behind those buttons check can_write again where they are
  // defined here.
  if (main_.can_write) {
    import_btn_ = bar_button(this, "对比导入", 90, "light");
    import_btn_->setObjectName("head_card_import");
    connect(import_btn_, &QPushButton::clicked, this,
            [this] { compare_import_kind(main_, this, "head_onecards", import_btn_); });
    bar->addWidget(import_btn_);
  }
  bar->addStretch(1);
  if (!main_.can_write) return;
  // The writers' buttons on a row of their own, at the right edge: beside
  // the search and its choices they widened the window past its default
  // size.
  auto* writers = new QHBoxLayout();
  writers->setSpacing(bar->spacing());
  writers->addStretch(1);
  box->addSpacing(6);
  box->addLayout(writers);
  sync_btn_ = bar_button(this, "从居民同步", 110, "accent");
  connect(sync_btn_, &QPushButton::clicked, this, &HeadCardPage::sync_head_cards_from_households);
  pick_btn_ = bar_button(this, "从居民新增", 110, "ink");
  connect(pick_btn_, &QPushButton::clicked, this, [this] { head_card_pick_resident(); });
  edit_btn_ = bar_button(this, "编辑", 70, "light");
  connect(edit_btn_, &QPushButton::clicked, this, &HeadCardPage::edit_head_card_selected);
  delete_btn_ = bar_button(this, "删除", 70, "danger");
  connect(delete_btn_, &QPushButton::clicked, this, &HeadCardPage::delete_head_card_selected);
  place_from_right(writers, {sync_btn_, pick_btn_, edit_btn_, delete_btn_});
}

void HeadCardPage::_build_head_card_table() {
  tree_ = new QTreeWidget(this);
  tree_->setObjectName("tree_head_card");
  use_table_style(tree_);
  tree_->setColumnCount(8);
  tree_->setHeaderLabels({"编号", "村民小组", "姓名", "身份证号", "手机号", "银行账号", "开户行", "状态"});
  // Several rows can be selected, yet editing and deleting act on one: selected_id takes the
  // topmost.
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  loading_ = new LoadingNote(tree_);
  auto* sizer = new ColumnSizer(tree_, {50, 110, 80, 140, 110, 160, 120, 70},
                                {false, false, false, false, false, false, false, false});
  // Columns count from 0, so 3 is 身份证号.
  sizer->hold_id_numbers(3);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* row) {
    if (!main_.can_write || !row) return;
    // The row holds just the id, so the full record is searched in items_. The is_number test
    // comes first because get<long long> throws on a text or null id.
    const long long id = row->data(0, Qt::UserRole).toLongLong();
    for (const Record& item : items_)
      if (item.value("id", Record()).is_number() && item["id"].get<long long>() == id) {
        head_card_form(&item);
        return;
      }
  });
}

// The strip's layout is the list of buttons; no second one is kept. qobject_cast gives null for an
// entry that is no button, and such entries are skipped.
QList<QPushButton*> HeadCardPage::status_buttons() const {
  QList<QPushButton*> out;
  for (int i = 0; i < strip_->count(); ++i)
    if (auto* b = qobject_cast<QPushButton*>(strip_->itemAt(i)->widget())) out << b;
  return out;
}

// Used by both the load and the export, so the two follow the same filters. With 全部小组 and 挂失
// chosen, the result has q, page_size, online and status but no group_name. An empty search text
// is still sent as q.
Record HeadCardPage::_head_card_filter_params() const {
  Record params = {{"q", q_->text().trimmed().toStdString()}, {"page_size", std::to_string(kHeadCardRows)},
                   {"online", "true"}};
  if (group_->currentText() != kAllGroups) params["group_name"] = group_->currentText().toStdString();
  if (status_->currentText() != kAllStatuses) params["status"] = status_->currentText().toStdString();
  return params;
}

void HeadCardPage::load_head_cards() {
  // Read here, before the worker starts, because widgets may be touched only on the GUI thread.
  // The worker gets its own copy.
  const Record params = _head_card_filter_params();
  // The number marks this load as the newest. If loads 4 and 5 overlap, the reply or error of 4 no
  // longer matches load_seq_ and is dropped, and the loading note stays until 5 has ended.
  const int seq = ++load_seq_;
  loading_->loading();
  run_in_worker(
      this,
      [params] {
        CardLoad out;
        // Outside the try on purpose of the two requests' different weight: without a list there
        // is nothing to show and the load fails, while the summary has a substitute.
        out.list = api().get("/api/head-cards", params);
        try {
          out.summary = api().get("/api/head-cards/summary");
        } catch (const std::exception&) {
          out.summary = {{"total", out.list.value("total", Record(0))}, {"by_status", Record::array()}};
        }
        return out;
      },
      [this, seq](CardLoad got) {
        if (seq != load_seq_) return;
        // Comes before apply_load, which can throw on a malformed reply; the loading note is gone
        // by then either way.
        loading_->done();
        apply_load(got.list, got.summary);
      },
      [this, seq](const QString& error) {
        if (seq != load_seq_) return;
        loading_->done();
        show_error(this, "错误", error);
      });
}

void HeadCardPage::apply_load(const Record& list, const Record& summary) {
  // The group box: its choice stays while the group is still among the records'.
  const QString chosen = group_->currentText();
  QStringList groups = {kAllGroups};
  if (const auto f = list.find("filters"); f != list.end() && f->is_object())
    if (const auto g = f->find("groups"); g != f->end() && g->is_array())
      for (const Record& name : *g)
        if (name.is_string()) groups << QString::fromStdString(name.get<std::string>());
  // Clearing and refilling would otherwise emit change signals for choices the user never made.
  group_->blockSignals(true);
  group_->clear();
  group_->addItems(groups);
  // indexOf gives -1 when the chosen group is gone, and max turns that into 0, the 全部小组 entry.
  group_->setCurrentIndex(std::max(0, static_cast<int>(groups.indexOf(chosen))));
  group_->blockSignals(false);

  // The server's count, not the number of rows: the table stops at kHeadCardRows, so the total can
  // be larger.
  total_->setText("共 " + QString::fromStdString(text_at(list, "total")) + " 人");

  clear_layout(strip_);
  if (const auto by = summary.find("by_status"); by != summary.end() && by->is_array())
    for (const Record& entry : *by) {
      // The summary is requested without the filter parameters, so these counts do not follow the
      // search text or the boxes.
      const QString status = card_text(entry, "status");
      auto* b = bar_button(this, status + " " + card_text(entry, "count"), BarSize(88, 28).text(12), "light");
      connect(b, &QPushButton::clicked, this, [this, status] {
        // A status missing from the box cannot be filtered by, so its button shows the count and
        // does nothing when clicked.
        if (status_->findText(status) < 0) return;
        status_->setCurrentText(status);
        load_head_cards();
      });
      strip_->addWidget(b);
    }

  // Replaced together with the rows below, since the row ids are looked up here later. A reply
  // without an items array counts as an empty list.
  items_ = list.contains("items") && list["items"].is_array() ? list["items"] : Record::array();
  tree_->clear();
  // Rows are held until the tree takes them: a reply that does not parse (an
  // id sent as text) throws midway, and the rows made before it would leak.
  std::vector<std::unique_ptr<QTreeWidgetItem>> made;
  for (size_t i = 0; i < items_.size() && i < static_cast<size_t>(kHeadCardRows); ++i) {
    made.push_back(std::make_unique<QTreeWidgetItem>(head_card_row_cells(items_[i])));
    // A missing id is stored as 0; an id that is text or null throws here.
    made.back()->setData(0, Qt::UserRole, static_cast<qlonglong>(items_[i].value("id", Record(0)).get<long long>()));
  }
  // Reached only when all rows were made. release gives up the pointers, and addTopLevelItems
  // makes the tree their owner.
  QList<QTreeWidgetItem*> rows;
  for (auto& row : made) rows << row.release();
  tree_->addTopLevelItems(rows);
  // Signals that a list was applied; a failed or outdated load does not get here.
  emit loaded();
}

// Goes by table order, not by the order of clicking: with rows 2 and 5 selected, the id of row 2
// is returned. No selection gives nullopt, which callers answer with a hint.
std::optional<std::int64_t> HeadCardPage::selected_id() const {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    const QTreeWidgetItem* row = tree_->topLevelItem(i);
    if (row->isSelected()) return row->data(0, Qt::UserRole).toLongLong();
  }
  return std::nullopt;
}

void HeadCardPage::export_head_cards() {
  // Taken before the path is asked for, so the export matches the filters as they stood at the
  // click.
  const Record params = _head_card_filter_params();
  const QString path = choose_export_path ? choose_export_path(this, "一卡通.xlsx") : QString();
  // Cancelling ends here without export_done, which is emitted only after an export that was
  // started.
  if (path.isEmpty()) return;
  run_in_worker(
      this,
      [params, path] {
        const std::string bytes = api().get_bytes("/api/head-cards/export", params);
        // The file is written on the worker too, so a slow disk does not block the window. QFile
        // buffers, so a full disk may show up only at flush; a short write or failed flush is
        // therefore reported as an error and not as a finished export.
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) ||
            !out.flush())
          throw ShownError("无法写入文件：" + path.toStdString());
        return path;
      },
      [this](const QString& written) {
        show_info(this, "完成", "已导出：\n" + written);
        emit export_done();
      },
      [this](const QString& error) {
        show_error(this, "失败", error);
        emit export_done();
      });
}

// The server does the matching and creating; the client sends an empty object after the user
// confirms, shows the created and skipped counts of the reply, and reloads the table.
void HeadCardPage::sync_head_cards_from_households() {
  if (!main_.can_write) return;
  if (!ask_yes_no(this, "确认", "按全部在世居民批量补建一卡通档案？\n（已有身份证/居民关联的会跳过，银行账号需自行填写）"))
    return;
  run_action(
      this, sync_btn_, [] { return api().post("/api/head-cards/sync-from-residents", Record::object(), 300); },
      [this](const Record& reply) {
        show_info(this, "完成",
                  "新建 " + card_text(reply, "created") + " 人，跳过 " + card_text(reply, "skipped") + " 人");
        load_head_cards();
      });
}

// Lets the user find a resident and passes the chosen one to head_card_form as prefill; nothing is
// saved here. Returns the dialog, or null for users who cannot write.
QWidget* HeadCardPage::head_card_pick_resident() {
  if (!main_.can_write) return nullptr;
  DialogShell shell = _dialog_shell(&main_, "从居民新增一卡通", "580x520");
  QDialog* window = shell.window;
  auto* stack = shell.stack;
  auto* hint = plain_label(shell.body, "搜索并选择居民，再填写银行账号", _font(12), "muted");
  hint->setContentsMargins(10, 4, 10, 4);
  stack->addWidget(hint);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(10, 4, 10, 4);
  row->setSpacing(8);
  auto* q = new QLineEdit(shell.body);
  q->setObjectName("pick_q");
  q->setProperty("field", "compact");
  q->setPlaceholderText("姓名/身份证/手机");
  q->setFixedSize(480, 34);
  row->addWidget(q);
  row->addStretch(1);
  stack->addLayout(row);
  auto* results = new QPlainTextEdit(shell.body);
  results->setObjectName("pick_results");
  results->setReadOnly(true);
  // The choice is read from the line holding the text cursor, so the box must stay selectable
  // although it is read-only; these flags let mouse and keyboard move the cursor.
  results->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  results->setLineWrapMode(QPlainTextEdit::NoWrap);
  // As wide as the body leaves: the dialog frame's margins take part of the 580.
  results->setFixedHeight(220);
  results->setMinimumWidth(480);
  auto* area = new QHBoxLayout();
  area->setContentsMargins(10, 4, 10, 4);
  area->addWidget(results, 1);
  stack->addLayout(area);
  auto* search_row = new QHBoxLayout();
  search_row->setContentsMargins(10, 4, 10, 4);
  auto* search = bar_button(shell.body, "查询", BarSize(90, 34).kind_corners(), "accent", "pick_search");
  search_row->addWidget(search);
  search_row->addStretch(1);
  stack->addLayout(search_row);
  stack->addStretch(1);

  // The residents of the last search, by position.
  auto found = std::make_shared<Record>(Record::array());
  // Shared pointers, because the search and button handlers run after this function has returned.
  // The counter does for this dialog what load_seq_ does for the page.
  auto seq = std::make_shared<int>(0);
  auto run_search = [window, q, results, found, seq] {
    const Record params = {{"q", q->text().trimmed().toStdString()}, {"page_size", std::to_string(kPickRows)}};
    const int mine = ++*seq;
    run_in_worker(
        window, [params] { return api().get("/api/residents", params); },
        [results, found, seq, mine](const Record& reply) {
          // Dropping older replies keeps found and the shown lines from the same search; otherwise
          // a bracketed number could point at a different resident.
          if (mine != *seq) return;
          *found = reply.contains("items") && reply["items"].is_array() ? reply["items"] : Record::array();
          QStringList lines;
          for (size_t i = 0; i < found->size(); ++i) lines << head_card_pick_line(i, (*found)[i]);
          results->setPlainText(lines.join('\n'));
        },
        [window, seq, mine](const QString& error) {
          if (mine == *seq) show_error(window, "失败", error);
        });
  };
  connect(search, &QPushButton::clicked, window, run_search);
  _primary_btn(shell.card, "选中并填写", [this, window, results, found] {
    // block() is the whole text line under the cursor, wherever in it the cursor stands.
    const std::optional<size_t> position = head_card_pick_position(results->textCursor().block().text());
    // An empty result box gives no position, and the size test keeps the index inside the current
    // result.
    if (!position || *position >= found->size()) {
      show_info(window, "提示", "请先点选一行居民");
      return;
    }
    const Record& r = (*found)[*position];
    // The resident's own id becomes resident_id, as the card gets its own id from the server. The
    // status and bank are given here because head_card_form adds its defaults only when it gets no
    // values at all.
    const Record prefill = {{"head_name", text_at(r, "name")},
                            {"id_card", text_at(r, "id_card")},
                            {"phone", text_at(r, "phone")},
                            {"household_id", text_at(r, "household_id")},
                            {"resident_id", text_at(r, "id")},
                            {"group_name", text_at(r, "group_name")},
                            {"status", "正常"},
                            {"bank_name", "农村信用社"}};
    window->close();
    head_card_form(nullptr, prefill);
  });
  window->show();
  // The first search runs with an empty text, so the dialog opens with residents to choose from.
  run_search();
  return window;
}

// A non-null item means editing and a null one means adding, with prefill as starting values. item
// is read only during this call, so a pointer into items_ is fine although a later reload replaces
// that array.
QWidget* HeadCardPage::head_card_form(const Record* item, const Record& prefill) {
  if (!main_.can_write) return nullptr;
  const bool changing = item != nullptr;
  DialogShell shell = _dialog_shell(&main_, changing ? "编辑一卡通" : "新增一卡通", "520x600");
  QDialog* window = shell.window;
  // Shared with the save handler, which reads the entries long after this function has returned.
  auto entries = std::make_shared<EntryStore>();
  for (const auto& [key, caption] : FORM_FIELDS()) {
    _entry(shell.body, caption, *entries, key);
    (*entries)[key]->setObjectName(QString("card_") + key);
  }
  shell.stack->addStretch(1);

  Record values = prefill.is_object() ? prefill : Record::object();
  if (changing) {
    for (const auto& [key, caption] : FORM_FIELDS()) {
      const std::string v = text_at(*item, key);
      // Empty fields of the record are skipped, so a prefilled value for the same key would
      // remain.
      if (!v.empty()) values[key] = v;
    }
    std::string account = text_at(*item, "card_no");
    if (account.empty()) account = text_at(*item, "bank_account");
    if (!account.empty()) values["account"] = account;
  } else if (values.empty()) {
    // Defaults for a blank new card; a prefill with any key at all suppresses both.
    values = {{"status", "正常"}, {"bank_name", "农村信用社"}};
  }
  for (const auto& [key, caption] : FORM_FIELDS())
    if (values.contains(key)) (*entries)[key]->setText(QString::fromStdString(text_at(values, key)));

  // Copied out of the record so that saving does not depend on item. Its presence later decides
  // between PUT and POST.
  const std::optional<std::int64_t> cid =
      changing ? std::optional<std::int64_t>(item->value("id", Record(0)).get<long long>()) : std::nullopt;
  // Made without a handler because the handler needs the button itself, to hand it to run_action.
  QPushButton* save = _primary_btn(shell.card, "保存", {});
  connect(save, &QPushButton::clicked, window, [this, window, save, entries, cid] {
    auto text = [&](const char* key) { return (*entries)[key]->text().trimmed(); };
    if (text("head_name").isEmpty()) {
      show_error(window, "失败", "请填写姓名");
      return;
    }
    // The single account entry goes to both card_no and bank_account, so the two agree after a
    // save. An empty status is sent as 正常; other emptied texts are sent as empty strings.
    Record body = {{"head_name", text("head_name").toStdString()},
                   {"group_name", text("group_name").toStdString()},
                   {"id_card", text("id_card").toStdString()},
                   {"phone", text("phone").toStdString()},
                   {"card_no", text("account").toStdString()},
                   {"bank_account", text("account").toStdString()},
                   {"bank_name", text("bank_name").toStdString()},
                   {"status", text("status").isEmpty() ? std::string("正常") : text("status").toStdString()},
                   {"remark", text("remark").toStdString()}};
    // Both ids are checked before anything is sent: blank becomes null, "12" becomes the number
    // 12, and "12a" stops the save with the dialog still open.
    for (const auto& [key, caption] : {std::pair{"household_id", "关联户籍户ID"}, std::pair{"resident_id", "关联居民ID"}}) {
      const std::optional<Record> id = typed_id(text(key));
      if (!id) {
        show_error(window, "失败", QString::fromUtf8(caption) + "须为整数");
        return;
      }
      body[key] = *id;
    }
    run_action(
        window, save,
        [body, cid] {
          return cid ? api().put("/api/head-cards/" + std::to_string(*cid), body) : api().post("/api/head-cards", body);
        },
        [this, window](const Record&) {
          // Closing belongs to the success callback, and the reload then brings the saved record
          // into the table.
          window->close();
          load_head_cards();
        });
  });
  save->setObjectName("head_card_save");
  window->show();
  return window;
}

void HeadCardPage::edit_head_card_selected() {
  const std::optional<std::int64_t> id = selected_id();
  if (!id) {
    show_info(this, "提示", "请先选择一条记录");
    return;
  }
  for (const Record& item : items_)
    if (item.value("id", Record()).is_number() && item["id"].get<long long>() == *id) {
      head_card_form(&item);
      return;
    }
  // Reached when no record in items_ has the selected row's id as a number, as with a row whose
  // missing id was stored as 0.
  show_info(this, "提示", "请先刷新列表");
}

// Deletes one record even when several rows are selected, and names it in the question so the user
// sees which.
void HeadCardPage::delete_head_card_selected() {
  if (!main_.can_write) return;
  const std::optional<std::int64_t> id = selected_id();
  if (!id) {
    show_info(this, "提示", "请先选择一条记录");
    return;
  }
  // The id stands in for the name when the record is not found or has no head_name, so the
  // question never shows an empty name.
  QString name = QString::number(*id);
  for (const Record& item : items_)
    if (item.value("id", Record()).is_number() && item["id"].get<long long>() == *id && !text_at(item, "head_name").empty())
      name = card_text(item, "head_name");
  if (!ask_yes_no(this, "确认", "删除一卡通「" + name + "」？")) return;
  const std::int64_t cid = *id;
  run_action(
      this, delete_btn_, [cid] { return api().delete_("/api/head-cards/" + std::to_string(cid)); },
      [this](const Record&) { load_head_cards(); });
}

}  // namespace helin::client
