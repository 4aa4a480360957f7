/*
 * Turns the rows selected in a list page into one delete request each and reports the outcome. The
 * ids are checked and the question asked first; then a flag on the page's widget marks the delete
 * as running while the work function collects failures as text. Both callbacks clear the flag and
 * reload the list.
 */
#include "client/actions/soft_delete.h"

#include <QStringList>

#include <memory>

#include "client/net/action.h"
#include "client/net/api.h"
#include "client/net/failure_words.h"
#include "client/net/worker.h"
#include "client/shell/list_view.h"
#include "client/shell/main_page.h"
#include "client/shell/message_box.h"

namespace helin::client {

namespace {

constexpr size_t kSoftDeleteLinesShown = 8;

// The kinds with a soft delete, and how the question names their records.
const char* soft_delete_label(const std::string& kind) {
  if (kind == "residents") return "居民";
  if (kind == "households") return "户籍户";
  return nullptr;
}

// Set on a list page while its delete is on its way.
constexpr const char* kSoftDeleteRunning = "_soft_delete_running";

}  // namespace

// Failures past the cap are left out: ten failures give eight lines, none gives an empty string.
QString soft_delete_failure_text(const std::vector<QString>& failures) {
  QStringList lines;
  for (size_t i = 0; i < failures.size() && i < kSoftDeleteLinesShown; ++i) lines << failures[i];
  return lines.join('\n');
}

void soft_delete_selected(MainPage& main, ListView& page) {
  const std::string kind = page.def().kind;
  // A null label means the kind has no soft delete, which also limits the request path to the two
  // kinds named above.
  const char* label = soft_delete_label(kind);
  if (!label || !main.can_write || page.widget()->property(kSoftDeleteRunning).toBool()) return;
  // Gap rows are not records; an id goes into the request path only as a whole number.
  std::vector<long long> ids;
  for (const std::string& text : page.selected_ids()) {
    bool ok = false;
    // Text such as "12a" clears ok and the row is skipped; zero and negative ids fail the next
    // test.
    const long long id = QString::fromStdString(text).toLongLong(&ok);
    if (ok && id > 0) ids.push_back(id);
  }
  if (ids.empty()) {
    show_info(page.widget(), "提示", "请先选中要删除的记录");
    return;
  }
  const QString question =
      QString("将 %1 条%2移入回收站？\n可在「回收站」恢复。").arg(ids.size()).arg(QString::fromUtf8(label));
  if (!ask_yes_no(page.widget(), "确认软删除", question)) return;

  // Set only after the user agreed, so a declined question leaves no flag behind.
  page.widget()->setProperty(kSoftDeleteRunning, true);
  const std::string base = "/api/" + kind + "/";
  run_action(
      page.widget(), page.acting_button(),
      [ids, base] {
        std::vector<QString> failures;
        for (const long long id : ids) {
          // Caught per id: with ids 3, 4 and 5 and a failure on 4, record 5 is still sent and the
          // result holds one line starting with "#4".
          try {
            api().delete_(base + std::to_string(id));
          } catch (const std::exception& e) {
            failures.push_back(QString("#%1 %2").arg(id).arg(failure_words(e)));
          }
        }
        return failures;
      },
      [&page](std::vector<QString> failures) {
        page.widget()->setProperty(kSoftDeleteRunning, false);
        if (failures.empty())
          show_info(page.widget(), "完成", "已移入回收站");
        else
          show_warning(page.widget(), "部分失败", soft_delete_failure_text(failures));
        page.reload();
      },
      [&page](const QString&) {
        page.widget()->setProperty(kSoftDeleteRunning, false);
        page.reload();
      });
}

void register_soft_delete(MainPage& main) {
  main.register_list_action("soft_delete_selected", nullptr,
                            [&main](ListView& page) { soft_delete_selected(main, page); });
}

}  // namespace helin::client
