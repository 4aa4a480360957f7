// LoginPage: the first page of the main window. Chooses where the register
// lives (this PC or another PC's server), shows this PC's LAN addresses,
// signs the user in on a worker thread and hands the user record on.
// The LAN addresses and the firewall's note come from the LocalServer the
// window hands it (client/shell/local_server.h).
#pragma once

#include <QWidget>

#include <functional>

#include "client/net/early_reply.h"
#include "client/net/json_util.h"

class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace helin::client {

class LocalServer;

class LoginPage : public QWidget {
  Q_OBJECT

 public:
  // `server` tells this PC's LAN addresses; it outlives the page.
  // `on_ok(user, early)` runs on the UI thread after a successful login;
  // `user` is the reply's user with `_must_change_password` and `_org`
  // added, `early` what `ask_ahead(user)` sent (when given): called on the
  // worker the moment the token is stored, before the hand-back, so that
  // the first page's requests are on their way while the page is built.
  using AskAhead = std::function<EarlyReplies(const Record& user)>;
  LoginPage(QWidget* master, const LocalServer& server, std::function<void(Record, EarlyReplies)> on_ok,
            AskAhead ask_ahead = {});

  void do_login();
  void fail(const QString& msg);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* _build_brand();
  void _place();
  QFrame* _build_card();
  void _build_lan_tips();
  void _on_conn_mode(const QString& value);
  void _apply_conn_mode_ui();
  void _copy_lan_api();
  void _load_org_brand();
  void _show_tip(const QString& text, const char* role);
  std::string _address_text() const;

  const LocalServer& server_;
  std::function<void(Record, EarlyReplies)> on_ok_;
  AskAhead ask_ahead_;
  std::string mode_ = "local";
  std::string saved_remote_url_;
  std::string primary_lan_;

  QWidget* brand_ = nullptr;
  QWidget* brand_box_ = nullptr;
  QLabel* brand_title_ = nullptr;
  QLabel* brand_subtitle_ = nullptr;
  QWidget* top_line_ = nullptr;
  QFrame* card_ = nullptr;
  QButtonGroup* mode_group_ = nullptr;
  QLineEdit* address_ = nullptr;
  QWidget* lan_tips_ = nullptr;
  QVBoxLayout* lan_tips_layout_ = nullptr;
  QLineEdit* username_ = nullptr;
  QLineEdit* password_ = nullptr;
  QCheckBox* remember_ = nullptr;
  QPushButton* login_button_ = nullptr;
  QLabel* tip_ = nullptr;
};

}  // namespace helin::client
