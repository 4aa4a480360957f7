/*
 * Fits the data check into the shared scan page: the constructor hands ScanPage its texts, columns
 * and request path, and the functions here turn the reply into rows and a summary line. A selected
 * issue leads on to the household or page where it can be dealt with.
 */
#include "client/pages/checkup_page.h"

#include "client/shell/main_page.h"
#include "client/widgets/stat_cards.h"

namespace helin::client {

namespace {

// Issue codes with their labels, used by both the rows and the summary so that the two name a type
// alike.
const std::vector<std::pair<const char*, const char*>>& checkup_types() {
  static const std::vector<std::pair<const char*, const char*>> types = {
      {"missing_head", "缺户主"},           {"missing_id_card", "无身份证"},
      {"invalid_id_card", "身份证异常"},     {"orphan_resident", "未挂户"},
      {"separated_no_address", "人户分离无住址"}, {"vacant_ok", "空挂户提示"},
      {"special_unlinked", "专项未关联"},     {"head_name_mismatch", "户主姓名不一致"}};
  return types;
}

}  // namespace

// Cells follow the four columns given to ScanPage; the last joins type and id, as in
// "household:12".
QStringList checkup_row(const Record& issue) {
  return {QString::fromStdString(text_at(issue, "severity")), scan_type_label(checkup_types(), text_at(issue, "type")),
          QString::fromStdString(text_at(issue, "title")),
          QString::fromStdString(text_at(issue, "ref_type") + ":" + text_at(issue, "ref_id"))};
}

// Parts are set apart by a full-width space (U+3000). When no type yields a part, "数据较完整" takes
// their place, so the line never ends bare.
QString checkup_summary(const Record& reply) {
  const Record summary = reply.is_object() && reply.contains("summary") ? reply["summary"] : Record::object();
  QString parts = scan_summary_parts(checkup_types(), summary, "vacant_ok");
  if (parts.isEmpty()) parts = "数据较完整";
  const QChar space(0x3000);
  return "健康分 " + QString::fromStdString(text_at(reply, "score")) + space +
         QString("问题 %1 项").arg(bar_value(reply, "total")) + space + parts;
}

CheckupPage::CheckupPage(MainPage& main, QWidget* parent)
    : ScanPage(main, parent,
               {"开始体检",
                "点击「开始体检」检查数据完整性",
                {{"级别", 50}, {"类型", 140}, {"问题", 520}, {"关联", 100}},
                "tree_checkup",
                "/api/quality/checkup"}) {
  setObjectName("CheckupPage");
}

Record CheckupPage::entries_of(const Record& reply) const {
  return reply.contains("items") && reply["items"].is_array() ? reply["items"] : Record::array();
}

// An issue without a goto does nothing, and one other than "households" is used directly as the
// page to show. For "households", ref_id " 42 " opens household 42, while "" or "A1" fails to
// parse and shows the list; checking ok matters, as a failed parse yields 0.
void CheckupPage::_checkup_goto() {
  const std::optional<Record> issue = selected_entry();
  if (!issue) return;
  const std::string go = text_at(*issue, "goto");
  if (go.empty()) return;
  if (go == "households") {
    bool ok = false;
    const long long hid = QString::fromStdString(text_at(*issue, "ref_id")).trimmed().toLongLong(&ok);
    if (ok) open_household(hid);
    // Without a household the issue opens nothing further than its list.
    else main_.show_kind("households");
    return;
  }
  main_.show_kind(go);
}

}  // namespace helin::client
