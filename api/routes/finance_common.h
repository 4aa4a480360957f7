// What the routes of the finance area share: the gate, the finance tables
// and the readers of money, dates and months. The ledger and the
// reimbursement register both sit behind this gate.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "api/security/request_user.h"
#include "common/money.h"

namespace helin::finance {

// Reading routes: the clerk flag, then the caller's own unlock token
// (X-Portal-Unlock). 403 otherwise.
RequestUser require_portal_finance(const Services& s, const Request& req);
// Writing routes: the reading gate, then a role that may write.
RequestUser require_portal_write(const Services& s, const Request& req);

// A received amount (a validated number, or null for none) as cents; null
// gives 0, a value out of range nullopt.
std::optional<money::Cents> money_of(const Json& v);

// A stored amount as cents (either store's form of a two-decimal value).
money::Cents stored_cents(const Json& v);

// A copy of `row` with its date columns as "YYYY-MM-DD" and its timestamps
// as "YYYY-MM-DD HH:MM:SS".
Json fmt_row(Json row, std::initializer_list<const char*> dates, std::initializer_list<const char*> stamps);

// The first day of `month` ("YYYY-MM", a real month) and of the month after
// it, or nullopt for any other text (no month filter then).
std::optional<std::pair<std::string, std::string>> month_range(const std::string& month);

}  // namespace helin::finance
