// The tables of the finance area, made where they are missing:
// `ledger_records` (the ledger), `reimburse_categories` and
// `reimburse_records` (the reimbursement register), each in the store's own
// form. On SQLite the stamps default to local time, as MySQL's
// CURRENT_TIMESTAMP is, so rows read alike.
#pragma once

#include "api/store/store.h"

namespace helin::finance_schema {

// Creates whichever finance table is missing. A table that cannot be made
// is left to the route's own statement to report; the step then throws
// (std::runtime_error naming the table), so it is not recorded as done and
// runs again. A schema upkeep step (SchemaOnce): DDL.
void create_missing_tables(Cursor& cur);

}  // namespace helin::finance_schema
