// The check page's side of the portal: the embedded browser opened (or the
// desktop's own), a resident's query sent into the portal's page, the page
// script's progress shown and the bundle it captures filed under the
// resident it was asked for.
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QUrl>

#include <utility>

#include "client/net/client_log.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"
#include "client/shell/message_box.h"
#include "client/yibao/yibao_check_page.h"
#include "client/yibao/yibao_enabled.h"
#include "client/yibao/yibao_roster_text.h"

namespace helin::client::yibao {

namespace {

// Why the page script did not take a query, in the system's words: its
// answer is a code, or the text of its own failure (the page's, for the log).
QString query_refusal_words(const std::string& answer) {
  if (answer == "no_id") return "无身份证号";
  if (answer == "no_input") return "找不到身份证号码输入框";
  if (answer == "no_fn") return "页面脚本未就绪";
  client_log("页面脚本未接受查询：" + answer);
  return "页面脚本出错（详情已记入日志）";
}

// The rows the bundle holds of one of its pages.
int page_count(const nlohmann::json& pages, const char* key) {
  if (!pages.is_object()) return 0;
  const auto it = pages.find(key);
  return it != pages.end() && it->is_array() ? static_cast<int>(it->size()) : 0;
}

}  // namespace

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
                 "无法启动内嵌医保窗口：\n" + failure_words(e) + "\n\n请再试一次，或改用「外开浏览器」。");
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
  defer_guarded(this, timing.navigate, [this, url] {
    if (!browser_) return;
    try {
      browser_->load_url(url);
    } catch (const std::exception& e) {
      show_warning(this, "内嵌打开失败", failure_words(e) + "\n可改用「外开浏览器」。");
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
  defer_guarded(this, timing.query_after_open, [this, resident_id, attempt, until] {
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
  const PersonIn queried = roster_person(*row);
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
    show_error(this, "查询失败", failure_words(e));
    return {};
  } catch (const std::exception& e) {
    show_error(this, "查询失败", failure_words(e));
    return {};
  }
  if (answer == "ok") {
    // The page script has filled this resident's number in: whatever is
    // selected when the bundle comes, it is this resident's.
    await_capture(queried);
    _yibao_show_progress("waiting", nlohmann::json::object());
    return answer;
  }
  if (answer == "busy") {
    // A sweep still runs, for the resident awaited (their bundle is still
    // to come and stays theirs) or for a query made by hand in the portal;
    // this resident's query was not made.
    status_->setText(status_base() + "｜" +
                     (awaiting_ ? "「" + roster_q(awaiting_->name) + "」仍在收录中，请收录完成后再查询「" + name + "」"
                                : "医保网站正在收录，请收录完成后再查询「" + name + "」"));
    return answer;
  }
  // No answer at all (the browser said nothing of the script), "no_id",
  // "no_input", "no_fn" or a script error: no query of this resident was
  // started, and whoever was awaited still is.
  if (answer.empty()) _yibao_show_progress("waiting", nlohmann::json::object());
  else status_->setText(status_base() + "｜「" + name + "」查询未开始（" + query_refusal_words(answer) + "）");
  return answer;
}

void YibaoCheckPage::await_capture(const PersonIn& resident) {
  awaiting_ = resident;
  const int query = ++awaited_query_;
  defer_guarded(this, timing.capture_wait, [this, query] {
    if (query == awaited_query_) end_awaited_query();
  });
}

void YibaoCheckPage::end_awaited_query() {
  awaiting_.reset();
  ++awaited_query_;  // its time-out, still pending, no longer applies
}

void YibaoCheckPage::_yibao_on_web_message(const nlohmann::json& message) {
  defer_guarded(this, 0, [this, message] { _yibao_handle_message(message); });
}

void YibaoCheckPage::_yibao_handle_message(const nlohmann::json& message) {
  if (!message.is_object()) return;
  const auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  if (*type == "yibao_auto_status") {
    const auto phase = message.find("phase");
    if (phase != message.end() && phase->is_string()) _yibao_show_progress(phase->get<std::string>(), message);
  } else if (*type == "yibao_capture_bundle") {
    _yibao_save_bundle(message);
  }
}

QString YibaoCheckPage::status_base() const {
  const QString text = status_->text();
  const int bar = text.indexOf(QStringLiteral("｜"));
  return (bar < 0 ? text : text.left(bar)).trimmed();
}

void YibaoCheckPage::_yibao_show_progress(const std::string& phase, const nlohmann::json& message) {
  const std::optional<PersonIn> owner = bundle_owner();
  const QString who = owner ? "「" + roster_q(owner->name) + "」" : QString();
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

void YibaoCheckPage::_yibao_save_bundle(const nlohmann::json& message) {
  const auto pages_at = message.find("pages");
  const nlohmann::json pages =
      pages_at != message.end() && pages_at->is_object() ? *pages_at : nlohmann::json::object();
  const auto shown_at = message.find("id_card");
  const std::string shown =
      shown_at != message.end() && shown_at->is_string() ? comparable_id_card(shown_at->get<std::string>()) : "";
  const std::optional<PersonIn> owner = bundle_owner();
  end_awaited_query();
  if (!owner) {
    // Nobody queried, nothing selected: not even a question to ask.
    show_warning(this, "提示", kNoTarget);
    emit bundle_handled();
    return;
  }
  if (owner->id_card.empty()) {
    show_warning(this, "提示", "当前人无身份证号");
    emit bundle_handled();
    return;
  }
  // A bundle names its person only by the number its result page showed.
  // Filed under the owner only when that is his number: the page once filed
  // a query typed by hand in the portal, or a bundle that came after its
  // wait, under whoever the batch had just selected.
  if (shown.empty() || shown != comparable_id_card(owner->id_card)) {
    ask_owner(owner, shown, pages);
    emit bundle_handled();
    return;
  }
  file_bundle(*owner, pages);
  emit bundle_handled();
}

void YibaoCheckPage::ask_owner(const std::optional<PersonIn>& owner, const std::string& shown,
                               const nlohmann::json& pages) {
  const QString owner_name = owner ? roster_q(owner->name) : QString();
  std::optional<PersonIn> holder;
  if (!shown.empty())
    for (const RosterRow& r : rows_)
      if (!r.id_card.empty() && comparable_id_card(r.id_card) == shown) {
        holder = roster_person(r);
        break;
      }
  if (holder && ask_yes_no(this, "确认",
                           "收录结果页的身份证号是「" + roster_q(holder->name) + "」的（" + roster_q(shown) +
                               "），不是「" + owner_name + "」的。\n是否收录到「" + roster_q(holder->name) + "」名下？")) {
    file_bundle(*holder, pages);
    return;
  }
  if (!holder && shown.empty() && owner &&
      ask_yes_no(this, "确认",
                 "收录结果页上读不到身份证号，无法确认是「" + owner_name + "」的。\n是否收录到「" + owner_name +
                     "」名下？")) {
    file_bundle(*owner, pages);
    return;
  }
  if (!holder && !shown.empty())
    show_warning(this, "提示",
                 "收录结果页的身份证号 " + roster_q(shown) + " 不是「" + owner_name + "」的，也不在名单中，未收录。");
  status_->setText(status_base() + "｜收录结果未收录：无法确认是谁的");
}

void YibaoCheckPage::file_bundle(const PersonIn& owner, const nlohmann::json& pages) {
  long long saved_id = 0;
  try {
    const auto reply = yibao_save_capture(owner, nlohmann::ordered_json::parse(pages.dump()));
    saved_id = reply.value("person_id", 0LL);
  } catch (const std::exception& e) {
    batch_remaining_ = 0;
    show_error(this, "收录失败", failure_words(e));
    return;
  }
  // The owner's row, when the roster still shows him with the same number.
  RosterRow* row = find_row(owner.resident_id);
  if (row && row->id_card != owner.id_card) row = nullptr;
  if (row) {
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
  }
  const QString name = roster_q(owner.name);
  _yibao_persist();
  _yibao_fill_tree();
  if (row && row_item(owner.resident_id)) select_only(owner.resident_id);
  ++batch_done_;
  if (batch_remaining_ > 0) --batch_remaining_;
  const int c1 = page_count(pages, "insure"), c2 = page_count(pages, "resident_fee"),
            c3 = page_count(pages, "national_insure");
  const QString tip = batch_total_ > 0 ? QString(" · 本批 %1/%2").arg(batch_done_).arg(batch_total_) : QString();
  const QString base = status_base();
  if (batch_remaining_ > 0 && !batch_stop_) {
    status_->setText(
        QString("%1｜已收录「%2」参保%3·缴费%4·全国%5%6，继续下一位…").arg(base, name).arg(c1).arg(c2).arg(c3).arg(tip));
    defer_guarded(this, timing.next_in_batch, [this] { _yibao_open_next_pending_silent(false); });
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
}

}  // namespace helin::client::yibao
