/*
 * Runs the visit form and the upload, preview and download of attachments. Dialog values are read
 * and checked when the button is clicked, then copied into a request body for the work function. A
 * preview is fetched and written to a private temp folder on a worker, then opened through the
 * hooks; if either step fails, the full download takes its place once. Programs and scripts are
 * refused for opening but can still be downloaded. File and open dialogs go through one shared
 * hooks object, so replacing a hook affects all later calls.
 */
#include "client/actions/visit_attachment_actions.h"

#include <QDate>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "client/app/style.h"
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"
#include "client/shell/dialog_frame.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/window_parts.h"
#include "common/platform/temp_files.h"
#include "common/shown_error.h"
#include "common/text.h"

namespace helin::client {

namespace {

// Extensions the system runs (or hands to an interpreter) when such a file
// is opened, of Windows and of Linux desktops alike; lower case.
const char* const kRunnableExtensions[] = {"exe", "bat", "cmd", "com", "msi", "ps1",  "vbs",     "js",      "jar",
                                           "lnk", "scr", "sh",  "bash", "run", "py", "pl", "desktop", "appimage"};

// Media types QMimeDatabase gives programs and scripts (each with the types
// that inherit from it).
const char* const kRunnableTypes[] = {
    "application/x-executable",   "application/x-sharedlib",  "application/x-pie-executable",
    "application/x-shellscript",  "application/x-msdownload", "application/x-ms-dos-executable",
    "application/x-ms-shortcut",  "application/x-msi",        "application/x-desktop",
    "application/javascript",     "text/javascript",          "application/java-archive",
    "text/x-python",              "text/x-python3",           "application/x-perl",
    "application/x-bat",          "application/x-appimage",   "application/vnd.appimage",
    "application/x-powershell",   "text/vbscript",            "application/x-csh",
    "application/x-elf",          "application/x-executable-script",
};

// The cast to unsigned char is required: tolower is undefined for negative values, which bytes of
// UTF-8 names can be where char is signed. Lowering lets "EXE" match the lower-case table.
std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The suffix after the base name's last dot; empty without one.
std::string base_suffix(const std::string& file_name) {
  // Folders are cut off first, so a dot in a folder name is not taken for the suffix. "a.tar.gz"
  // gives "gz", and a name ending in a dot gives an empty suffix.
  const std::string base = attachment_base_name(file_name);
  const std::size_t dot = base.find_last_of('.');
  return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

bool runnable_type(const QMimeType& type) {
  for (const char* t : kRunnableTypes)
    if (type.name() == t || type.inherits(t)) return true;
  return false;
}

// Writes `bytes` as `prefix` + aid + ext in the private temp folder (an
// earlier file of that name is replaced) and returns its path. A program or
// script is refused before it is written.
QString write_temp_copy(const char* prefix, long long aid, const std::string& file_name, const std::string& fallback,
                        const std::string& bytes) {
  const std::string ext = attachment_temp_extension(file_name, fallback);
  // Both the stored name and the extension the copy will really carry are tested, because they
  // differ when the fallback is used. The extension is passed as a file name: ".jpg" has the
  // suffix "jpg".
  if (is_runnable_attachment(file_name, bytes) || is_runnable_attachment(ext, {}))
    throw ShownError("不能直接打开程序或脚本文件，请下载后查看");
  // The id keeps copies of different attachments apart: attachment 42 named "a.pdf" becomes
  // "helin_preview_42.pdf" with the preview prefix.
  const std::filesystem::path path = platform::private_temp_dir() / (prefix + std::to_string(aid) + ext);
  platform::replace_file(path, bytes);
  return QString::fromStdString(path.string());
}

// Carries the worker's result to the UI thread. The path is set whichever attempt succeeded;
// first_error tells which one it was.
struct PreviewCopy {
  QString path;
  QString first_error;  // empty when the preview itself was written
};

std::string attachment_path(long long aid, const char* what) {
  return "/api/attachments/" + std::to_string(aid) + "/" + what;
}

// The download written as the fall-back copy.
QString fallback_copy(long long aid, const std::string& file_name) {
  const std::string bytes = api().get_bytes(attachment_path(aid, "download"));  // on a worker
  return write_temp_copy("helin_file_", aid, file_name, ".bin", bytes);
}

void open_or_report(MainPage& main, long long aid, const std::string& file_name, const PreviewCopy& copy) {
  if (attachment_hooks().open_file(copy.path)) return;
  const QString failure = "系统没有可打开此文件的程序";
  // A non-empty first_error means the copy already is the download, so there is nothing left to
  // try and the original reason is shown.
  if (!copy.first_error.isEmpty()) {
    show_error(&main, "预览失败", copy.first_error);
    return;
  }
  // The preview could not be opened: the download is the fall-back.
  MainPage* page = &main;
  // Back to a worker, since the download blocks. Should it fail or not open either, the user sees
  // the same "no program" message.
  run_in_worker(
      &main, [aid, file_name] { return fallback_copy(aid, file_name); },
      [page, failure](QString path) {
        if (!attachment_hooks().open_file(path)) show_error(page, "预览失败", failure);
      },
      [page, failure](const QString&) { show_error(page, "预览失败", failure); });
}

}  // namespace

AttachmentHooks& attachment_hooks() {
  // Built on the first call and returned by reference, so each caller sees the same object and a
  // changed hook stays changed.
  static AttachmentHooks hooks = [] {
    AttachmentHooks h;
    h.choose_upload = [](QWidget* parent) { return QFileDialog::getOpenFileName(parent, "选择附件"); };
    h.choose_save = [](QWidget* parent, const QString& proposed) {
      return QFileDialog::getSaveFileName(parent, "保存附件", proposed);
    };
    h.open_file = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
    return h;
  }();
  return hooks;
}

std::string attachment_base_name(const std::string& file_name) {
  // Both separators count, whichever system the name came from: "C:\docs\a.pdf" gives "a.pdf". A
  // name ending in a separator gives an empty string, which callers must handle.
  const std::size_t slash = file_name.find_last_of("/\\");
  return slash == std::string::npos ? file_name : file_name.substr(slash + 1);
}

std::string attachment_temp_extension(const std::string& file_name, const std::string& fallback) {
  const std::string suffix = base_suffix(file_name);
  // Only 1 to 10 ASCII letters or digits are kept, so no blank, separator or other special
  // character reaches the temp file's name. "a.pdf" gives ".pdf" in its own case; "a.p df" gives
  // the fallback.
  bool plain = !suffix.empty() && suffix.size() <= 10;
  for (unsigned char c : suffix) plain = plain && std::isalnum(c) && c < 0x80;
  return plain ? "." + suffix : fallback;
}

bool is_runnable_attachment(const std::string& file_name, const std::string& bytes) {
  // The name is tested first and needs no content; with empty bytes it alone decides.
  const std::string suffix = lowered(base_suffix(file_name));
  for (const char* ext : kRunnableExtensions)
    if (suffix == ext) return true;
  if (bytes.empty()) return false;
  static const QMimeDatabase db;
  // fromRawData does not copy, so `data` must not outlive `bytes`; it is used only within this
  // call. At most the first 64 KiB are examined, and the min keeps shorter files within their
  // length.
  const QByteArray data = QByteArray::fromRawData(bytes.data(), static_cast<qsizetype>(std::min<std::size_t>(bytes.size(), 64 * 1024)));
  // Content alone and name with content can give different types, so either one being runnable is
  // enough.
  return runnable_type(db.mimeTypeForData(data)) ||
         runnable_type(db.mimeTypeForFileNameAndData(QString::fromStdString(attachment_base_name(file_name)), data));
}

// ---- the visit dialog ----

void add_visit_dialog(MainPage& main, std::optional<long long> household_id) {
  if (!main.can_write) {
    show_warning(&main, "提示", "只读账号无登记权限");
    return;
  }
  DialogShell shell = _dialog_shell(&main, "登记巡查", "520x620");
  shell.window->setProperty("dialog", "add_visit");
  auto entries = std::make_shared<EntryStore>();
  const std::pair<const char*, const char*> fields[] = {
      {"household_id", "户籍户ID"},       {"resident_id", "居民ID(可空)"},
      {"visit_date", "日期*(YYYY-MM-DD)"}, {"visit_type", "类型(巡查/核查/其他)"},
      {"reason", "事由"},                 {"result", "结果"},
      {"next_follow_date", "下次跟进日期"}, {"staff_name", "经办人"},
      {"remark", "备注"},
  };
  for (const auto& [key, label] : fields) {
    _entry(shell.body, label, *entries, key);
    entries->at(key)->setObjectName(QString("visit_") + key);
  }
  // Only a preset: the save reads the entry again, so the user can change or clear it.
  if (household_id) entries->at("household_id")->setText(QString::number(*household_id));
  entries->at("visit_date")->setText(QDate::currentDate().toString("yyyy-MM-dd"));
  entries->at("visit_type")->setText("巡查");
  std::string staff = text_at(main.user, "display_name");
  // A display name made only of blanks counts as missing, and the user name stands in.
  if (trim_line_blanks(staff).empty()) staff = text_at(main.user, "username");
  entries->at("staff_name")->setText(QString::fromStdString(staff));

  QDialog* window = shell.window;
  MainPage* page = &main;
  QPushButton* save = _primary_btn(shell.card, "保存", {});
  QObject::connect(save, &QPushButton::clicked, window, [page, window, save, entries] {
    // Reads the entry at the moment of the click and trims it, so a field of blanks counts as
    // empty in the checks below.
    auto value = [&](const char* key) { return trim_line_blanks(entries->at(key)->text().toStdString()); };
    Record body;
    try {
      // Both ids are parsed before anything is sent; refused text throws, and the dialog stays
      // open with the reason shown. An id without a value goes out as null, not as 0.
      const auto hid = whole_number(value("household_id"), "户籍户ID");
      const auto rid = whole_number(value("resident_id"), "居民ID");
      body["household_id"] = hid ? Record(*hid) : Record();
      body["resident_id"] = rid ? Record(*rid) : Record();
    } catch (const std::exception& e) {
      show_error(window, "失败", failure_words(e));
      return;
    }
    if (value("visit_date").empty()) {
      show_error(window, "失败", "请填写日期");
      return;
    }
    body["visit_date"] = value("visit_date");
    // The preset can be cleared by the user, so the default is applied again here.
    body["visit_type"] = value("visit_type").empty() ? "巡查" : value("visit_type");
    for (const char* key : {"reason", "result", "staff_name", "remark"}) body[key] = value(key);
    body["next_follow_date"] = _none_date(value("next_follow_date"));
    run_action(
        window, save, [body] { api().post("/api/visits", body); },
        [page, window] {
          // The window closes first and the message is parented to the main page, as the dialog is
          // no longer there to carry it.
          window->close();
          page->reload("visits");
          show_info(page, "完成", "已登记");
        });
  });
  save->setObjectName("visit_save");
  window->show();
}

// ---- attachments ----

void upload_attachment_dialog(MainPage& main, const std::string& entity_type, long long entity_id,
                              std::optional<long long> refresh_hid) {
  if (!main.can_write) return;
  const QString path = attachment_hooks().choose_upload(&main);
  // The file is chosen before the form is built, so cancelling the choice leaves no dialog to
  // close.
  if (path.isEmpty()) return;
  DialogShell shell = _dialog_shell(&main, "上传附件", "420x280");
  shell.window->setProperty("dialog", "upload_attachment");
  auto entries = std::make_shared<EntryStore>();
  _entry(shell.body, "类别(户口页/残疾证/低保证/其他)", *entries, "category", 320);
  _entry(shell.body, "备注", *entries, "remark", 320);
  entries->at("category")->setObjectName("upload_category");
  entries->at("remark")->setObjectName("upload_remark");
  entries->at("category")->setText("其他");
  // Only the file name is shown; the save handler keeps the full path for the upload.
  auto* name = plain_label(shell.body, QFileInfo(path).fileName(), _font(12), "muted");
  name->setObjectName("upload_file_name");
  name->setContentsMargins(kCaptionMargins);
  stack_layout(shell.body)->addWidget(name);

  QDialog* window = shell.window;
  MainPage* page = &main;
  QPushButton* upload = _primary_btn(shell.card, "上传", {});
  QObject::connect(upload, &QPushButton::clicked, window,
                   [page, window, upload, entries, path, entity_type, entity_id, refresh_hid] {
    // The id is turned into text because the values travel as fields of a multipart form. The
    // record is complete before the worker starts, so the work function touches no widget.
    const Record form = {{"entity_type", entity_type},
                         {"entity_id", std::to_string(entity_id)},
                         {"category", trim_line_blanks(entries->at("category")->text().toStdString())},
                         {"remark", trim_line_blanks(entries->at("remark")->text().toStdString())}};
    const std::string file = path.toStdString();
    run_action(
        window, upload, [form, file] { api().post_multipart("/api/attachments", form, file); },
        [page, window, refresh_hid] {
          window->close();
          show_info(page, "完成", "附件已上传");
          // Only a caller that passed a household id gets its dossier opened again, now with the
          // new attachment.
          if (refresh_hid) page->open_dossier(*refresh_hid);
        });
  });
  upload->setObjectName("upload_save");
  window->show();
}

void preview_attachment(MainPage& main, long long aid, const std::string& file_name) {
  MainPage* page = &main;
  run_in_worker(
      &main,
      [aid, file_name] {
        PreviewCopy copy;
        // Covers the request, the refusal of a runnable file and the writing of the copy: any of
        // them leads to the download.
        try {
          copy.path = write_temp_copy("helin_preview_", aid, file_name, ".jpg",
                                      api().get_bytes(attachment_path(aid, "preview")));
          return copy;
        } catch (const std::exception& e) {
          // Kept even if the download works, since open_or_report uses it to know that the
          // fall-back is already spent.
          copy.first_error = failure_words(e);
        }
        try {
          copy.path = fallback_copy(aid, file_name);
        } catch (const std::exception&) {
          // When both attempts fail, the first reason is reported and the second is dropped.
          throw ShownError(copy.first_error.toStdString());
        }
        return copy;
      },
      [page, aid, file_name](PreviewCopy copy) { open_or_report(*page, aid, file_name, copy); },
      [page](const QString& error) { show_error(page, "预览失败", error); });
}

void download_attachment(MainPage& main, long long aid, const std::string& file_name) {
  // Folder parts are removed so that the dialog proposes a plain name. If nothing remains,
  // attachment 42 is proposed as "attachment_42".
  const std::string base = attachment_base_name(file_name);
  const QString proposed = QString::fromStdString(base.empty() ? "attachment_" + std::to_string(aid) : base);
  const QString target = attachment_hooks().choose_save(&main, proposed);
  if (target.isEmpty()) return;
  MainPage* page = &main;
  run_in_worker(
      &main,
      [aid, target] {
        // The bytes are fetched before replace_file is entered, so a failed request leaves an
        // existing file at the target untouched.
        platform::replace_file(std::filesystem::path(target.toStdString()),
                               api().get_bytes(attachment_path(aid, "download")));
      },
      [page, target] { show_info(page, "完成", "已保存\n" + target); },
      [page](const QString& error) { show_error(page, "下载失败", error); });
}

void register_visit_attachment_actions(MainPage& main) {
  MainPage* page = &main;
  using Target = MainPage::WindowTarget;
  main.register_window_action("add_visit_dialog", nullptr, [page](const Target& t) {
    // A zero hid means no household, and the form then opens with an empty household entry.
    add_visit_dialog(*page, t.hid ? std::optional<long long>(t.hid) : std::nullopt);
  });
  main.register_window_action("upload_attachment_dialog", nullptr, [page](const Target& t) {
    // The household id serves twice, as the owner of the attachment and as the dossier to open
    // again.
    if (t.hid) upload_attachment_dialog(*page, "household", t.hid, t.hid);
  });
  main.register_window_action("preview_attachment", nullptr, [page](const Target& t) {
    // The attachment's id and name come from the target's extras; its hid plays no part here.
    preview_attachment(*page, record_id(t.extras), record_text(t.extras, "file_name"));
  });
  main.register_window_action("download_attachment", nullptr, [page](const Target& t) {
    download_attachment(*page, record_id(t.extras), record_text(t.extras, "file_name"));
  });
}

}  // namespace helin::client
