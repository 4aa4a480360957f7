// The frame the two register scans share (the duplicate search and the data
// checkup): a bar with the scan button and the summary label, and a table of
// the last reply's entries. Showing the page never scans; only the button
// does. A double-click opens the record behind the selected row.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/pages/page_bar.h"
#include "client/shell/page.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace helin::client {

class MainPage;

// A type's label from `labels` (type, label) pairs; an unknown type as it came.
QString scan_type_label(const std::vector<std::pair<const char*, const char*>>& labels, const std::string& type);
// The summary parts "{label} {count}" of `summary`'s entries in the server's
// order, joined by ideographic spaces, leaving out the type `skip`.
QString scan_summary_parts(const std::vector<std::pair<const char*, const char*>>& labels, const Record& summary,
                           const std::string& skip = "");

class ScanPage : public Page {
  Q_OBJECT

 public:
  struct Look {
    QString button;         // the scan button's caption
    QString first_summary;  // the summary before the first scan
    std::vector<OfficeColumn> columns;
    const char* table_name;
    std::string path;  // the scan's GET route
  };
  ScanPage(MainPage& main, QWidget* parent, Look look);

  QTreeWidget* table() const { return table_; }
  QLabel* summary_label() const { return summary_; }
  QPushButton* scan_button() const { return button_; }
  // The last reply's entries in table order.
  const Record& entries() const { return entries_; }

 signals:
  // A reply has been drawn.
  void scanned();

 protected:
  // One scan on a worker; the newest wins. A failure shows "错误" and keeps
  // the table and the summary.
  void scan();
  // The selected row's entry; none without a selection or for a row id that
  // is not a position of the stored list.
  std::optional<Record> selected_entry() const;
  // Switches to the households page and opens household `hid`'s dossier 300 ms later.
  void open_household(long long hid);

  virtual Record entries_of(const Record& reply) const = 0;
  virtual QStringList row_texts(const Record& entry) const = 0;
  virtual QString summary_text(const Record& reply) const = 0;
  // The double-click.
  virtual void open_selected() = 0;

  MainPage& main_;

 private:
  void render(const Record& reply);

  Look look_;
  QPushButton* button_ = nullptr;
  QLabel* summary_ = nullptr;
  QTreeWidget* table_ = nullptr;
  Record entries_ = Record::array();
  int scan_seq_ = 0;
};

}  // namespace helin::client
