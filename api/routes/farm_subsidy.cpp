// The farm-subsidy routes: every household's farmland (a plot) and how it
// is split among the people who plant it (planting rows), each row with the
// areas of four rice crops; the whole-register totals and summaries, the
// export workbook, the plot import and the clear. The tables and their
// reads and writes are the register's (api/register/farm_plots.h), and so
// are the totals (farm_totals.h), the export (farm_export.h) and the
// import's writes (farm_import_rows.h); this file checks the bodies, holds
// the plot operations' rules and shapes the replies.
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
#include "api/register/farm_export.h"
#include "api/register/farm_import_file.h"
#include "api/register/farm_import_rows.h"
#include "api/register/farm_plots.h"
#include "api/register/farm_totals.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "api/security/services.h"
#include "common/workbook.h"
#include "common/text.h"

namespace helin::farm_subsidy {

using farm::FilterLists;
using farm::ListFilter;
using farm::Micros;
using farm::Plot;
using farm::PlantRow;
using farm::Planting;
using farm::Summary;
using farm::clear_farm;
using farm::dashboard;
using farm::export_line_json;
using farm::export_lines;
using farm::export_reply;
using farm::ExportLine;
using farm::group_summary;
using farm::ImportCount;
using farm::planter_summary;
using farm::write_import;
using farm::farm_read;
using farm::farm_write;
using farm::filter_lists;
using farm::filter_where;
using farm::find_plot;
using farm::get_planting;
using farm::get_plot;
using farm::group_order;
using farm::insert_row;
using farm::int_sum;
using farm::kListLimit;
using farm::list_plots;
using farm::lock_clause;
using farm::micros;
using farm::micros_sum;
using farm::plant_row_of;
using farm::planting_columns;
using farm::plot_columns;
using farm::plot_of;
using farm::probe_tables;
using farm::read_rows;
using farm::stamp;
using farm::summarize;
using farm::update_row;
using farm::used_area;

namespace {

// ---- replies ----

Json masked(const std::string& id_card, bool plain) { return mask_id_card(id_card, plain); }

// Each area goes out twice: as a double under its own name, and under that name plus "_text" as
// the text farm::format makes from the whole millionths. A client that needs the exact figure
// reads the text, since a double may not hold a decimal fraction exactly.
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

// Works only from the Plot in memory, so a caller that has written to the store must first bring
// `p` up to date. The row operations do this by reading p.rows again, and save_plot by setting
// p.land.
Json summary_json(const Plot& p) {
  Summary s = summarize(p);
  Json j = {{"land_area", farm::to_double(s.land)}};
  put_sums(j, s);
  return j;
}

// One plot of the list with its sums beside it. `plain` decides only how the ID number is shown;
// the areas and names are the same for every reader.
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

void check_planting(const Planting& p, bool blank_planter_allowed) {
  // planting_fault returns the text of what is wrong, or nothing. Here a fault ends the request
  // with a 400, while fill_crops calls planting_fault itself so that one bad row is counted as
  // skipped and does not stop the fill.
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
// plot_ids wins over village and group_name: when it holds any id, the two filters are not looked
// at. With only_empty left out, a row that already names a planter keeps that name.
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
// A body that names no mode clears in mode "all". The confirmation word has no default, so leaving
// it out is refused by clear_route.
const Schema ClearIn = {
    text("mode").defaults_to("all"),
    text("confirm_text"),
};

// A longer remark is cut to this length by planting_of, not refused.
constexpr size_t kRemarkChars = 255;

std::string trimmed(const Json& rec, const char* field) { return trim_unicode(as_text(rec[field])); }

// A validated area (the body's bound keeps it within the column).
Micros area_of(const Json& rec, const char* field) {
  // An area that cannot be turned into millionths counts as 0, so a caller cannot tell it from a
  // zero that was sent.
  return farm::to_micros(farm::read_area(rec[field])).value_or(0);
}

// Turns a validated body into a Planting, with blanks trimmed from the texts, but does not judge
// it. Whether a blank name is allowed, and whether the areas fit the plot, is for the operation
// that receives it.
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
  // The land left is held at 0 from below, since the rows may already add up to slightly more than
  // the land within kTolerance. Land of 5 亩 with 5.000001 used is reported as 0 left, not as a
  // negative area.
  return "分解合计将超过耕地（剩余 " + farm::format(std::max<Micros>(0, land - used)) + "，户耕地总数不变）";
}

// Changes the plot's own fields and leaves its planting rows alone, so the new land must still
// cover what they already take up. The household in the result is meant for the log:
// save_plot_route takes it out before the reply is sent.
Json save_plot(Cursor& cur, std::int64_t id, const Json& v) {
  Plot p = get_plot(cur, id, true);
  Micros land = area_of(v, "land_area");
  if (land < 0) throw HttpError(400, "耕地数量不能为负");
  Micros used = used_area(p);
  // Every refusal comes before update_plot, so a refused save has written nothing. Rows that
  // exceed the new land by no more than kTolerance still pass.
  if (used > land + farm::kTolerance) throw HttpError(400, "耕地不能小于已分解面积 " + farm::format(used));
  std::string household = trimmed(v, "household");
  if (household.empty()) throw HttpError(400, "户名不能为空");
  farm::update_plot(cur, id, trimmed(v, "village"), trimmed(v, "group_name"), household, land);
  // The rows have not changed, so setting the land on the copy in memory is enough for the
  // summary, with no second read. Without this line the reply would show the land left over from
  // before the save.
  p.land = land;
  return {{"ok", true}, {"summary", summary_json(p)}, {"household", household}};
}

constexpr const char* kSplitAlready = "该户已拆分多行，请在各行分别修改";

// Sets the one planter of a plot that is not split. A blank name deletes the plot's row, a name on
// a plot without rows makes one row for the whole land, and a name on a plot with one row changes
// just that row's planter.
Json save_planter(Cursor& cur, std::int64_t id, const std::string& name) {
  Plot p = get_plot(cur, id, true);
  // With two or more rows there is no telling which of them the name is for, so the caller must
  // use change_planting on the row itself.
  if (p.rows.size() > 1) throw HttpError(400, kSplitAlready);
  if (name.empty()) {
    // The whole row goes, its crop areas and remark with it, not just the name. The list in memory
    // is emptied as well, so the summary counts no planter.
    if (!p.rows.empty()) farm::delete_row(cur, p.rows[0].id);
    p.rows.clear();
    return {{"ok", true}, {"msg", "已清空"}, {"summary", summary_json(p)}};
  }
  if (p.rows.empty()) {
    Planting row;
    row.planter_name = name;
    // A plot whose land is 0 has no area to give, so its row takes kSmallestRow.
    row.area = p.land > 0 ? p.land : farm::kSmallestRow;
    insert_row(cur, id, row);
  } else {
    farm::set_planter(cur, p.rows[0].id, name);
  }
  // Read back so that the summary shows what the store holds. The last argument is false because
  // get_plot has already taken hold of the plot in this same block.
  p.rows = read_rows(cur, id, false);
  return {{"ok", true}, {"msg", "已保存"}, {"summary", summary_json(p)}};
}

// Writes the four crop areas of a plot that is not split, making its row if there is none.
// `planter` is an output: it receives the name finally used, which may come from the stored row,
// so that crops_route can log it.
Json save_crops(Cursor& cur, std::int64_t id, const Json& v, std::string& planter) {
  Plot p = get_plot(cur, id, true);
  if (p.rows.size() > 1) throw HttpError(400, kSplitAlready);
  planter = trimmed(v, "planter_name");
  // A body without a name keeps the planter already stored. Only when neither gives a name is the
  // save refused.
  if (planter.empty() && !p.rows.empty()) planter = trim_unicode(p.rows[0].p.planter_name);
  if (planter.empty()) throw HttpError(400, "请先填写种植人姓名");
  Planting row;
  row.planter_name = planter;
  row.early_rice = area_of(v, "early_rice");
  row.middle_rice = area_of(v, "middle_rice");
  row.late_rice = area_of(v, "late_rice");
  row.ratoon_rice = area_of(v, "ratoon_rice");
  // The row always takes the whole land when there is some, whatever area it had before. Without
  // land, the largest crop sets the area, so no single crop is larger than its row: 1.2 early and
  // 0.8 late give an area of 1.2, that is 1200000 millionths.
  row.area = p.land > 0 ? p.land
                        : std::max({row.early_rice, row.middle_rice, row.late_rice, row.ratoon_rice, farm::kSmallestRow});
  // The row is built afresh from a body that has no remark field, so the stored remark has to be
  // carried over or the update would be given a blank one.
  if (!p.rows.empty()) row.remark = p.rows[0].p.remark;
  check_planting(row, false);
  if (p.rows.empty()) insert_row(cur, id, row);
  else update_row(cur, p.rows[0].id, row);
  p.rows = read_rows(cur, id, false);
  return {{"ok", true}, {"msg", "已保存"}, {"summary", summary_json(p)}};
}

// Adds a row only if it fits in the land the other rows leave. On 10 亩 with 7 used, a row of 3
// brings the sum to exactly 10 and is accepted. Nothing is taken from the other rows to make room;
// split_plot is the operation that does that.
Json add_planting(Cursor& cur, std::int64_t id, const Planting& row) {
  Plot p = get_plot(cur, id, true);
  check_planting(row, false);
  Micros used = used_area(p);
  // The sum and the insert must stay in one block with the locked read above. Otherwise two
  // requests could each find the same land free and together go over it.
  if (used + row.area > p.land + farm::kTolerance) throw HttpError(400, over_land(p.land, used));
  insert_row(cur, id, row);
  p.rows = read_rows(cur, id, false);
  return rows_reply(p);
}

// Replaces a row by its own id; the plot comes with it from get_planting, since the land limit
// belongs to the plot.
Json change_planting(Cursor& cur, std::int64_t row_id, const Planting& row) {
  auto [old, p] = get_planting(cur, row_id, true);
  // A blank planter is allowed here, unlike in add_planting, because split_plot makes rows without
  // a name and those must be open to editing before the name is known.
  check_planting(row, true);
  // The row being changed is left out of the sum, so that its old area is not counted beside its
  // new one. On 10 亩 with rows of 6 and 4, changing the 4 to 3 tests 6 + 3 against 10.
  Micros used = used_area(p, row_id);
  if (used + row.area > p.land + farm::kTolerance) throw HttpError(400, over_land(p.land, used));
  update_row(cur, row_id, row);
  p.rows = read_rows(cur, p.id, false);
  return rows_reply(p);
}

// Below this a row is too small to halve; above it the land left over
// makes the new row (two and one millionths).
constexpr Micros kSmallestHalving = 2;
// Both bounds belong to the refused side. A remainder of exactly 1 millionth counts as nothing
// left, and a row of exactly 2 is not halved; the smallest row that can be is 3, which becomes 2
// and 1.
constexpr Micros kLeftOver = 1;

// Adds one unnamed row without changing the plot's land. Land not yet given out goes to the new
// row; failing that, a single row is halved; with several rows and nothing left, the caller must
// first make one smaller. `body` matters only for a plot without rows.
Json split_plot(Cursor& cur, std::int64_t id, const Planting& body) {
  Plot p = get_plot(cur, id, true);
  if (p.land <= 0) throw HttpError(400, "该户耕地为 0，无法拆分");
  // A plot without rows first gets one from the body that covers all its land. Nothing is then
  // left over, so the code below halves that row: 5 亩 ends as two rows of 2.5, the first with the
  // body's planter and the second blank.
  if (p.rows.empty()) {
    Planting first = body;
    first.area = p.land;
    first.remark.clear();
    insert_row(cur, id, first);
    p.rows = read_rows(cur, id, false);
  }
  Micros left = std::max<Micros>(0, p.land - used_area(p));
  Micros added = 0;
  // The new row takes the whole remainder and the existing rows stay as they are. On 10 亩 with
  // rows of 4 and 3, it gets 3.
  if (left > kLeftOver) {
    added = left;
  } else if (p.rows.size() == 1) {
    PlantRow& only = p.rows[0];
    Micros old = only.p.area;
    if (old <= kSmallestHalving) throw HttpError(400, "请先填写本户面积后再拆分");
    // Whole-number division rounds down, and the old row keeps what is left after it, so the two
    // parts always add up to the old area: 5 millionths give 2 to the new row and 3 to the old
    // one.
    added = old / 2;
    Micros keep = old - added;
    Planting kept = only.p;
    kept.area = keep;
    // The crop areas were set for the full row, so they must be fitted to the half it keeps before
    // the row is written.
    farm::fit_crops(kept, keep);
    update_row(cur, only.id, kept);
  } else {
    throw HttpError(400, "未分解为 0，请先减小某行「已分解」面积后再加行（户耕地总数不变）");
  }
  // The fresh row has an area but no planter and no crops, so it is not put through
  // check_planting, which add_planting calls with blank names refused. The user fills it in later
  // through change_planting.
  Planting fresh;
  fresh.area = added;
  insert_row(cur, id, fresh);
  p.rows = read_rows(cur, id, false);
  return rows_reply(p, "已加一行");
}

// Deletes a row and, when exactly one is left, gives that one the whole land. On 10 亩 with rows of
// 6 and 4, deleting the 4 makes the other 10. Deleting one of three leaves the other two unchanged
// and their plot with more land left; deleting the last leaves the plot without rows.
Json delete_planting(Cursor& cur, std::int64_t row_id) {
  auto [row, p] = get_planting(cur, row_id, true);
  farm::delete_row(cur, row_id);
  // Must follow the delete: the count tested next is of the rows that remain.
  p.rows = read_rows(cur, p.id, false);
  if (p.rows.size() == 1) {
    PlantRow& only = p.rows[0];
    // On a plot without land the last row keeps its own area, as there is nothing to widen it to.
    Micros area = p.land > 0 ? p.land : only.p.area;
    only.p.area = area;
    farm::fit_crops(only.p, area);
    // `only` refers into p.rows, so the changes above are already in the list the reply is built
    // from, and no further read is needed.
    update_row(cur, only.id, only.p);
  }
  return rows_reply(p, "已删除");
}

// The unit depends on the fill: fill_planters counts plots, while fill_crops counts planting rows,
// with a plot that has no rows counting as one.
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

// Names the planter of one plot, using the household's own name when no custom one is given. Each
// call adds exactly one to either `filled` or `skipped`.
void fill_one_planter(Cursor& cur, const Plot& p, const std::string& custom, bool only_empty, FillCount& n) {
  std::string name = custom.empty() ? trim_unicode(p.household) : custom;
  // A split plot is skipped even if some of its rows are unnamed, since one name cannot be placed
  // among several planters.
  if (name.empty() || p.rows.size() > 1) {
    ++n.skipped;
    return;
  }
  if (p.rows.size() == 1) {
    // only_empty matters just for a plot with a single row; a plot without rows is filled either
    // way. A name made only of blanks counts as empty.
    if (only_empty && !trim_unicode(p.rows[0].p.planter_name).empty()) {
      ++n.skipped;
      return;
    }
    farm::set_planter(cur, p.rows[0].id, name);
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
  // An id that matches no plot is passed over and counted as neither filled nor skipped, so the
  // two counts may add up to less than the ids sent.
  if (!ids.empty()) {
    // Each id in turn, read afresh: an id given twice sees its first fill.
    for (std::int64_t id : ids)
      if (std::optional<Plot> p = find_plot(cur, id, true)) fill_one_planter(cur, *p, custom, only_empty, n);
    return n;
  }
  // With no ids the village and group choose the plots. Both may be blank, which sets no filter at
  // all, the same as the export's "all" scope.
  for (const Plot& p : list_plots(cur, {trimmed(v, "village"), trimmed(v, "group_name"), ""}, true, true))
    fill_one_planter(cur, p, custom, only_empty, n);
  return n;
}

// Gives the plots of a group over to one crop, row by row. full_crop works out the new areas; rows
// it has no use for, or whose result has a fault, are skipped and the rest are still written.
FillCount fill_crops(Cursor& cur, const std::string& village, const std::string& group, const std::string& crop) {
  FillCount n;
  for (const Plot& p : list_plots(cur, {village, group, ""}, true, true)) {
    std::string household = trim_unicode(p.household);
    if (p.rows.empty()) {
      std::optional<Planting> row;
      // A plot without rows gets one for its household and whole land. The four zeros are the crop
      // areas it has so far; for an existing row the stored ones are passed instead.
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
      // A row without an area of its own is treated as having the plot's whole land: a row of 0 on
      // 5 亩 is filled as 5. If the land is 0 too, the row is skipped.
      Micros area = r.p.area > 0 ? r.p.area : std::max<Micros>(0, p.land);
      std::string name = trim_unicode(r.p.planter_name);
      // This also names the blank rows split_plot leaves behind, since the household's name is
      // then written with the crops.
      if (name.empty()) name = household;
      std::optional<Planting> row;
      if (area > 0 && !name.empty())
        row = farm::full_crop(name, area, crop, r.p.early_rice, r.p.middle_rice, r.p.late_rice, r.p.ratoon_rice);
      // full_crop is not given the remark, so it is copied over before the row is written back.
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

// The skipped part is added only when something was skipped; a full success reads as one plain
// count.
std::string with_skipped(std::string msg, std::int64_t skipped, const char* unit) {
  if (skipped > 0) msg += "，跳过 " + std::to_string(skipped) + " " + unit;
  return msg;
}

// ---- routes ----

bool plain_for(const RequestUser& user) { return can_see_plain(user, true); }

ListFilter list_filter(const Request& req) {
  return {query_text(req, "village"), query_text(req, "group_name"), query_text(req, "q")};
}

Reply filters_route(const Services& s, Request& req) {
  current_user(s, req);
  std::string village = query_text(req, "village");
  FilterLists f = farm_read(s, [&](Cursor& cur) { return filter_lists(cur, village); });
  return Json{{"villages", std::move(f.villages)}, {"groups", std::move(f.groups)}};
}

// Sends the list, the planting rows of each plot and the filter choices in one reply, all from one
// read, so the lists and the rows agree. The rows are keyed by plot id as text, because the keys
// of a JSON object are strings.
Reply plots_route(const Services& s, Request& req) {
  bool plain = plain_for(current_user(s, req));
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
    // group_name is the group really used, which may be the first one chosen above, so the client
    // can show it as selected. The village and the search text go back as they were sent.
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
  std::int64_t id = req.int_param("plot_id");
  // The body is checked before farm_write starts, as in the other writing routes, so a malformed
  // one is refused without entering the write block.
  Json v = validate(req.json(), PlotSaveIn);
  Json reply = farm_write(s, [&](Cursor& cur) { return save_plot(cur, id, v); });
  // The name is logged as it was stored, after trimming, and removed from the reply, which carries
  // only the outcome and the summary.
  std::string household = reply["household"];
  reply.erase("household");
  return Reply(std::move(reply)).log({user.id, "update", "farm_plot", id, household});
}

Reply planter_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t id = req.int_param("plot_id");
  std::string name = trimmed(validate(req.json(), PlanterSaveIn), "planter_name");
  Reply reply = farm_write(s, [&](Cursor& cur) { return save_planter(cur, id, name); });
  if (!name.empty()) reply.log({user.id, "update", "farm_planter", id, name});
  return reply;
}

Reply crops_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t id = req.int_param("plot_id");
  Json v = validate(req.json(), CropsSaveIn);
  // Filled in by save_crops during the write; the body's own name may be blank when the stored
  // planter is kept.
  std::string planter;
  Json reply = farm_write(s, [&](Cursor& cur) { return save_crops(cur, id, v, planter); });
  return Reply(std::move(reply)).log({user.id, "update", "farm_crops", id, planter});
}

Reply add_planting_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t id = req.int_param("plot_id");
  Planting row = planting_of(validate(req.json(), PlantingIn));
  Json reply = farm_write(s, [&](Cursor& cur) { return add_planting(cur, id, row); });
  // The id logged here is the plot's, as the reply carries no single new row id. The change and
  // delete routes log a planting row's id under the same "farm_planting" label, so the action
  // tells which kind of id an entry holds.
  return Reply(std::move(reply)).log({user.id, "create", "farm_planting", id, row.planter_name});
}

Reply change_planting_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t id = req.int_param("planting_id");
  Planting row = planting_of(validate(req.json(), PlantingIn));
  Json reply = farm_write(s, [&](Cursor& cur) { return change_planting(cur, id, row); });
  return Reply(std::move(reply)).log({user.id, "update", "farm_planting", id, row.planter_name});
}

Reply split_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t id = req.int_param("plot_id");
  // The body is optional: none means every field's default.
  Planting body = planting_of(validate(req.body().empty() ? Json::object() : req.json(), PlantingIn));
  Json reply = farm_write(s, [&](Cursor& cur) { return split_plot(cur, id, body); });
  return Reply(std::move(reply)).log({user.id, "create", "farm_split", id, ""});
}

Reply delete_planting_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  std::int64_t id = req.int_param("planting_id");
  Json reply = farm_write(s, [&](Cursor& cur) { return delete_planting(cur, id); });
  return Reply(std::move(reply)).log({user.id, "delete", "farm_planting", id, ""});
}

Reply fill_planters_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Json v = validate(req.json(), FillPlantersIn);
  // Anything but an array counts as no ids, which makes the fill go by village and group. It also
  // lets plot_ids_of walk the value as a list.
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
  // crop_label doubles as the check of the crop: it gives null for a word it does not know, and
  // otherwise the label used in the message.
  const char* label = farm::crop_label(crop);
  if (!label) throw HttpError(400, "请选择稻作类型");
  std::string group = trimmed(v, "group_name");
  // Unlike fill_planters, this fill insists on a group. The village may be blank, and then the
  // group's name alone chooses the plots.
  if (group.empty()) throw HttpError(400, "请先选择组别");
  std::string village = trimmed(v, "village");
  FillCount n = farm_write(s, [&](Cursor& cur) { return fill_crops(cur, village, group, crop); });
  std::string msg =
      with_skipped("本组「" + std::string(label) + "」全种：已更新 " + std::to_string(n.filled) + " 条", n.skipped, "条");
  return Reply(Json{{"ok", true}, {"msg", msg}, {"filled", n.filled}, {"skipped", n.skipped}})
      .log({user.id, "update", "farm_fill_crops", 0, crop});
}

Reply dashboard_route(const Services& s, Request& req) {
  current_user(s, req);
  return farm_read(s, [](Cursor& cur) { return dashboard(cur); });
}

Reply group_summary_route(const Services& s, Request& req) {
  current_user(s, req);
  return farm_read(s, [](Cursor& cur) { return group_summary(cur); });
}

Reply planter_summary_route(const Services& s, Request& req) {
  current_user(s, req);
  return farm_read(s, [](Cursor& cur) { return planter_summary(cur); });
}

Reply export_route(const Services& s, Request& req) {
  bool plain = plain_for(current_user(s, req));
  // scope=all drops the village, group and search even if they are sent too; any other scope
  // applies them.
  ListFilter f = query_text(req, "scope") == "all" ? ListFilter{} : list_filter(req);
  // Only the lines are read inside the block. The reply is built from them after farm_read has
  // returned.
  return export_reply(farm_read(s, [&](Cursor& cur) { return export_lines(cur, f, plain); }));
}

// The import's body: the file cap and room for the multipart framing.
constexpr std::size_t kImportBody = farm::kMaxImportBytes + 64 * 1024;

Reply import_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  const FormPart* file = req.file("file");
  if (!file)
    throw HttpError(422, Json::array({{{"loc", {"body", "file"}}, {"msg", "field required"},
                                       {"type", "value_error.missing"}}}));
  // The whole file is parsed before the lock is taken, so a slow or refused file does not hold up
  // other writers. Only ImportRefused becomes a 400 with its own text; other exceptions pass on.
  std::vector<farm::ImportRow> rows;
  try {
    rows = farm::parse_import(file->content, file->filename);
  } catch (const farm::ImportRefused& e) {
    throw HttpError(400, e.what());
  }
  // Imports run one at a time, and never beside a split or a fill of the
  // plots they update; each is all or nothing.
  ImportCount n = with_write_lock(s.db, farm::kFarmLock, [&](Cursor& cur) {
    // This route takes the farm lock itself and does not go through farm_write, so it probes the
    // tables here before writing to them.
    probe_tables(cur);
    return write_import(cur, rows);
  });
  std::string msg = "新增 " + std::to_string(n.added) + " 户，更新 " + std::to_string(n.updated) + " 户";
  // In the log text "ok" is the number of plots added and "skip" the number updated, not rows left
  // out.
  return Reply(Json{{"ok", true}, {"added", n.added}, {"updated", n.updated}, {"msg", msg}})
      .log({user.id, "import", "farm_plots", 0,
            "ok=" + std::to_string(n.added) + ",skip=" + std::to_string(n.updated)});
}

Reply clear_route(const Services& s, Request& req) {
  RequestUser user = require_write(s, req);
  Json v = validate(req.json(), ClearIn);
  // The confirmation must be exactly this word once blanks are trimmed, and it is tested before
  // the mode and before any table is touched.
  if (trimmed(v, "confirm_text") != "清空") throw HttpError(400, "请输入「清空」二字确认");
  std::string mode = as_text(v["mode"]);
  if (mode != "all" && mode != "plantings") throw HttpError(400, "未知清空方式");
  Json reply = farm_write(s, [&](Cursor& cur) { return clear_farm(cur, mode); });
  return Reply(std::move(reply)).log({user.id, "delete", "farm_clear", 0, mode});
}

// Gives the register as flat export lines rather than plots with nested rows. The filter lists are
// asked for with no village, so the groups are not narrowed to the one being viewed, and `years`
// is an empty list.
Reply old_list_route(const Services& s, Request& req) {
  bool plain = plain_for(current_user(s, req));
  ListFilter f = list_filter(req);
  return farm_read(s, [&](Cursor& cur) {
    Json items = Json::array();
    for (const ExportLine& l : export_lines(cur, f, plain)) items.push_back(export_line_json(l));
    FilterLists lists = filter_lists(cur, "");
    // Must be taken before `items` is moved into the reply below, after which its size would no
    // longer be the number of lines.
    size_t total = items.size();
    return Json{{"total", total},
                {"items", std::move(items)},
                {"filters", {{"villages", std::move(lists.villages)},
                             {"groups", std::move(lists.groups)},
                             {"years", Json::array()}}}};
  });
}

// The dashboard's figures under other names. Both rows_n and households are the number of plots,
// and plant_area is the area split among planters, not the land.
Reply old_summary_route(const Services& s, Request& req) {
  current_user(s, req);
  Json d = farm_read(s, [](Cursor& cur) { return dashboard(cur); });
  Json totals = {{"rows_n", d["plots"]},      {"households", d["plots"]},  {"land_area", d["land"]},
                 {"plant_area", d["split"]},  {"early_rice", d["early"]},  {"middle_rice", d["middle"]},
                 {"late_rice", d["late"]},    {"ratoon_rice", d["ratoon"]}};
  return Json{{"totals", std::move(totals)}, {"by_group", std::move(d["by_group"])}};
}

// Always applies the filters sent; unlike export_route it does not look at `scope`.
Reply old_export_route(const Services& s, Request& req) {
  bool plain = plain_for(current_user(s, req));
  ListFilter f = list_filter(req);
  return export_reply(farm_read(s, [&](Cursor& cur) { return export_lines(cur, f, plain); }));
}

}  // namespace

// The handlers keep a reference to `services`, not a copy, so it must outlive the app.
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
  // The import alone passes a body limit of its own, because a workbook upload needs the room
  // kImportBody allows for the file and its framing.
  app.post("/api/farm/import", route_to(import_route, s), kImportBody);
  app.post("/api/farm/clear", route_to(clear_route, s));
  app.get("/api/farm-subsidies", route_to(old_list_route, s));
  app.get("/api/farm-subsidies/summary", route_to(old_summary_route, s));
  app.get("/api/farm-subsidies/export", route_to(old_export_route, s));
}

}  // namespace helin::farm_subsidy
