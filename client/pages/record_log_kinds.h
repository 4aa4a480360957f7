// The record-log kinds, one RecordLogPage each: the visits (`visits`,
// "巡查记录", with "登记巡查" for writers), the change history
// (`change_logs`, "变更历史", the action filter and "迁入迁出" for writers),
// the operation log (`op_logs`, "操作日志", administrators only, an action
// filter into which any word may be typed) and the certificate archive
// (`cert_archive`, "证件归档", the category filter that the reply refreshes,
// "查看" and "下载" of the selected attachment). Built once, never changed.
#pragma once

#include <QString>

#include <string>
#include <vector>

#include "client/net/json_util.h"
#include "client/pages/record_log_page.h"

namespace helin::client {

// The four kinds in the order above.
const std::vector<RecordLogKind>& RECORD_LOG_KINDS();
// The entry of `kind`; nullptr when it is no record log.
const RecordLogKind* find_record_log_kind(const std::string& kind);

// The change history's query: q trimmed, page 1 of 100, the action unless
// "全部动作".
Record change_log_query(const QString& q, const QString& action);

}  // namespace helin::client
