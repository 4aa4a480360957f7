// The duplicate search (`duplicates`, "智能查重"): groups of residents that
// may be the same person, from GET /api/quality/duplicates on "开始扫描".
#pragma once

#include "client/pages/scan_page.h"

namespace helin::client {

// The row of one group: severity, type label, title, at most 6 names joined
// by "、" and at most 8 ids joined by ",".
QStringList duplicate_row(const Record& group);
// "共 {n} 组", an ideographic space, then the parts, or "未发现疑似重复".
QString duplicate_summary(const Record& reply);

class DuplicatesPage : public ScanPage {
  Q_OBJECT

 public:
  DuplicatesPage(MainPage& main, QWidget* parent);

  void load_duplicates() { scan(); }
  // The group's first resident: its household's dossier 300 ms after the
  // households page, else the residents page.
  void _dup_goto();

 protected:
  Record entries_of(const Record& reply) const override;
  QStringList row_texts(const Record& entry) const override { return duplicate_row(entry); }
  QString summary_text(const Record& reply) const override { return duplicate_summary(reply); }
  void open_selected() override { _dup_goto(); }
};

}  // namespace helin::client
