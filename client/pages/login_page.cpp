/*
 * Builds the sign-in page and carries a login from the typed address, account and password to the
 * owner's on_ok callback. The constructor reads the saved preferences, builds both panels and then
 * applies the connection mode, an order that matters because the mode fills widgets the panels
 * create. The mode decides the server address, which both the brand fetch and the login write into
 * the shared api() client before they send. Requests run through run_in_worker, and their handlers
 * alone touch the widgets with the results. The page has no layout of its own: _place positions
 * the panels whenever the size, the mode or the brand texts change.
 */
#include "client/pages/login_page.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/app/app_env.h"
#include "client/app/conn_prefs.h"
#include "client/app/slogans.h"
#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/local_server.h"
#include "client/shell/widget_kit.h"
#include "common/text.h"

namespace helin::client {

namespace {

constexpr const char* kDefaultTitle = "禾邻系统";
constexpr const char* kDefaultSubtitle = "一户一档 · 专项智治 · 内网办公";
// The captions double as keys: _on_conn_mode compares the clicked button's text with kLocalChoice,
// so button and comparison must go on sharing these constants.
constexpr const char* kLocalChoice = "本机当服务器";
constexpr const char* kRemoteChoice = "连接其他电脑";

QString q(const std::string& s) { return QString::fromStdString(s); }

// A label that shows its text as plain text, whatever it holds.
QLabel* text_label(const QString& text, const QFont& font, const char* tone, QWidget* parent) {
  return plain_label(parent, text, font, tone);
}

// The brand panel keeps its texts this far from either side.
constexpr int kBrandMargin = 24;

// Fits a centred brand text into `room` pixels: on one line when it fits,
// else wrapped at that width, so no village name is ever cut.
void fit_centred(QLabel* label, int room) {
  // Measured with the label's own font, which must therefore be set beforehand. With 280 pixels of
  // room a text of 280 stays on one line and one of 300 wraps.
  const bool one_line = QFontMetrics(label->font()).horizontalAdvance(label->text()) <= room;
  label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  // An earlier, narrower layout may have wrapped this label, so the one-line case has to undo
  // that.
  if (one_line) unwrap_label(label);
  else wrap_label(label, room);
}

// Trims first, so that a slash followed by blanks is still found at the end: " host// " becomes
// "host". A text of slashes alone comes back empty.
std::string without_trailing_slash(std::string s) {
  s = trim_copy(s);
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

// A prefix test, so a port or path after the host still counts. The empty text counts too, which
// lets a blank entry be filled in on a switch to the remote mode.
bool is_loopback_url(const std::string& s) {
  return s.empty() || s.rfind("http://127.0.0.1", 0) == 0 || s.rfind("http://localhost", 0) == 0;
}

// Appends caption and entry to the layout, so the order of the calls is the order on the card.
QLineEdit* field(QVBoxLayout* layout, QWidget* parent, const QString& caption, const char* name) {
  layout->addWidget(text_label(caption, _font(12), "ink2", parent));
  auto* entry = new QLineEdit(parent);
  entry->setObjectName(name);
  entry->setFixedSize(320, 42);
  entry->setFont(_font(13));
  layout->addWidget(entry);
  return entry;
}

}  // namespace

LoginPage::LoginPage(QWidget* master, const LocalServer& server, std::function<void(Record, EarlyReplies)> on_ok,
                     AskAhead ask_ahead)
    : QWidget(master), server_(server), on_ok_(std::move(on_ok)), ask_ahead_(std::move(ask_ahead)) {
  setObjectName("LoginPage");
  setAttribute(Qt::WA_StyledBackground);

  // saved_remote_url_ is kept apart from the address entry because the local mode overwrites that
  // entry.
  const ConnPrefs prefs = load_prefs();
  mode_ = prefs.mode;
  saved_remote_url_ = prefs.remote_url;

  brand_ = _build_brand();
  card_ = _build_card();
  auto* top_line = new QFrame(this);
  top_line->setProperty("accentBar", true);
  top_line_ = top_line;

  // Ids 0 and 1 follow the order in which _build_card adds the buttons. setChecked does not emit
  // buttonClicked, so the mode is applied by an explicit call below.
  mode_group_->button(mode_ == "local" ? 0 : 1)->setChecked(true);
  address_->setText(q(mode_ == "local" || prefs.remote_url.empty() ? LOCAL_API_URL() : prefs.remote_url));
  // Needed in the remote mode as well, although the tips are hidden there: it sets primary_lan_,
  // which _apply_conn_mode_ui may fill in as the address.
  _build_lan_tips();
  _apply_conn_mode_ui();

  username_->setText(q(prefs.username));
  // The box is ticked only when a non-empty password was read, whatever the preference says.
  if (prefs.remember_password) {
    const std::string remembered = try_load_remembered_login_password().value_or("");
    password_->setText(q(remembered));
    remember_->setChecked(!remembered.empty());
  }
  // Deferred, so the constructor returns without waiting on it and the fetch uses the address as
  // it stands when it runs.
  defer_guarded(this, 80, [this] { _load_org_brand(); });
}

// The panel itself gets no layout, only the box inside it does, because _place sizes and moves
// that box by hand.
QWidget* LoginPage::_build_brand() {
  auto* panel = new QWidget(this);
  panel->setObjectName("brand");
  panel->setAttribute(Qt::WA_StyledBackground);
  brand_box_ = new QWidget(panel);
  auto* box = new QVBoxLayout(brand_box_);
  box->setSpacing(10);
  box->setAlignment(Qt::AlignHCenter);
  auto centred = [box](QWidget* w) { box->addWidget(w, 0, Qt::AlignHCenter); };
  centred(text_label("数字乡村", _font(13, "bold"), "accent_glow", brand_box_));
  brand_title_ = text_label(kDefaultTitle, _display(36), "brand", brand_box_);
  brand_title_->setObjectName("brand_title");
  centred(brand_title_);
  brand_subtitle_ = text_label(kDefaultSubtitle, _font(13), "side_muted", brand_box_);
  brand_subtitle_->setObjectName("brand_subtitle");
  centred(brand_subtitle_);
  auto* bar = new QFrame(brand_box_);
  bar->setFixedSize(64, 3);
  bar->setProperty("accentBar", true);
  centred(bar);
  // Picked once for the life of the page. Its wrap width is fixed, unlike that of the title and
  // subtitle, which _place fits anew.
  auto* slogan = text_label(q(random_slogan()), _font(14, "bold"), "slogan", brand_box_);
  slogan->setObjectName("slogan");
  slogan->setAlignment(Qt::AlignCenter);
  wrap_label(slogan, 280);
  centred(slogan);
  return panel;
}

// Entries, mode switch, button and tips share a width of 320, so with the side margins the content
// asks for 320 + 2 × 42 = 404 pixels.
QFrame* LoginPage::_build_card() {
  auto* card = new QFrame(this);
  card->setObjectName("login_card");
  auto* v = new QVBoxLayout(card);
  v->setContentsMargins(42, 40, 42, 40);
  v->setSpacing(6);
  v->addWidget(text_label("登录", _display(28), "ink", card));
  v->addWidget(text_label("使用工作人员账号进入管理端", _font(13), "muted", card));
  v->addWidget(text_label("工作人员专用 · 请勿外传账号", _font(12, "bold"), "accent", card));
  v->addSpacing(8);
  v->addWidget(text_label("数据连接", _font(12), "ink2", card));

  auto* switcher = new QWidget(card);
  switcher->setFixedSize(320, 36);
  auto* h = new QHBoxLayout(switcher);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  // A button group is exclusive by default, so checking one mode unchecks the other.
  mode_group_ = new QButtonGroup(this);
  int id = 0;
  for (const char* choice : {kLocalChoice, kRemoteChoice}) {
    auto* b = bar_button(switcher, choice, BarSize::fit_text(0, 36).kind_corners().text(12), nullptr,
                         id == 0 ? "mode_local" : "mode_remote");
    b->setCheckable(true);
    b->setProperty("modeSwitch", true);
    mode_group_->addButton(b, id++);
    h->addWidget(b);
  }
  connect(mode_group_, &QButtonGroup::buttonClicked, this,
          [this](QAbstractButton* b) { _on_conn_mode(b->text()); });
  v->addWidget(switcher);

  address_ = field(v, card, "服务地址", "address");
  // An empty holder at first: _build_lan_tips fills it, and _apply_conn_mode_ui shows or hides it
  // as a whole.
  lan_tips_ = new QWidget(card);
  lan_tips_->setObjectName("lan_tips");
  lan_tips_->setFixedWidth(320);
  lan_tips_layout_ = new QVBoxLayout(lan_tips_);
  lan_tips_layout_->setContentsMargins(0, 2, 0, 2);
  lan_tips_layout_->setSpacing(4);
  v->addWidget(lan_tips_);
  username_ = field(v, card, "账号", "username");
  password_ = field(v, card, "密码", "password");
  use_secret_look(password_);
  password_->setPlaceholderText("请输入密码");
  remember_ = new QCheckBox("记住密码（仅本机，改密后会同步更新）", card);
  remember_->setObjectName("remember");
  remember_->setFont(_font(12));
  v->addWidget(remember_);
  v->addSpacing(6);
  login_button_ = bar_button(card, "进入系统", BarSize(320, 44).kind_corners().bold_text(14), "primary", "login_button");
  login_button_->setDefault(true);
  connect(login_button_, &QPushButton::clicked, this, &LoginPage::do_login);
  connect(password_, &QLineEdit::returnPressed, this, &LoginPage::do_login);
  connect(username_, &QLineEdit::returnPressed, this, &LoginPage::do_login);
  v->addWidget(login_button_);
  tip_ = text_label("", _font(12), "danger", card);
  tip_->setObjectName("tip");
  wrap_label(tip_, 320);
  v->addWidget(tip_);
  return card;
}

void LoginPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _place();
}

// Brand panel on the left 42 %, the card centred at 72 % × 52 % of the page.
void LoginPage::_place() {
  const int w = width(), h = height();
  brand_->setGeometry(0, 0, static_cast<int>(w * 0.42), h);
  // On a page 1000 wide the panel is 420 and the room 420 - 2 × 24 = 372. The floor of 120 keeps
  // the room positive on a very narrow page, where the margins would eat it up.
  const int room = std::max(120, brand_->width() - 2 * kBrandMargin);
  fit_centred(brand_title_, room);
  fit_centred(brand_subtitle_, room);
  // Must follow the fitting, since the box's height depends on which texts wrapped, and the move
  // below centres it by that height.
  brand_box_->adjustSize();
  brand_box_->move((brand_->width() - brand_box_->width()) / 2, static_cast<int>(h * 0.42) - brand_box_->height() / 2);
  top_line_->setGeometry(0, 0, w, 3);
  top_line_->raise();
  card_->adjustSize();
  card_->move(static_cast<int>(w * 0.72) - card_->width() / 2, static_cast<int>(h * 0.52) - card_->height() / 2);
}

// Empties the holder before filling it, so it can run again on each switch to the local mode and
// ask the server object afresh. When no LAN address is listed, primary_lan_ keeps its earlier
// value.
void LoginPage::_build_lan_tips() {
  clear_layout(lan_tips_layout_);
  auto add = [this](QWidget* w) { lan_tips_layout_->addWidget(w); };
  auto wrapped = [](QLabel* l) {
    wrap_label(l, 320);
    return l;
  };
  // An exception from the server object must not stop the page from being built: the half-filled
  // tips are cleared and one general line takes their place.
  try {
    add(wrapped(text_label("本机已开服务。手机/其他电脑填下面地址（同一 WiFi）：", _font(11), "muted", lan_tips_)));
    if (!server_.lan_api_urls().empty()) {
      primary_lan_ = server_.primary_lan_api();
      auto* address = text_label(q(primary_lan_), _font(13, "bold"), "accent", lan_tips_);
      address->setObjectName("lan_address");
      address->setTextInteractionFlags(Qt::TextSelectableByMouse);
      add(address);
      auto* copy = bar_button(lan_tips_, "复制给手机/其他电脑", BarSize(180, 30).text(11), "light", "copy_lan");
      connect(copy, &QPushButton::clicked, this, &LoginPage::_copy_lan_api);
      add(copy);
    }
    if (const std::string note = server_.firewall_note(); !note.empty())
      add(wrapped(text_label(q(note), _font(10), "danger", lan_tips_)));
  } catch (const std::exception&) {
    clear_layout(lan_tips_layout_);
    add(text_label("本机服务已启动；手机可填本机局域网地址", _font(11), "muted", lan_tips_));
  }
}

void LoginPage::_on_conn_mode(const QString& value) {
  mode_ = value == kLocalChoice ? "local" : "remote";
  _apply_conn_mode_ui();
}

void LoginPage::_apply_conn_mode_ui() {
  if (mode_ == "local") {
    address_->setText(q(LOCAL_API_URL()));
    address_->setReadOnly(true);
    _build_lan_tips();
    lan_tips_->show();
  } else {
    address_->setReadOnly(false);
    // Only a blank or loopback address is replaced, so one already typed for another computer
    // stays. The saved remote address comes first, then this PC's LAN address, then the example.
    if (is_loopback_url(_address_text())) {
      const std::string fill =
          !saved_remote_url_.empty() ? saved_remote_url_ : !primary_lan_.empty() ? primary_lan_ : EXAMPLE_LAN_API;
      address_->setText(q(fill));
    }
    lan_tips_->hide();
  }
  // Showing or hiding the tips changes the card's height, so it has to be sized and centred again.
  _place();
}

void LoginPage::_copy_lan_api() {
  // Prefers the address the tips display, so that the copy matches what the user sees.
  const std::string address = !primary_lan_.empty() ? primary_lan_ : server_.primary_lan_api();
  if (address.empty()) return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  if (!clipboard) {
    _show_tip("复制失败：剪贴板不可用", "danger");
    return;
  }
  clipboard->setText(q(address));
  _show_tip("已复制：" + q(address), "accent");
}

void LoginPage::_load_org_brand() {
  // Not final for the login: do_login sets the base again from the mode and entry at that time.
  api().set_base(without_trailing_slash(_address_text()));
  run_in_worker(
      this, [] { return api().get("/api/org"); },
      [this](Record org) {
        // Each text falls back on its own: a reply with a title but a blank subtitle changes the
        // title and shows the default subtitle.
        const std::string title = trim_copy(text_at(org, "display_title"));
        const std::string subtitle = trim_copy(text_at(org, "subtitle"));
        brand_title_->setText(title.empty() ? kDefaultTitle : q(title));
        brand_subtitle_->setText(subtitle.empty() ? kDefaultSubtitle : q(subtitle));
        _place();  // the panel's box follows its new texts: a longer name is never cut
      },
      nullptr);  // a quiet fetch: the default brand stays on any failure
}

std::string LoginPage::_address_text() const { return trim_copy(address_->text().toStdString()); }

// Gathers all input on the UI thread and gives the worker copies, because widgets may not be read
// from another thread. After a success the button stays disabled; only fail() enables it again.
void LoginPage::do_login() {
  // The disabled button marks a login under way. Enter in the account or password entry also leads
  // here, and disabling the button alone would not stop that.
  if (!login_button_->isEnabled()) return;
  const std::string address = mode_ == "local" ? LOCAL_API_URL() : without_trailing_slash(_address_text());
  if (address.empty()) {
    fail(QString("请填写服务地址，例如 ") + EXAMPLE_LAN_API);
    return;
  }
  api().set_base(address);
  const std::string username = trim_copy(username_->text().toStdString());
  const std::string password = password_->text().toStdString();  // exactly as typed
  const bool remember = remember_->isChecked();
  // Holds its values by copy, since it runs once here and once more on the worker after the server
  // has accepted the login. An unticked box clears what was remembered before.
  auto keep_password = [remember, password] {
    if (remember) save_remembered_login_password(password);
    else clear_remembered_login_password();
  };
  try {
    save_prefs(mode_, mode_ == "local" ? "" : address, username, remember);
  } catch (const std::exception&) {
    // The login goes on without saved preferences.
  }
  keep_password();
  login_button_->setEnabled(false);
  login_button_->setText("登录中…");
  tip_->clear();
  // Joins the user record and the early replies, so that both reach the success handler as one
  // value.
  struct SignedIn {
    Record user;
    EarlyReplies early;
  };
  run_in_worker(  // not through run_action: the sign-in holds its button ("登录中…") and answers in the tip
      this,
      [username, password, keep_password, ask_ahead = ask_ahead_] {
        Record reply = api().post("/api/login", {{"username", username}, {"password", password}});
        // Must come before ask_ahead below, whose requests are sent for the user just signed in.
        api().set_token(text_at(reply, "token"));
        api().set_portal_unlock("");  // a new main page starts locked
        SignedIn in;
        in.user = reply.value("user", Record::object());
        // value() uses its default only for a missing key, so a user that is present but null
        // still gets through and is replaced here. The fields added below need an object.
        if (!in.user.is_object()) in.user = Record::object();
        in.user["_must_change_password"] = truthy(reply.value("must_change_password", Record()));
        const Record org = reply.value("org", Record());
        in.user["_org"] = org.is_object() ? org : Record::object();
        // Before the password is written again: the first page's content
        // never waits on the disk.
        if (ask_ahead) in.early = ask_ahead(in.user);
        keep_password();
        return in;
      },
      [this](SignedIn in) { on_ok_(std::move(in.user), std::move(in.early)); },
      [this](const QString& msg) { fail(msg); });
}

// Gives the button back so the user can try again. For an empty address the button was never
// disabled, and only the tip changes.
void LoginPage::fail(const QString& msg) {
  login_button_->setEnabled(true);
  login_button_->setText("进入系统");
  _show_tip(msg, "danger");
}

// The same label serves errors and the copy notice, so the tone is set with each text; otherwise
// the last one would stick.
void LoginPage::_show_tip(const QString& text, const char* role) {
  set_look(tip_, "tone", role);
  tip_->setText(text);
}

}  // namespace helin::client
