// Upkeep of the farm register's tables, made at run time: farm_plots (every
// household's farmland) and farm_plantings (how it is split among the
// people who plant it), with their indexes (table_upkeep.h).
#include <stdexcept>

#include "api/store/schema_upkeep.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::upkeep {

namespace {

// DECIMAL(16,6) keeps ten digits before the point and six after it, exactly. idx_fp_vgh serves
// searches by village, by village and group, or by all three, but not by group_name alone. Its
// widest entry is (64 + 64 + 120) characters of up to 4 bytes, 992 bytes, within InnoDB's limit of
// 3072.
constexpr const char* kPlotsMysql =
    "CREATE TABLE IF NOT EXISTS farm_plots (\n"
    "  id INT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
    "  village VARCHAR(64) NOT NULL DEFAULT '',\n"
    "  group_name VARCHAR(64) NOT NULL DEFAULT '',\n"
    "  household VARCHAR(120) NOT NULL DEFAULT '',\n"
    "  id_card VARCHAR(32) NOT NULL DEFAULT '',\n"
    "  land_area DECIMAL(16,6) NOT NULL DEFAULT 0,\n"
    "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
    "  PRIMARY KEY (id),\n"
    "  KEY idx_fp_vgh (village, group_name, household),\n"
    "  KEY idx_fp_id_card (id_card)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

// plot_id is indexed but is no foreign key, so the store neither removes plantings along with
// their plot nor refuses a plot_id that matches none. Nor does the table hold the areas of one
// plot's plantings to its land_area.
constexpr const char* kPlantingsMysql =
    "CREATE TABLE IF NOT EXISTS farm_plantings (\n"
    "  id INT UNSIGNED NOT NULL AUTO_INCREMENT,\n"
    "  plot_id INT UNSIGNED NOT NULL,\n"
    "  planter_name VARCHAR(120) NOT NULL DEFAULT '',\n"
    "  area DECIMAL(16,6) NOT NULL DEFAULT 0,\n"
    "  early_rice DECIMAL(16,6) NOT NULL DEFAULT 0,\n"
    "  middle_rice DECIMAL(16,6) NOT NULL DEFAULT 0,\n"
    "  late_rice DECIMAL(16,6) NOT NULL DEFAULT 0,\n"
    "  ratoon_rice DECIMAL(16,6) NOT NULL DEFAULT 0,\n"
    "  remark VARCHAR(255) NOT NULL DEFAULT '',\n"
    "  created_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP,\n"
    "  updated_at DATETIME NOT NULL DEFAULT CURRENT_TIMESTAMP ON UPDATE CURRENT_TIMESTAMP,\n"
    "  PRIMARY KEY (id),\n"
    "  KEY idx_fpl_plot (plot_id)\n"
    ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_unicode_ci";

// The SQLite forms stamp local time, as MySQL's CURRENT_TIMESTAMP does, and
// carry the MySQL form's indexes.
const char* const kFarmSqliteForms[] = {
    "CREATE TABLE IF NOT EXISTS farm_plots (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  village VARCHAR(64) NOT NULL DEFAULT '',\n"
    "  group_name VARCHAR(64) NOT NULL DEFAULT '',\n"
    "  household VARCHAR(120) NOT NULL DEFAULT '',\n"
    "  id_card VARCHAR(32) NOT NULL DEFAULT '',\n"
    "  land_area REAL NOT NULL DEFAULT 0,\n"
    "  created_at DATETIME DEFAULT (datetime('now', 'localtime')),\n"
    "  updated_at DATETIME DEFAULT (datetime('now', 'localtime'))\n"
    ")",
    "CREATE TABLE IF NOT EXISTS farm_plantings (\n"
    "  id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "  plot_id INTEGER NOT NULL,\n"
    "  planter_name VARCHAR(120) NOT NULL DEFAULT '',\n"
    "  area REAL NOT NULL DEFAULT 0,\n"
    "  early_rice REAL NOT NULL DEFAULT 0,\n"
    "  middle_rice REAL NOT NULL DEFAULT 0,\n"
    "  late_rice REAL NOT NULL DEFAULT 0,\n"
    "  ratoon_rice REAL NOT NULL DEFAULT 0,\n"
    "  remark VARCHAR(255) NOT NULL DEFAULT '',\n"
    "  created_at DATETIME DEFAULT (datetime('now', 'localtime')),\n"
    "  updated_at DATETIME DEFAULT (datetime('now', 'localtime'))\n"
    ")",
    "CREATE INDEX IF NOT EXISTS idx_fp_vgh ON farm_plots (village, group_name, household)",
    "CREATE INDEX IF NOT EXISTS idx_fp_id_card ON farm_plots (id_card)",
    "CREATE INDEX IF NOT EXISTS idx_fpl_plot ON farm_plantings (plot_id)",
};

// what() carries only the name of the missing table. Being no StoreError, it passes handlers
// written for that type.
struct FarmTablesMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

}  // namespace

// Creates what is missing, then checks both tables by name. Calling it again is harmless, since
// each statement has IF NOT EXISTS.
void farm_tables(Cursor& cur) {
  // One try covers the whole run, so the first failure skips the statements after it: when
  // farm_plots cannot be made, farm_plantings is not attempted.
  try {
    if (cur.kind() == StoreKind::mysql) {
      // Two statements are enough on MySQL, because the indexes are declared inside the CREATE
      // TABLE texts.
      cur.execute(kPlotsMysql);
      cur.execute(kPlantingsMysql);
    } else {
      // The array lists the tables before their indexes, and that order has to stay: CREATE INDEX
      // fails when its table does not exist. The areas are REAL here, so sums can carry binary
      // rounding (0.1 + 0.2 gives 0.30000000000000004) where MySQL's DECIMAL is exact.
      for (const char* sql : kFarmSqliteForms) cur.execute(sql);
    }
  } catch (const std::exception&) {
    // Reported below, or by the route's own statement.
  }
  // Only the tables are checked, not the indexes, which change the speed of a search and not its
  // result. The first one missing is named, so with both absent the error says farm_plots.
  for (const char* t : {"farm_plots", "farm_plantings"})
    if (!table_exists(cur, t)) throw FarmTablesMissing(t);
}

}  // namespace helin::upkeep
