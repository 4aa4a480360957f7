// Upkeep of the household heads' one-card records, head_onecards
// (table_upkeep.h).
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

void head_onecards_resident_link(Cursor& cur) {
  if (cur.kind() == StoreKind::mysql)
    add_missing_columns(cur, "head_onecards",
                        {{"resident_id", "`resident_id` INT UNSIGNED NULL COMMENT '关联居民' AFTER `household_id`"}});
  else
    add_missing_columns(cur, "head_onecards", {{"resident_id", "resident_id INTEGER DEFAULT NULL"}});
  // Without it the lookups by resident are slower, never wrong.
  upkeep_column_index(cur, "head_onecards", "idx_hoc_resident", "idx_hoc_resident", "resident_id");
}

}  // namespace helin::upkeep
