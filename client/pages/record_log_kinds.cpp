#include "client/pages/record_log_kinds.h"

#include <initializer_list>
#include <optional>

#include "client/actions/visit_attachment_actions.h"
#include "client/dialogs/move_dialog.h"
#include "client/widgets/window_parts.h"

namespace helin::client {

namespace {

QString log_cell(const Record& item, const char* key) { return QString::fromStdString(text_at(item, key)); }

// The first of `keys` whose text is not empty, else empty.
QString first_log_cell(const Record& item, std::initializer_list<const char*> keys) {
  for (const char* key : keys)
    if (QString text = log_cell(item, key); !text.isEmpty()) return text;
  return {};
}

// Date, type, head, resident, reason, result, staff, next follow-up.
QStringList visit_cells(const Record& v) {
  QStringList cells;
  for (const char* key : {"visit_date", "visit_type", "head_name", "resident_name", "reason", "result", "staff_name",
                          "next_follow_date"})
    cells << log_cell(v, key);
  return cells;
}

// Time, entity type, id, action, field label (else its name), old value,
// new value, detail, operator (display name, else user name): actions and
// entity types as the stored words ("move_in", "household").
QStringList change_cells(const Record& row) {
  return {log_cell(row, "created_at"),
          log_cell(row, "entity_type"),
          log_cell(row, "entity_id"),
          log_cell(row, "action"),
          first_log_cell(row, {"field_label", "field_name"}),
          log_cell(row, "old_value"),
          log_cell(row, "new_value"),
          log_cell(row, "detail"),
          first_log_cell(row, {"display_name", "username"})};
}

// Time, actor (display name, else user name, else empty: an account that is
// gone), action, target type, target id (empty when absent), detail.
QStringList op_log_cells(const Record& item) {
  return {log_cell(item, "created_at"),  first_log_cell(item, {"display_name", "username"}),
          log_cell(item, "action"),      log_cell(item, "target_type"),
          log_cell(item, "target_id"),   log_cell(item, "detail")};
}

// Id, person, category, file name, owner ("居民#" or "户籍户#" and the
// record id), upload time.
QStringList archive_cells(const Record& item) {
  const QString owner = (text_at(item, "entity_type") == "resident" ? "居民#" : "户籍户#") + log_cell(item, "entity_id");
  return {log_cell(item, "id"),        log_cell(item, "person_name"), log_cell(item, "category"),
          log_cell(item, "file_name"), owner,                         log_cell(item, "created_at")};
}

RecordLogKind visits_log() {
  RecordLogKind k;
  k.kind = "visits";
  k.page_name = "VisitsPage";
  k.route = "/api/visits";
  k.error_title = "错误";
  k.search = {"q_visits", "搜索事由/结果/户主/居民", 220};
  k.query = {"VisitsQuery", 78};
  k.writer = RecordLogKind::WriterButton{"登记巡查", "VisitsAdd", 110,
                                         [](MainPage& main) { add_visit_dialog(main, std::nullopt); }};
  k.table_name = "tree_visits";
  k.columns = {{"日期", 110}, {"类型", 110},       {"户主", 110},   {"居民", 110},
               {"事由", 160, true}, {"结果", 160, true}, {"经办人", 110}, {"下次跟进", 110}};
  k.cells = visit_cells;
  return k;
}

RecordLogKind change_log() {
  RecordLogKind k;
  k.kind = "change_logs";
  k.page_name = "ChangeLogsPage";
  k.route = "/api/change_logs";
  k.error_title = "错误";
  k.search = {"q_changes", "搜索详情/操作人", 180};
  // Wide enough for "relation_change" whole.
  RecordLogKind::Filter actions;
  actions.name = "act_changes";
  actions.param = "action";
  actions.choices = {"全部动作", "create", "update", "move_in", "move_out", "decease", "revive", "relation_change"};
  actions.width = 170;
  k.filter = actions;
  k.query = {"ChangesQuery", 78};
  k.writer = RecordLogKind::WriterButton{"迁入迁出", "ChangesMove", 100,
                                         [](MainPage& main) { move_resident_dialog(main); }};
  k.table_name = "tree_changes";
  k.columns = {{"时间", 150}, {"对象", 100}, {"ID", 100},          {"动作", 100},  {"字段", 100},
               {"旧值", 140}, {"新值", 140}, {"说明", 140, true}, {"操作人", 100}};
  k.cells = change_cells;
  return k;
}

RecordLogKind op_log() {
  RecordLogKind k;
  k.kind = "op_logs";
  k.page_name = "OpLogPage";
  k.route = "/api/op_logs";
  k.admin_only = true;
  k.error_title = "错误";
  // The entry keeps its own height, lower than the other logs' 36.
  k.search = {"q_op_logs", "搜索用户/对象/详情", 220, 0};
  RecordLogKind::Filter actions;
  actions.name = "act_op_logs";
  actions.param = "action";
  actions.choices = {"全部操作", "login", "create", "update", "delete", "export", "import"};
  actions.width = 120;
  actions.editable = true;  // any other action word may be typed
  k.filter = actions;
  k.query = {"QueryButton", 78};
  k.table_name = "tree_op_logs";
  k.columns = {{"时间", 140},     {"操作人", 140}, {"动作", 140},
               {"对象类型", 140}, {"对象ID", 140}, {"详情", 280, true}};
  k.cells = op_log_cells;
  return k;
}

RecordLogKind cert_archive_log() {
  RecordLogKind k;
  k.kind = "cert_archive";
  k.page_name = "CertArchivePage";
  k.route = "/api/cert-archive";
  k.error_title = "证件归档";
  k.bottom_margin = 14;
  k.table_gap = 14;
  k.search = {"q_cert_archive", "搜索姓名/文件名/类别", 200};
  // "全部类别" is sent as it is: the server reads it as no filter.
  RecordLogKind::Filter categories;
  categories.name = "cat_cert_archive";
  categories.param = "category";
  categories.choices = {"全部类别", "身份证", "户口本", "残疾证", "低保证", "特困证", "一卡通", "其他证件", "其他"};
  categories.width = 120;
  categories.height = 36;
  categories.first_means_all = false;
  categories.choices_key = "categories";
  k.filter = categories;
  k.query = {"CertArchiveQuery", 70};
  k.hint = RecordLogKind::Hint{"CertArchiveHint", "提示：双击或点「查看」预览；也可从人员卡片点身份证照片查看"};
  k.table_name = "tree_cert_archive";
  k.columns = {{"编号", 60},    {"姓名/户主", 120}, {"证件类别", 100}, {"文件名", 280, true},
               {"归属", 120},   {"上传时间", 150}};
  k.cells = archive_cells;
  k.item_buttons = {
      {"查看", "CertArchiveView", "accent",
       [](MainPage& main, const Record& item) {
         preview_attachment(main, record_id(item), record_text(item, "file_name"));
       }},
      {"下载", "CertArchiveDownload", "light",
       [](MainPage& main, const Record& item) {
         download_attachment(main, record_id(item), record_text(item, "file_name"));
       }},
  };
  k.select_prompt = "请先选择一条证件";
  return k;
}

}  // namespace

const std::vector<RecordLogKind>& RECORD_LOG_KINDS() {
  static const std::vector<RecordLogKind> kinds = {visits_log(), change_log(), op_log(), cert_archive_log()};
  return kinds;
}

const RecordLogKind* find_record_log_kind(const std::string& kind) {
  for (const RecordLogKind& k : RECORD_LOG_KINDS())
    if (k.kind == kind) return &k;
  return nullptr;
}

Record change_log_query(const QString& q, const QString& action) {
  return record_log_query(*find_record_log_kind("change_logs"), q, action);
}

}  // namespace helin::client
