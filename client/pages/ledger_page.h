// The village ledger page (`ledger`, "禾邻账本"): the balance of the whole
// book, the income and expense of the chosen month, and the entries with the
// book's balance after each; writers record income and expenses, change and
// delete entries. Opened behind the second-PIN gate; every request carries
// its unlock token through the shared Api.
#pragma once

#include <QString>
#include <QStringList>

#include <string>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace helin::client {

class MainPage;

// A served amount (a JSON number of yuan) as "1,234.50", by whole cents;
// '' for a value that is no amount.
QString ledger_money(const Record& value);
// The six cells of an entry's row: id, date, "收入"/"支出", note, amount,
// running balance ('' when the entry has none).
QStringList ledger_row_cells(const Record& item);

class LedgerPage : public Page {
  Q_OBJECT

 public:
  LedgerPage(MainPage& main, QWidget* parent);

  void load() override { load_ledger(); }
  // The list, then the summary, with the bar's filters, on a worker; the
  // newest load wins. A failure shows "错误" and keeps the rows.
  void load_ledger();
  // The bar's filters: `month`, `type` ('' / "income" / "expense") and `q`.
  Record _ledger_params() const;
  // The entry dialog: a new entry of `type` ("income" or "expense"), or the
  // change of `entry` when given. Shown, not waited for; returned for the
  // tests and the screenshots.
  QDialog* ledger_form(const std::string& type, const Record* entry = nullptr);
  // The first selected row's entry in the change dialog; "请先选择一笔账"
  // without a selection.
  void edit_ledger_selected();
  // The first selected row's entry deleted after the question.
  void delete_ledger_selected();
  // Asks where to save, then export_ledger_to.
  void export_ledger();
  // The service's CSV of the current filters, fetched on a worker and
  // written whole to `path`.
  void export_ledger_to(const QString& path);

  QLabel* balance_label() const { return balance_; }
  QLabel* month_label() const { return month_line_; }
  QLineEdit* month_entry() const { return month_; }
  QComboBox* type_box() const { return type_; }
  QLineEdit* search_entry() const { return search_; }
  QTreeWidget* tree_ledger() const { return tree_; }
  // The entries of the last load, in table order.
  const Record& ledger_items() const { return items_; }

 signals:
  void loaded();
  void load_failed(const QString& error);
  void exported(const QString& path);
  void export_failed(const QString& error);

 private:
  void _build_ledger_tab();
  void _build_balance_line(QWidget* host);
  void _build_ledger_bar(QWidget* host);
  void _build_ledger_table(QWidget* host);
  void apply(const Record& list, const Record& summary);
  // The loaded entry of the first selected row (table order); null when none.
  const Record* selected_entry() const;

  MainPage& main_;
  QLabel* balance_ = nullptr;
  QLabel* month_line_ = nullptr;
  QLineEdit* month_ = nullptr;
  QComboBox* type_ = nullptr;
  QLineEdit* search_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  Record items_ = Record::array();
  int load_seq_ = 0;
};

}  // namespace helin::client
