// The visit dialog ("登记巡查") and the attachment actions shared by the
// visits page, the household dossier, the resident card and the certificate
// archive: upload ("上传附件"), preview with its download fall-back, and
// save-as download. Registered as the main page's window actions
// add_visit_dialog, upload_attachment_dialog, preview_attachment and
// download_attachment. UI thread only.
#pragma once

#include <QString>

#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace helin::client {

class MainPage;

// What the actions ask of the desktop; tests replace them.
struct AttachmentHooks {
  // The file-open dialog "选择附件"; an empty path: cancelled.
  std::function<QString(QWidget* parent)> choose_upload;
  // The save-as dialog with the proposed name; an empty path: cancelled.
  std::function<QString(QWidget* parent, const QString& proposed)> choose_save;
  // Opens a file with the system's default handler; false when it cannot.
  std::function<bool(const QString& path)> open_file;
};
AttachmentHooks& attachment_hooks();

// The last component of an uploaded name ("/" or "\" end components).
std::string attachment_base_name(const std::string& file_name);
// The extension a temporary copy gets: "." + the base name's suffix when it
// is 1 to 10 ASCII letters or digits, else `fallback` (".jpg", ".bin").
std::string attachment_temp_extension(const std::string& file_name, const std::string& fallback);
// True for a file the system would run when opened: a program or script
// extension of either system (.exe .bat .cmd .com .msi .ps1 .vbs .js .jar
// .lnk .scr .sh .bash .run .py .pl .desktop .AppImage, any letter case) in
// `file_name`, or `bytes` that read as such a type.
bool is_runnable_attachment(const std::string& file_name, const std::string& bytes);

// The visit dialog; `household_id` presets its household entry.
void add_visit_dialog(MainPage& main, std::optional<long long> household_id);
// The file chooser, then the upload dialog; after an upload, the dossier of
// `refresh_hid` when given.
void upload_attachment_dialog(MainPage& main, const std::string& entity_type, long long entity_id,
                              std::optional<long long> refresh_hid);
// Fetches the preview into "helin_preview_{aid}{ext}" of the private temp
// folder and opens it; on any failure the download into
// "helin_file_{aid}{ext}" instead; when that fails too, "预览失败" with the
// first failure's text. Program and script files are never opened.
void preview_attachment(MainPage& main, long long aid, const std::string& file_name);
// Save-as (proposing the base name, else "attachment_{aid}"), then the
// download written there on a worker: "完成" or "下载失败".
void download_attachment(MainPage& main, long long aid, const std::string& file_name);

void register_visit_attachment_actions(MainPage& main);

}  // namespace helin::client
