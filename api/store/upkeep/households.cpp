// Upkeep of the households, houses and villager groups tables
// (table_upkeep.h).
#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/index_keys.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

// ---- households ----

void households_table(Cursor& cur) {
  const bool sqlite = cur.kind() == StoreKind::sqlite;
  if (!column_exists(cur, "households", "land_area")) {
    try {
      cur.execute(sqlite ? "ALTER TABLE households ADD COLUMN land_area REAL NOT NULL DEFAULT 0"
                         : "ALTER TABLE households ADD COLUMN land_area DECIMAL(16,6) NOT NULL DEFAULT 0 "
                           "COMMENT '户主耕地面积(亩)' AFTER head_name");
    } catch (const std::exception&) {
      if (!sqlite) throw;  // on SQLite another request added it meanwhile
    }
  }
  households_indexes(cur);
}

void households_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) {
    upkeep_mysql_index(cur, "households", "idx_household_house_deleted", "house_id, deleted_at");
    return;
  }
  // A read of every household takes house and bin mark from the index's few
  // pages rather than from the table's wide rows.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_house_deleted ON households (house_id, deleted_at)");
  // Live households only, so the list's walk never reads a table row to skip
  // a deleted one; the number key as the walk writes it.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_live_group_order ON households (group_id, " +
                        index_keys::household_no_key("") + ") WHERE deleted_at IS NULL");
  // The marked are few: the checkup reads them alone.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_separated ON households (is_separated, deleted_at)");
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_vacant ON households (is_vacant, deleted_at)");
  // The households recorded in a month (the dashboard's month).
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_created ON households (created_at)");
}

void households_figures_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::mysql) return;
  // The households recorded in a month (the dashboard's month).
  upkeep_mysql_index(cur, "households", "idx_figures_created", "created_at");
  // The marked are few: the statistics count them and the checkup reads them alone.
  upkeep_mysql_index(cur, "households", "idx_figures_separated", "is_separated, deleted_at");
  upkeep_mysql_index(cur, "households", "idx_figures_vacant", "is_vacant, deleted_at");
  // The live households with their head names in id order: the checkup's
  // comparison with the heads reads them here, not from the wide rows.
  upkeep_mysql_index(cur, "households", "idx_figures_live_head_names", "deleted_at, id, head_name");
}

void households_list_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) return;
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_group_order ON households (group_id, " +
                        index_keys::household_no_key("") + ")");
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS households_search ON households (head_name, group_id, house_id)");
}

// ---- houses ----

void houses_table(Cursor& cur) {
  if (cur.kind() == StoreKind::mysql) {
    add_missing_columns(cur, "houses", {{"lat", "`lat` DECIMAL(10,7) NULL COMMENT '纬度' AFTER `remark`"}});
    add_missing_columns(cur, "houses", {{"lng", "`lng` DECIMAL(10,7) NULL COMMENT '经度' AFTER `lat`"}});
  } else {
    add_missing_columns(cur, "houses", {{"lat", "lat REAL"}, {"lng", "lng REAL"}});
  }
}

void houses_list_indexes(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) return;
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS houses_search ON houses (address, room_no)");
}

// ---- village_groups ----

void village_groups_order_index(Cursor& cur) {
  if (cur.kind() != StoreKind::sqlite) return;
  // Written in the statements' dialect: SQLite's rewrite stores it as
  // CAST(name AS INTEGER), the form the lists' queries become.
  upkeep_index(cur, "CREATE INDEX IF NOT EXISTS village_groups_list_order ON village_groups (" +
                        index_keys::group_order_keys("") + ")");
}

}  // namespace helin::upkeep
