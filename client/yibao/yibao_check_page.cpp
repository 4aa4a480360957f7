#include "client/yibao/yibao_check_page.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QGuiApplication>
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
#include "client/widgets/column_sizer.h"
#include "client/yibao/capture_detail.h"
#include "client/yibao/webview_embed.h"
#include "client/yibao/yibao_embed_client.h"
#include "client/yibao/yibao_enabled.h"
#include "client/shell/widget_kit.h"

namespace helin::client::yibao {

namespace {

const char* const kAllStatuses = "全部状态";
const char* const kNoTarget = "请先选中左侧人员，或点「开始自动查询」";
const char* const kBatchChoices[] = {"1", "3", "5", "10", "20", "50"};
constexpr int kNoteLimit = 80;

QString roster_q(const std::string& s) { return QString::fromStdString(s); }

std::string roster_trim(const std::string& s) { return QString::fromStdString(s).trimmed().toStdString(); }

// A store value as text ("" for what is missing or not text).
std::string store_text(const nlohmann::ordered_json& r, const char* key) {
  const auto it = r.find(key);
  if (it == r.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

std::string reply_text(const Record& r, const char* key) { return text_at(r, key); }

// The twelve columns of the roster: key, heading, width, stretch.
struct RosterColumn {
  const char* key;
  const char* heading;
  int width;
  bool stretch;
};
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

QStringList row_cells(const RosterRow& r) {
  const std::string status = r.status.empty() ? STATUS_PENDING : r.status;
  return {roster_q(r.name),          roster_q(r.shown_id_card), roster_q(r.group_name),   roster_q(r.insure_status),
          roster_q(r.person_type),   roster_q(r.insure_place),  roster_q(r.fee_periods),  roster_q(r.personal_pay),
          roster_q(r.fiscal_sub),    roster_q(r.national_status), roster_q(status),       roster_q(r.note)};
}

// Copies the store person's summary into the row.
void take_summary(RosterRow& row, const nlohmann::ordered_json& person) {
  row.status = store_text(person, "status");
  if (row.status.empty()) row.status = STATUS_PENDING;
  row.insure_status = store_text(person, "insure_status");
  row.person_type = store_text(person, "person_type");
  row.insure_place = store_text(person, "insure_place");
  row.fee_periods = store_text(person, "fee_periods");
  row.personal_pay = store_text(person, "personal_pay");
  row.fiscal_sub = store_text(person, "fiscal_sub");
  row.national_status = store_text(person, "national_status");
  row.note = yibao_page_preview(person, kNoteLimit);
  const auto id = person.find("id");
  if (id != person.end() && id->is_number_integer()) row.db_person_id = id->get<long long>();
}

QPushButton* page_button(QWidget* parent, const QString& text, int w, int h, const char* kind) {
  auto* b = new QPushButton(text, parent);
  // At least the width asked for, wider where the caption needs it.
  b->setMinimumWidth(w);
  b->setFixedHeight(h);
  b->setCursor(Qt::PointingHandCursor);
  b->setFont(_font(12));
  set_look(b, "helinKind", kind);
  return b;
}

QComboBox* choice_box(QWidget* parent, const char* name, const QStringList& choices, int width) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setProperty("filter", true);
  box->addItems(choices);
  box->setFixedSize(width, 34);
  return box;
}

int page_count(const nlohmann::json& pages, const char* key) {
  if (!pages.is_object()) return 0;
  const auto it = pages.find(key);
  return it != pages.end() && it->is_array() ? static_cast<int>(it->size()) : 0;
}

}  // namespace

bool masked_id_card(const std::string& id_card) { return id_card.find('*') != std::string::npos; }

std::vector<RosterRow> merge_roster(const Record& residents, const std::vector<nlohmann::ordered_json>& persons) {
  std::map<std::string, const nlohmann::ordered_json*> by_id_card;
  for (const auto& p : persons) {
    const std::string id_card = roster_trim(store_text(p, "id_card"));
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
    row.id_card = masked_id_card(row.shown_id_card) ? "" : row.shown_id_card;
    if (!row.id_card.empty())
      if (const auto it = by_id_card.find(row.id_card); it != by_id_card.end()) take_summary(row, *it->second);
    rows.push_back(std::move(row));
  }
  return rows;
}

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

int batch_size_of(const QString& text) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return 1;
  bool ok = false;
  const long long n = t.toLongLong(&ok);
  if (!ok) return 1;
  return static_cast<int>(std::clamp<long long>(n, 1, 100));
}

QString roster_counts_text(int shown, int total, int pending, int captured) {
  return QString("显示 %1/%2 · 待查 %3 · 已收录 %4").arg(shown).arg(total).arg(pending).arg(captured);
}

PortalBrowserKind portal_browser_kind(const QString& display, const QString& wayland_display) {
#ifdef HELIN_HAVE_WEBENGINE
  if (display.trimmed().isEmpty() && !wayland_display.trimmed().isEmpty()) return PortalBrowserKind::in_process_frame;
#endif
  return PortalBrowserKind::host_process;
}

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
  tip->setWordWrap(true);
  tip->setMaximumWidth(980);
  tip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  box->addWidget(tip);
  _build_yibao_bars();
  auto* note = plain_label(this,
                           "收录页：参保信息 · 居民缴费信息 · 全国参保信息（仅正常参保行入库；暂停跳过）"
                           "\u3000一次自动查建议不超过 10 人，以免封号",
                           _font(12), "ink2");
  note->setObjectName("yibao_note");
  box->addWidget(note);
  _build_yibao_roster();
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
  auto* site = page_button(this, "打开医保网站", 120, 34, "ink");
  site->setObjectName("yibao_open_site");
  connect(site, &QPushButton::clicked, this, &YibaoCheckPage::_yibao_open_site_only);
  bar->addWidget(site);
  auto* external = page_button(this, "外开浏览器", 100, 34, "light");
  external->setObjectName("yibao_open_external");
  connect(external, &QPushButton::clicked, this, &YibaoCheckPage::_yibao_open_external);
  bar->addWidget(external);
  q_ = new QLineEdit(this);
  q_->setObjectName("yibao_q");
  q_->setProperty("field", "list");
  q_->setPlaceholderText("姓名/身份证");
  q_->setFixedSize(140, 34);
  bar->addWidget(q_);
  life_ = choice_box(this, "yibao_life", {"在世", "全部", "去世"}, 88);
  bar->addWidget(life_);
  filter_ = choice_box(this, "yibao_status_filter", {kAllStatuses, STATUS_PENDING, STATUS_CAPTURED}, 112);
  connect(filter_, &QComboBox::currentTextChanged, this, [this] { _yibao_fill_tree(); });
  bar->addWidget(filter_);
  auto* load = page_button(this, "加载名单", 88, 34, "accent");
  load->setObjectName("yibao_load");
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
  batch_->setInsertPolicy(QComboBox::NoInsert);
  for (const char* c : kBatchChoices) batch_->addItem(c);
  const QString stored = QString::number(load_yibao_prefs().auto_batch);
  if (batch_->findText(stored) < 0) batch_->addItem(stored);
  batch_->setCurrentText(stored);
  batch_->setFixedSize(72, 32);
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
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  actions->addWidget(status_, 1);
  layout->addLayout(actions);
  auto* buttons_row = new QHBoxLayout();
  buttons_row->setSpacing(6);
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
    auto* b = page_button(this, caption, strong ? 120 : 100, 32, strong ? "ink" : "light");
    b->setObjectName(name);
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
  tree_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  auto* sizer = new ColumnSizer(tree_, widths, stretch);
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
  hint_->setWordWrap(true);
  // Centred at 45 % of the pane's height.
  pane->addStretch(45);
  pane->addWidget(hint_);
  pane->addStretch(55);
  split_->addWidget(tree_);
  split_->addWidget(anchor_);
  split_->setStretchFactor(0, 1);
  split_->setStretchFactor(1, 2);
}

// --- the roster ---

void YibaoCheckPage::load_yibao_check() {
  if (!tree_) return;
  const int seq = ++load_seq_;
  const std::string search = q_->text().trimmed().toStdString();
  std::string life = life_->currentText().trimmed().toStdString();
  if (life.empty()) life = "在世";
  run_in_worker(
      this,
      [search, life] {
        yibao_ensure_schema();
        const Record reply = api().get("/api/residents", Record{{"q", search},
                                                                {"page", 1},
                                                                {"page_size", kRosterCap},
                                                                {"online", "true"},
                                                                {"life_status", life}});
        const Record items = reply.is_object() && reply.contains("items") ? reply["items"] : Record::array();
        return roster_rows(items);
      },
      [this, seq](std::vector<RosterRow> rows) {
        if (seq != load_seq_) return;
        _apply_roster(std::move(rows));
        emit loaded();
      },
      [this, seq](const QString& error) {
        if (seq != load_seq_) return;
        show_error(this, "加载失败", error);
        emit loaded();
      });
}

void YibaoCheckPage::_apply_roster(std::vector<RosterRow> rows) {
  rows_ = std::move(rows);
  _yibao_fill_tree();
  _yibao_persist();
}

void YibaoCheckPage::_yibao_fill_tree() {
  if (!tree_) return;
  tree_->clear();
  QString filter = filter_->currentText().trimmed();
  if (filter.isEmpty()) filter = kAllStatuses;
  int pending = 0, captured = 0, shown = 0;
  QList<QTreeWidgetItem*> items;
  for (const RosterRow& r : rows_) {
    const QString status = r.status.empty() ? QString(STATUS_PENDING) : roster_q(r.status);
    if (status == STATUS_PENDING) ++pending;
    else if (status == STATUS_CAPTURED) ++captured;
    if (filter != kAllStatuses && filter != status) continue;
    auto* item = new QTreeWidgetItem(row_cells(r));
    item->setData(0, Qt::UserRole, roster_q(r.id));
    items << item;
    ++shown;
  }
  tree_->addTopLevelItems(items);
  const QString text = status_->text();
  const int bar = text.indexOf(QStringLiteral("｜"));
  const QString counts = roster_counts_text(shown, static_cast<int>(rows_.size()), pending, captured);
  status_->setText(bar < 0 ? counts : counts + text.mid(bar));
}

QTreeWidgetItem* YibaoCheckPage::row_item(const std::string& resident_id) const {
  const QString id = roster_q(resident_id);
  for (int i = 0; i < tree_->topLevelItemCount(); ++i)
    if (tree_->topLevelItem(i)->data(0, Qt::UserRole).toString() == id) return tree_->topLevelItem(i);
  return nullptr;
}

RosterRow* YibaoCheckPage::find_row(const std::string& resident_id) {
  for (RosterRow& r : rows_)
    if (r.id == resident_id) return &r;
  return nullptr;
}

RosterRow* YibaoCheckPage::target_row() {
  for (int i = 0; i < tree_->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = tree_->topLevelItem(i);
    if (item->isSelected()) return find_row(item->data(0, Qt::UserRole).toString().toStdString());
  }
  return current_ ? find_row(*current_) : nullptr;
}

RosterRow* YibaoCheckPage::filing_row() {
  if (awaiting_)
    if (RosterRow* row = find_row(*awaiting_)) return row;
  return target_row();
}

std::vector<std::string> YibaoCheckPage::selected_ids() const {
  std::vector<std::string> out;
  for (QTreeWidgetItem* item : tree_->selectedItems())
    out.push_back(item->data(0, Qt::UserRole).toString().toStdString());
  return out;
}

void YibaoCheckPage::select_only(const std::string& resident_id) {
  tree_->clearSelection();
  if (QTreeWidgetItem* item = row_item(resident_id)) {
    item->setSelected(true);
    tree_->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
    tree_->scrollToItem(item);
  }
}

// --- preferences ---

QString YibaoCheckPage::_yibao_query_url() const {
  const QString stored = roster_q(load_yibao_prefs().query_url).trimmed();
  return stored.isEmpty() ? roster_q(YIBAO_DEFAULT_URL()) : stored;
}

int YibaoCheckPage::_yibao_batch_size() const { return batch_size_of(batch_->currentText()); }

void YibaoCheckPage::_yibao_persist() {
  try {
    save_yibao_prefs(_yibao_query_url().toStdString(), nlohmann::ordered_json(_yibao_batch_size()));
  } catch (const std::exception&) {
    // Preferences are a convenience: an unwritable file keeps the old ones.
  }
}

// --- opening the portal ---

bool YibaoCheckPage::_yibao_ensure_webview() {
  if (browser_ && browser_->alive()) {
    try {
      browser_->set_visible(true);
      browser_->sync_bounds();
    } catch (const std::exception&) {
    }
    return true;
  }
  if (browser_) {
    try {
      browser_->shutdown();
    } catch (const std::exception&) {
    }
    browser_.reset();
  }
  std::unique_ptr<PortalBrowser> made = factory_ ? factory_() : nullptr;
  if (!made) return false;
  const QString idle_hint = hint_->text();
  hint_->setText("正在启动医保内嵌窗口…");
  try {
    QWidget* top = window();
    const unsigned long long owner = top ? static_cast<unsigned long long>(top->winId()) : 0;
    made->start(anchor_, owner);
  } catch (const std::exception& e) {
    hint_->setText(idle_hint);
    show_warning(this, "内嵌失败",
                 "无法启动内嵌医保窗口：\n" + QString::fromUtf8(e.what()) + "\n\n请再试一次，或改用「外开浏览器」。");
    return false;
  }
  made->set_web_message_handler([this](const nlohmann::json& m) { _yibao_on_web_message(m); });
  browser_ = std::move(made);
  hint_->setText("医保窗口已附着在右侧（独立进程）\n可在窗口内登录并查询");
  return true;
}

bool YibaoCheckPage::_yibao_open_embedded(const QString& address) {
  const QString url = address.trimmed();
  if (url.isEmpty()) return false;
  if (!_yibao_ensure_webview()) return false;
  QTimer::singleShot(timing.navigate, this, [this, url] {
    if (!browser_) return;
    try {
      browser_->load_url(url);
    } catch (const std::exception& e) {
      show_warning(this, "内嵌打开失败", QString::fromUtf8(e.what()) + "\n可改用「外开浏览器」。");
    }
    auto quietly = [](auto&& call) {
      try {
        call();
      } catch (const std::exception&) {
      }
    };
    if (!browser_) return;
    quietly([this] { browser_->set_web_message_handler([this](const nlohmann::json& m) { _yibao_on_web_message(m); }); });
    quietly([this] { browser_->enable_auto_capture(true); });
    quietly([this] { browser_->set_visible(true); });
    quietly([this] { browser_->sync_bounds(); });
  });
  return true;
}

bool YibaoCheckPage::_yibao_open_url(const QString& address) {
  bool embedded = false;
  try {
    embedded = _yibao_open_embedded(address);
  } catch (const std::exception&) {
    embedded = false;
  }
  return embedded || _open_browser_url(address);
}

bool YibaoCheckPage::_open_browser_url(const QString& address) {
  const QString url = address.trimmed();
  if (url.isEmpty()) {
    show_warning(this, "提示", "网址为空");
    return false;
  }
  // The address goes whole, its "#" route kept, to the desktop's opener; no shell reads it.
  const QUrl parsed(url, QUrl::StrictMode);
  if (!parsed.isValid() || !open_external || !open_external(parsed)) {
    show_error(this, "打开失败", "系统浏览器未能打开：" + url);
    return false;
  }
  return true;
}

void YibaoCheckPage::_yibao_open_site_only() {
  if (!_yibao_open_url(_yibao_query_url()))
    show_warning(this, "提示", "内嵌打开失败，已尝试或请改用「外开浏览器」。");
}

void YibaoCheckPage::_yibao_open_external() { _open_browser_url(_yibao_query_url()); }

void YibaoCheckPage::_yibao_set_embed_visible(bool visible) {
  // Leaving the page stops the batch and the wait for a freshly opened
  // portal to load, as 停止 does. A capture already under way still
  // arrives, and is filed under the resident awaited for it.
  if (!visible) {
    if (batch_remaining_ > 0) _yibao_stop_auto_batch();
    ++open_query_;
  }
  if (!browser_) return;
  try {
    browser_->set_visible(visible);
  } catch (const std::exception&) {
  }
}

// --- querying ---

void YibaoCheckPage::_yibao_start_query_capture(const std::string& resident_id) {
  RosterRow* row = find_row(resident_id);
  if (!row) return;
  if (row->id_card.empty()) {
    show_warning(this, "提示", "无身份证号");
    return;
  }
  current_ = resident_id;
  if (!browser_ || !browser_->alive()) {
    if (!_yibao_open_url(_yibao_query_url())) {
      if (QClipboard* clip = QGuiApplication::clipboard()) clip->setText(roster_q(row->id_card));
      show_warning(this, "提示",
                   "内嵌未就绪，已复制身份证：" + roster_q(row->name) + " " + roster_q(row->id_card) +
                       "\n请先点「打开医保网站」登录后，再点「查询并收录」。");
      return;
    }
    _yibao_query_when_loaded(resident_id, ++open_query_, QDeadlineTimer(timing.capture_wait));
    return;
  }
  ++open_query_;  // a query still waiting for a freshly opened portal is not sent
  _yibao_do_query_capture(resident_id);
}

void YibaoCheckPage::_yibao_query_when_loaded(const std::string& resident_id, int attempt, QDeadlineTimer until) {
  QTimer::singleShot(timing.query_after_open, this, [this, resident_id, attempt, until] {
    if (attempt != open_query_) return;  // another query, 停止 or leaving the page came first
    // A portal still loading answers as a page without the query form (the
    // page script is not in it yet, or the form is not), or the frame says
    // it has no page yet. How long the first load takes is the portal's and
    // the machine's: asked again until then, the last time as any query.
    const bool again = !until.hasExpired();
    const std::string answer = _yibao_do_query_capture(resident_id, again);
    if (again && (answer == "no_fn" || answer == "no_input") && browser_ && browser_->alive())
      _yibao_query_when_loaded(resident_id, attempt, until);
  });
}

std::string YibaoCheckPage::_yibao_do_query_capture(const std::string& resident_id, bool while_loading) {
  RosterRow* row = find_row(resident_id);
  if (!row || row->id_card.empty()) return {};
  if (!browser_ || !browser_->alive()) {
    show_warning(this, "提示", "请先点「打开医保网站」并完成登录");
    return {};
  }
  const QString id_card = roster_q(row->id_card), name = roster_q(row->name);
  // The row is not touched from here on: a browser may run the event loop
  // while it answers (and a bundle of the resident awaited so far may be
  // filed meanwhile), and a roster load may replace the rows.
  std::string answer;
  try {
    browser_->set_web_message_handler([this](const nlohmann::json& m) { _yibao_on_web_message(m); });
    browser_->enable_auto_capture(true);
    const nlohmann::json reply = browser_->query_and_capture(id_card);
    const auto result = reply.is_object() ? reply.find("result") : reply.end();
    if (reply.is_object() && result != reply.end() && result->is_string()) answer = result->get<std::string>();
  } catch (const PortalNotLoaded& e) {
    if (while_loading) return "no_fn";  // asked again once there is a page
    show_error(this, "查询失败", QString::fromUtf8(e.what()));
    return {};
  } catch (const std::exception& e) {
    show_error(this, "查询失败", QString::fromUtf8(e.what()));
    return {};
  }
  if (answer == "ok") {
    // The page script has filled this resident's number in: whatever is
    // selected when the bundle comes, it is this resident's.
    await_capture(resident_id);
    _yibao_show_progress("waiting", nlohmann::json::object());
    return answer;
  }
  if (answer == "busy") {
    // A sweep still runs, for the resident awaited (their bundle is still
    // to come and stays theirs) or for a query made by hand in the portal;
    // this resident's query was not made.
    const RosterRow* still = awaiting_ ? find_row(*awaiting_) : nullptr;
    status_->setText(status_base() + "｜" +
                     (still ? "「" + roster_q(still->name) + "」仍在收录中，请收录完成后再查询「" + name + "」"
                            : "医保网站正在收录，请收录完成后再查询「" + name + "」"));
    return answer;
  }
  // No answer at all (the browser said nothing of the script), "no_id",
  // "no_input", "no_fn" or a script error: no query of this resident was
  // started, and whoever was awaited still is.
  if (answer.empty()) _yibao_show_progress("waiting", nlohmann::json::object());
  else status_->setText(status_base() + "｜「" + name + "」查询未开始（" + roster_q(answer) + "）");
  return answer;
}

void YibaoCheckPage::await_capture(const std::string& resident_id) {
  awaiting_ = resident_id;
  const int query = ++awaited_query_;
  QTimer::singleShot(timing.capture_wait, this, [this, query] {
    if (query == awaited_query_) end_awaited_query();
  });
}

void YibaoCheckPage::end_awaited_query() {
  awaiting_.reset();
  ++awaited_query_;  // its time-out, still pending, no longer applies
}

void YibaoCheckPage::_yibao_on_web_message(const nlohmann::json& message) {
  QTimer::singleShot(0, this, [this, message] { _yibao_handle_message(message); });
}

void YibaoCheckPage::_yibao_handle_message(const nlohmann::json& message) {
  if (!message.is_object()) return;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  if (*type == "yibao_auto_status") {
    const auto phase = message.find("phase");
    if (phase != message.end() && phase->is_string()) _yibao_show_progress(phase->get<std::string>(), message);
  } else if (*type == "yibao_capture_bundle") {
    const auto pages = message.find("pages");
    _yibao_save_bundle(pages != message.end() && pages->is_object() ? *pages : nlohmann::json::object());
  }
}

QString YibaoCheckPage::status_base() const {
  const QString text = status_->text();
  const int bar = text.indexOf(QStringLiteral("｜"));
  return (bar < 0 ? text : text.left(bar)).trimmed();
}

void YibaoCheckPage::_yibao_show_progress(const std::string& phase, const nlohmann::json& message) {
  const RosterRow* row = filing_row();
  const QString who = row ? "「" + roster_q(row->name) + "」" : QString();
  const QString head = status_base() + "｜" + who;
  QString text;
  if (phase == "waiting") text = head + "等待查询结果…";
  else if (phase == "insure") text = head + "收录参保信息…";
  else if (phase == "resident_fee") text = head + "收录居民缴费…";
  else if (phase == "national_insure") text = head + "收录全国参保…";
  else if (phase == "fill") text = head + "自动收录进行中…";
  else if (phase == "done") {
    const auto tabs = message.find("tabs");
    const long long n = tabs != message.end() && tabs->is_number_integer() ? tabs->get<long long>() : 0;
    text = head + (n > 0 ? QString("收录完成（%1页）").arg(n) : QString("收录完成"));
    if (batch_remaining_ > 0) text += QString(" · 本批还剩%1人").arg(batch_remaining_);
  } else if (phase == "error") {
    const auto m = message.find("message");
    text = head + (m != message.end() && m->is_string() ? roster_q(m->get<std::string>()) : QString("收录出错"));
  } else {
    return;
  }
  status_->setText(text);
  // The page script gave up (no ID input, no query button): no bundle follows.
  if (phase == "error") end_awaited_query();
}

void YibaoCheckPage::_yibao_save_bundle(const nlohmann::json& pages) {
  RosterRow* row = filing_row();
  end_awaited_query();
  if (!row) {
    show_warning(this, "提示", kNoTarget);
    emit bundle_handled();
    return;
  }
  if (row->id_card.empty()) {
    show_warning(this, "提示", "当前人无身份证号");
    emit bundle_handled();
    return;
  }
  const std::string resident_id = row->id;
  long long saved_id = 0;
  try {
    const auto reply = yibao_save_capture(PersonIn{row->id, row->name, row->id_card, row->group_name, row->phone},
                                          nlohmann::ordered_json::parse(pages.dump()));
    saved_id = reply.value("person_id", 0LL);
  } catch (const std::exception& e) {
    batch_remaining_ = 0;
    show_error(this, "收录失败", QString::fromUtf8(e.what()));
    emit bundle_handled();
    return;
  }
  try {
    bool found = false;
    for (const auto& p : yibao_list_persons_by_id_card({row->id_card}))
      if (roster_trim(store_text(p, "id_card")) == row->id_card) {
        take_summary(*row, p);
        if (!row->db_person_id) row->db_person_id = saved_id;
        found = true;
        break;
      }
    if (!found) {
      row->status = STATUS_CAPTURED;
      row->db_person_id = saved_id;
    }
  } catch (const std::exception&) {
    row->status = STATUS_CAPTURED;
    row->db_person_id = saved_id;
  }
  const QString name = roster_q(row->name);
  _yibao_persist();
  _yibao_fill_tree();
  if (row_item(resident_id)) select_only(resident_id);
  ++batch_done_;
  if (batch_remaining_ > 0) --batch_remaining_;
  const int c1 = page_count(pages, "insure"), c2 = page_count(pages, "resident_fee"),
            c3 = page_count(pages, "national_insure");
  const QString tip = batch_total_ > 0 ? QString(" · 本批 %1/%2").arg(batch_done_).arg(batch_total_) : QString();
  const QString base = status_base();
  if (batch_remaining_ > 0 && !batch_stop_) {
    status_->setText(
        QString("%1｜已收录「%2」参保%3·缴费%4·全国%5%6，继续下一位…").arg(base, name).arg(c1).arg(c2).arg(c3).arg(tip));
    QTimer::singleShot(timing.next_in_batch, this, [this] { _yibao_open_next_pending_silent(false); });
  } else {
    const QString more = batch_stop_ ? "（已停止）" : batch_total_ > 0 ? "（本批完成）" : "（停住）";
    batch_remaining_ = 0;
    status_->setText(QString("%1｜已收录「%2」参保%3行·缴费%4行·全国%5行%6%7")
                         .arg(base, name)
                         .arg(c1)
                         .arg(c2)
                         .arg(c3)
                         .arg(more, tip));
  }
  emit bundle_handled();
}

// --- the batch ---

void YibaoCheckPage::end_batch() {
  batch_remaining_ = 0;
  batch_total_ = 0;
  batch_stop_ = false;
}

void YibaoCheckPage::_yibao_start_auto_batch() {
  if (rows_.empty()) {
    show_warning(this, "提示", "请先「加载名单」");
    return;
  }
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
  _yibao_open_next_pending_silent(true);
}

void YibaoCheckPage::_yibao_open_next_pending_silent(bool first_step) {
  if (batch_stop_) {
    batch_remaining_ = 0;
    return;
  }
  if (batch_remaining_ <= 0) return;
  const RosterRow* next = nullptr;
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
  const std::string id = next->id;
  const QString filter = filter_->currentText();
  if (filter != kAllStatuses && filter != STATUS_PENDING) {
    const QSignalBlocker quiet(filter_);
    filter_->setCurrentText(kAllStatuses);
    _yibao_fill_tree();
  }
  select_only(id);
  _yibao_start_query_capture(id);
}

void YibaoCheckPage::_yibao_stop_auto_batch() {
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
  if (ids.empty()) {
    show_warning(this, "提示", "请先选中一行");
    return;
  }
  RosterRow* row = target_row();
  if (!row) return;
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
    std::optional<long long> pid = row->db_person_id;
    if (!pid && !row->id_card.empty()) {
      try {
        const auto found = yibao_get_by_id_card(row->id_card);
        if (found.contains("person") && found["person"].contains("id") && found["person"]["id"].is_number_integer())
          pid = found["person"]["id"].get<long long>();
      } catch (const std::exception&) {
      }
    }
    if (pid && std::find(persons.begin(), persons.end(), *pid) == persons.end()) persons.push_back(*pid);
  }
  if (persons.empty()) {
    show_warning(this, "提示", "选中人员尚无收录数据，请先查询收录后再导出");
    return;
  }
  capture_export_dialog(&main_, std::move(persons), choose_export_path ? choose_export_path : default_export_path_chooser());
}

}  // namespace helin::client::yibao
