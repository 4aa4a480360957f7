// Upkeep of the change history, change_logs (table_upkeep.h).
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

void change_logs_indexes(Cursor& cur) {
  // The deaths and moves of a month read that month's rows of their kind
  // only, and a person's death row is one probe.
  upkeep_column_index(cur, "change_logs", "change_logs_action_created", "idx_action_created",
                      "entity_type, action, created_at, entity_id");
  upkeep_column_index(cur, "change_logs", "change_logs_action_entity", "idx_action_entity",
                      "entity_type, action, entity_id, created_at");
}

}  // namespace helin::upkeep
