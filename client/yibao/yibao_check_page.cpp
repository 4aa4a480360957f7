/*
 * Joins the residents fetched from the server with the captures kept on this PC and shows them as
 * a filterable table beside the pane for the portal. load_yibao_check does the fetching and
 * merging in a worker, and _apply_roster then swaps rows_ and refills the table on the page. rows_
 * is the state the rest relies on: a table item carries only a resident's id, and every action
 * goes back through find_row to the full row. Refilling the table drops its selection, so code
 * that needs a row selected must select it afterwards. The batch and row actions behind the
 * buttons are in yibao_check_batch.cpp.
 */
#include "client/yibao/yibao_check_page.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <utility>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "client/widgets/column_sizer.h"
#include "client/widgets/loading_note.h"
#include "client/yibao/capture_detail.h"
#include "client/yibao/webview_embed.h"
#include "client/yibao/yibao_embed_client.h"
#include "client/yibao/yibao_enabled.h"
#include "client/yibao/yibao_roster_text.h"

namespace helin::client::yibao {

namespace {

// Only suggestions: the box is editable, and batch_size_of brings whatever is typed into 1..100.
const char* const kBatchChoices[] = {"1", "3", "5", "10", "20", "50"};

std::string reply_text(const Record& r, const char* key) { return text_at(r, key); }

// The twelve columns of the roster: key, heading, width, stretch.
struct RosterColumn {
  // Used here only to find the ID number column; the cells are filled by position, not by this
  // key.
  const char* key;
  const char* heading;
  int width;
  bool stretch;
};
// The order must match row_cells cell for cell: a column added or moved here alone would put
// values under the wrong heading.
const std::vector<RosterColumn>& ROSTER_COLUMNS() {
  static const std::vector<RosterColumn> columns = {
      {"name", "姓名", 60, false},          {"id_card", "身份证号", 130, false},
      {"group_name", "小组", 50, false},    {"insure_status", "参保状态", 70, false},
      {"person_type", "人员类型", 70, false}, {"insure_place", "参保地", 90, true},
      {"fee_periods", "费款所属期", 100, true}, {"personal_pay", "个人实缴", 70, false},
      {"fiscal_sub", "财政补助", 70, false},  {"national_status", "全国参保状态", 80, false},
      {"status", "收录", 55, false},         {"note", "摘要", 120, true},
  };
  return columns;
}

// Shows shown_id_card, which may be masked, and not id_card, which is empty for a masked number. A
// row without a status reads "待查", the same rule the filter and the batch apply.
QStringList row_cells(const RosterRow& r) {
  const std::string status = r.status.empty() ? STATUS_PENDING : r.status;
  return {roster_q(r.name),          roster_q(r.shown_id_card), roster_q(r.group_name),   roster_q(r.insure_status),
          roster_q(r.person_type),   roster_q(r.insure_place),  roster_q(r.fee_periods),  roster_q(r.personal_pay),
          roster_q(r.fiscal_sub),    roster_q(r.national_status), roster_q(status),       roster_q(r.note)};
}

// The page's buttons: at least `w` wide and wider for their caption, in
// UI font 12 with their kind's own corners.
constexpr BarSize page_button_size(int w, int h) { return BarSize::fit_text(w, h).text(12).kind_corners(); }

// The items go in before the caller connects a signal, so filling the box does not set off a
// refill of the table.
QComboBox* choice_box(QWidget* parent, const char* name, const QStringList& choices, int width) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setProperty("filter", true);
  box->addItems(choices);
  box->setFixedSize(width, 34);
  return box;
}

}  // namespace

// One asterisk anywhere is enough: such a number cannot identify a person in the store.
bool masked_id_card(const std::string& id_card) { return id_card.find('*') != std::string::npos; }

// Indexes the captured persons by trimmed ID number, then builds one row per resident object in
// the server's order. The index holds pointers into persons, so it must not outlive this call.
std::vector<RosterRow> merge_roster(const Record& residents, const std::vector<nlohmann::ordered_json>& persons) {
  std::map<std::string, const nlohmann::ordered_json*> by_id_card;
  for (const auto& p : persons) {
    const std::string id_card = roster_trim(store_text(p, "id_card"));
    // emplace keeps the first person when a number occurs twice. Persons without a number are left
    // out, so a resident with a blank one cannot match them.
    if (!id_card.empty()) by_id_card.emplace(id_card, &p);
  }
  std::vector<RosterRow> rows;
  if (!residents.is_array()) return rows;
  rows.reserve(residents.size());
  for (const Record& r : residents) {
    if (!r.is_object()) continue;
    RosterRow row;
    row.id = reply_text(r, "id");
    row.name = reply_text(r, "name");
    row.phone = reply_text(r, "phone");
    row.group_name = reply_text(r, "group_name");
    row.shown_id_card = roster_trim(reply_text(r, "id_card"));
    // A number like "4301****1234" stays visible in shown_id_card but leaves id_card empty, so the
    // row gets no summary and later lookups by number are not made with asterisks.
    row.id_card = masked_id_card(row.shown_id_card) ? "" : row.shown_id_card;
    if (!row.id_card.empty())
      if (const auto it = by_id_card.find(row.id_card); it != by_id_card.end()) take_summary(row, *it->second);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Applies the same trimming and masking rules as merge_roster, so each number asked for is one the
// merge can match. If one rule changes, the other must follow, or captured residents would show
// without their summary.
std::vector<RosterRow> roster_rows(const Record& residents) {
  // Only the roster's own persons: the store may hold every person of the
  // register, and reading them all made the load grow with the store.
  std::vector<std::string> id_cards;
  if (residents.is_array())
    for (const Record& r : residents)
      if (r.is_object())
        if (const std::string id_card = roster_trim(reply_text(r, "id_card")); !id_card.empty() && !masked_id_card(id_card))
          id_cards.push_back(id_card);
  return merge_roster(residents, yibao_list_persons_by_id_card(id_cards));
}

// Blank text, "abc" and "2.5" give 1; "0" and "-3" are raised to 1; " 20 " gives 20 and "250"
// gives 100. A number too long for a long long fails to convert and so gives 1, not 100.
int batch_size_of(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return 1;
  bool ok = false;
  const long long n = t.toLongLong(&ok);
  if (!ok) return 1;
  return static_cast<int>(std::clamp<long long>(n, 1, 100));
}

// For 10 rows with the filter on "已收录" and 3 captured, the text is "显示 3/10 · 待查 7 · 已收录 3".
QString roster_counts_text(int shown, int total, int pending, int captured) {
  return QString("显示 %1/%2 · 待查 %3 · 已收录 %4").arg(shown).arg(total).arg(pending).arg(captured);
}

// The browser runs inside this process only when WebEngine is built in, DISPLAY is blank and
// WAYLAND_DISPLAY is set. With both set, as under XWayland, or with neither, the host process is
// chosen.
PortalBrowserKind portal_browser_kind(const QString& display, const QString& wayland_display) {
#ifdef HELIN_HAVE_WEBENGINE
  if (display.trimmed().isEmpty() && !wayland_display.trimmed().isEmpty()) return PortalBrowserKind::in_process_frame;
#endif
  return PortalBrowserKind::host_process;
}

// The environment is read when the returned factory is called, not when it is made.
YibaoCheckPage::BrowserFactory default_portal_browser_factory() {
  return []() -> std::unique_ptr<PortalBrowser> {
#ifdef HELIN_HAVE_WEBENGINE
    if (portal_browser_kind(qEnvironmentVariable("DISPLAY"), qEnvironmentVariable("WAYLAND_DISPLAY")) ==
        PortalBrowserKind::in_process_frame)
      return std::make_unique<WebViewEmbed>();
#endif
    // The portal runs in a second instance of this program, so a crash of
    // the browser never takes the register with it.
    return std::make_unique<YibaoEmbedClient>();
  };
}

// The factory is only stored here; building the page starts no browser. The reloader registered
// last gives the main page a way to run load_yibao_check again.
YibaoCheckPage::YibaoCheckPage(MainPage& main, QWidget* parent, BrowserFactory factory)
    : Page(parent), main_(main), factory_(std::move(factory)) {
  setObjectName("YibaoCheckPage");
  open_external = [](const QUrl& address) { return QDesktopServices::openUrl(address); };
  _build_yibao_check_tab();
  main_.register_reloader("yibao_check", this, [this] { load_yibao_check(); });
}

YibaoCheckPage::~YibaoCheckPage() {
  // The host lives as long as the page: a signed-out client leaves no portal behind.
  if (browser_) {
    // An exception leaving a destructor would end the program, so a failed shutdown is swallowed.
    try {
      browser_->shutdown();
    } catch (const std::exception&) {
    }
  }
}

void YibaoCheckPage::_build_yibao_check_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 12, 16, 14);
  box->setSpacing(8);
  auto* tip = plain_label(this,
                          "打开医保并登录 → 加载名单 → 设定「一次自动查」人数后点「开始自动查询」→ "
                          "自动填证查询并收录（仅正常参保）。也可单人「查询并收录选中」。户籍/人员卡片可直接查看医保结果。\n"
                          "注意：一次不要查询太多人，建议每批不超过 10 人，以免账号被风控封禁。",
                          _font(12), "muted");
  tip->setObjectName("yibao_tip");
  tip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Wrapped at 980 px, or at the page's width when that is less, and held
  // at the height of its lines there.
  wrap_label_to_layout(tip, 980);
  box->addWidget(tip);
  // The bars come before the roster: they create filter_ and status_, which _yibao_fill_tree reads
  // as soon as there is a table.
  _build_yibao_bars();
  auto* note = plain_label(this,
                           "收录页：参保信息 · 居民缴费信息 · 全国参保信息（仅正常参保行入库；暂停跳过）"
                           "\u3000一次自动查建议不超过 10 人，以免封号",
                           _font(12), "ink2");
  note->setObjectName("yibao_note");
  box->addWidget(note);
  _build_yibao_roster();
  // split_ exists only after _build_yibao_roster. The stretch of 1 gives the splitter the height
  // the tips and bars leave over.
  box->addWidget(split_, 1);
  try {
    yibao_ensure_schema();
  } catch (const std::exception&) {
    // The first load tries again and reports what stands in the way.
  }
}

void YibaoCheckPage::_build_yibao_bars() {
  auto* layout = stack_layout(this);
  auto* bar = new QHBoxLayout();
  bar->setSpacing(8);
  auto* site = bar_button(this, "打开医保网站", page_button_size(120, 34), "ink", "yibao_open_site");
  connect(site, &QPushButton::clicked, this, &YibaoCheckPage::_yibao_open_site_only);
  bar->addWidget(site);
  auto* external = bar_button(this, "外开浏览器", page_button_size(100, 34), "light", "yibao_open_external");
  connect(external, &QPushButton::clicked, this, &YibaoCheckPage::_yibao_open_external);
  bar->addWidget(external);
  q_ = new QLineEdit(this);
  q_->setObjectName("yibao_q");
  q_->setProperty("field", "list");
  q_->setPlaceholderText("姓名/身份证");
  q_->setFixedSize(140, 34);
  bar->addWidget(q_);
  // The first entry is the one selected at the start, so an untouched page asks for living
  // residents.
  life_ = choice_box(this, "yibao_life", {"在世", "全部", "去世"}, 88);
  bar->addWidget(life_);
  filter_ = choice_box(this, "yibao_status_filter", {kAllStatuses, STATUS_PENDING, STATUS_CAPTURED}, 112);
  // Refilling works on the rows already loaded; a change of this filter sends no request, while
  // the search text and life status take effect at the next load.
  connect(filter_, &QComboBox::currentTextChanged, this, [this] { _yibao_fill_tree(); });
  bar->addWidget(filter_);
  auto* load = bar_button(this, "加载名单", page_button_size(88, 34), "accent", "yibao_load");
  connect(load, &QPushButton::clicked, this, &YibaoCheckPage::load_yibao_check);
  bar->addWidget(load);
  bar->addStretch(1);
  layout->addLayout(bar);

  auto* actions = new QHBoxLayout();
  actions->setSpacing(6);
  actions->addWidget(plain_label(this, "一次自动查", _font(12), "ink2"));
  batch_ = new QComboBox(this);
  batch_->setObjectName("yibao_batch");
  batch_->setProperty("filter", true);
  batch_->setEditable(true);
  // A typed size is used but not added to the list.
  batch_->setInsertPolicy(QComboBox::NoInsert);
  for (const char* c : kBatchChoices) batch_->addItem(c);
  const QString stored = QString::number(load_yibao_prefs().auto_batch);
  // A stored size outside the fixed choices, such as 15, gets its own entry at the end.
  if (batch_->findText(stored) < 0) batch_->addItem(stored);
  batch_->setCurrentText(stored);
  batch_->setFixedSize(72, 32);
  // Connected after the stored value is set, so building the page does not write the preferences
  // back. From then on each edit is saved: typing 15 saves 1 and then 15, and an emptied box saves
  // 1.
  connect(batch_, &QComboBox::currentTextChanged, this, [this] { _yibao_persist(); });
  actions->addWidget(batch_);
  actions->addWidget(plain_label(this, "人", _font(12), "muted"));
  actions->addWidget(plain_label(this, "（一次勿查太多，建议≤10人，以免封号）", _font(11), "caution"));
  actions->addSpacing(12);
  // The status line beside the batch size; the seven actions get a row of
  // their own, so every caption fits the default window.
  status_ = plain_label(this, "", _font(12), "muted");
  status_->setObjectName("yibao_status");
  status_->setMinimumWidth(0);
  // With the size hint ignored and no minimum width, a long status text is cut off and does not
  // widen the page.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  actions->addWidget(status_, 1);
  layout->addLayout(actions);
  auto* buttons_row = new QHBoxLayout();
  buttons_row->setSpacing(6);
  // Caption, object name, whether it is a main action (dark and at least 120 wide instead of 100),
  // and the method a click runs.
  const std::vector<std::tuple<const char*, const char*, bool, void (YibaoCheckPage::*)()>> buttons = {
      {"开始自动查询", "yibao_start_batch", true, &YibaoCheckPage::_yibao_start_auto_batch},
      {"停止", "yibao_stop", false, &YibaoCheckPage::_yibao_stop_auto_batch},
      {"查询并收录选中", "yibao_query_selected", true, &YibaoCheckPage::_yibao_open_selected},
      {"仅再收录一次", "yibao_recapture", false, &YibaoCheckPage::_yibao_trigger_full_auto},
      {"复制身份证", "yibao_copy_id", false, &YibaoCheckPage::_yibao_copy_id_card},
      {"导出选中…", "yibao_export", false, &YibaoCheckPage::_yibao_export_xlsx},
      {"查看收录明细", "yibao_detail", false, &YibaoCheckPage::_yibao_view_detail},
  };
  for (const auto& [caption, name, strong, slot] : buttons) {
    auto* b = bar_button(this, caption, page_button_size(strong ? 120 : 100, 32), strong ? "ink" : "light", name);
    connect(b, &QPushButton::clicked, this, slot);
    buttons_row->addWidget(b);
  }
  buttons_row->addStretch(1);
  layout->addLayout(buttons_row);
}

void YibaoCheckPage::_build_yibao_roster() {
  split_ = new QSplitter(Qt::Horizontal, this);
  split_->setObjectName("yibao_split");
  split_->setHandleWidth(6);
  // Neither side can be dragged shut: the table keeps at least 320 px and the portal pane 420.
  split_->setChildrenCollapsible(false);
  tree_ = new QTreeWidget(split_);
  tree_->setObjectName("tree_yibao");
  use_table_style(tree_);
  tree_->setMinimumWidth(320);
  QStringList headings;
  std::vector<int> widths;
  std::vector<bool> stretch;
  for (const auto& c : ROSTER_COLUMNS()) {
    headings << c.heading;
    widths.push_back(c.width);
    stretch.push_back(c.stretch);
  }
  tree_->setColumnCount(static_cast<int>(headings.size()));
  tree_->setHeaderLabels(headings);
  tree_->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Several rows can be selected for the export; the actions for one resident take the first
  // selected row in table order.
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* sizer = new ColumnSizer(tree_, widths, stretch);
  // Found by key and not by a fixed index, so the ID column keeps its special treatment when
  // columns move.
  for (size_t i = 0; i < ROSTER_COLUMNS().size(); ++i)
    if (ROSTER_COLUMNS()[i].key == std::string("id_card")) sizer->hold_id_numbers(static_cast<int>(i));
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this] { _yibao_view_detail(); });

  anchor_ = new QFrame(split_);
  anchor_->setObjectName("yibao_anchor");
  anchor_->setMinimumWidth(420);
  auto* pane = new QVBoxLayout(anchor_);
  pane->setContentsMargins(12, 0, 12, 0);
  hint_ = plain_label(anchor_,
                      "湘医保将显示在此处\n先「打开医保网站」登录，再点「打开下一位待查」\n"
                      "系统会自动填身份证、点查询并收录三页整表",
                      _font(13), "muted");
  hint_->setObjectName("yibao_hint");
  hint_->setAlignment(Qt::AlignCenter);
  // Its text changes as the browser starts: each held at its lines' height.
  wrap_label_to_layout(hint_);
  // Centred at 45 % of the pane's height.
  pane->addStretch(45);
  pane->addWidget(hint_);
  pane->addStretch(55);
  split_->addWidget(tree_);
  split_->addWidget(anchor_);
  // Extra width is shared one part to the table and two to the portal pane.
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 2);
}

// --- the roster ---

void YibaoCheckPage::load_yibao_check() {
  if (!tree_) return;
  // Only the newest load may touch the page. If a second one starts while the first is under way,
  // load_seq_ becomes 2 and the first reply, numbered 1, is dropped, even an error; the second
  // takes the loading note away.
  const int seq = ++load_seq_;
  LoadingNote* note = loading_note(tree_);
  note->loading();
  // The widgets are read here, on the UI thread, and their texts captured by value, because the
  // worker must not touch widgets.
  const std::string search = q_->text().trimmed().toStdString();
  std::string life = life_->currentText().trimmed().toStdString();
  if (life.empty()) life = "在世";
  run_in_worker(
      this,
      [search, life] {
        yibao_ensure_schema();
        // One request for page 1 with kRosterCap as its size; no further page is asked for.
        const Record reply = api().get("/api/residents", Record{{"q", search},
                                                                {"page", 1},
                                                                {"page_size", kRosterCap},
                                                                {"online", "true"},
                                                                {"life_status", life}});
        // A reply without "items" becomes an empty roster, not an error.
        const Record items = reply.is_object() && reply.contains("items") ? reply["items"] : Record::array();
        return roster_rows(items);
      },
      [this, seq, note](std::vector<RosterRow> rows) {
        if (seq != load_seq_) return;
        note->done();
        _apply_roster(std::move(rows));
        // Emitted after success and after failure, but not for a superseded load. After a failure
        // rows_ and the table stay as they were.
        emit loaded();
      },
      [this, seq, note](const QString& error) {
        if (seq != load_seq_) return;
        note->done();
        show_error(this, "加载失败", error);
        emit loaded();
      });
}

void YibaoCheckPage::_apply_roster(std::vector<RosterRow> rows) {
  // Ends the life of every pointer earlier handed out by find_row or target_row, so such a pointer
  // must not be kept across a load.
  rows_ = std::move(rows);
  _yibao_fill_tree();
  _yibao_persist();
}

void YibaoCheckPage::_yibao_fill_tree() {
  if (!tree_) return;
  // The selection goes with the items; _yibao_open_next_pending_silent therefore refills first and
  // selects afterwards.
  tree_->clear();
  QString filter = filter_->currentText().trimmed();
  if (filter.isEmpty()) filter = kAllStatuses;
  int pending = 0, captured = 0, shown = 0;
  QList<QTreeWidgetItem*> items;
  for (const RosterRow& r : rows_) {
    const QString status = r.status.empty() ? QString(STATUS_PENDING) : roster_q(r.status);
    // Counted before the filter is applied, so both numbers cover the whole roster whatever is
    // shown. A row with some other status counts only in the total.
    if (status == STATUS_PENDING) ++pending;
    else if (status == STATUS_CAPTURED) ++captured;
    if (filter != kAllStatuses && filter != status) continue;
    auto* item = new QTreeWidgetItem(row_cells(r));
    // The resident's id in the first column is the item's only link back to rows_.
    item->setData(0, Qt::UserRole, roster_q(r.id));
    items << item;
    ++shown;
  }
  tree_->addTopLevelItems(items);
  const QString text = status_->text();
  // Only the part before the first "｜" is replaced. "医保核对｜开始自动查询…" keeps everything from the bar
  // on, so a refill during a batch does not wipe its message; a text without a bar is replaced
  // whole.
  const int bar = text.indexOf(QStringLiteral("｜"));
  const QString counts = roster_counts_text(shown, static_cast<int>(rows_.size()), pending, captured);
  status_->setText(bar < 0 ? counts : counts + text.mid(bar));
}

// Answers nullptr for a resident the current filter hides, even though find_row still finds him.
QTreeWidgetItem* YibaoCheckPage::row_item(const std::string& resident_id) const {
  const QString id = roster_q(resident_id);
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    if (tree_->topLevelItem(i)->data(0, Qt::UserRole).toString() == id) return tree_->topLevelItem(i);
  return nullptr;
}

// Searches all loaded rows, whatever the filter. The pointer is valid only until _apply_roster
// replaces rows_.
RosterRow* YibaoCheckPage::find_row(const std::string& resident_id) {
  for (RosterRow& r : rows_)
    if (r.id == resident_id) return &r;
  return nullptr;
}

RosterRow* YibaoCheckPage::target_row() {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree_->topLevelItem(i);
    // The first selected item decides: current_ is used only when nothing is selected, not when
    // the selected id has no row.
    if (item->isSelected()) return find_row(item->data(0, Qt::UserRole).toString().toStdString());
  }
  return current_ ? find_row(*current_) : nullptr;
}

std::optional<PersonIn> YibaoCheckPage::bundle_owner() {
  // The awaited resident as he was sent, not as the roster shows him now: a
  // search typed meanwhile may have reloaded the rows without him, and the
  // selection then names somebody else.
  if (awaiting_) return awaiting_;
  // Without an awaited resident the capture goes to the target row; with neither, the answer is
  // empty and the caller must handle a capture without an owner.
  if (const RosterRow* row = target_row()) return roster_person(*row);
  return std::nullopt;
}

// In the order selectedItems() gives, which need not be table order; a caller that needs the
// topmost row must walk the table itself.
std::vector<std::string> YibaoCheckPage::selected_ids() const {
  std::vector<std::string> out;
  for (QTreeWidgetItem* item : tree_->selectedItems())
    out.push_back(item->data(0, Qt::UserRole).toString().toStdString());
  return out;
}

void YibaoCheckPage::select_only(const std::string& resident_id) {
  tree_->clearSelection();
  // For a row the filter hides, the old selection is cleared and nothing takes its place.
  if (QTreeWidgetItem* item = row_item(resident_id)) {
    item->setSelected(true);
    // NoUpdate moves the keyboard position without changing the selection made on the line before.
    tree_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    tree_->scrollToItem(item);
  }
}

// --- preferences ---

QString YibaoCheckPage::_yibao_query_url() const {
  const QString stored = roster_q(load_yibao_prefs().query_url).trimmed();
  // Falls back to the default address when the stored one is blank; the result can still be empty
  // if no default is available.
  return stored.isEmpty() ? roster_q(YIBAO_DEFAULT_URL()) : stored;
}

int YibaoCheckPage::_yibao_batch_size() const { return batch_size_of(batch_->currentText()); }

void YibaoCheckPage::_yibao_persist() {
  try {
    // The address is read back and handed over unchanged, so from this page only the batch size
    // changes.
    save_yibao_prefs(_yibao_query_url().toStdString(), nlohmann::ordered_json(_yibao_batch_size()));
  } catch (const std::exception&) {
    // Preferences are a convenience: an unwritable file keeps the old ones.
  }
}

}  // namespace helin::client::yibao
