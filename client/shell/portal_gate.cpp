/*
 * Decides whether the finance pages may open, by trading a clerk's second PIN for an unlock token
 * at the server. An unlock lives in three places: the main page's _portal_unlocked flag, the token
 * in the shared Api, and the start and length kept in the gate. The unlock dialog sets them
 * together, and unlock_holds needs all of them. Both dialogs block in exec, and a request's
 * success callback ends that wait by accepting the window.
 */
#include "client/shell/portal_gate.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <chrono>
#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"

namespace helin::client {

namespace {

constexpr std::int64_t kHourMs = 3600LL * 1000;
constexpr double kDefaultHours = 4;
// As wide as a 420 px dialog's body holds without a horizontal scroll bar.
constexpr int kPinEntryWidth = 340;

QString trimmed_text(const EntryStore& store, const std::string& key) { return store.at(key)->text().trimmed(); }

// The hours an unlock reply grants; the server's 4 when it names none.
double granted_hours(const Record& reply) {
  // A reply that is no object, or hours that are missing, zero, negative or a string, fall back to
  // 4. Fractions are kept: 0.5 becomes 1,800,000 ms in the unlock dialog.
  const Record h = reply.is_object() ? reply.value("expires_hours", Record()) : Record();
  return h.is_number() && h.get<double>() > 0 ? h.get<double>() : kDefaultHours;
}

}  // namespace

std::int64_t uptime_ms() {
#ifdef _WIN32
  return static_cast<std::int64_t>(GetTickCount64());  // counts on through sleep
#elif defined(CLOCK_BOOTTIME)
  timespec ts{};
  clock_gettime(CLOCK_BOOTTIME, &ts);
  // Nanoseconds are cut to whole milliseconds: 12 s and 345,678,901 ns give 12,345.
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
#else
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
#endif
}

PortalGate::PortalGate(MainPage& main) : QObject(&main), main_(main) { setObjectName("PortalGate"); }

bool PortalGate::unlock_holds() const {
  // The end is exclusive: 4 hours are 14,400,000 ms, and at exactly that age the unlock is over.
  // An emptied token ends it too, even while the flag is still set.
  return main_._portal_unlocked && !api().portal_unlock().empty() && clock() - unlocked_at_ < valid_ms_;
}

bool PortalGate::_ensure_portal_unlocked() {
  if (unlock_holds()) return true;
  if (main_._portal_unlocked) {
    // Run out, or refused by the server since: the token goes with it, so
    // no later request carries it.
    main_._portal_unlocked = false;
    api().set_portal_unlock("");
  }
  if (!main_.can_portal_finance) return false;
  if (!main_.has_portal_pin) {
    if (!ask_yes_no(&main_, "二次密码", "您尚未设置账本/报账二次密码。\n是否现在设置？（设置后才能进入）")) return false;
    // Saving a PIN brings no token, so the new PIN still has to be entered in the unlock dialog
    // below.
    if (!_set_own_portal_pin()) return false;
  }
  return _portal_unlock_dialog();
}

bool PortalGate::_portal_unlock_dialog() {
  DialogShell shell = _dialog_shell(&main_, "二次密码登录", "420x240", false);
  shell.window->setObjectName("PortalUnlockDialog");
  auto* note = plain_label(shell.body, "禾邻账本 / 村账报账登记需二次密码验证", _font(12), "muted");
  note->setContentsMargins(10, 4, 10, 0);
  shell.stack->addWidget(note);
  EntryStore store;
  _entry(shell.body, "二次密码", store, "pin", kPinEntryWidth);
  use_secret_look(store["pin"]);
  QDialog* window = shell.window;
  auto* enter = _primary_btn(shell.card, "进入", {});
  // store is captured by reference: it is a local of this function, which stays in exec while the
  // window takes clicks.
  QObject::connect(enter, &QPushButton::clicked, window, [this, window, enter, &store] {
    const QString pin = trimmed_text(store, "pin");
    if (pin.isEmpty()) {
      show_error(window, "失败", "请输入二次密码");
      return;
    }
    const Record body = {{"pin", pin.toStdString()}};
    run_action(
        window, enter, [body] { return api().post("/api/portal/auth/unlock", body); },
        [this, window](const Record& reply) {
          const std::string token = text_at(reply, "unlock_token");
          if (token.empty()) {
            // Without a token every finance request would be refused: no open gate.
            show_error(window, "失败", "二次密码登录未成功，请重试");
            return;
          }
          // The token and the times are in place before accept, because accept ends exec and the
          // caller may then open a page whose requests need the token.
          api().set_portal_unlock(token);
          unlocked_at_ = clock();
          valid_ms_ = static_cast<std::int64_t>(granted_hours(reply) * kHourMs);
          main_._portal_unlocked = true;
          window->accept();
        });
  });
  enter->setObjectName("PortalEnter");
  enter->setDefault(true);
  store["pin"]->setFocus();
  emit dialog_shown(window);
  return window->exec() == QDialog::Accepted;
}

bool PortalGate::_set_own_portal_pin() {
  DialogShell shell = _dialog_shell(&main_, "设置二次密码", "420x320");
  shell.window->setObjectName("PortalSetPinDialog");
  EntryStore store;
  _entry(shell.body, "新二次密码(至少4位)", store, "pin", kPinEntryWidth);
  _entry(shell.body, "再输一次", store, "pin2", kPinEntryWidth);
  use_secret_look(store["pin"]);
  use_secret_look(store["pin2"]);
  QDialog* window = shell.window;
  auto* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, window, [this, window, save, &store] {
    const QString pin = trimmed_text(store, "pin"), again = trimmed_text(store, "pin2");
    // Counted in code points after trimming, so a character that takes two QChars counts once; "
    // 123 " has 3 and is refused.
    if (pin.toUcs4().size() < 4) {
      show_error(window, "失败", "二次密码至少4位");
      return;
    }
    if (pin != again) {
      show_error(window, "失败", "两次输入不一致");
      return;
    }
    const Record body = {{"pin", pin.toStdString()}};
    run_action(
        window, save, [body] { api().post("/api/portal/auth/set-pin", body); },
        [this, window] {
          // The flag lets the next _ensure_portal_unlocked skip the offer; the user record is
          // changed with it so the two agree.
          main_.has_portal_pin = true;
          main_.user["has_portal_pin"] = true;
          window->accept();
        });
  });
  save->setObjectName("PortalSavePin");
  store["pin"]->setFocus();
  emit dialog_shown(window);
  if (window->exec() != QDialog::Accepted) return false;
  show_info(&main_, "完成", "二次密码已保存");
  return true;
}

void install_portal_gate(MainPage& main) {
  auto* gate = new PortalGate(main);
  main.register_portal_gate(gate, [gate] { return gate->_ensure_portal_unlocked(); });
}

}  // namespace helin::client
