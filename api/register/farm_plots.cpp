// The farm register's storage: the two tables' schema step (their upkeep is
// the store's, upkeep::farm_tables), the areas as the statements read them,
// and the plots with their planting rows (see farm_plots.h).
#include "api/register/farm_plots.h"

#include <algorithm>
#include <unordered_map>

#include "api/store/schema_upkeep.h"
#include "api/store/sql_text.h"
#include "api/store/upkeep/table_upkeep.h"

namespace helin::farm {

// ---- the tables ----

// At namespace scope, so the registry of schema steps can find it.
SchemaOnce farm_tables{upkeep::farm_tables};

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

Micros used_area(const Plot& plot, std::int64_t except_row) {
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

// The plots of the filters in list order (village, group, household, id),
// at most kListLimit, each with its rows.
std::vector<Plot> list_plots(Cursor& cur, const ListFilter& f, bool plain, bool lock) {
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
      upkeep::farm_tables(cur);
    } catch (const std::exception&) {
      // The route's own statement fails and says why.
    }
  }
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

void set_planter(Cursor& cur, std::int64_t id, const std::string& planter_name) {
  cur.execute("UPDATE farm_plantings SET planter_name = %s, updated_at = " + std::string(now_expr(cur.kind())) +
                  " WHERE id = %s",
              {planter_name, id});
}

void delete_row(Cursor& cur, std::int64_t id) { cur.execute("DELETE FROM farm_plantings WHERE id = %s", {id}); }

void update_plot(Cursor& cur, std::int64_t id, const std::string& village, const std::string& group_name,
                 const std::string& household, Micros land) {
  cur.execute("UPDATE farm_plots SET village = %s, group_name = %s, household = %s, land_area = %s, updated_at = " +
                  std::string(now_expr(cur.kind())) + " WHERE id = %s",
              {village, group_name, household, sql_text(land), id});
}

}  // namespace helin::farm
