// The data checkup (`checkup`, "数据质检"): data-quality issues and the
// register's health score, from GET /api/quality/checkup on "开始体检".
#pragma once

#include "client/pages/scan_page.h"

namespace helin::client {

// The row of one issue: severity, type label, title, "{ref_type}:{ref_id}".
QStringList checkup_row(const Record& issue);
// "健康分 {score}　问题 {total} 项　" and the parts other than the
// informational `vacant_ok`, or "数据较完整".
QString checkup_summary(const Record& reply);

class CheckupPage : public ScanPage {
  Q_OBJECT

 public:
  CheckupPage(MainPage& main, QWidget* parent);

  void load_checkup() { scan(); }
  // By the issue's `goto`: a household's dossier 300 ms after the households
  // page, the residents page, or that roster's page; nothing without one.
  void _checkup_goto();

 protected:
  Record entries_of(const Record& reply) const override;
  QStringList row_texts(const Record& entry) const override { return checkup_row(entry); }
  QString summary_text(const Record& reply) const override { return checkup_summary(reply); }
  void open_selected() override { _checkup_goto(); }
};

}  // namespace helin::client
