/*
 * Moves a kind's records between the register and files on the user's machine: export and template
 * saving write downloaded bytes to disk, printing turns the already loaded records into an HTML
 * page, and importing replaces a kind from a workbook. The import runs in stages:
 * compare_import_kind asks the questions, compare_file uploads the workbook for a comparison, and
 * start_replace sends the same bytes again once the user confirms. A shared ImportHold travels
 * through the callbacks of both uploads and keeps the kind marked as running. Those callbacks
 * check a QPointer to the parent widget first, because it may close while a request is out.
 */
#include "client/actions/list_transfer.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "client/app/kind_tables.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/file_error_words.h"
#include "client/net/worker.h"
#include "client/shell/list_rows.h"
#include "client/shell/list_view.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/shell/page_table.h"
#include "common/platform/temp_files.h"
#include "common/shown_error.h"

namespace helin::client {

namespace {

// Bounds the error lines listed after a replace; the preview has its own, smaller bound below.
// Both limit only the lines shown, not what the server processed.
constexpr int kReplaceErrorsShown = 15;
constexpr int kPreviewErrorsShown = 5;
// A list of more columns than this prints on a landscape page.
constexpr size_t kPortraitColumns = 8;

// Each importable kind: its label in the boxes and the page that shows it,
// by the key that page registers its reloader under.
struct ImportShown {
  const char* label;
  const char* page;
};
// The kind is the server's key and can differ from the page key: farm_subsidies is shown by the
// page farm_subsidy, and head_onecards by head_card. A new importable kind needs an entry here
// whose page exists in PAGE_TABLE, or the reload after its replace throws.
const std::map<std::string, ImportShown>& IMPORT_SHOWN() {
  static const std::map<std::string, ImportShown> kinds = {
      {"houses", {"房屋", "houses"}},
      {"households", {"户籍户", "households"}},
      {"residents", {"居民", "residents"}},
      {"veterans", {"军人", "veterans"}},
      {"party_members", {"党员信息", "party_members"}},
      {"disabled_persons", {"残疾人", "disabled_persons"}},
      {"dibao_households", {"低保户", "dibao_households"}},
      {"tekun_households", {"特困户", "tekun_households"}},
      {"farm_subsidies", {"种田补贴", "farm_subsidy"}},
      {"head_onecards", {"一卡通", "head_card"}},
  };
  return kinds;
}

// The test ignores case: "list.XLSX" stays as it is, "list" becomes "list.xlsx" and "list.xls"
// becomes "list.xls.xlsx".
QString with_xlsx_suffix_added(const QString& path) {
  return path.endsWith(".xlsx", Qt::CaseInsensitive) ? path : path + ".xlsx";
}

// Writes `bytes` to `path` whole; throws with the file system's words.
void write_transfer_file(const QString& path, const std::string& bytes) {
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
    throw ShownError("无法写入文件：" + path.toStdString() + "（" + file_error_words(out).toStdString() + "）");
  // QFile buffers what it is given, so a full write count alone doesn't show that the data went
  // out. The flush brings a failure such as a full disk to light here, while it can still be
  // reported.
  if (out.write(bytes.data(), static_cast<qint64>(bytes.size())) != static_cast<qint64>(bytes.size()) || !out.flush())
    throw ShownError("无法写入文件：" + path.toStdString() + "（" + file_error_words(out).toStdString() + "）");
}

std::string read_transfer_file(const QString& path) {
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly))
    throw ShownError("无法读取文件：" + path.toStdString() + "（" + file_error_words(in).toStdString() + "）");
  const QByteArray data = in.readAll();
  return std::string(data.constData(), static_cast<size_t>(data.size()));
}

// A missing or non-numeric count reads as 0, so the boxes show a number even when the reply lacks
// the field.
long long reply_count(const Record& r, const char* key) {
  auto it = r.find(key);
  if (it == r.end() || !it->is_number()) return 0;
  return it->get<long long>();
}

QString print_escape(const std::string& text) { return QString::fromStdString(text).toHtmlEscaped(); }

// The uploaded file and what the compare said of it, kept from the preview
// to the replace: the replace sends the very bytes that were compared.
struct ComparedUpload {
  std::string name, bytes;
  Record preview;
};

// The kinds whose compare-and-replace import runs, from the compare to the
// replace's last box: a second start of one (its other button, a second
// page) would replace the whole kind again and write the benefit history
// twice. Guarded by a lock: the last copy of a hold may go on a worker.
std::mutex& imports_running_lock() {
  // Built on first use, which C++ makes thread-safe, so the lock itself needs no set-up before an
  // import starts.
  static std::mutex lock;
  return lock;
}
std::set<std::string>& imports_running() {
  static std::set<std::string> kinds;
  return kinds;
}

// The import of one kind marked as running while the hold lives (or until
// release()); taken only when no import of the kind runs.
class ImportHold {
 public:
  // insert tells whether the kind was new, so testing and marking are one step under the lock and
  // two starts cannot both succeed. Null means that an import of the kind already runs. The
  // constructor is private, which is why make_shared isn't used here.
  static std::shared_ptr<ImportHold> take(const std::string& kind) {
    std::lock_guard<std::mutex> lock(imports_running_lock());
    if (!imports_running().insert(kind).second) return nullptr;
    return std::shared_ptr<ImportHold>(new ImportHold(kind));
  }
  ~ImportHold() { release(); }
  void release() {
    std::lock_guard<std::mutex> lock(imports_running_lock());
    // held_ makes release repeatable and protects a later import. If the success callback has
    // released "residents" and a new import has marked it again, the old hold's destructor finds
    // held_ false and leaves the new mark alone.
    if (held_) imports_running().erase(kind_);
    held_ = false;
  }

 private:
  explicit ImportHold(std::string kind) : kind_(std::move(kind)) {}
  std::string kind_;
  bool held_ = true;
};

void refuse_second_import(QWidget* parent, const std::string& kind) {
  show_warning(parent, "提示", "「" + import_label(kind) + "」的对比导入正在进行，请等它完成后再导入");
}

// Second upload of the import, started by compare_file after the confirmation. The worker shares
// `file`, so the workbook isn't read from disk again, and an edit saved since the compare has no
// effect on what is sent.
void start_replace(MainPage& main, QWidget* parent, QAbstractButton* button, const std::string& kind,
                   std::shared_ptr<ComparedUpload> file, std::shared_ptr<ImportHold> hold) {
  QPointer<QWidget> owner(parent);
  run_action_captioned(
      "导入失败", "导入中…", parent, button,
      [kind, file] { return api().post_file_bytes("/api/import/replace/" + kind, file->name, file->bytes, 600); },
      [&main, owner, kind, hold](const Record& result) {
        // Released before the owner check, so the kind is freed even when the parent has closed.
        // In that case neither the result box nor the reload happens.
        hold->release();
        if (!owner) return;
        show_info(owner, "导入完成", replace_result_text(result));
        _reload_after_import(main, kind);
      },
      [hold](const QString&) { hold->release(); });
}

// First upload of the import. `hold` must already be taken; it is captured by both callbacks, so
// failure, refusal and success each end in a release or pass it on to start_replace.
void compare_file(MainPage& main, QWidget* parent, QAbstractButton* button, const std::string& kind,
                  const QString& path, std::shared_ptr<ImportHold> hold) {
  QPointer<QWidget> owner(parent);
  QPointer<QAbstractButton> started_by(button);
  run_action_captioned(
      "对比失败", "对比中…", parent, button,
      [kind, path] {
        // Kept behind a shared_ptr, so the workbook's bytes pass from the worker to the UI
        // callback and on to the replace without being copied.
        auto file = std::make_shared<ComparedUpload>();
        file->name = QFileInfo(path).fileName().toStdString();
        file->bytes = read_transfer_file(path);
        file->preview = api().post_file_bytes("/api/import/compare/" + kind, file->name, file->bytes, 300);
        return file;
      },
      [&main, owner, started_by, kind, hold](std::shared_ptr<ComparedUpload> file) {
        // A parent that closed during the compare counts as a refusal, and no question is asked.
        // Either way the hold is released here, because no later stage would do it.
        if (!owner || !ask_yes_no(owner, "确认全量替换", compare_preview_text(file->preview, kind))) {
          hold->release();
          return;
        }
        start_replace(main, owner, started_by, kind, std::move(file), hold);
      },
      [hold](const QString&) { hold->release(); });
}

// Takes no ImportHold, since it only downloads a file. The user starts the import anew once the
// template is filled in, as the closing box explains.
void save_template(QWidget* parent, const std::string& kind) {
  QString path = transfer_desktop().save_path(parent, QString::fromStdString("compare_template_" + kind + ".xlsx"));
  if (path.isEmpty()) return;
  path = with_xlsx_suffix_added(path);
  QPointer<QWidget> owner(parent);
  run_in_worker(
      parent,
      [kind, path] {
        // Download and writing share one worker step, so a failure of either arrives in the same
        // error callback. The file is opened only after the download has succeeded, so a failed
        // request leaves an existing file untouched.
        write_transfer_file(path, api().get_bytes("/api/import/compare-template/" + kind));
        return path;
      },
      [owner](const QString& written) {
        if (owner) show_info(owner, "完成", "模板已保存：\n" + written + "\n填好后再次点「对比导入」并选「否」。");
      },
      [owner](const QString& error) {
        if (owner) show_error(owner, "失败", error);
      });
}

}  // namespace

// Returns the one shared instance by reference, so replacing one of its functions affects the
// transfers that follow.
TransferDesktop& transfer_desktop() {
  static TransferDesktop desktop{
      [](QWidget* parent, const QString& proposed) {
        return QFileDialog::getSaveFileName(parent, "保存", proposed, "Excel (*.xlsx)");
      },
      [](QWidget* parent) { return QFileDialog::getOpenFileName(parent, "选择 Excel", QString(), "Excel (*.xlsx)"); },
      [](const QString& file) { QDesktopServices::openUrl(QUrl::fromLocalFile(file)); },
  };
  return desktop;
}

QString import_label(const std::string& kind) {
  auto it = IMPORT_SHOWN().find(kind);
  return it == IMPORT_SHOWN().end() ? QString::fromStdString(kind) : QString::fromUtf8(it->second.label);
}

// The order is that of the map's sorted keys, not of the table as written: dibao_households comes
// first although houses heads the table.
std::vector<std::string> importable_kinds() {
  std::vector<std::string> kinds;
  for (const auto& [kind, _] : IMPORT_SHOWN()) kinds.push_back(kind);
  return kinds;
}

// The numbered lines explain the box's three answers and must match the branches in
// compare_import_kind: yes saves the template, no picks a workbook, cancel leaves.
QString compare_question(const std::string& kind) {
  return "「" + import_label(kind) +
         "」对比导入流程：\n1. 是 = 先下载模板\n2. 否 = 选择已填好的 Excel，先对比再确认替换\n3. 取消 = 退出\n\n"
         "确认导入后会删除系统中该类原数据，再写入文件新数据，并记录居民待遇履历。";
}

// For example, 12 file rows against 10 stored ones can split into 3 added, 2 changed, 1 removed
// and 7 unchanged: 3+2+7 gives the file's 12, and 2+1+7 the register's 10. The label in the reply
// wins over the local one, which serves when the reply's is empty.
QString compare_preview_text(const Record& preview, const std::string& kind) {
  const std::string label = text_at(preview, "label");
  QString text = "「" + (label.empty() ? import_label(kind) : QString::fromStdString(label)) + "」对比结果\n";
  text += QString("文件 %1 行 / 库中 %2 行\n").arg(reply_count(preview, "file_rows")).arg(reply_count(preview, "db_rows"));
  text += QString("新增 %1 · 变更 %2 · 删除 %3 · 不变 %4\n")
              .arg(reply_count(preview, "added"))
              .arg(reply_count(preview, "changed"))
              .arg(reply_count(preview, "removed"))
              .arg(reply_count(preview, "unchanged"));
  // Rows the replace would refuse (an ID number saved as a number): counted
  // apart, never as added, with the first few reasons.
  if (const long long errors = reply_count(preview, "errors"); errors > 0) {
    text += QString("无法导入 %1 行：\n").arg(errors);
    // The total comes from "errors" and the reasons from "samples", so the two can differ: with 8
    // errors the heading says 8 and at most five reasons follow. Without usable samples the
    // heading stands alone.
    const auto samples = preview.find("samples");
    if (samples != preview.end() && samples->is_object() && samples->contains("errors") &&
        (*samples)["errors"].is_array())
      for (size_t i = 0; i < (*samples)["errors"].size() && i < static_cast<size_t>(kPreviewErrorsShown); ++i)
        text += QString::fromStdString(text_of((*samples)["errors"][i])) + "\n";
  }
  auto years = preview.find("years");
  if (years != preview.end() && years->is_array() && !years->empty()) {
    QStringList parts;
    for (const Record& y : *years) parts << QString::fromStdString(text_of(y));
    text += "涉及年度：" + parts.join(", ") + "\n";
  }
  text += "\n" + QString::fromStdString(text_at(preview, "warning")) + "\n\n是否立即清空原数据并导入？";
  return text;
}

QString replace_result_text(const Record& result) {
  QString text = QString("已删除 %1 条，写入 %2 条").arg(reply_count(result, "deleted")).arg(reply_count(result, "created"));
  auto errors = result.find("errors");
  if (errors != result.end() && errors->is_array() && !errors->empty()) {
    QStringList lines;
    for (size_t i = 0; i < errors->size() && i < static_cast<size_t>(kReplaceErrorsShown); ++i)
      lines << QString::fromStdString(text_of((*errors)[i]));
    text += "\n\n部分失败：\n" + lines.join('\n');
  }
  return text;
}

QString print_page_html(const KindDef& def, const Record& items) {
  // Anything but an array, such as the null of a list not loaded yet, becomes an empty array, so
  // the page still gets its headings and a count of 0.
  const Record list = items.is_array() ? items : Record::array();
  QString head;
  for (const std::string& col : def.columns) {
    std::string heading = col_label(col);
    head += "<th>" + print_escape(heading.empty() ? col : heading) + "</th>";
  }
  QString body;
  for (const ListRow& row : list_rows(def.kind, list, def.columns)) {
    if (row.gap) {
      body += "<tr class=\"gap\">";
      // A gap row carries one empty cell per column because the tr.gap rule styles the cells;
      // without them the separating band would not span the table. Gap rows aren't counted in the
      // total, which is taken from `list`.
      for (size_t i = 0; i < def.columns.size(); ++i) body += "<td></td>";
      body += "</tr>\n";
      continue;
    }
    body += "<tr>";
    for (const std::string& cell : row.cells) body += "<td>" + print_escape(cell) + "</td>";
    body += "</tr>\n";
  }
  // Escaped once here and then used in both the document title and the visible heading.
  const QString title = print_escape(def.title);
  return "<!DOCTYPE html>\n<html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>" + title +
         "</title>\n<style>\n" +
         // Without a page size the print dialog takes the printer's default
         // and a wide list runs off its right edge.
         (def.columns.size() > kPortraitColumns ? "@page{size:A4 landscape;margin:12mm;}\n" : "@page{size:A4;margin:12mm;}\n") +
         "body{font-family:\"Microsoft YaHei\",sans-serif;padding:24px;}\n"
         "h2{font-size:20px;color:#14332E;}\n"
         "table{border-collapse:collapse;width:100%;font-size:12px;}\n"
         "th,td{border:1px solid #D5E0DC;padding:6px 8px;text-align:left;}\n"
         "th{background:#D5EDE8;}\n"
         "tr.gap td{border-left:none;border-right:none;height:10px;background:#E2ECE9;padding:0;}\n"
         "@media print{button{display:none;}}\n"
         "</style></head><body>\n<h2>禾邻系统 · " +
         title + "名单</h2>\n<p>共 " + QString::number(list.size()) +
         " 条</p>\n<button onclick=\"window.print()\">打印</button>\n<table>\n<tr>" + head + "</tr>\n" + body +
         "</table>\n</body></html>\n";
}

void _reload_after_import(MainPage& main, const std::string& kind) {
  const auto it = IMPORT_SHOWN().find(kind);
  // A kind without a page in this client is a fault of the table above, not of the user's file.
  if (it == IMPORT_SHOWN().end() || !PAGE_TABLE().count(it->second.page))
    throw std::logic_error("导入后无页面可刷新：" + kind);
  main.reload(it->second.page);  // nothing when the page was never shown
}

// The save path is asked for first and an empty one means cancelled, so nothing is fetched then.
// The worker gets its own copies of kind, query and path and doesn't touch the page.
void export_kind(MainPage& main, ListView& page) {
  const std::string kind = page.def().kind;
  QString path = transfer_desktop().save_path(page.widget(), QString::fromStdString(kind + ".xlsx"));
  if (path.isEmpty()) return;
  path = with_xlsx_suffix_added(path);
  const Record params = page._filter_params();  // the list's query as it stands now
  QPointer<QWidget> owner(page.widget());
  run_in_worker(
      page.widget(),
      [kind, params, path] {
        write_transfer_file(path, api().get_bytes("/api/export/" + kind, params));
        return path;
      },
      [owner](const QString& written) {
        if (owner) show_info(owner, "完成", "已导出到\n" + written);
      },
      [owner](const QString& error) {
        if (owner) show_error(owner, "导出失败", error);
      });
  (void)main;
}

void compare_import_kind(MainPage& main, QWidget* parent, const std::string& kind, QAbstractButton* button) {
  if (!main.can_write) {
    show_warning(parent, "提示", "只读账号无导入权限");
    return;
  }
  // Checked before any box opens, so a click on a button whose action still runs is dropped
  // silently. An import started from elsewhere gets the explaining box below instead.
  if (action_busy(button)) return;
  // The button may go while the questions below are open.
  QPointer<QAbstractButton> started_by(button);
  // An early check that spares the user the questions. It reserves nothing, so the take() further
  // down still decides.
  if (import_running(kind)) return refuse_second_import(parent, kind);
  const Answer answer = ask_yes_no_cancel(parent, "对比导入", compare_question(kind));
  if (answer == Answer::cancel) return;
  if (answer == Answer::yes) {
    save_template(parent, kind);
    return;
  }
  const QString path = transfer_desktop().open_path(parent);
  if (path.isEmpty()) return;
  // Taken only now: another start of the kind may have come while the questions were open.
  std::shared_ptr<ImportHold> hold = ImportHold::take(kind);
  if (!hold) return refuse_second_import(parent, kind);
  // started_by is null if the button went away during the questions; the upload then runs without
  // a button to caption. Moving the hold leaves no copy in this function, so its life depends on
  // the callbacks alone.
  compare_file(main, parent, started_by, kind, path, std::move(hold));
}

// The answer holds only for the moment of the call, since the lock is let go on return. Starting
// an import must rely on ImportHold::take.
bool import_running(const std::string& kind) {
  std::lock_guard<std::mutex> lock(imports_running_lock());
  return imports_running().count(kind) > 0;
}

void print_kind(MainPage& main, ListView& page) {
  (void)main;
  const KindDef& def = page.def();
  // Built from the records the page last loaded, without a new request, so the print covers just
  // that page of the list.
  const QString html = print_page_html(def, page.last_items());
  try {
    // The name depends only on the kind, so printing a kind again replaces its earlier page rather
    // than adding another file.
    const std::filesystem::path file = platform::private_temp_dir() / ("helin_print_" + def.kind + ".html");
    const QByteArray utf8 = html.toUtf8();
    platform::replace_file(file, std::string_view(utf8.constData(), static_cast<size_t>(utf8.size())));
    transfer_desktop().open_file(QString::fromStdString(file.string()));
  } catch (const std::exception&) {
    // Printing has no error box: a page that cannot be written is not opened.
  }
}

void register_list_transfer(MainPage& main) {
  main.register_list_action("export_kind", nullptr, [&main](ListView& page) { export_kind(main, page); });
  // One handler serves both action names registered below, so import_kind goes through the same
  // comparison and confirmation.
  auto import = [&main](ListView& page) {
    compare_import_kind(main, page.widget(), page.def().kind, page.acting_button());
  };
  main.register_list_action("compare_import_kind", nullptr, import);
  main.register_list_action("import_kind", nullptr, import);
  main.register_list_action("print_kind", nullptr, [&main](ListView& page) { print_kind(main, page); });
}

}  // namespace helin::client
