/*
 * Feeds the shared scan page with the duplicate search: the constructor hands it the texts,
 * columns and endpoint, and the overrides turn a reply into its groups, their rows and the summary
 * line. The rows and the jump to a household both read a group's residents through
 * duplicate_items, so a malformed group counts as one without residents. The row's label and the
 * summary draw on the same type table, so both name a type alike.
 */
#include "client/pages/duplicates_page.h"

#include "client/shell/main_page.h"
#include "client/widgets/stat_cards.h"

namespace helin::client {

namespace {

const std::vector<std::pair<const char*, const char*>>& duplicate_types() {
  static const std::vector<std::pair<const char*, const char*>> types = {{"exact_id_card", "身份证完全相同"},
                                                                         {"name_birth", "同名同生日"},
                                                                         {"name_phone_tail", "同名同手机尾号"},
                                                                         {"same_addr_name", "同址不同户同名"}};
  return types;
}

Record duplicate_items(const Record& group) {
  return group.is_object() && group.contains("items") && group["items"].is_array() ? group["items"] : Record::array();
}

}  // namespace

QStringList duplicate_row(const Record& group) {
  const Record items = duplicate_items(group);
  QStringList names, ids;
  // The two caps are independent: a group of ten residents shows the first six names but the first
  // eight ids.
  for (size_t i = 0; i < items.size(); ++i) {
    if (i < 6) names << QString::fromStdString(text_at(items[i], "name"));
    if (i < 8) ids << QString::fromStdString(text_at(items[i], "id"));
  }
  return {QString::fromStdString(text_at(group, "severity")),
          scan_type_label(duplicate_types(), text_at(group, "type")), QString::fromStdString(text_at(group, "title")),
          names.join("、"), ids.join(",")};
}

QString duplicate_summary(const Record& reply) {
  const Record summary = reply.is_object() && reply.contains("summary") ? reply["summary"] : Record::object();
  QString parts = scan_summary_parts(duplicate_types(), summary);
  if (parts.isEmpty()) parts = "未发现疑似重复";
  return QString("共 %1 组").arg(bar_value(reply, "total_groups")) + QChar(0x3000) + parts;
}

// duplicate_row fills these five columns by position, so a heading and its cell must move
// together.
DuplicatesPage::DuplicatesPage(MainPage& main, QWidget* parent)
    : ScanPage(main, parent,
               {"开始扫描",
                "点击「开始扫描」查找疑似同一人",
                {{"级别", 50}, {"类型", 120}, {"说明", 280}, {"涉及姓名", 200}, {"居民ID", 160}},
                "tree_duplicates",
                "/api/quality/duplicates"}) {
  setObjectName("DuplicatesPage");
}

Record DuplicatesPage::entries_of(const Record& reply) const {
  return reply.contains("groups") && reply["groups"].is_array() ? reply["groups"] : Record::array();
}

void DuplicatesPage::_dup_goto() {
  const std::optional<Record> group = selected_entry();
  if (!group) return;
  const Record items = duplicate_items(*group);
  if (items.empty()) return;
  const Record& first = items[0];
  bool ok = false;
  const long long hid = QString::fromStdString(text_at(first, "household_id")).trimmed().toLongLong(&ok);
  // Only a number that parses whole, such as "42", opens a household; a null, missing or
  // non-numeric id falls through to the residents page.
  if (ok && first.contains("household_id") && !first["household_id"].is_null()) {
    open_household(hid);
    return;
  }
  main_.show_kind("residents");
}

}  // namespace helin::client
