// The documents page (`docs`, "文书"): certificates issued from templates
// ("开具证明"), free-text documents ("起草存稿"), the list of saved
// documents with printing, editing and deleting ("已开文书"), and the
// templates with their print styles ("模板管理"); over the four panels the
// seal row ("打印盖章", the seal state, "上传印章" for writers).
//
// The resident link, the two saves and the edit targets: a save from a
// writing panel rewrites a stored document only while that panel's form
// shows it. The certificate panel's edit ends with every rebuild of its form
// that carries no prefill (a template reload, a template choice); an edit
// of a certificate fills the form when the template list arrives.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "client/net/json_util.h"
#include "client/shell/page.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTreeWidget;
class QVBoxLayout;
class QWidget;

namespace helin::client {

class MainPage;

// The switch's labels, in order.
inline const QStringList& DOCS_SEGMENTS() {
  static const QStringList s = {"开具证明", "起草存稿", "已开文书", "模板管理"};
  return s;
}

// A resident record's values under their keys and Chinese labels, each as
// trimmed text (name, id_card, phone, gender, birth_date, age, relation,
// ethnicity, education, address, household_no, head_name, group_name,
// household_id).
std::map<QString, QString> _docs_resident_field_map(const Record& resident);

// A list row's eight cells: id, date, kind, title, party, number, status, link.
QStringList docs_row_cells(const Record& item);

// The style dialog's four values read from its entries: each trimmed, an
// empty one its default, the three sizes cut toward zero; nullopt (and the
// field's name in `bad`) for one that is not a number.
struct StyleEntries {
  QString font_size, title_size, line_height, margin_mm;
};
std::optional<Record> read_style_entries(const StyleEntries& e, QString* bad = nullptr);

class DocsPage : public Page {
  Q_OBJECT

 public:
  DocsPage(MainPage& main, QWidget* parent);

  // Page entry: the templates, and the list when it is showing.
  void load() override;

  // --- frame and writing panels ---
  void _docs_seg_changed(const QString& label);
  void _docs_show_panel(const QString& mode);
  void _docs_reload_templates(bool fill_tree = false);
  void _docs_tpl_picked(const QString& title);
  // Rebuilds the certificate form for `tpl`; without a prefill the panel's edit ends.
  void _docs_build_issue_fields(const Record& tpl, const Record* prefill = nullptr);
  void _docs_update_resident_label();
  void _docs_clear_resident();
  void _docs_pick_resident(const QString& mode);
  void _docs_apply_resident(const Record& record, const QString& mode);
  Record _docs_collect_issue_fields() const;
  // The saves of the two writing panels, through run_action on both of the
  // panel's buttons: while one save runs, neither 存草稿 nor 开具并打印 of
  // that panel starts another (a second document with a second number).
  void _docs_issue_save(bool print_after, bool draft);
  void _docs_compose_save(bool print_after, bool draft);

  // --- list, printing, editing, seal ---
  void load_docs();
  long long _docs_selected_id() const;
  void _docs_print_selected();
  void _docs_print_id(long long did);
  void _docs_edit_selected();
  void _docs_restore_resident_from_doc(const Record& doc);
  void _docs_edit_fill_cert(const Record& doc);
  // The deletes and the seal upload go through run_action on `button`.
  void _docs_delete_selected(QAbstractButton* button = nullptr);
  void _docs_refresh_seal();
  // Asks for the seal's file (choose_seal_path, else the file dialog), then uploads it.
  void _docs_upload_seal(QAbstractButton* button = nullptr);
  // The seal upload of a chosen file (the file dialog's second half).
  void upload_seal_file(const QString& path, QAbstractButton* button = nullptr);
  // The seal's file; null asks with the file dialog (tests answer it themselves).
  std::function<QString()> choose_seal_path;

  // --- templates ---
  QString _docs_tpl_selected_key() const;
  void _docs_tpl_form(const Record* edit = nullptr);
  void _docs_tpl_edit_selected();
  void _docs_tpl_delete_selected(QAbstractButton* button = nullptr);
  void _docs_tpl_preview_selected();
  void _docs_tpl_style_selected();
  void _docs_preview_template(const Record& tpl);
  void _docs_edit_template_style(const Record& tpl);
  void _docs_import_tpl_excel();
  // The creation dialog of a chosen workbook (the file dialog's second half).
  void import_tpl_file(const QString& path);

  // --- for the shell and the tests ---
  const QString& mode() const { return mode_; }
  const Record& templates() const { return templates_; }
  const Record& items() const { return items_; }
  const QString& tpl_key() const { return tpl_key_; }
  long long resident_id() const { return resident_id_; }
  long long issue_edit_id() const { return issue_edit_id_; }
  long long compose_edit_id() const { return compose_edit_id_; }
  const std::map<std::string, QWidget*>& issue_vars() const { return issue_vars_; }
  QPushButton* seg_button(const QString& label) const;
  QCheckBox* use_seal_box() const { return use_seal_; }
  QLabel* seal_label() const { return seal_label_; }
  QPushButton* seal_upload_button() const { return seal_upload_; }
  QComboBox* tpl_picker() const { return tpl_picker_; }
  QLabel* link_label() const { return link_label_; }
  QWidget* panel(const QString& mode) const;
  QLineEdit* compose_title() const { return c_title_; }
  QLineEdit* compose_party() const { return c_party_; }
  QLineEdit* compose_id_card() const { return c_id_card_; }
  QLineEdit* compose_date() const { return c_date_; }
  QPlainTextEdit* compose_body() const { return c_body_; }
  QLineEdit* list_search() const { return q_docs_; }
  QComboBox* list_status() const { return status_docs_; }
  QComboBox* list_kind() const { return kind_docs_; }
  QTreeWidget* tree_docs() const { return tree_docs_; }
  QTreeWidget* tree_docs_tpl() const { return tree_docs_tpl_; }
  // The page file of the last print or preview.
  const QString& last_page_file() const { return last_page_; }

 signals:
  void templates_loaded();
  void templates_failed();
  void list_loaded();
  void seal_loaded();
  void saved(long long id);
  void page_written(const QString& path);
  void residents_found();

 private:
  void _build_docs_tab();
  // A panel of the stack, named `name`, with the column every panel lays
  // its rows in.
  struct Panel {
    QWidget* widget;
    QVBoxLayout* box;
  };
  Panel new_panel(const char* name);
  QWidget* build_issue_panel();
  QWidget* build_compose_panel();
  QWidget* build_list_panel();
  QWidget* build_templates_panel();
  void apply_templates(const Record& items, bool fill_tree, int seq);
  void fill_template_table();
  const Record* template_by_key(const QString& key) const;
  // Writes the page and opens the print window, its printer's page of the
  // page's margin (UI thread, after the hand-off).
  void show_page(const std::string& name, const std::string& html, int margin_mm);
  void after_save(long long id, bool print_after, const QString& done_text);
  void search_residents(QDialog* dialog, QTreeWidget* table, const QString& text);

  MainPage& main_;
  QString mode_ = "issue";
  Record templates_ = Record::array();
  Record items_ = Record::array();
  QString tpl_key_ = "reside";
  std::map<std::string, QWidget*> issue_vars_;
  long long resident_id_ = 0;
  QString resident_label_;
  long long issue_edit_id_ = 0, compose_edit_id_ = 0;
  // A certificate waiting for the template list to be filled in.
  std::optional<Record> pending_fill_;
  Record picker_results_ = Record::array();
  int picker_seq_ = 0, list_seq_ = 0;
  // Template reloads are numbered; those started up to an edit (its own
  // included) do not rebuild the form that shows the edited document.
  int tpl_seq_ = 0, edit_guard_seq_ = 0;
  QString last_page_;

  // The writing panels' 开具并打印 and 存草稿 (none for a viewer).
  QPushButton* issue_print_ = nullptr;
  QPushButton* issue_draft_ = nullptr;
  QPushButton* compose_print_ = nullptr;
  QPushButton* compose_draft_ = nullptr;
  std::map<QString, QPushButton*> seg_;
  std::map<QString, QWidget*> panels_;
  QStackedWidget* body_ = nullptr;
  QCheckBox* use_seal_ = nullptr;
  QLabel* seal_label_ = nullptr;
  QPushButton* seal_upload_ = nullptr;
  // certificate panel
  QComboBox* tpl_picker_ = nullptr;
  QLabel* link_label_ = nullptr;
  QWidget* issue_form_ = nullptr;
  QVBoxLayout* issue_form_box_ = nullptr;
  // compose panel
  QLineEdit* c_title_ = nullptr;
  QLineEdit* c_party_ = nullptr;
  QLineEdit* c_id_card_ = nullptr;
  QLineEdit* c_date_ = nullptr;
  QPlainTextEdit* c_body_ = nullptr;
  // list panel
  QLineEdit* q_docs_ = nullptr;
  QComboBox* status_docs_ = nullptr;
  QComboBox* kind_docs_ = nullptr;
  QTreeWidget* tree_docs_ = nullptr;
  // template panel
  QTreeWidget* tree_docs_tpl_ = nullptr;
};

}  // namespace helin::client
