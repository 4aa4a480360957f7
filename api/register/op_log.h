// The operation-log writer: one op_logs row per LogEntry a reply carries.
#pragma once

#include "api/http/app.h"
#include "api/security/services.h"
#include "api/store/sql_text.h"

namespace helin {

// One op_logs row on a connection of its own, detail cut to 500
// characters. Never fails. Called by the dispatcher for the rows a reply
// carries (Reply::log), so never from inside a handler's block.
void write_log(const Services& services, const LogEntry& entry);

// The page of op_logs rows, newest first, with the total: those of
// `action` when it is not empty, and those whose detail, target type or
// actor's user name or display name contains `q` when that is not empty.
// Each row: id, user_id, action, target_type, target_id, detail,
// created_at, and the actor's username and display_name (null when the
// account is gone).
CountedPage log_page(Cursor& cur, const std::string& q, const std::string& action, const Paging& pg);

}  // namespace helin
