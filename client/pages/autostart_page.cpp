/*
 * Shows the start-at-sign-in setting as a switch and a status line, and writes it when the user
 * flips the switch. The autostart module holds the real state; the page keeps no copy and asks
 * is_enabled again after each change. _show_state is the one place that sets both widgets, so the
 * two cannot disagree.
 */
#include "client/pages/autostart_page.h"

#include <QCheckBox>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "client/app/autostart.h"
#include "client/app/style.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

AutostartPage::AutostartPage(MainPage&, QWidget* parent) : Page(parent) {
  setObjectName("AutostartPage");
  _build_autostart_tab();
}

void AutostartPage::_build_autostart_tab() {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(28, 24, 28, 24);
  box->setSpacing(10);
  box->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  box->addWidget(plain_label(this, "当服务器的这台电脑，建议打开此项。", _font(13), "muted"));
  auto* detail = plain_label(this,
                             "当前 Windows 用户登录后会自动打开禾邻系统，内置数据库和接口一起起来。"
                             "电脑未开机或未登录时，其它电脑仍无法连接。",
                             _font(12), "muted");
  wrap_label(detail, 560);
  box->addWidget(detail);
  box->addSpacing(8);
  switch_ = new QCheckBox("开机自动启动禾邻系统", this);
  switch_->setObjectName("AutostartSwitch");
  switch_->setFont(_font(14, "bold"));
  switch_->setCursor(Qt::PointingHandCursor);
  box->addWidget(switch_);
  status_ = plain_label(this, "", _font(13), "ink2");
  status_->setObjectName("autostart_status");
  box->addWidget(status_);
  // The status line starts empty and gets its first text here.
  _show_state(autostart::is_enabled());
  connect(switch_, &QCheckBox::toggled, this, &AutostartPage::_on_autostart_toggle);
}

void AutostartPage::_show_state(bool on) {
  // Without the blocker, setChecked would emit toggled, and correcting the switch after a failed
  // change would call set_enabled a second time.
  const QSignalBlocker quiet(switch_);
  switch_->setChecked(on);
  status_->setText(on ? "当前：已开启" : "当前：未开启");
}

void AutostartPage::_on_autostart_toggle() {
  const autostart::Outcome outcome = autostart::set_enabled(switch_->isChecked());
  // Read back instead of trusting the requested position, and done before the message so that the
  // page already shows the real state behind it.
  _show_state(autostart::is_enabled());
  if (outcome.ok) show_info(this, "开机启动", QString::fromStdString(outcome.message));
  else show_error(this, "开机启动", QString::fromStdString(outcome.message));
}

}  // namespace helin::client
