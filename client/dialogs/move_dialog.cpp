/*
 * Builds the window that registers a resident's move into or out of a household, together with its
 * relation choice. Confirming turns the entries into one record and posts it; success closes the
 * window, reloads three lists and reports on the main page. Input that can't be converted stops
 * before the request and leaves the window open.
 */
#include "client/dialogs/move_dialog.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <memory>

#include "client/app/style.h"
#include "client/forms/record_forms.h"
#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/shell/dialog_frame.h"
#include "client/app/kind_tables.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"
#include "client/widgets/window_parts.h"
#include "common/shown_error.h"

namespace helin::client {

QComboBox* move_relation_choice(QWidget* body, const char* label, int width) {
  QComboBox* box = _combo(body, QString::fromUtf8(label), width);
  box->setObjectName("relation");
  box->setProperty("filter", true);
  // The blank first entry is preselected, so an untouched choice sends an empty relation.
  box->addItem(QString());
  for (const std::string& word : HEAD_RELATION_OPTIONS()) box->addItem(QString::fromStdString(word));
  box->setCurrentIndex(0);
  return box;
}

// Returns null without write permission; otherwise returns as soon as the window is shown, before
// anything is confirmed.
QDialog* move_resident_dialog(MainPage& main) {
  if (!main.can_write) return nullptr;
  DialogShell shell = _dialog_shell(&main, "迁入 / 迁出", "480x500");
  QDialog* window = shell.window;
  window->setProperty("dialog", "move_resident_dialog");
  // Shared because the click handler reads the entries after this function has returned.
  auto store = std::make_shared<EntryStore>();
  // Entries and choice as wide as the body inside the frame and the card.
  constexpr int kFieldWidth = 380;
  _entry(shell.body, "居民ID*", *store, "resident_id", kFieldWidth);
  _entry(shell.body, "目标户籍户ID(空=迁出)", *store, "household_id", kFieldWidth);
  _entry(shell.body, "说明", *store, "detail", kFieldWidth);
  for (const auto& [key, edit] : *store) edit->setObjectName(QString::fromStdString(key));
  QComboBox* relation = move_relation_choice(shell.body, "与户主关系", kFieldWidth);
  MainPage* page = &main;
  QPushButton* ok = _primary_btn(shell.card, "确认", {});
  QObject::connect(ok, &QPushButton::clicked, window, [page, window, ok, store, relation] {
    auto text = [&](const char* key) { return store->at(key)->text().trimmed().toStdString(); };
    Record body;
    try {
      // Must precede the conversion: a blank number can come back without a value, and rid is
      // dereferenced unchecked below.
      if (text("resident_id").empty()) throw ShownError("请填写居民ID");
      const auto rid = whole_number(text("resident_id"), "居民ID");
      const auto hid = whole_number(text("household_id"), "户籍户ID");
      // Blank means moving out: household_id is then sent as null, while "34" is sent as 34.
      body = {{"resident_id", *rid},
              {"household_id", hid ? Record(*hid) : Record()},
              {"relation", relation->currentText().trimmed().toStdString()},
              {"detail", text("detail")}};
    } catch (const std::exception& e) {
      show_error(window, "失败", failure_words(e));
      return;
    }
    // The request works on its own copy of body and reads no widgets.
    run_action(
        window, ok, [body] { api().post("/api/residents/move", body); },
        [page, window] {
          window->close();
          for (const char* kind : {"change_logs", "residents", "households"}) page->reload(kind);
          show_info(page, "完成", "已登记迁入/迁出");
        });
  });
  window->show();
  return window;
}

}  // namespace helin::client
