/*
 * Shows the village's organisation record as a form and writes the edited form back. The
 * constructor builds the widgets once, and load_village then fetches the record on a worker and
 * hands it to apply_org, which fills the entries, the introduction, the preview and the main
 * page's branding. save_village goes the other way: it reads the widgets, checks them, sends the
 * body and, on success, loads again. Both directions find the entries by the keys of
 * kVillageFields, and load_seq_ lets only the newest load touch the page.
 */
#include "client/pages/village_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>
#include <optional>

#include "client/app/style.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/worker.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"

namespace helin::client {

namespace {

struct VillageField {
  const char* key;
  const char* label;
};
// The order here is the order on the page. Each key serves as the record's key, the entry's object
// name and the key in village_entries_. apply_org and save_village look entries up with at(),
// which throws for a missing key, so a renamed or removed row needs the same change in
// save_village.
const VillageField kVillageFields[] = {
    {"village_name", "村名*"},
    {"village_code", "村编码（可空）"},
    {"office_lat", "村委会纬度（可空）"},
    {"office_lng", "村委会经度（可空）"},
};

QString org_text(const Record& org, const char* key) { return QString::fromStdString(text_at(org, key)); }

// A typed coordinate as a finite decimal number, or nothing.
std::optional<double> coordinate(const QString& text) {
  bool ok = false;
  const double v = text.trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

}  // namespace

QString village_preview_text(const Record& org) {
  QString title = org_text(org, "display_title");
  if (title.isEmpty()) title = "禾邻系统";
  QString text = "预览：" + title;
  if (const QString code = org_text(org, "village_code"); !code.isEmpty()) text += "（编码 " + code + "）";
  // Half a position is not shown: with a latitude but a null or missing longitude the whole office
  // part is left out.
  const bool has_office = org.is_object() && org.contains("office_lat") && org.contains("office_lng") &&
                          !org["office_lat"].is_null() && !org["office_lng"].is_null();
  if (has_office) text += " · 村委会 " + org_text(org, "office_lat") + ", " + org_text(org, "office_lng");
  return text;
}

VillagePage::VillagePage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("VillagePage");
  _build_village_tab();
  // Registered after the build, because a reload writes straight into the widgets.
  main_.register_reloader("village", this, [this] { load_village(); });
}

void VillagePage::_build_village_tab() {
  // One column in a scroll area: the page never asks the window for more height.
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  const ScrollPage page = scroll_page(
      this, {.inner_name = "VillageColumn", .margins = {28, 16, 28, 12}, .spacing = 3, .sideways = false});
  page.scroll->setObjectName("VillageScroll");
  outer->addWidget(page.scroll);
  QWidget* host = page.inner;
  QVBoxLayout* box = page.stack;
  box->addWidget(plain_label(host, "本村名称将显示在登录页与左侧栏标题", _font(13), "muted"));
  for (const VillageField& f : kVillageFields) {
    box->addWidget(plain_label(host, f.label, _font(12), "ink2"));
    auto* entry = new QLineEdit(host);
    entry->setObjectName(f.key);
    entry->setProperty("field", "compact");
    entry->setFixedSize(420, 34);
    box->addWidget(entry);
    village_entries_[f.key] = entry;
  }
  box->addSpacing(4);
  box->addWidget(plain_label(host, "村情介绍（显示在工作台；可写本村概况、人口、产业、荣誉等）", _font(12), "muted"));
  village_intro_box_ = new QPlainTextEdit(host);
  village_intro_box_->setObjectName("village_intro");
  village_intro_box_->setProperty("field", "intro");
  village_intro_box_->setFixedSize(520, 140);
  box->addWidget(village_intro_box_);
  // Broken where a 520-wide line ends.
  box->addWidget(plain_label(host, "也可在「房屋 → 卫星地图」点击位置后，由管理员点「设为村委会」。\n打开地图将默认定位到村委会。",
                             _font(12), "muted"));
  village_preview_ = plain_label(host, "", _font(13), "ink2");
  village_preview_->setObjectName("village_preview");
  box->addWidget(village_preview_);
  box->addSpacing(4);

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  auto* save = bar_button(host, "保存", BarSize(120, 40).kind_corners(), "accent", "VillageSaveButton");
  connect(save, &QPushButton::clicked, this, [this, save] { save_village(save); });
  auto* refresh = bar_button(host, "刷新", BarSize(90, 40).kind_corners(), "light", "VillageRefreshButton");
  connect(refresh, &QPushButton::clicked, this, &VillagePage::load_village);
  buttons->addWidget(save);
  buttons->addWidget(refresh);
  buttons->addStretch(1);
  box->addLayout(buttons);
  box->addStretch(1);
}

void VillagePage::load_village() {
  // Each load takes the next number and its callbacks keep a copy. After two quick clicks on 刷新
  // the first load holds 1 and load_seq_ is 2, so its reply or error is dropped, whichever of the
  // two arrives first.
  const int seq = ++load_seq_;
  run_in_worker(
      this, [] { return api().get("/api/org"); },
      [this, seq](Record org) {
        if (seq == load_seq_) apply_org(org);
      },
      [this, seq](const QString& error) {
        if (seq == load_seq_) show_error(this, "错误", error);
      });
}

void VillagePage::apply_org(const Record& org) {
  // A reply that is not an object counts as an empty record, so the reads below need no check of
  // their own.
  org_ = org.is_object() ? org : Record::object();
  for (const VillageField& f : kVillageFields) {
    QLineEdit* entry = village_entries_.at(f.key);
    // Cleared first, so a value that the new record lacks does not stay behind from the last one.
    // Typing that was not saved is replaced too.
    entry->clear();
    if (const QString v = org_text(org_, f.key); !v.isEmpty()) entry->setText(v);
  }
  village_intro_box_->setPlainText(org_text(org_, "village_intro").trimmed());
  village_preview_->setText(village_preview_text(org_));
  main_._apply_org_brand(&org_);
  emit loaded();
}

void VillagePage::save_village(QAbstractButton* button) {
  const QString name = village_entries_.at("village_name")->text().trimmed();
  if (name.isEmpty()) return show_error(this, "失败", "请填写村名");
  Record body = {{"village_name", name.toStdString()},
                 {"village_code", village_entries_.at("village_code")->text().trimmed().toStdString()},
                 {"village_intro", village_intro_box_->toPlainText().trimmed().toStdString()}};
  const QString lat_text = village_entries_.at("office_lat")->text().trimmed();
  const QString lng_text = village_entries_.at("office_lng")->text().trimmed();
  // The position is both coordinates or none. Two blanks send nulls; "30.5" with a blank longitude
  // reaches coordinate(), which gives nothing for the blank, and the save is refused.
  if (lat_text.isEmpty() && lng_text.isEmpty()) {
    body["office_lat"] = nullptr;
    body["office_lng"] = nullptr;
  } else {
    const auto lat = coordinate(lat_text), lng = coordinate(lng_text);
    if (!lat || !lng) return show_error(this, "失败", "村委会经纬度格式不正确");
    body["office_lat"] = *lat;
    body["office_lng"] = *lng;
  }
  // The body and the name are captured by value, since the request and its reply outlast this call
  // and the entries may be edited meanwhile.
  run_action(
      this, button, [body] { return api().put("/api/org", body); },
      [this, name](Record reply) {
        org_ = reply;
        main_._apply_org_brand(&org_);
        QString saved_name = org_text(reply, "village_name");
        // The stored name is preferred in the message; the typed one stands in when the reply has
        // none.
        if (saved_name.isEmpty()) saved_name = name;
        show_info(this, "完成", "村名已更新为：" + saved_name);
        // A sent request ends in this signal on success and on failure, but the refusals above
        // return without it. Only success reloads; after a failure the typed text stays in the
        // entries.
        emit saved();
        load_village();
      },
      [this](const QString&) { emit saved(); });
}

}  // namespace helin::client
