#include "api/register/farm_import_rows.h"

#include <map>
#include <unordered_map>

#include "api/register/farm_plots.h"
#include "api/store/schema_upkeep.h"

namespace helin::farm {

namespace {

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

}  // namespace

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

}  // namespace helin::farm
