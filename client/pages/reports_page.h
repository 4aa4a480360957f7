// The reports page (`reports`, "报表中心"): the special-roster workbooks
// (all five rosters or one) and the population-structure workbook of a year
// or a quarter, by building or by grid. The page collects the choices, asks
// where to save, downloads the server's workbook on a worker and writes it
// whole or not at all. Showing it sends nothing.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QComboBox;
class QLineEdit;
class QWidget;

namespace helin::client {

class MainPage;

// The special-roster buttons in their order: caption and kind sent.
const std::vector<std::pair<const char*, const char*>>& REPORT_SPECIALS();

// The population report's parameters from the choices as typed: `period`,
// `year` (blank: `current_year`), `quarter` (1 when empty) and `group_by`;
// none when the year text is not a whole number.
std::optional<Record> population_report_params(const QString& period, const QString& year_text,
                                               const QString& quarter, const QString& group, int current_year);

// Writes `bytes` to `path` through a temporary file in the same folder put
// in its place only when whole, so a failure leaves an existing file as it
// was. Throws with the system's words on failure.
void write_report_file(const QString& path, const std::string& bytes);

class ReportsPage : public Page {
  Q_OBJECT

 public:
  ReportsPage(MainPage& main, QWidget* parent);

  // Asks for a file (proposed "special_{kind}.xlsx") and exports that roster report.
  void export_special_report(const std::string& kind = "all");
  // Reads the choices ("失败" "年份无效" before any dialog for a bad year),
  // asks for a file (proposed "population_{year}.xlsx") and exports.
  void export_population_report();

  QComboBox* rep_period() const { return rep_period_; }
  QLineEdit* rep_year() const { return rep_year_; }
  QComboBox* rep_quarter() const { return rep_quarter_; }
  QComboBox* rep_group() const { return rep_group_; }

  // The save dialog: answers the chosen path, or "" when cancelled (tests replace it).
  std::function<QString(QWidget* owner, const QString& proposed)> choose_save_path;

 signals:
  // An export has ended: the file written, or the failure's text.
  void exported(const QString& path);
  void export_failed(const QString& error);

 private:
  void _build_reports_tab();
  void download(const std::string& route, const Record& params, const QString& proposed);

  MainPage& main_;
  QComboBox* rep_period_ = nullptr;
  QLineEdit* rep_year_ = nullptr;
  QComboBox* rep_quarter_ = nullptr;
  QComboBox* rep_group_ = nullptr;
};

}  // namespace helin::client
