// Upkeep of the accounts table: the columns that later features added to
// `users` (committee_member_id, is_reimburse_clerk, portal_pin_hash, and
// the token versions token_version and portal_pin_version of request_user.h;
// upkeep::users_columns of api/store/upkeep/table_upkeep.h) are added to an
// older database by a schema step run at the server's start, and the first
// time the upkeep runs on a register it flags every existing administrator
// as a reimbursement clerk (settings marker `reimburse_clerk_flag_v1`).
#pragma once

#include "api/store/store.h"

namespace helin {

// Runs on the caller's cursor inside the caller's block and never throws.
// Adding a column is DDL, which commits at once on MySQL: call this before
// the block's first write, so no half of a request is committed early.
// A column that cannot be added stays missing; a flagging that cannot be
// stored is tried again on the next call.
void ensure_account_columns(Cursor& cur);

// What a new access token of account `id` is made of (create_token of
// tokens.h): id, username, role and token_version, read on the
// caller's cursor after the upkeep; nullopt when there is no such account.
std::optional<Json> read_token_account(Cursor& cur, std::int64_t id);

}  // namespace helin
