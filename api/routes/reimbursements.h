// The reimbursement register: a clerk's own expense records, followed
// through five stages from "待报账" to "已支付", the shared expense items,
// and combined invoicing of several waiting records into one bundle.
// Registered by the finance module, behind its gate.
#pragma once

#include <cstdint>
#include <string>

#include "api/security/services.h"

namespace helin::reimburse {

enum class Move { advance, retreat };

// The caller's own top-level record `rid` (every column), or 404
// "记录不存在" for another user's record, a child or a missing id.
Json own_record(Cursor& cur, std::int64_t owner, std::int64_t rid);

// Moves `record` (as read by own_record) one stage on or back, children
// with it, on `today`. The record changes only while its status is still
// the one read; otherwise 400 "状态已变更，请刷新". Returns the new status.
std::string move_record(Cursor& cur, std::int64_t owner, const Json& record, Move move, const std::string& today);

void register_routes(App& app, Services& services);

}  // namespace helin::reimburse
