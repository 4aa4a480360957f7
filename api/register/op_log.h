// The operation-log writer: one op_logs row per LogEntry a reply carries.
#pragma once

#include "api/http/app.h"
#include "api/security/services.h"

namespace helin {

// One op_logs row on a connection of its own, detail cut to 500
// characters. Never fails. Called by the dispatcher for the rows a reply
// carries (Reply::log), so never from inside a handler's block.
void write_log(const Services& services, const LogEntry& entry);

}  // namespace helin
