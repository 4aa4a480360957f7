// The village settings page (`village`, "村名设置"): the village's name,
// code and office position, its introduction and a preview line. A save
// brands the sidebar and the window title with the new name.
// Administrators only.
#pragma once

#include <QString>

#include <map>
#include <string>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace helin::client {

class MainPage;

// "预览：{title}（编码 {code}） · 村委会 {lat}, {lng}" from an OrgRecord; the
// code and office parts only when present, "禾邻系统" for a blank title.
QString village_preview_text(const Record& org);

class VillagePage : public Page {
  Q_OBJECT

 public:
  VillagePage(MainPage& main, QWidget* parent);

  // The four entries by field key: village_name, village_code, office_lat, office_lng.
  const std::map<std::string, QLineEdit*>& village_entries() const { return village_entries_; }
  QPlainTextEdit* village_intro_box() const { return village_intro_box_; }
  QLabel* village_preview() const { return village_preview_; }
  const Record& org() const { return org_; }

  void load() override { load_village(); }
  // GET /api/org on a worker; fills the entries, the box and the preview.
  void load_village();
  // Checks the name and the coordinates ("失败" and nothing sent when they
  // do not pass), then PUT /api/org through run_action on `button`; "完成"
  // and a reload after.
  void save_village(QAbstractButton* button = nullptr);

 signals:
  // A load's record is on the page.
  void loaded();
  // A save has shown its outcome.
  void saved();

 private:
  void _build_village_tab();
  void apply_org(const Record& org);

  MainPage& main_;
  std::map<std::string, QLineEdit*> village_entries_;
  QPlainTextEdit* village_intro_box_ = nullptr;
  QLabel* village_preview_ = nullptr;
  Record org_ = Record::object();
  int load_seq_ = 0;
};

}  // namespace helin::client
