// The farm-subsidy register: every household's farmland (a plot) and how
// it is split among the people who plant it (planting rows), each row with
// the areas of four rice crops; the whole-register totals and summaries,
// the export workbook, the plot import and the clear.
//
// Areas are whole millionths of a 亩 (api/register/farm_areas.h): written as
// six-decimal text, read back by every statement as integers (the columns
// times 10^6), summed as integers by the store, so no total drifts.
//
// A write that tests a plot's land holds the plot while it tests and
// writes: on SQLite the block is the one writer of the file from its first
// statement; on MySQL the plot and its rows are read FOR UPDATE, so a
// second writer of the same plot waits and then sees the first one's rows.
//
// Viewers get every ID number masked, and their search does not look at
// ID numbers.
#include "api/routes/farm_subsidy.h"

#include <algorithm>
#include <map>
#include <set>
#include <stdexcept>
#include <unordered_map>

#include "api/http/query_params.h"
#include "api/http/validate.h"
#include "api/http/xlsx_response.h"
#include "api/register/farm_areas.h"
#include "api/register/farm_import_file.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "common/workbook.h"

namespace helin::farm_subsidy {

using farm::Micros;
using farm::Planting;

namespace {

// ---- the tables ----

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
const char* const kSqliteForms[] = {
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

struct FarmTablesMissing : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Creates what is missing in the store's own form; existing tables are
// never altered. A table that cannot be made fails the step, so it runs
// again on the next request.
void create_farm_tables(Cursor& cur) {
  try {
    if (cur.kind() == StoreKind::mysql) {
      cur.execute(kPlotsMysql);
      cur.execute(kPlantingsMysql);
    } else {
      for (const char* sql : kSqliteForms) cur.execute(sql);
    }
  } catch (const std::exception&) {
    // Reported below, or by the route's own statement.
  }
  for (const char* t : {"farm_plots", "farm_plantings"})
    if (!table_exists(cur, t)) throw FarmTablesMissing(t);
}

}  // namespace

SchemaOnce farm_tables{create_farm_tables};

namespace {

void ensure_tables(const Services& s) {
  try {
    farm_tables.ensure(s.db, database_key(s));
  } catch (const std::exception&) {
    // The route's own statement fails and says why.
  }
}

// ---- areas in SQL ----

// A column as whole millionths.
std::string micros(StoreKind k, const std::string& col) {
  return k == StoreKind::mysql ? "CAST(ROUND(" + col + " * 1000000) AS SIGNED)"
                               : "CAST(ROUND(" + col + " * 1000000) AS INTEGER)";
}

// The sum of a column as whole millionths (0 without rows): MySQL sums the
// DECIMALs exactly, SQLite sums the rounded integers.
std::string micros_sum(StoreKind k, const std::string& col) {
  return k == StoreKind::mysql ? "CAST(COALESCE(SUM(" + col + "), 0) * 1000000 AS SIGNED)"
                               : "COALESCE(SUM(CAST(ROUND(" + col + " * 1000000) AS INTEGER)), 0)";
}

// The sum of an integer expression as an integer (MySQL's SUM of integers
// is a DECIMAL, which the store would hand over as a double).
std::string int_sum(StoreKind k, const std::string& expr) {
  return k == StoreKind::mysql ? "CAST(COALESCE(SUM(" + expr + "), 0) AS SIGNED)" : "COALESCE(SUM(" + expr + "), 0)";
}

// The order of groups: the leading whole number of the name, then the name.
std::string group_order(const std::string& col) { return "CAST(" + col + " AS UNSIGNED), " + col; }

// " FOR UPDATE" on MySQL in a block that tests and then writes.
std::string lock_clause(StoreKind k, bool lock) { return lock && k == StoreKind::mysql ? " FOR UPDATE" : ""; }

// ---- the records ----

struct PlantRow {
  std::int64_t id = 0, plot_id = 0;
  Planting p;
};

struct Plot {
  std::int64_t id = 0;
  std::string village, group_name, household, id_card, created_at, updated_at;
  Micros land = 0;
  std::vector<PlantRow> rows;  // by id
};

struct Summary {
  Micros land = 0, split = 0, early = 0, middle = 0, late = 0, ratoon = 0;
  std::int64_t count = 0;
  std::string names;  // every row's planter in id order, joined with "、"
  Micros left() const { return std::max<Micros>(0, land - split); }
  std::string first_planter() const { return names.substr(0, names.find("、")); }
};

Summary summarize(const Plot& plot) {
  Summary s;
  s.land = plot.land;
  for (const PlantRow& r : plot.rows) {
    s.split += r.p.area;
    s.early += r.p.early_rice;
    s.middle += r.p.middle_rice;
    s.late += r.p.late_rice;
    s.ratoon += r.p.ratoon_rice;
    if (s.count++) s.names += "、";
    s.names += r.p.planter_name;
  }
  return s;
}

Micros used_area(const Plot& plot, std::int64_t except_row = 0) {
  Micros used = 0;
  for (const PlantRow& r : plot.rows)
    if (r.id != except_row) used += r.p.area;
  return used;
}

std::string stamp(const Json& v) {
  std::string s = as_text(v);
  if (s.size() > 10 && s[10] == 'T') s[10] = ' ';
  if (s.size() > 19) s.resize(19);
  return s;
}

std::string plot_columns(StoreKind k) {
  return "p.id, p.village, p.group_name, p.household, p.id_card, " + micros(k, "p.land_area") +
         " AS land, p.created_at, p.updated_at";
}

Plot plot_of(const Json& row) {
  Plot p;
  p.id = as_int(row["id"]);
  p.village = as_text(row["village"]);
  p.group_name = as_text(row["group_name"]);
  p.household = as_text(row["household"]);
  p.id_card = as_text(row["id_card"]);
  p.land = as_int(row["land"]);
  p.created_at = stamp(row["created_at"]);
  p.updated_at = stamp(row["updated_at"]);
  return p;
}

std::string planting_columns(StoreKind k) {
  return "id, plot_id, planter_name, " + micros(k, "area") + " AS area, " + micros(k, "early_rice") +
         " AS early_rice, " + micros(k, "middle_rice") + " AS middle_rice, " + micros(k, "late_rice") +
         " AS late_rice, " + micros(k, "ratoon_rice") + " AS ratoon_rice, remark";
}

PlantRow plant_row_of(const Json& row) {
  PlantRow r;
  r.id = as_int(row["id"]);
  r.plot_id = as_int(row["plot_id"]);
  r.p.planter_name = as_text(row["planter_name"]);
  r.p.area = as_int(row["area"]);
  r.p.early_rice = as_int(row["early_rice"]);
  r.p.middle_rice = as_int(row["middle_rice"]);
  r.p.late_rice = as_int(row["late_rice"]);
  r.p.ratoon_rice = as_int(row["ratoon_rice"]);
  r.p.remark = as_text(row["remark"]);
  return r;
}

// ---- reading ----

std::vector<PlantRow> read_rows(Cursor& cur, std::int64_t plot_id, bool lock) {
  std::vector<PlantRow> rows;
  for (const Json& row : cur.execute("SELECT " + planting_columns(cur.kind()) +
                                         " FROM farm_plantings WHERE plot_id = %s ORDER BY id" +
                                         lock_clause(cur.kind(), lock),
                                     {plot_id})
                             .fetchall())
    rows.push_back(plant_row_of(row));
  return rows;
}

std::optional<Plot> find_plot(Cursor& cur, std::int64_t id, bool lock) {
  auto row = cur.execute("SELECT " + plot_columns(cur.kind()) + " FROM farm_plots p WHERE p.id = %s" +
                             lock_clause(cur.kind(), lock),
                         {id})
                 .fetchone();
  if (!row) return std::nullopt;
  Plot p = plot_of(*row);
  p.rows = read_rows(cur, id, lock);
  return p;
}

// The plot with its rows; 404 "记录不存在".
Plot get_plot(Cursor& cur, std::int64_t id, bool lock) {
  std::optional<Plot> p = find_plot(cur, id, lock);
  if (!p) throw HttpError(404, "记录不存在");
  return std::move(*p);
}

// The planting row and its plot; 404 "种植记录不存在", then "记录不存在".
std::pair<PlantRow, Plot> get_planting(Cursor& cur, std::int64_t id, bool lock) {
  auto row = cur.execute("SELECT " + planting_columns(cur.kind()) + " FROM farm_plantings WHERE id = %s" +
                             lock_clause(cur.kind(), lock),
                         {id})
                 .fetchone();
  if (!row) throw HttpError(404, "种植记录不存在");
  PlantRow r = plant_row_of(*row);
  return {r, get_plot(cur, r.plot_id, lock)};
}

struct ListFilter {
  std::string village, group_name, q;
};

// The conditions of the plot filters on `p` (the plots) with their arguments.
std::string filter_where(const ListFilter& f, bool plain, Args& args) {
  std::vector<std::string> parts;
  if (!f.village.empty()) {
    parts.push_back("p.village = %s");
    args.push_back(f.village);
  }
  if (!f.group_name.empty()) {
    parts.push_back("p.group_name = %s");
    args.push_back(f.group_name);
  }
  if (!f.q.empty())
    parts.push_back(text_search(f.q,
                                {"p.household", SearchColumn("p.id_card").masked(),
                                 SearchColumn::condition("EXISTS (SELECT 1 FROM farm_plantings x WHERE x.plot_id = p.id"
                                                         " AND x.planter_name LIKE %s" +
                                                         std::string(kLikeEscape) + ")")},
                                plain, args));
  std::string where;
  for (size_t i = 0; i < parts.size(); ++i) where += (i ? " AND " : " WHERE ") + parts[i];
  return where;
}

constexpr std::int64_t kListLimit = 800;

// The plots of the filters in list order (village, group, household, id),
// at most kListLimit, each with its rows.
std::vector<Plot> list_plots(Cursor& cur, const ListFilter& f, bool plain, bool lock = false) {
  Args args;
  std::string where = filter_where(f, plain, args);
  std::vector<Plot> plots;
  std::unordered_map<std::int64_t, size_t> at;
  for (const Json& row : cur.execute("SELECT " + plot_columns(cur.kind()) + " FROM farm_plots p" + where +
                                         " ORDER BY p.village, " + group_order("p.group_name") +
                                         ", p.household, p.id LIMIT " + std::to_string(kListLimit) +
                                         lock_clause(cur.kind(), lock),
                                     args)
                             .fetchall()) {
    plots.push_back(plot_of(row));
    at[plots.back().id] = plots.size() - 1;
  }
  if (plots.empty()) return plots;
  Args ids;
  for (const Plot& p : plots) ids.push_back(p.id);
  for (const Json& row : cur.execute("SELECT " + planting_columns(cur.kind()) + " FROM farm_plantings WHERE plot_id IN " +
                                         placeholders(ids.size()) + " ORDER BY plot_id, id" +
                                         lock_clause(cur.kind(), lock),
                                     ids)
                             .fetchall()) {
    PlantRow r = plant_row_of(row);
    plots[at[r.plot_id]].rows.push_back(std::move(r));
  }
  return plots;
}

struct FilterLists {
  Json villages = Json::array(), groups = Json::array();
};

FilterLists filter_lists(Cursor& cur, const std::string& village) {
  FilterLists out;
  for (const Json& row :
       cur.execute("SELECT village FROM farm_plots WHERE village <> '' GROUP BY village ORDER BY village").fetchall())
    out.villages.push_back(as_text(row["village"]));
  Args args;
  std::string where = " WHERE group_name <> ''";
  if (!village.empty()) {
    where += " AND village = %s";
    args.push_back(village);
  }
  for (const Json& row : cur.execute("SELECT group_name FROM farm_plots" + where + " GROUP BY group_name ORDER BY " +
                                         group_order("group_name"),
                                     args)
                             .fetchall())
    out.groups.push_back(as_text(row["group_name"]));
  return out;
}

// ---- replies ----

Json masked(const std::string& id_card, bool plain) { return mask_id_card(id_card, plain); }

Json planting_json(const PlantRow& r) {
  Json j = {{"id", r.id}, {"plot_id", r.plot_id}, {"planter_name", r.p.planter_name}, {"remark", r.p.remark}};
  const std::pair<const char*, Micros> nums[] = {{"area", r.p.area},
                                                 {"early_rice", r.p.early_rice},
                                                 {"middle_rice", r.p.middle_rice},
                                                 {"late_rice", r.p.late_rice},
                                                 {"ratoon_rice", r.p.ratoon_rice}};
  for (const auto& [name, v] : nums) {
    j[name] = farm::to_double(v);
    j[std::string(name) + "_text"] = farm::format(v);
  }
  return j;
}

Json plantings_json(const Plot& p) {
  Json a = Json::array();
  for (const PlantRow& r : p.rows) a.push_back(planting_json(r));
  return a;
}

// The sums of a summary, under the names of a plot row or a summary.
void put_sums(Json& j, const Summary& s) {
  j["split_area"] = farm::to_double(s.split);
  j["left_area"] = farm::to_double(s.left());
  j["planter_count"] = s.count;
  j["planter_names"] = s.names;
  j["planter_name"] = s.first_planter();
  j["early_sum"] = farm::to_double(s.early);
  j["middle_sum"] = farm::to_double(s.middle);
  j["late_sum"] = farm::to_double(s.late);
  j["ratoon_sum"] = farm::to_double(s.ratoon);
}

Json summary_json(const Plot& p) {
  Summary s = summarize(p);
  Json j = {{"land_area", farm::to_double(s.land)}};
  put_sums(j, s);
  return j;
}

Json plot_row_json(const Plot& p, bool plain) {
  Json j = {{"id", p.id},
            {"village", p.village},
            {"group_name", p.group_name},
            {"household", p.household},
            {"id_card", masked(p.id_card, plain)},
            {"land_area", farm::to_double(p.land)},
            {"created_at", p.created_at},
            {"updated_at", p.updated_at}};
  put_sums(j, summarize(p));
  return j;
}

// The reply of a row change: the plot's rows and summary after it.
Json rows_reply(const Plot& p, const char* msg = nullptr) {
  Json j = {{"ok", true}, {"plantings", plantings_json(p)}, {"summary", summary_json(p)}};
  if (msg) j["msg"] = msg;
  return j;
}

// ---- writing ----

// The first statements of every farm block: both tables are looked at,
// and made again when one has gone (a database dropped under a running
// server), so no request depends on what an earlier one found.
void probe_tables(Cursor& cur) {
  try {
    cur.execute("SELECT 1 FROM farm_plots LIMIT 1").fetchall();
    cur.execute("SELECT 1 FROM farm_plantings LIMIT 1").fetchall();
  } catch (const std::exception&) {
    try {
      create_farm_tables(cur);
    } catch (const std::exception&) {
      // The route's own statement fails and says why.
    }
  }
}

// A block that only reads.
template <typename Body>
auto farm_read(const Services& s, Body&& body) {
  return with_db(s.db, [&](Cursor& cur) {
    probe_tables(cur);
    return body(cur);
  });
}

// A block that tests a plot and writes: on SQLite the write transaction is
// begun before its first statement; on MySQL its reads lock what they test.
template <typename Body>
auto farm_write(const Services& s, Body&& body) {
  auto run = [&](Cursor& cur) {
    probe_tables(cur);
    return body(cur);
  };
  if (s.store() == StoreKind::sqlite) return with_write_lock(s.db, "farm", run);
  return with_db(s.db, run);
}

std::int64_t insert_row(Cursor& cur, std::int64_t plot_id, const Planting& p) {
  cur.execute(
      "INSERT INTO farm_plantings (plot_id, planter_name, area, early_rice, middle_rice, late_rice, ratoon_rice, remark)"
      " VALUES (%s, %s, %s, %s, %s, %s, %s, %s)",
      {plot_id, p.planter_name, farm::sql_text(p.area), farm::sql_text(p.early_rice), farm::sql_text(p.middle_rice),
       farm::sql_text(p.late_rice), farm::sql_text(p.ratoon_rice), p.remark});
  return cur.lastrowid();
}

void update_row(Cursor& cur, std::int64_t id, const Planting& p) {
  cur.execute("UPDATE farm_plantings SET planter_name = %s, area = %s, early_rice = %s, middle_rice = %s,"
              " late_rice = %s, ratoon_rice = %s, remark = %s, updated_at = " +
                  std::string(now_expr(cur.kind())) + " WHERE id = %s",
              {p.planter_name, farm::sql_text(p.area), farm::sql_text(p.early_rice), farm::sql_text(p.middle_rice),
               farm::sql_text(p.late_rice), farm::sql_text(p.ratoon_rice), p.remark, id});
}

void check_planting(const Planting& p, bool blank_planter_allowed) {
  if (auto fault = farm::planting_fault(p, blank_planter_allowed)) throw HttpError(400, *fault);
}

// ---- bodies ----

Field area_field(const char* name) { return number(name).defaults_to(0).decimal(16, 6); }

const Schema PlantingIn = {
    text("planter_name").max_chars(120),
    area_field("area"),
    area_field("early_rice"),
    area_field("middle_rice"),
    area_field("late_rice"),
    area_field("ratoon_rice"),
    text("remark"),
};
const Schema PlotSaveIn = {
    text("village").max_chars(64),
    text("group_name").max_chars(64),
    text("household").max_chars(120),
    area_field("land_area"),
};
const Schema PlanterSaveIn = {
    text("planter_name").max_chars(120),
};
const Schema CropsSaveIn = {
    text("planter_name").max_chars(120), area_field("early_rice"), area_field("middle_rice"),
    area_field("late_rice"),             area_field("ratoon_rice"),
};
const Schema FillPlantersIn = {
    text("village").max_chars(64),
    text("group_name").max_chars(64),
    list("plot_ids").defaults_to(Json::array()),
    text("planter_name").max_chars(120),
    boolean("only_empty").defaults_to(true),
};
const Schema FillCropsIn = {
    text("village").max_chars(64),
    text("group_name").max_chars(64),
    text("crop").required().keep_blank(),
};
const Schema ClearIn = {
    text("mode").defaults_to("all"),
    text("confirm_text"),
};

constexpr size_t kRemarkChars = 255;

std::string trimmed(const Json& rec, const char* field) { return workbook::trim(as_text(rec[field])); }

// A validated area (the body's bound keeps it within the column).
Micros area_of(const Json& rec, const char* field) {
  return farm::to_micros(farm::read_area(rec[field])).value_or(0);
}

Planting planting_of(const Json& v) {
  Planting p;
  p.planter_name = trimmed(v, "planter_name");
  p.area = area_of(v, "area");
  p.early_rice = area_of(v, "early_rice");
  p.middle_rice = area_of(v, "middle_rice");
  p.late_rice = area_of(v, "late_rice");
  p.ratoon_rice = area_of(v, "ratoon_rice");
  p.remark = utf8_prefix(trimmed(v, "remark"), kRemarkChars);
  return p;
}

// ---- the plot and planting routes ----

std::string over_land(Micros land, Micros used) {
  return "分解合计将超过耕地（剩余 " + farm::format(std::max<Micros>(0, land - used)) + "，户耕地总数不变）";
}

Json save_plot(Cursor& cur, std::int64_t id, const Json& v) {
  Plot p = get_plot(cur, id, true);
  Micros land = area_of(v, "land_area");
  if (land < 0) throw HttpError(400, "耕地数量不能为负");
  Micros used = used_area(p);
  if (used > land + farm::kTolerance) throw HttpError(400, "耕地不能小于已分解面积 " + farm::format(used));
  std::string household = trimmed(v, "household");
  if (household.empty()) throw HttpError(400, "户名不能为空");
  cur.execute("UPDATE farm_plots SET village = %s, group_name = %s, household = %s, land_area = %s, updated_at = " +
                  std::string(now_expr(cur.kind())) + " WHERE id = %s",
              {trimmed(v, "village"), trimmed(v, "group_name"), household, farm::sql_text(land), id});
  p.land = land;
  return {{"ok", true}, {"summary", summary_json(p)}, {"household", household}};
}

constexpr const char* kSplitAlready = "该户已拆分多行，请在各行分别修改";

Json save_planter(Cursor& cur, std::int64_t id, const std::string& name) {
  Plot p = get_plot(cur, id, true);
  if (p.rows.size() > 1) throw HttpError(400, kSplitAlready);
  if (name.empty()) {
    if (!p.rows.empty()) cur.execute("DELETE FROM farm_plantings WHERE id = %s", {p.rows[0].id});
    p.rows.clear();
    return {{"ok", true}, {"msg", "已清空"}, {"summary", summary_json(p)}};
  }
  if (p.rows.empty()) {
    Planting row;
    row.planter_name = name;
    row.area = p.land > 0 ? p.land : farm::kSmallestRow;
    insert_row(cur, id, row);
  } else {
    cur.execute("UPDATE farm_plantings SET planter_name = %s, updated_at = " + std::string(now_expr(cur.kind())) +
                    " WHERE id = %s",
                {name, p.rows[0].id});
  }
  p.rows = read_rows(cur, id, false);
  return {{"ok", true}, {"msg", "已保存"}, {"summary", summary_json(p)}};
}

Json save_crops(Cursor& cur, std::int64_t id, const Json& v, std::string& planter) {
  Plot p = get_plot(cur, id, true);
  if (p.rows.size() > 1) throw HttpError(400, kSplitAlready);
  planter = trimmed(v, "planter_name");
  if (planter.empty() && !p.rows.empty()) planter = workbook::trim(p.rows[0].p.planter_name);
  if (planter.empty()) throw HttpError(400, "请先填写种植人姓名");
  Planting row;
  row.planter_name = planter;
  row.early_rice = area_of(v, "early_rice");
  row.middle_rice = area_of(v, "middle_rice");
  row.late_rice = area_of(v, "late_rice");
  row.ratoon_rice = area_of(v, "ratoon_rice");
  row.area = p.land > 0 ? p.land
                        : std::max({row.early_rice, row.middle_rice, row.late_rice, row.ratoon_rice, farm::kSmallestRow});
  if (!p.rows.empty()) row.remark = p.rows[0].p.remark;
  check_planting(row, false);
  if (p.rows.empty()) insert_row(cur, id, row);
  else update_row(cur, p.rows[0].id, row);
  p.rows = read_rows(cur, id, false);
  return {{"ok", true}, {"msg", "已保存"}, {"summary", summary_json(p)}};
}

Json add_planting(Cursor& cur, std::int64_t id, const Planting& row) {
  Plot p = get_plot(cur, id, true);
  check_planting(row, false);
  Micros used = used_area(p);
  if (used + row.area > p.land + farm::kTolerance) throw HttpError(400, over_land(p.land, used));
  insert_row(cur, id, row);
  p.rows = read_rows(cur, id, false);
  return rows_reply(p);
}

Json change_planting(Cursor& cur, std::int64_t row_id, const Planting& row) {
  auto [old, p] = get_planting(cur, row_id, true);
  check_planting(row, true);
  Micros used = used_area(p, row_id);
  if (used + row.area > p.land + farm::kTolerance) throw HttpError(400, over_land(p.land, used));
  update_row(cur, row_id, row);
  p.rows = read_rows(cur, p.id, false);
  return rows_reply(p);
}

// Below this a row is too small to halve; above it the land left over
// makes the new row (two and one millionths).
constexpr Micros kSmallestHalving = 2;
constexpr Micros kLeftOver = 1;

Json split_plot(Cursor& cur, std::int64_t id, const Planting& body) {
  Plot p = get_plot(cur, id, true);
  if (p.land <= 0) throw HttpError(400, "该户耕地为 0，无法拆分");
  if (p.rows.empty()) {
    Planting first = body;
    first.area = p.land;
    first.remark.clear();
    insert_row(cur, id, first);
    p.rows = read_rows(cur, id, false);
  }
  Micros left = std::max<Micros>(0, p.land - used_area(p));
  Micros added = 0;
  if (left > kLeftOver) {
    added = left;
  } else if (p.rows.size() == 1) {
    PlantRow& only = p.rows[0];
    Micros old = only.p.area;
    if (old <= kSmallestHalving) throw HttpError(400, "请先填写本户面积后再拆分");
    added = old / 2;
    Micros keep = old - added;
    Planting kept = only.p;
    kept.area = keep;
    farm::fit_crops(kept, keep);
    update_row(cur, only.id, kept);
  } else {
    throw HttpError(400, "未分解为 0，请先减小某行「已分解」面积后再加行（户耕地总数不变）");
  }
  Planting fresh;
  fresh.area = added;
  insert_row(cur, id, fresh);
  p.rows = read_rows(cur, id, false);
  return rows_reply(p, "已加一行");
}

Json delete_planting(Cursor& cur, std::int64_t row_id) {
  auto [row, p] = get_planting(cur, row_id, true);
  cur.execute("DELETE FROM farm_plantings WHERE id = %s", {row_id});
  p.rows = read_rows(cur, p.id, false);
  if (p.rows.size() == 1) {
    PlantRow& only = p.rows[0];
    Micros area = p.land > 0 ? p.land : only.p.area;
    only.p.area = area;
    farm::fit_crops(only.p, area);
    update_row(cur, only.id, only.p);
  }
  return rows_reply(p, "已删除");
}

struct FillCount {
  std::int64_t filled = 0, skipped = 0;
};

// The 422 of a plot_ids entry that is not a whole number.
[[noreturn]] void bad_plot_id(size_t i) {
  throw HttpError(422, Json::array({{{"loc", {"body", "plot_ids", i}},
                                     {"msg", "value is not a valid integer"},
                                     {"type", "type_error.integer"}}}));
}

std::vector<std::int64_t> plot_ids_of(const Json& v) {
  std::vector<std::int64_t> ids;
  const Json& list = v["plot_ids"];
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& e = list[i];
    if (e.is_number_integer()) ids.push_back(e.get<std::int64_t>());
    else if (e.is_number_float() && e.get<double>() == static_cast<double>(static_cast<std::int64_t>(e.get<double>())))
      ids.push_back(static_cast<std::int64_t>(e.get<double>()));
    else if (auto n = e.is_string() ? read_integer(e.get<std::string>()) : std::nullopt) ids.push_back(*n);
    else bad_plot_id(i);
  }
  return ids;
}

void fill_one_planter(Cursor& cur, const Plot& p, const std::string& custom, bool only_empty, FillCount& n) {
  std::string name = custom.empty() ? workbook::trim(p.household) : custom;
  if (name.empty() || p.rows.size() > 1) {
    ++n.skipped;
    return;
  }
  if (p.rows.size() == 1) {
    if (only_empty && !workbook::trim(p.rows[0].p.planter_name).empty()) {
      ++n.skipped;
      return;
    }
    cur.execute("UPDATE farm_plantings SET planter_name = %s, updated_at = " + std::string(now_expr(cur.kind())) +
                    " WHERE id = %s",
                {name, p.rows[0].id});
  } else {
    Planting row;
    row.planter_name = name;
    row.area = p.land > 0 ? p.land : farm::kSmallestRow;
    insert_row(cur, p.id, row);
  }
  ++n.filled;
}

FillCount fill_planters(Cursor& cur, const Json& v) {
  FillCount n;
  std::string custom = trimmed(v, "planter_name");
  bool only_empty = v["only_empty"].get<bool>();
  std::vector<std::int64_t> ids = plot_ids_of(v);
  if (!ids.empty()) {
    // Each id in turn, read afresh: an id given twice sees its first fill.
    for (std::int64_t id : ids)
      if (std::optional<Plot> p = find_plot(cur, id, true)) fill_one_planter(cur, *p, custom, only_empty, n);
    return n;
  }
  for (const Plot& p : list_plots(cur, {trimmed(v, "village"), trimmed(v, "group_name"), ""}, true, true))
    fill_one_planter(cur, p, custom, only_empty, n);
  return n;
}

FillCount fill_crops(Cursor& cur, const std::string& village, const std::string& group, const std::string& crop) {
  FillCount n;
  for (const Plot& p : list_plots(cur, {village, group, ""}, true, true)) {
    std::string household = workbook::trim(p.household);
    if (p.rows.empty()) {
      std::optional<Planting> row;
      if (!household.empty() && p.land > 0) row = farm::full_crop(household, p.land, crop, 0, 0, 0, 0);
      if (!row || farm::planting_fault(*row, true)) {
        ++n.skipped;
        continue;
      }
      insert_row(cur, p.id, *row);
      ++n.filled;
      continue;
    }
    for (const PlantRow& r : p.rows) {
      Micros area = r.p.area > 0 ? r.p.area : std::max<Micros>(0, p.land);
      std::string name = workbook::trim(r.p.planter_name);
      if (name.empty()) name = household;
      std::optional<Planting> row;
      if (area > 0 && !name.empty())
        row = farm::full_crop(name, area, crop, r.p.early_rice, r.p.middle_rice, r.p.late_rice, r.p.ratoon_rice);
      if (row) row->remark = r.p.remark;
      if (!row || farm::planting_fault(*row, true)) {
        ++n.skipped;
        continue;
      }
      update_row(cur, r.id, *row);
      ++n.filled;
    }
  }
  return n;
}

std::string with_skipped(std::string msg, std::int64_t skipped, const char* unit) {
  if (skipped > 0) msg += "，跳过 " + std::to_string(skipped) + " " + unit;
  return msg;
}

// ---- totals and summaries ----

Json dashboard(Cursor& cur) {
  StoreKind k = cur.kind();
  Json plots = *cur.execute("SELECT COUNT(*) AS n, " + micros_sum(k, "land_area") + " AS land FROM farm_plots").fetchone();
  Json rows = *cur.execute("SELECT COUNT(DISTINCT CASE WHEN TRIM(planter_name) <> '' THEN planter_name END) AS planters, " +
                           micros_sum(k, "area") + " AS split, " + micros_sum(k, "early_rice") + " AS early, " +
                           micros_sum(k, "middle_rice") + " AS middle, " + micros_sum(k, "late_rice") + " AS late, " +
                           micros_sum(k, "ratoon_rice") + " AS ratoon FROM farm_plantings")
                   .fetchone();
  Micros land = as_int(plots["land"]), split = as_int(rows["split"]);
  Json by_village = Json::array(), by_group = Json::array(), crop_by_village = Json::array();
  for (const Json& r : cur.execute("SELECT village, COUNT(*) AS n, " + micros_sum(k, "land_area") +
                                   " AS land FROM farm_plots GROUP BY village ORDER BY village")
                           .fetchall())
    by_village.push_back({{"village", as_text(r["village"])},
                          {"households", as_int(r["n"])},
                          {"land_area", farm::to_double(as_int(r["land"]))}});
  for (const Json& r : cur.execute("SELECT village, group_name, COUNT(*) AS n, " + micros_sum(k, "land_area") +
                                   " AS land FROM farm_plots GROUP BY village, group_name ORDER BY village, " +
                                   group_order("group_name"))
                           .fetchall())
    by_group.push_back({{"village", as_text(r["village"])},
                        {"group_name", as_text(r["group_name"])},
                        {"households", as_int(r["n"])},
                        {"land_area", farm::to_double(as_int(r["land"]))}});
  for (const Json& r : cur.execute("SELECT p.village, " + micros_sum(k, "x.early_rice") + " AS early, " +
                                   micros_sum(k, "x.middle_rice") + " AS middle, " + micros_sum(k, "x.late_rice") +
                                   " AS late, " + micros_sum(k, "x.ratoon_rice") +
                                   " AS ratoon FROM farm_plots p LEFT JOIN farm_plantings x ON x.plot_id = p.id"
                                   " GROUP BY p.village ORDER BY p.village")
                           .fetchall())
    crop_by_village.push_back({{"village", as_text(r["village"])},
                               {"early_rice", farm::to_double(as_int(r["early"]))},
                               {"middle_rice", farm::to_double(as_int(r["middle"]))},
                               {"late_rice", farm::to_double(as_int(r["late"]))},
                               {"ratoon_rice", farm::to_double(as_int(r["ratoon"]))}});
  return {{"plots", as_int(plots["n"])},
          {"land", farm::to_double(land)},
          {"planters", as_int(rows["planters"])},
          {"split", farm::to_double(split)},
          {"unsplit", farm::to_double(std::max<Micros>(0, land - split))},
          {"early", farm::to_double(as_int(rows["early"]))},
          {"middle", farm::to_double(as_int(rows["middle"]))},
          {"late", farm::to_double(as_int(rows["late"]))},
          {"ratoon", farm::to_double(as_int(rows["ratoon"]))},
          {"by_village", std::move(by_village)},
          {"by_group", std::move(by_group)},
          {"crop_by_village", std::move(crop_by_village)}};
}

struct GroupSums {
  std::int64_t households = 0;
  Micros land = 0, split = 0, left = 0, early = 0, middle = 0, late = 0, ratoon = 0;

  void add(const GroupSums& g) {
    households += g.households;
    land += g.land;
    split += g.split;
    left += g.left;
    early += g.early;
    middle += g.middle;
    late += g.late;
    ratoon += g.ratoon;
  }
  void put(Json& j) const {
    j["households"] = households;
    j["land_area"] = farm::to_double(land);
    j["split_area"] = farm::to_double(split);
    j["left_area"] = farm::to_double(left);
    j["early_rice"] = farm::to_double(early);
    j["middle_rice"] = farm::to_double(middle);
    j["late_rice"] = farm::to_double(late);
    j["ratoon_rice"] = farm::to_double(ratoon);
  }
};

Json group_summary(Cursor& cur) {
  StoreKind k = cur.kind();
  std::string sql =
      "SELECT p.village, p.group_name, COUNT(*) AS n, " + micros_sum(k, "p.land_area") + " AS land, " +
      int_sum(k, "a.area") + " AS split, " + int_sum(k, "a.early") + " AS early, " + int_sum(k, "a.middle") +
      " AS middle, " + int_sum(k, "a.late") + " AS late, " + int_sum(k, "a.ratoon") +
      " AS ratoon FROM farm_plots p LEFT JOIN (SELECT plot_id, " + micros_sum(k, "area") + " AS area, " +
      micros_sum(k, "early_rice") + " AS early, " + micros_sum(k, "middle_rice") + " AS middle, " +
      micros_sum(k, "late_rice") + " AS late, " + micros_sum(k, "ratoon_rice") +
      " AS ratoon FROM farm_plantings GROUP BY plot_id) a ON a.plot_id = p.id"
      " GROUP BY p.village, p.group_name ORDER BY p.village, " +
      group_order("p.group_name");
  Json groups = Json::array(), villages = Json::array();
  std::vector<std::pair<std::string, std::pair<std::int64_t, GroupSums>>> by_village;  // in first appearance
  std::map<std::string, size_t> village_at;
  GroupSums total;
  for (const Json& r : cur.execute(sql).fetchall()) {
    GroupSums g;
    g.households = as_int(r["n"]);
    g.land = as_int(r["land"]);
    g.split = as_int(r["split"]);
    g.left = std::max<Micros>(0, g.land - g.split);
    g.early = as_int(r["early"]);
    g.middle = as_int(r["middle"]);
    g.late = as_int(r["late"]);
    g.ratoon = as_int(r["ratoon"]);
    std::string village = as_text(r["village"]);
    Json j = {{"village", village}, {"group_name", as_text(r["group_name"])}};
    g.put(j);
    groups.push_back(std::move(j));
    auto [it, fresh] = village_at.emplace(village, by_village.size());
    if (fresh) by_village.push_back({village, {0, GroupSums{}}});
    by_village[it->second].second.first += 1;
    by_village[it->second].second.second.add(g);
    total.add(g);
  }
  for (const auto& [village, sums] : by_village) {
    Json j = {{"village", village}, {"groups", sums.first}};
    sums.second.put(j);
    villages.push_back(std::move(j));
  }
  Json t = {{"groups", groups.size()}};
  total.put(t);
  return {{"groups", std::move(groups)}, {"villages", std::move(villages)}, {"total", std::move(t)}};
}

Json planter_summary(Cursor& cur) {
  StoreKind k = cur.kind();
  // The distinct groups of each planter's plots, in group order.
  std::map<std::string, std::vector<std::string>> groups_of;
  for (const Json& r : cur.execute("SELECT x.planter_name, p.group_name FROM farm_plantings x"
                                   " JOIN farm_plots p ON p.id = x.plot_id WHERE TRIM(x.planter_name) <> ''"
                                   " GROUP BY x.planter_name, p.group_name")
                           .fetchall())
    groups_of[as_text(r["planter_name"])].push_back(as_text(r["group_name"]));
  Json rows = Json::array();
  std::int64_t plots = 0;
  Micros area = 0, early = 0, middle = 0, late = 0, ratoon = 0;
  for (const Json& r : cur.execute("SELECT x.planter_name, COUNT(DISTINCT x.plot_id) AS plots,"
                                   " COUNT(DISTINCT p.group_name) AS groups_cnt, COUNT(DISTINCT p.village) AS villages_cnt, " +
                                   micros_sum(k, "x.area") + " AS area, " + micros_sum(k, "x.early_rice") + " AS early, " +
                                   micros_sum(k, "x.middle_rice") + " AS middle, " + micros_sum(k, "x.late_rice") +
                                   " AS late, " + micros_sum(k, "x.ratoon_rice") +
                                   " AS ratoon FROM farm_plantings x JOIN farm_plots p ON p.id = x.plot_id"
                                   " WHERE TRIM(x.planter_name) <> '' GROUP BY x.planter_name"
                                   " ORDER BY area DESC, x.planter_name")
                           .fetchall()) {
    std::string name = as_text(r["planter_name"]);
    std::vector<std::string>& names = groups_of[name];
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
      auto na = farm::group_number(a), nb = farm::group_number(b);
      return na != nb ? na < nb : a < b;
    });
    std::string joined;
    for (size_t i = 0; i < names.size(); ++i) joined += (i ? "、" : "") + names[i];
    Json j = {{"planter_name", name},
              {"plots", as_int(r["plots"])},
              {"groups_cnt", as_int(r["groups_cnt"])},
              {"villages_cnt", as_int(r["villages_cnt"])},
              {"group_names", joined},
              {"area", farm::to_double(as_int(r["area"]))},
              {"early_rice", farm::to_double(as_int(r["early"]))},
              {"middle_rice", farm::to_double(as_int(r["middle"]))},
              {"late_rice", farm::to_double(as_int(r["late"]))},
              {"ratoon_rice", farm::to_double(as_int(r["ratoon"]))}};
    plots += as_int(r["plots"]);
    area += as_int(r["area"]);
    early += as_int(r["early"]);
    middle += as_int(r["middle"]);
    late += as_int(r["late"]);
    ratoon += as_int(r["ratoon"]);
    rows.push_back(std::move(j));
  }
  Json total = {{"planters", rows.size()},
                {"plots", plots},
                {"area", farm::to_double(area)},
                {"early_rice", farm::to_double(early)},
                {"middle_rice", farm::to_double(middle)},
                {"late_rice", farm::to_double(late)},
                {"ratoon_rice", farm::to_double(ratoon)}};
  return {{"rows", std::move(rows)}, {"total", std::move(total)}};
}

// ---- export ----

struct ExportLine {
  std::string village, group_name, household, id_card, planter_name;
  Micros land = 0, split = 0, plant = 0, early = 0, middle = 0, late = 0, ratoon = 0;
};

// One line per plot and planting row (a plot without rows: one line), in
// list order without a limit; `f` empty for the whole register.
std::vector<ExportLine> export_lines(Cursor& cur, const ListFilter& f, bool plain) {
  StoreKind k = cur.kind();
  Args args;
  std::string where = filter_where(f, plain, args);
  std::vector<ExportLine> lines;
  std::int64_t plot = -1;
  size_t plot_first = 0;
  auto close_plot = [&] {
    Micros split = 0;
    for (size_t i = plot_first; i < lines.size(); ++i) split += lines[i].plant;
    for (size_t i = plot_first; i < lines.size(); ++i) lines[i].split = split;
  };
  for (const Json& r : cur.execute("SELECT p.id, p.village, p.group_name, p.household, p.id_card, " +
                                   micros(k, "p.land_area") + " AS land, x.planter_name, " + micros(k, "x.area") +
                                   " AS plant, " + micros(k, "x.early_rice") + " AS early, " +
                                   micros(k, "x.middle_rice") + " AS middle, " + micros(k, "x.late_rice") + " AS late, " +
                                   micros(k, "x.ratoon_rice") +
                                   " AS ratoon FROM farm_plots p LEFT JOIN farm_plantings x ON x.plot_id = p.id" + where +
                                   " ORDER BY p.village, " + group_order("p.group_name") + ", p.household, p.id, x.id",
                                   args)
                           .fetchall()) {
    std::int64_t id = as_int(r["id"]);
    if (id != plot) {
      if (plot != -1) close_plot();
      plot = id;
      plot_first = lines.size();
    }
    ExportLine l;
    l.village = as_text(r["village"]);
    l.group_name = as_text(r["group_name"]);
    l.household = as_text(r["household"]);
    l.id_card = mask_id_card(as_text(r["id_card"]), plain);
    l.land = as_int(r["land"]);
    l.planter_name = as_text(r["planter_name"]);
    l.plant = as_int(r["plant"]);
    l.early = as_int(r["early"]);
    l.middle = as_int(r["middle"]);
    l.late = as_int(r["late"]);
    l.ratoon = as_int(r["ratoon"]);
    lines.push_back(std::move(l));
  }
  if (plot != -1) close_plot();
  return lines;
}

Json export_line_json(const ExportLine& l) {
  return {{"village", l.village},
          {"group_name", l.group_name},
          {"household", l.household},
          {"id_card", l.id_card},
          {"land_area", farm::to_double(l.land)},
          {"split_area", farm::to_double(l.split)},
          {"left_area", farm::to_double(std::max<Micros>(0, l.land - l.split))},
          {"planter_name", l.planter_name},
          {"plant_area", farm::to_double(l.plant)},
          {"early_rice", farm::to_double(l.early)},
          {"middle_rice", farm::to_double(l.middle)},
          {"late_rice", farm::to_double(l.late)},
          {"ratoon_rice", farm::to_double(l.ratoon)}};
}

Reply export_reply(const std::vector<ExportLine>& lines) {
  workbook::SheetOut sheet;
  sheet.name = "种田补贴明细";
  sheet.rows.reserve(lines.size() + 1);
  std::vector<workbook::Cell> head;
  for (const char* h : {"村", "组", "户", "身份证", "耕地", "已分解", "未分解", "种植人", "种植面积", "早稻", "中稻", "晚稻",
                        "再生稻"})
    head.push_back(workbook::Cell::text(h));
  sheet.rows.push_back(std::move(head));
  for (const ExportLine& l : lines) {
    auto num = [](Micros m) { return workbook::Cell::text(farm::format(m)); };
    sheet.rows.push_back({workbook::Cell::text(l.village), workbook::Cell::text(l.group_name),
                          workbook::Cell::text(l.household), workbook::Cell::text(l.id_card), num(l.land),
                          num(l.split), num(std::max<Micros>(0, l.land - l.split)),
                          workbook::Cell::text(l.planter_name), num(l.plant), num(l.early), num(l.middle),
                          num(l.late), num(l.ratoon)});
  }
  workbook::WorkbookOut book;
  book.sheets.push_back(std::move(sheet));
  return xlsx_response(book, "种田补贴明细.xlsx");
}

// ---- import and clear ----

struct ImportCount {
  std::int64_t added = 0, updated = 0;
};

// Each line in file order: the first plot of its village, group and
// household takes its land (and its ID number when the line has one), else
// a new plot is made. MySQL's collation decides which names are the same,
// so there each line asks the store.
ImportCount write_import_each(Cursor& cur, const std::vector<farm::ImportRow>& rows) {
  ImportCount n;
  for (const farm::ImportRow& r : rows) {
    auto found = cur.execute("SELECT id FROM farm_plots WHERE village = %s AND group_name = %s AND household = %s"
                             " ORDER BY id LIMIT 1",
                             {r.village, r.group_name, r.household})
                     .fetchone();
    if (found) {
      std::string sql = "UPDATE farm_plots SET land_area = %s, updated_at = " + std::string(now_expr(cur.kind()));
      Args args = {farm::sql_text(r.land)};
      if (!r.id_card.empty()) {
        sql += ", id_card = %s";
        args.push_back(r.id_card);
      }
      args.push_back(as_int((*found)["id"]));
      cur.execute(sql + " WHERE id = %s", args);
      ++n.updated;
    } else {
      cur.execute("INSERT INTO farm_plots (village, group_name, household, id_card, land_area) VALUES (%s, %s, %s, %s, %s)",
                  {r.village, r.group_name, r.household, r.id_card, farm::sql_text(r.land)});
      ++n.added;
    }
  }
  return n;
}

// The same outcome on SQLite, whose names compare byte for byte: the
// plots are matched in memory and each plot written once, by prepared
// statements run over all of them. A plot named on several lines ends
// with the last line's land and the last ID number given; new plots are
// made in the order of their first line.
ImportCount write_import_matched(Cursor& cur, const std::vector<farm::ImportRow>& rows) {
  auto key_of = [](const std::string& v, const std::string& g, const std::string& h) {
    return std::to_string(v.size()) + ':' + v + std::to_string(g.size()) + ':' + g + h;
  };
  std::unordered_map<std::string, std::int64_t> existing;  // the first plot of each name
  for (const Json& p : cur.execute("SELECT id, village, group_name, household FROM farm_plots ORDER BY id").fetchall())
    existing.emplace(key_of(as_text(p["village"]), as_text(p["group_name"]), as_text(p["household"])), as_int(p["id"]));
  struct Final {
    const farm::ImportRow* row;  // the first line
    Micros land;
    std::string id_card;
    std::int64_t id;  // 0: a new plot
  };
  std::vector<Final> plots;
  std::unordered_map<std::string, size_t> at;
  ImportCount n;
  for (const farm::ImportRow& r : rows) {
    std::string key = key_of(r.village, r.group_name, r.household);
    auto [it, first] = at.emplace(key, plots.size());
    if (first) {
      auto old = existing.find(key);
      plots.push_back({&r, r.land, r.id_card, old == existing.end() ? 0 : old->second});
      ++(plots.back().id ? n.updated : n.added);
      continue;
    }
    Final& f = plots[it->second];
    f.land = r.land;
    if (!r.id_card.empty()) f.id_card = r.id_card;
    ++n.updated;
  }
  std::vector<Args> inserts, with_card, without_card;
  for (const Final& f : plots) {
    if (!f.id)
      inserts.push_back({f.row->village, f.row->group_name, f.row->household, f.id_card, farm::sql_text(f.land)});
    else if (!f.id_card.empty())
      with_card.push_back({farm::sql_text(f.land), f.id_card, f.id});
    else
      without_card.push_back({farm::sql_text(f.land), f.id});
  }
  std::string now = now_expr(cur.kind());
  if (!with_card.empty())
    cur.executemany("UPDATE farm_plots SET land_area = %s, updated_at = " + now + ", id_card = %s WHERE id = %s",
                    with_card);
  if (!without_card.empty())
    cur.executemany("UPDATE farm_plots SET land_area = %s, updated_at = " + now + " WHERE id = %s", without_card);
  if (!inserts.empty())
    cur.executemany("INSERT INTO farm_plots (village, group_name, household, id_card, land_area) VALUES (%s, %s, %s, %s, %s)",
                    inserts);
  return n;
}

ImportCount write_import(Cursor& cur, const std::vector<farm::ImportRow>& rows) {
  return cur.kind() == StoreKind::mysql ? write_import_each(cur, rows) : write_import_matched(cur, rows);
}

Json clear_farm(Cursor& cur, const std::string& mode) {
  std::int64_t rows = as_int((*cur.execute("SELECT COUNT(*) AS n FROM farm_plantings").fetchone())["n"]);
  std::int64_t plots = as_int((*cur.execute("SELECT COUNT(*) AS n FROM farm_plots").fetchone())["n"]);
  cur.execute("DELETE FROM farm_plantings");
  std::string msg;
  if (mode == "plantings") {
    msg = "已清空种植与稻作 " + std::to_string(rows) + " 条，户耕地仍保留 " + std::to_string(plots) + " 户";
  } else {
    cur.execute("DELETE FROM farm_plots");
    msg = "已清空全部数据：" + std::to_string(plots) + " 户、" + std::to_string(rows) + " 条种植记录";
  }
  return {{"ok", true}, {"msg", msg}, {"plots", plots}, {"plantings", rows}};
}

// ---- routes ----

bool plain_for(const RequestUser& user) { return can_see_plain(user, true); }

ListFilter list_filter(const Request& req) {
  return {query_text(req, "village"), query_text(req, "group_name"), query_text(req, "q")};
}

Reply filters_route(const Services& s, Request& req) {
  current_user(s, req);
  ensure_tables(s);
  std::string village = query_text(req, "village");
  FilterLists f = farm_read(s, [&](Cursor& cur) { return filter_lists(cur, village); });
  return Json{{"villages", std::move(f.villages)}, {"groups", std::move(f.groups)}};
}

Reply plots_route(const Services& s, Request& req) {
  bool plain = plain_for(current_user(s, req));
  ensure_tables(s);
  ListFilter f = list_filter(req);
  return farm_read(s, [&](Cursor& cur) {
    FilterLists lists = filter_lists(cur, f.village);
    // With neither a group nor a search, the first group is shown.
    if (f.q.empty() && f.group_name.empty() && !lists.groups.empty()) f.group_name = lists.groups[0].get<std::string>();
    Json items = Json::array(), plantings = Json::object();
    for (const Plot& p : list_plots(cur, f, plain)) {
      items.push_back(plot_row_json(p, plain));
      plantings[std::to_string(p.id)] = plantings_json(p);
    }
    Json filters = {{"village", req.query_or("village", "")},
                    {"group_name", f.group_name},
                    {"q", req.query_or("q", "")},
                    {"villages", std::move(lists.villages)},
                    {"groups", std::move(lists.groups)}};
    return Json{{"items", std::move(items)}, {"plantings", std::move(plantings)}, {"filters", std::move(filters)}};
  });
}

Reply plot_route(const Services& s, Request& req) {
  bool plain = plain_for(current_user(s, req));
  ensure_tables(s);
  std::int64_t id = req.int_param("plot_id");
  Plot p = farm_read(s, [&](Cursor& cur) { return get_plot(cur, id, false); });
  Json plot = {{"id", p.id},
               {"household", p.household},
               {"id_card", masked(p.id_card, plain)},
               {"group_name", p.group_name},
               {"village", p.village},
               {"land_area", farm::to_double(p.land)}};
  return Json{{"plot", std::move(plot)}, {"plantings", plantings_json(p)}, {"summary", summary_json(p)}};
}

Reply save_plot_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t id = req.int_param("plot_id");
  Json v = validate(req.json(), PlotSaveIn);
  Json reply = farm_write(s, [&](Cursor& cur) { return save_plot(cur, id, v); });
  std::string household = reply["household"];
  reply.erase("household");
  return Reply(std::move(reply)).log({user.id, "update", "farm_plot", id, household});
}

Reply planter_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t id = req.int_param("plot_id");
  std::string name = trimmed(validate(req.json(), PlanterSaveIn), "planter_name");
  Reply reply = farm_write(s, [&](Cursor& cur) { return save_planter(cur, id, name); });
  if (!name.empty()) reply.log({user.id, "update", "farm_planter", id, name});
  return reply;
}

Reply crops_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t id = req.int_param("plot_id");
  Json v = validate(req.json(), CropsSaveIn);
  std::string planter;
  Json reply = farm_write(s, [&](Cursor& cur) { return save_crops(cur, id, v, planter); });
  return Reply(std::move(reply)).log({user.id, "update", "farm_crops", id, planter});
}

Reply add_planting_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t id = req.int_param("plot_id");
  Planting row = planting_of(validate(req.json(), PlantingIn));
  Json reply = farm_write(s, [&](Cursor& cur) { return add_planting(cur, id, row); });
  return Reply(std::move(reply)).log({user.id, "create", "farm_planting", id, row.planter_name});
}

Reply change_planting_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t id = req.int_param("planting_id");
  Planting row = planting_of(validate(req.json(), PlantingIn));
  Json reply = farm_write(s, [&](Cursor& cur) { return change_planting(cur, id, row); });
  return Reply(std::move(reply)).log({user.id, "update", "farm_planting", id, row.planter_name});
}

Reply split_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t id = req.int_param("plot_id");
  // The body is optional: none means every field's default.
  Planting body = planting_of(validate(req.body().empty() ? Json::object() : req.json(), PlantingIn));
  Json reply = farm_write(s, [&](Cursor& cur) { return split_plot(cur, id, body); });
  return Reply(std::move(reply)).log({user.id, "create", "farm_split", id, ""});
}

Reply delete_planting_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  std::int64_t id = req.int_param("planting_id");
  Json reply = farm_write(s, [&](Cursor& cur) { return delete_planting(cur, id); });
  return Reply(std::move(reply)).log({user.id, "delete", "farm_planting", id, ""});
}

Reply fill_planters_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  ensure_tables(s);
  Json v = validate(req.json(), FillPlantersIn);
  if (!v["plot_ids"].is_array()) v["plot_ids"] = Json::array();
  plot_ids_of(v);  // a bad id is refused before any work
  FillCount n = farm_write(s, [&](Cursor& cur) { return fill_planters(cur, v); });
  std::string msg = with_skipped("已填 " + std::to_string(n.filled) + " 户", n.skipped, "户");
  return Reply(Json{{"ok", true}, {"msg", msg}, {"filled", n.filled}, {"skipped", n.skipped}})
      .log({user.id, "update", "farm_fill_planters", 0, "filled=" + std::to_string(n.filled)});
}

Reply fill_crops_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Json v = validate(req.json(), FillCropsIn);
  std::string crop = as_text(v["crop"]);
  const char* label = farm::crop_label(crop);
  if (!label) throw HttpError(400, "请选择稻作类型");
  std::string group = trimmed(v, "group_name");
  if (group.empty()) throw HttpError(400, "请先选择组别");
  ensure_tables(s);
  std::string village = trimmed(v, "village");
  FillCount n = farm_write(s, [&](Cursor& cur) { return fill_crops(cur, village, group, crop); });
  std::string msg =
      with_skipped("本组「" + std::string(label) + "」全种：已更新 " + std::to_string(n.filled) + " 条", n.skipped, "条");
  return Reply(Json{{"ok", true}, {"msg", msg}, {"filled", n.filled}, {"skipped", n.skipped}})
      .log({user.id, "update", "farm_fill_crops", 0, crop});
}

Reply dashboard_route(const Services& s, Request& req) {
  current_user(s, req);
  ensure_tables(s);
  return farm_read(s, [](Cursor& cur) { return dashboard(cur); });
}

Reply group_summary_route(const Services& s, Request& req) {
  current_user(s, req);
  ensure_tables(s);
  return farm_read(s, [](Cursor& cur) { return group_summary(cur); });
}

Reply planter_summary_route(const Services& s, Request& req) {
  current_user(s, req);
  ensure_tables(s);
  return farm_read(s, [](Cursor& cur) { return planter_summary(cur); });
}

Reply export_route(const Services& s, Request& req) {
  bool plain = plain_for(current_user(s, req));
  ensure_tables(s);
  ListFilter f = query_text(req, "scope") == "all" ? ListFilter{} : list_filter(req);
  return export_reply(farm_read(s, [&](Cursor& cur) { return export_lines(cur, f, plain); }));
}

// The import's body: the file cap and room for the multipart framing.
constexpr std::size_t kImportBody = farm::kMaxImportBytes + 64 * 1024;

Reply import_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  const httplib::MultipartFormData* file = req.file("file");
  if (!file)
    throw HttpError(422, Json::array({{{"loc", {"body", "file"}}, {"msg", "field required"},
                                       {"type", "value_error.missing"}}}));
  std::vector<farm::ImportRow> rows;
  try {
    rows = farm::parse_import(file->content, file->filename);
  } catch (const farm::ImportRefused& e) {
    throw HttpError(400, e.what());
  }
  ensure_tables(s);
  // Imports run one at a time; each is all or nothing.
  ImportCount n = with_write_lock(s.db, "farm_import", [&](Cursor& cur) {
    probe_tables(cur);
    return write_import(cur, rows);
  });
  std::string msg = "新增 " + std::to_string(n.added) + " 户，更新 " + std::to_string(n.updated) + " 户";
  return Reply(Json{{"ok", true}, {"added", n.added}, {"updated", n.updated}, {"msg", msg}})
      .log({user.id, "import", "farm_plots", 0,
            "ok=" + std::to_string(n.added) + ",skip=" + std::to_string(n.updated)});
}

Reply clear_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Json v = validate(req.json(), ClearIn);
  if (trimmed(v, "confirm_text") != "清空") throw HttpError(400, "请输入「清空」二字确认");
  std::string mode = as_text(v["mode"]);
  if (mode != "all" && mode != "plantings") throw HttpError(400, "未知清空方式");
  ensure_tables(s);
  Json reply = farm_write(s, [&](Cursor& cur) { return clear_farm(cur, mode); });
  return Reply(std::move(reply)).log({user.id, "delete", "farm_clear", 0, mode});
}

Reply old_list_route(const Services& s, Request& req) {
  bool plain = plain_for(current_user(s, req));
  ensure_tables(s);
  ListFilter f = list_filter(req);
  return farm_read(s, [&](Cursor& cur) {
    Json items = Json::array();
    for (const ExportLine& l : export_lines(cur, f, plain)) items.push_back(export_line_json(l));
    FilterLists lists = filter_lists(cur, "");
    size_t total = items.size();
    return Json{{"total", total},
                {"items", std::move(items)},
                {"filters", {{"villages", std::move(lists.villages)},
                             {"groups", std::move(lists.groups)},
                             {"years", Json::array()}}}};
  });
}

Reply old_summary_route(const Services& s, Request& req) {
  current_user(s, req);
  ensure_tables(s);
  Json d = farm_read(s, [](Cursor& cur) { return dashboard(cur); });
  Json totals = {{"rows_n", d["plots"]},      {"households", d["plots"]},  {"land_area", d["land"]},
                 {"plant_area", d["split"]},  {"early_rice", d["early"]},  {"middle_rice", d["middle"]},
                 {"late_rice", d["late"]},    {"ratoon_rice", d["ratoon"]}};
  return Json{{"totals", std::move(totals)}, {"by_group", std::move(d["by_group"])}};
}

Reply old_export_route(const Services& s, Request& req) {
  bool plain = plain_for(current_user(s, req));
  ensure_tables(s);
  ListFilter f = list_filter(req);
  return export_reply(farm_read(s, [&](Cursor& cur) { return export_lines(cur, f, plain); }));
}

}  // namespace

void register_routes(App& app, Services& services) {
  const Services& s = services;
  app.get("/api/farm/filters", route_to(filters_route, s));
  app.get("/api/farm/plots", route_to(plots_route, s));
  app.get("/api/farm/plots/{plot_id:int}/plantings", route_to(plot_route, s));
  app.put("/api/farm/plots/{plot_id:int}", route_to(save_plot_route, s));
  app.post("/api/farm/plots/{plot_id:int}/planter", route_to(planter_route, s));
  app.post("/api/farm/plots/{plot_id:int}/crops", route_to(crops_route, s));
  app.post("/api/farm/plots/{plot_id:int}/plantings", route_to(add_planting_route, s));
  app.put("/api/farm/plantings/{planting_id:int}", route_to(change_planting_route, s));
  app.post("/api/farm/plots/{plot_id:int}/split", route_to(split_route, s));
  app.del("/api/farm/plantings/{planting_id:int}", route_to(delete_planting_route, s));
  app.post("/api/farm/fill-planters", route_to(fill_planters_route, s));
  app.post("/api/farm/fill-crops-group", route_to(fill_crops_route, s));
  app.get("/api/farm/dashboard", route_to(dashboard_route, s));
  app.get("/api/farm/summary/village-group", route_to(group_summary_route, s));
  app.get("/api/farm/summary/planters", route_to(planter_summary_route, s));
  app.get("/api/farm/export", route_to(export_route, s));
  app.post("/api/farm/import", route_to(import_route, s), kImportBody);
  app.post("/api/farm/clear", route_to(clear_route, s));
  app.get("/api/farm-subsidies", route_to(old_list_route, s));
  app.get("/api/farm-subsidies/summary", route_to(old_summary_route, s));
  app.get("/api/farm-subsidies/export", route_to(old_export_route, s));
}

}  // namespace helin::farm_subsidy
