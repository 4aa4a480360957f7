// Upkeep of the visit records, visit_records (table_upkeep.h).
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

void visit_records_order_index(Cursor& cur) {
  // The id after the date orders visits of one day, so reading in this order needs no separate
  // sort.
  upkeep_column_index(cur, "visit_records", "visit_records_date_id", "idx_visit_date_id", "visit_date, id");
}

void visit_records_date_index(Cursor& cur) {
  // A read of just these two columns over a date range can be answered from the index alone.
  upkeep_column_index(cur, "visit_records", "visit_records_date", "idx_visit_date", "visit_date, household_id");
}

void visit_records_follow_index(Cursor& cur) {
  upkeep_column_index(cur, "visit_records", "idx_visit_follow", "idx_visit_follow", "next_follow_date");
}

}  // namespace helin::upkeep
