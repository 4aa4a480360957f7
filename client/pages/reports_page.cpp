/*
 * Builds the export controls and turns a click on them into a saved workbook. Both kinds of
 * export, the roster buttons and the population form, end in download(), which differs for them
 * only in route, parameters and proposed file name. The save path is settled first on the calling
 * thread; fetching and writing then run on a worker, and the outcome comes back as a message box
 * followed by a signal. Reading the form's choices and writing the file are free functions that
 * touch no widget.
 */
#include "client/pages/reports_page.h"

#include <QComboBox>
#include <QDate>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QVBoxLayout>

#include <stdexcept>

#include "client/app/style.h"
#include "client/net/api.h"
#include "client/net/file_error_words.h"
#include "client/net/worker.h"
#include "client/pages/page_bar.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/widget_kit.h"
#include "common/shown_error.h"

namespace helin::client {

namespace {

// Height 34 equals that of the year field, so the controls of the form line up.
QComboBox* report_box(QWidget* parent, const QStringList& choices, int width, const char* name) {
  auto* box = new QComboBox(parent);
  box->setObjectName(name);
  box->setProperty("filter", true);
  box->addItems(choices);
  box->setFixedSize(width, 34);
  box->setFont(_font(12));
  return box;
}

QLabel* report_heading(QWidget* parent, const QString& text) {
  auto* l = plain_label(parent, text, _font(16, "bold"), "ink");
  l->setObjectName("ReportHeading");
  return l;
}

}  // namespace

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Each kind also becomes part of a button's object name and of the proposed file name.
const std::vector<std::pair<const char*, const char*>>& REPORT_SPECIALS() {
  static const std::vector<std::pair<const char*, const char*>> specials = {
      {"全部专项", "all"},         {"军人", "veterans"},         {"党建", "party_members"},
      {"低保户", "dibao_households"}, {"特困户", "tekun_households"}, {"残疾人", "disabled_persons"}};
  return specials;
}

// Period and grouping have a default side: any text but "季报" gives "year", and any but "按网格" gives
// "building". With current year 2024, " 2023 " gives 2023, blank gives 2024 and "20x" gives no
// parameters.
std::optional<Record> population_report_params(const QString& period, const QString& year_text,
                                               const QString& quarter, const QString& group, int current_year) {
  const QString typed = year_text.trimmed();
  int year = current_year;
  if (!typed.isEmpty()) {
    bool ok = false;
    year = typed.toInt(&ok);
    if (!ok) return std::nullopt;
  }
  bool quarter_ok = false;
  int q = quarter.trimmed().toInt(&quarter_ok);
  // A failed toInt leaves 0, which is no quarter.
  if (!quarter_ok) q = 1;
  return Record{{"period", period == "季报" ? "quarter" : "year"},
                {"year", year},
                {"quarter", q},
                {"group_by", group == "按网格" ? "grid" : "building"}};
}

void write_report_file(const QString& path, const std::string& bytes) {
  // Destroying a QSaveFile that was not committed discards what was written, so each throw below
  // leaves the target untouched.
  QSaveFile file(path);
  // The file's own words go to the log; the clerk reads ours.
  auto refuse = [&file, &path] {
    throw ShownError("无法写入文件：" + path.toStdString() + "（" + file_error_words(file).toStdString() + "）");
  };
  if (!file.open(QIODevice::WriteOnly)) refuse();
  // The length is passed explicitly because a workbook is binary and may hold zero bytes. A short
  // write counts as a failure too.
  if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()))
    refuse();  // the temporary file goes with `file`
  // Only here does the new content take the place of a file already at `path`.
  if (!file.commit()) refuse();
}

ReportsPage::ReportsPage(MainPage& main, QWidget* parent) : Page(parent), main_(main) {
  setObjectName("ReportsPage");
  // Set before any button exists, so a click always finds a dialog to call; replacing it later
  // affects the next export.
  choose_save_path = [](QWidget* owner, const QString& proposed) {
    return QFileDialog::getSaveFileName(owner, "保存报表", proposed, "Excel (*.xlsx)");
  };
  _build_reports_tab();
}

void ReportsPage::_build_reports_tab() {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  const auto [scroll, inner, stack] =
      scroll_page(this, {.inner_name = "ReportsInner", .margins = {16, 14, 16, 14}, .spacing = 0});
  outer->addWidget(scroll);

  stack->addWidget(report_heading(inner, "专项报表一键导出"));
  stack->addSpacing(8);
  auto* specials = new QHBoxLayout();
  specials->setContentsMargins(0, 4, 0, 4);
  specials->setSpacing(8);
  for (const auto& [caption, kind] : REPORT_SPECIALS()) {
    auto* b = bar_button(inner, caption, 100, "accent");
    b->setObjectName(QString("report_") + kind);
    // The lambda keeps its own string, since it runs long after this turn of the loop.
    const std::string k = kind;
    connect(b, &QPushButton::clicked, this, [this, k] { export_special_report(k); });
    specials->addWidget(b);
  }
  specials->addStretch(1);
  stack->addLayout(specials);
  stack->addSpacing(16 + 8);

  stack->addWidget(report_heading(inner, "人口结构季报 / 年报"));
  stack->addSpacing(8);
  auto* form = new QHBoxLayout();
  form->setSpacing(8);
  const QDate today = QDate::currentDate();
  rep_period_ = report_box(inner, {"年报", "季报"}, 100, "rep_period");
  rep_year_ = new QLineEdit(QString::number(today.year()), inner);
  rep_year_->setObjectName("rep_year");
  rep_year_->setProperty("field", "compact");
  rep_year_->setPlaceholderText("年份");
  rep_year_->setFixedSize(90, 34);
  // Only the four quarters are offered, and nothing else can be typed.
  rep_quarter_ = report_box(inner, {"1", "2", "3", "4"}, 80, "rep_quarter");
  // Preselects the current quarter by index: May gives (5 - 1) / 3 = 1, the entry "2"; December
  // gives 3, the entry "4".
  rep_quarter_->setCurrentIndex((today.month() - 1) / 3);
  rep_group_ = report_box(inner, {"按楼栋", "按网格"}, 110, "rep_group");
  auto* go = bar_button(inner, "导出人口结构表", {140, kLowBarHeight}, "ink", "report_population");
  go->setFont(_font(13));
  connect(go, &QPushButton::clicked, this, &ReportsPage::export_population_report);
  form->addWidget(rep_period_);
  form->addWidget(rep_year_);
  form->addWidget(rep_quarter_);
  form->addWidget(rep_group_);
  form->addWidget(go);
  form->addStretch(1);
  stack->addLayout(form);
  auto* note = plain_label(inner, "季报按季度末日统计年龄；年报按当年年底（当年未结束则按今天）。仅含在世且未删除居民。",
                           _font(12), "muted");
  note->setContentsMargins(0, 12, 0, 0);
  stack->addWidget(note);
  stack->addStretch(1);
}

void ReportsPage::export_special_report(const std::string& kind) {
  download("/api/reports/special", {{"kind", kind}}, QString::fromStdString("special_" + kind + ".xlsx"));
}

void ReportsPage::export_population_report() {
  // The date is read again at each click, so a blank year follows the calendar even if the page
  // was opened before New Year.
  const std::optional<Record> params =
      population_report_params(rep_period_->currentText(), rep_year_->text(), rep_quarter_->currentText(),
                               rep_group_->currentText(), QDate::currentDate().year());
  if (!params) {
    show_error(this, "失败", "年份无效");
    return;
  }
  // Named by the parsed year, not the typed text, so a blank field still yields a full name such
  // as "population_2024.xlsx".
  download("/api/reports/population", *params, QString("population_%1.xlsx").arg((*params)["year"].get<int>()));
}

void ReportsPage::download(const std::string& route, const Record& params, const QString& proposed) {
  // An unset function counts as a cancelled dialog: nothing is requested and no signal is sent.
  QString path = choose_save_path ? choose_save_path(this, proposed) : QString();
  if (path.isEmpty()) return;
  // "a" becomes "a.xlsx" and "a.XLSX" stays as it is, but "a.xls" becomes "a.xls.xlsx".
  if (!path.endsWith(".xlsx", Qt::CaseInsensitive)) path += ".xlsx";
  // The work captures copies and not the page, because this function returns before it runs. The
  // whole reply is in memory before the file is opened.
  run_in_worker(
      this,
      [route, params, path] {
        const std::string bytes = api().get_bytes(route, params);
        write_report_file(path, bytes);
        return path;
      },
      [this](const QString& saved) {
        show_info(this, "完成", "已导出\n" + saved);
        emit exported(saved);
      },
      [this](const QString& error) {
        show_error(this, "导出失败", error);
        emit export_failed(error);
      });
}

}  // namespace helin::client
