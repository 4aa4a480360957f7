// Upkeep of the special rosters' tables that need it: veterans and the
// benefit history resident_benefits (table_upkeep.h). The party rosters
// are in party.cpp, the civil-relief lists in civil_relief.cpp.
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

void veterans_columns(Cursor& cur) {
  std::string def = cur.kind() == StoreKind::mysql
                        ? "`service_status` VARCHAR(20) NOT NULL DEFAULT '退役军人' COMMENT '退役军人/现役军人' AFTER `gender`"
                        : "service_status VARCHAR(20) NOT NULL DEFAULT '退役军人'";
  try {
    add_missing_columns(cur, "veterans", {{"service_status", def}});
  } catch (const std::exception&) {
    // No column listing: the save goes on and reports what follows.
  }
}

void resident_benefits_household_index(Cursor& cur) {
  upkeep_column_index(cur, "resident_benefits", "idx_rb_household", "idx_rb_household", "household_id");
}

}  // namespace helin::upkeep
