// Two workbook reports: the special report (one sheet per special roster,
// every row of it, newest first, masked for viewers) and the population
// report (the living population of a year or a quarter by building or by
// grid, by gender and by age band).
#include "api/routes/reports.h"

#include <array>
#include <map>
#include <set>
#include <utility>

#include "api/http/query_params.h"
#include "api/http/xlsx_response.h"
#include "api/register/birth_groups.h"
#include "api/register/grids_table.h"
#include "api/register/record_text.h"
#include "api/register/resident_reads.h"
#include "api/register/roster_table.h"
#include "api/security/masking.h"
#include "api/security/request_user.h"
#include "common/id_card_util.h"
#include "common/text.h"

namespace helin::reports {

namespace {

namespace idc = id_card_util;
using workbook::Cell;

// `kind` does three jobs: it is the value of the `kind` query, the roster handed to `newest_rows`
// and the start of a single report's file name. `title` names the sheet, and `columns` fixes both
// the header and the order of the cells.
struct SpecialReport {
  const char* kind;
  const char* title;
  std::vector<std::string> columns;
};

// The order here is the order of the sheets when all the rosters are asked for. A column added
// here needs no other change unless it holds numbers, a date or personal data, which `report_cell`
// recognises by column name.
const std::vector<SpecialReport> SPECIAL_REPORTS = {
    {"veterans", "军人",
     {"id", "name", "id_card", "phone", "gender", "service_status", "enlist_date", "discharge_date", "military_type",
      "rank_title", "disability_level", "merit_info", "address", "remark"}},
    {"party_members", "党员信息",
     {"id", "name", "id_card", "phone", "party_branch", "party_status", "join_date", "duty", "introducer", "address",
      "remark"}},
    {"dibao_households", "低保户",
     {"id", "household_id", "head_name", "id_card", "phone", "member_count", "category", "monthly_amount",
      "start_date", "address", "remark"}},
    {"tekun_households", "特困户",
     {"id", "household_id", "head_name", "id_card", "phone", "support_type", "monthly_amount", "start_date",
      "address", "remark"}},
    {"disabled_persons", "残疾人",
     {"id", "name", "id_card", "phone", "disability_type", "disability_level", "certificate_no", "nursing_amount",
      "living_amount", "address", "remark"}},
};

// Columns that hold numbers; MySQL hands decimals over as text.
const std::set<std::string> kNumberColumns = {"id",           "household_id",   "member_count",
                                              "monthly_amount", "nursing_amount", "living_amount"};

// The length test keeps `size() - 5` from wrapping below zero for short names and asks for
// something before the suffix: join_date passes, a bare _date does not.
bool is_date_column(const std::string& column) {
  return column.size() > 5 && column.compare(column.size() - 5, 5, "_date") == 0;
}

// The tests run from the special columns to the general case, and the first that fits decides.
// `plain` is passed on to each masking call, so a new column with personal data needs its own test
// before the last line.
Cell report_cell(const std::string& column, const Json& v, bool plain) {
  if (v.is_null()) return Cell::text("");
  if (kNumberColumns.count(column) && v.is_string()) {
    try {
      // Turns the text "350.00" into the number 350, so the spreadsheet can add it up; text that
      // does not begin with a number stays text through the catch below.
      return Cell::number(std::stod(v.get<std::string>()));
    } catch (const std::exception&) {
      return Cell::text(v.get<std::string>());
    }
  }
  if (is_date_column(column)) return Cell::from_json(date_text(v));
  if (column == "id_card") return Cell::text(mask_id_card(as_text(v), plain));
  if (column == "phone") return Cell::text(mask_phone(as_text(v), plain));
  // Free text may quote phone or ID numbers, so it is masked inside the text rather than as a
  // whole cell.
  if (is_free_text_column(column) && v.is_string()) return Cell::text(mask_numbers_in_text(v.get<std::string>(), plain));
  return Cell::from_json(timestamp_text(v));
}

// The header holds the raw column names and is written first, so an empty roster still gives a
// sheet with one row.
workbook::SheetOut special_sheet(Cursor& cur, const SpecialReport& r, bool plain) {
  workbook::SheetOut sheet;
  sheet.name = r.title;
  std::vector<Cell> header;
  for (const std::string& c : r.columns) header.push_back(Cell::text(c));
  sheet.rows.push_back(std::move(header));
  // Every column by name: a roster of an older register may lack a later
  // column, which then stays empty.
  for (const Json& row : roster_table::newest_rows(cur, r.kind, "*", std::nullopt)) {
    std::vector<Cell> cells;
    cells.reserve(r.columns.size());
    for (const std::string& c : r.columns) {
      // Looked up with `find`, so an absent column becomes a null, which `report_cell` turns into
      // an empty cell.
      auto it = row.find(c);
      cells.push_back(report_cell(c, it == row.end() ? Json() : *it, plain));
    }
    sheet.rows.push_back(std::move(cells));
  }
  return sheet;
}

// Cuts by position, "2026-03-09" to "20260309"; it needs the YYYY-MM-DD layout, and a text shorter
// than eight characters makes `substr` throw.
std::string compact_date(const std::string& iso) { return iso.substr(0, 4) + iso.substr(5, 2) + iso.substr(8, 2); }

// Picks the rosters, builds their sheets in one database block and logs the export. The masking
// right is settled once, before any row is read, so it is the same for the whole workbook.
Reply get_special(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  bool plain = can_see_plain(user, true);
  // `sent` is kept as received for the log, while the trimmed copy does the choosing. A missing,
  // blank or "all" value chooses every roster.
  std::string sent = req.query_or("kind", "all");
  std::string kind = trim_copy(sent);
  std::vector<const SpecialReport*> chosen;
  for (const SpecialReport& r : SPECIAL_REPORTS)
    if (kind.empty() || kind == "all" || kind == r.kind) chosen.push_back(&r);
  if (chosen.empty()) throw HttpError(400, "不支持专项：" + kind);
  workbook::WorkbookOut book;
  with_db(s.db, [&](Cursor& cur) {
    book.sheets.clear();  // a block run again starts over
    for (const SpecialReport* r : chosen) book.sheets.push_back(special_sheet(cur, *r, plain));
  });
  std::string day = compact_date(s.clock.today());
  // A single roster gives its own name, as in veterans_20260309.xlsx; several share the
  // special_report name.
  std::string name = chosen.size() > 1 ? "special_report_" + day + ".xlsx" : std::string(chosen[0]->kind) + "_" + day + ".xlsx";
  Reply reply = xlsx_response(std::move(book), name);
  reply.log({user.id, "export", "report_special", nullptr, sent});
  return reply;
}

// ---- population ----

const char* const kBands[] = {"0-17", "18-35", "36-59", "60+", "未知年龄"};

// Serves as the count of one resident, of one group and of the whole report; `add` joins them at
// both levels.
struct GroupCounts {
  std::int64_t people = 0, male = 0, female = 0, other = 0;
  // In the order of `kBands`, with index 4 for an unknown age; `band_of`, the header and the age
  // sheet all depend on that order.
  std::array<std::int64_t, 5> bands{};
  void add(const GroupCounts& o) {
    people += o.people, male += o.male, female += o.female, other += o.other;
    for (size_t i = 0; i < bands.size(); ++i) bands[i] += o.bands[i];
  }
};

// The report's age band as of `day`: a readable birth date (a later one
// gives 0), else the ID number's birth date; 4 for none.
size_t band_of(const Json& birth_date, const std::string& id_card, const idc::Date& day, const idc::Date& today) {
  std::optional<idc::Date> birth;
  std::string stored = as_text(birth_date);
  if (!stored.empty()) birth = idc::parse_iso_date(stored);
  else if (!id_card.empty()) birth = idc::birth_date_from_id_card(id_card, today);
  if (!birth) return 4;
  // A birth after `day` would give a negative age and is counted as 0. Someone born on 2010-06-01
  // is 15 on 2026-03-31 and falls in band 0.
  int age = std::max(0, idc::whole_years(*birth, day));
  // Both ends of a band belong to it: 17 gives 0, 18 and 35 give 1, 36 and 59 give 2, and 60 gives
  // 3.
  return age < 18 ? 0 : age <= 35 ? 1 : age <= 59 ? 2 : 3;
}

struct Period {
  bool quarterly = false;
  std::string title;  // 2026年 / 2026年Q4
  idc::Date day;      // the day ages are taken on
};

// Turns the query into a title and the day ages are taken on. Year 0 means the current year, and
// any `period` but "quarter" is treated as a year.
Period period_of(const std::string& period, std::int64_t year, std::int64_t quarter, const idc::Date& today) {
  using namespace std::chrono;
  int this_year = static_cast<int>(today.year());
  int y = year == 0 ? this_year : static_cast<int>(year);
  Period p;
  if (period == "quarter") {
    // A quarter outside 1 to 4 falls back to the current one: for November, (11 - 1) / 3 + 1 = 4.
    int q = quarter >= 1 && quarter <= 4 ? static_cast<int>(quarter)
                                         : (static_cast<int>(static_cast<unsigned>(today.month())) - 1) / 3 + 1;
    p.quarterly = true;
    p.title = std::to_string(y) + "年Q" + std::to_string(q);
    // The last day of the quarter's third month, so Q1 gives March 31. It is used even while the
    // quarter is still running.
    p.day = idc::Date{std::chrono::year{y} / month{static_cast<unsigned>(3 * q)} / last};
  } else {
    p.title = std::to_string(y) + "年";
    // A past year is taken at its December 31, the current or a later one at today.
    p.day = y < this_year ? idc::Date{std::chrono::year{y}, month{12}, day{31}} : today;
  }
  return p;
}

// The residents are read without regard to the period; `day` changes only the age band each one
// falls in. A report on a past year therefore shows today's living population at the ages it had
// then.
std::map<std::string, GroupCounts> population_groups(Cursor& cur, bool by_grid, const idc::Date& day,
                                                     const idc::Date& today) {
  // Building -> the names of the grids whose building rows name it, byte
  // for byte; rows of grids that are gone count for none.
  std::map<std::string, std::vector<std::string>> grids_of;
  if (by_grid)
    for (const Json& row : grids_table::building_grid_names(cur))
      grids_of[as_text(row["building"])].push_back(as_text(row["name"]));

  std::map<std::string, GroupCounts> groups;
  for (const Json& r : resident_reads::living_with_building(cur)) {
    // Each resident becomes a count of one, with a single gender field and a single band set, so
    // the genders and the bands each add up to `people`.
    GroupCounts one;
    one.people = 1;
    std::string gender = as_text(r["gender"]);
    (gender == "男" ? one.male : gender == "女" ? one.female : one.other) = 1;
    one.bands[band_of(r["birth_date"], as_text(r["id_card"]), day, today)] = 1;
    std::string building = as_text(r["building"]);
    if (!by_grid) {
      // Trimmed here, so " 3栋" and "3栋" share a row; the grid lookup below uses the untrimmed
      // text, because its keys are matched byte for byte.
      std::string key = trim_copy(building);
      groups[key.empty() ? "未填楼栋" : key].add(one);
      continue;
    }
    auto it = grids_of.find(building);
    if (it == grids_of.end()) {
      // Residents whose building is in no grid are kept under the building's name with a suffix,
      // so they still show up and count in the total.
      groups[(building.empty() ? std::string("未分楼栋") : building) + "（未入网格）"].add(one);
      continue;
    }
    // A building listed under two grids adds its residents to both, and the total row, being a sum
    // of the rows, then includes them twice.
    for (const std::string& grid : it->second) groups[grid].add(one);
  }
  return groups;
}

// The cells must keep the order of the header in `population_book`: label, people, male, female,
// other, then the five bands.
std::vector<Cell> count_row(const std::string& label, const GroupCounts& c) {
  std::vector<Cell> row = {Cell::text(label), Cell::number(c.people), Cell::number(c.male), Cell::number(c.female),
                           Cell::number(c.other)};
  for (std::int64_t n : c.bands) row.push_back(Cell::number(static_cast<double>(n)));
  return row;
}

// Builds three sheets from the same groups. The detail loop fills `sums` as it writes the rows, so
// the total row and the age sheet have to come after it.
workbook::WorkbookOut population_book(const Period& p, bool by_grid, const std::map<std::string, GroupCounts>& groups) {
  auto text_row = [](const std::string& a, const std::string& b) { return std::vector<Cell>{Cell::text(a), Cell::text(b)}; };
  workbook::SheetOut about{"报表说明", {}, {}, {}, {}};
  about.rows = {text_row("系统", "禾邻系统"),
                text_row("报表", std::string("人口结构") + (p.quarterly ? "季报" : "年报")),
                text_row("周期", p.title),
                text_row("统计日", idc::format_date(p.day)),
                text_row("分组", by_grid ? "按网格" : "按楼栋"),
                text_row("说明", "仅统计在世且未删除居民")};
  workbook::SheetOut detail{"分组明细", {}, {}, {}, {}};
  std::vector<Cell> header;
  for (const char* h : {"分组", "人数", "男", "女", "未知性别"}) header.push_back(Cell::text(h));
  for (const char* b : kBands) header.push_back(Cell::text(b));
  detail.rows.push_back(std::move(header));
  GroupCounts sums;
  for (const auto& [label, c] : groups) {
    detail.rows.push_back(count_row(label, c));
    sums.add(c);
  }
  detail.rows.push_back(count_row("合计", sums));
  workbook::SheetOut ages{"年龄汇总", {}, {}, {}, {}};
  ages.rows.push_back({Cell::text("年龄段"), Cell::text("人数")});
  for (size_t i = 0; i < sums.bands.size(); ++i)
    ages.rows.push_back({Cell::text(kBands[i]), Cell::number(static_cast<double>(sums.bands[i]))});
  workbook::WorkbookOut book;
  book.sheets = {std::move(about), std::move(detail), std::move(ages)};
  return book;
}

Reply get_population(const Services& s, Request& req) {
  RequestUser user = current_user(s, req);
  std::int64_t year = query_int(req, "year", 0);
  std::int64_t quarter = query_int(req, "quarter", 0);
  // Year 0 passes, as it stands for the current year. The limit also keeps the later cast to `int`
  // within range.
  if (year != 0 && (year < 1 || year > 9999)) throw HttpError(400, "年份无效");
  std::string group_by = query_text(req, "group_by") == "grid" ? "grid" : "building";
  // The clock is read once, so the period, the ages and the date in the file name agree even
  // around midnight.
  std::string today_text = s.clock.today();
  // The result is used without a check, which relies on the clock giving a valid ISO date.
  idc::Date today = *idc::parse_iso_date(today_text);
  Period p = period_of(req.query_or("period", "year"), year, quarter, today);
  auto groups = with_db(s.db, [&](Cursor& cur) { return population_groups(cur, group_by == "grid", p.day, today); });
  std::string title = p.title;
  // Leaves only ASCII in the file name: "2026年Q4" becomes "2026YQ4". The loop ends because the
  // replacement holds no 年.
  for (size_t at; (at = title.find("年")) != std::string::npos;) title.replace(at, std::string("年").size(), "Y");
  Reply reply = xlsx_response(population_book(p, group_by == "grid", groups),
                              "population_" + title + "_" + group_by + "_" + compact_date(today_text) + ".xlsx");
  // The log keeps the unchanged title, for example "2026年Q4/grid".
  reply.log({user.id, "export", "report_population", nullptr, p.title + "/" + group_by});
  return reply;
}

}  // namespace

void register_routes(App& app, Services& services) {
  app.get("/api/reports/special", route_to(get_special, services));
  app.get("/api/reports/population", route_to(get_population, services));
}

}  // namespace helin::reports
