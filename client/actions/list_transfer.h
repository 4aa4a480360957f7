// Moving a list out of and into the register: "导出" saves the kind's list as
// the server's workbook; "对比导入" downloads the template or compares a
// filled workbook with the register and, once confirmed, has the server
// replace the kind's records with the file's rows; "打印" writes the list's
// current page as a printable HTML page into the private temp folder and
// opens it.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

#include "client/net/json_util.h"

class QAbstractButton;
class QWidget;

namespace helin::client {

class ListView;
class MainPage;
struct KindDef;

// Registers export_kind, compare_import_kind, import_kind and print_kind as
// list actions of `main`.
void register_list_transfer(MainPage& main);

// What the transfers ask of the desktop: a file to save, a file to open,
// opening a written page. The defaults are the file dialogs and the default
// browser; tests answer them themselves. UI thread only.
struct TransferDesktop {
  std::function<QString(QWidget* parent, const QString& proposed)> save_path;
  std::function<QString(QWidget* parent)> open_path;
  std::function<void(const QString& file)> open_file;
};
TransferDesktop& transfer_desktop();

// export_kind: asks where to save "{kind}.xlsx", takes the list's query now,
// fetches GET /api/export/{kind} on a worker and writes the file; "完成" or
// "导出失败" with the failure's text.
void export_kind(MainPage& main, ListView& page);

// compare_import_kind: the compare-and-replace import of `kind`, its boxes
// shown over `parent`. Viewers are only warned. "是" saves the template;
// "否" compares a chosen workbook (nothing changes), shows the preview and,
// on "确认全量替换", uploads the very bytes that were compared for the
// replace, shows the counts and the first 15 row errors, then reloads the
// kind's page. The compare and the replace go through run_action on
// `button` (the one clicked, may be null), which reads "对比中…" and then
// "导入中…" meanwhile. While an import of the kind runs, from its compare
// to its last box, another start of it (from any page) is refused with
// "提示".
void compare_import_kind(MainPage& main, QWidget* parent, const std::string& kind, QAbstractButton* button = nullptr);
// Whether an import of `kind` runs.
bool import_running(const std::string& kind);

// print_kind: the list's current page (its last loaded records) as
// "helin_print_{kind}.html" in the private temp folder, opened from the UI
// thread. Nothing loaded yet prints an empty table with a count of 0.
void print_kind(MainPage& main, ListView& page);

// --- the texts and the page, for the actions and their tests ---

// The kind's label in the import's boxes ("居民"); the key itself for a kind
// the import does not know.
QString import_label(const std::string& kind);
// The question "对比导入" asks.
QString compare_question(const std::string& kind);
// The preview's text from the server's ComparePreview.
QString compare_preview_text(const Record& preview, const std::string& kind);
// The result's text from the server's ReplaceResult: the counts, then the
// first 15 row errors.
QString replace_result_text(const Record& result);
// The print page of `items` (the list's records in served order) with the
// kind's columns and title; every text HTML-escaped.
QString print_page_html(const KindDef& def, const Record& items);
// The kinds the compare-and-replace import knows.
std::vector<std::string> importable_kinds();
// Reloads the page that shows `kind` after a replace, by the key that page
// registers (nothing when it was never shown). A kind with no page to name
// is a programming error: throws std::logic_error.
void _reload_after_import(MainPage& main, const std::string& kind);

}  // namespace helin::client
