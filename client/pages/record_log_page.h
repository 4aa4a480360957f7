// RecordLogPage: the one page class of the office's read-only record logs
// (the visits, the change history, the operation log and the certificate
// archive), each described by a RecordLogKind of RECORD_LOG_KINDS
// (record_log_kinds.h) as the generic lists are by their KindDef: a bar with
// the search entry, an optional filter combo, the button "查询", an optional
// hint and, for writers, one button at the right; the table; and optionally
// buttons below the table that act on the selected record.
//
// A load reads the trimmed search text (and the filter's text) on the UI
// thread, sends GET {route} with q, page 1 and page_size 100 on a worker, and
// on the UI thread replaces the rows in reply order, at most 100 (there is
// no paging) and keeps those records; the newest load wins. A failed load
// shows the kind's error box and keeps the rows. UI thread only.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/pages/page_bar.h"
#include "client/shell/page.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace helin::client {

class LoadingNote;
class MainPage;

// The most rows a record log shows: the newest 100, no paging.
inline constexpr int RECORD_LOG_ROWS = 100;

struct RecordLogKind {
  std::string kind;           // the page kind, also its reloader's kind
  const char* page_name = nullptr;  // the page's object name
  std::string route;          // GET route of the listing
  bool admin_only = false;    // the page exists for administrators only
  QString error_title;        // the failed load's box title
  int bottom_margin = 16;     // the page's margin below the table (or its buttons)
  int table_gap = 8;          // between the bar and the table

  // The search entry; `height` 0 leaves the entry its own height.
  struct Search {
    const char* name = nullptr;
    QString placeholder;
    int width = 0;
    int height = 36;
  } search;

  // A filter combo sent as `param`. `first_means_all`: its first choice (or
  // no text) sends no `param`; otherwise its text is always sent.
  // `editable`: any word may be typed. `choices_key`: a reply key whose list,
  // when not empty, replaces the choices after the first (the current text
  // kept when still offered).
  struct Filter {
    const char* name = nullptr;
    std::string param;
    QStringList choices;
    int width = 0;
    int height = 32;
    bool editable = false;
    bool first_means_all = true;
    std::string choices_key;
  };
  std::optional<Filter> filter;

  struct Query {
    const char* name = nullptr;
    int width = 0;
  } query;

  // A muted note after "查询" (font 12).
  struct Hint {
    const char* name;
    QString text;
  };
  std::optional<Hint> hint;

  // The writers' button at the right of the bar ("ink").
  struct WriterButton {
    QString text;
    const char* name;
    int width;
    std::function<void(MainPage& main)> open;
  };
  std::optional<WriterButton> writer;

  const char* table_name = nullptr;
  std::vector<OfficeColumn> columns;
  // A reply item's cells, one per column.
  std::function<QStringList(const Record& item)> cells;

  // Buttons below the table (80×32), shown to every user, each acting on the
  // selected record; without a selection "提示" with `select_prompt`. A
  // double click on a row runs the first.
  struct ItemButton {
    QString text;
    const char* name;
    const char* look;  // the sheet's helinKind
    std::function<void(MainPage& main, const Record& item)> act;
  };
  std::vector<ItemButton> item_buttons;
  QString select_prompt;
};

// The query of a load: q trimmed, page 1 of 100, and the filter's trimmed
// text under its param as the kind's filter says.
Record record_log_query(const RecordLogKind& kind, const QString& q, const QString& filter_text);

class RecordLogPage : public Page {
  Q_OBJECT

 public:
  // `kind` outlives the page (an entry of RECORD_LOG_KINDS).
  RecordLogPage(MainPage& main, const RecordLogKind& kind, QWidget* parent);

  const RecordLogKind& kind() const { return kind_; }
  QLineEdit* search() const { return search_; }
  // Null when the kind has no filter.
  QComboBox* filter() const { return filter_; }
  QTreeWidget* tree() const { return tree_; }
  // Null for viewers and kinds without one.
  QPushButton* writer_button() const { return writer_button_; }
  // The records of the last load, in row order.
  const Record& items() const { return items_; }

  void load() override;
  // The selected record (or one holding only its id when it is not among the
  // kept records); "提示" with the kind's prompt and nullopt without a selection.
  std::optional<Record> selected_item();

 signals:
  // A load's rows are all in the table.
  void loaded();

 private:
  void _build_bar();
  void _build_table();
  void _build_item_buttons();
  void apply_reply(const Record& reply);
  void _replace_filter_choices(const Record& reply);
  void _run_item_button(const RecordLogKind::ItemButton& button);

  MainPage& main_;
  const RecordLogKind& kind_;
  QLineEdit* search_ = nullptr;
  QComboBox* filter_ = nullptr;
  QTreeWidget* tree_ = nullptr;
  LoadingNote* loading_ = nullptr;  // "加载中…" over the empty table while a load is on its way
  QPushButton* writer_button_ = nullptr;
  Record items_ = Record::array();
  int load_seq_ = 0;
};

}  // namespace helin::client
