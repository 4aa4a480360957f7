/*
 * Builds one farm register per process and refills it when its planting rows are gone. The first
 * call sends a farm request so the tables exist, then turns the live households into plot lines,
 * kept as CSV and workbook bytes for later refills. A fill empties the tables, posts the CSV over
 * HTTP, reads the new plots back and derives planting rows from their ids by plain arithmetic,
 * with no random source. Direct statements share the connection behind `floor` and are committed
 * before the next HTTP request.
 */
#include "bench/support/farm_register.h"

#include <cstdio>
#include <cstdlib>
#include <map>

#include "api/register/farm_areas.h"
#include "common/workbook.h"

namespace helin::bench {

namespace {

constexpr const char* kVillage = "幸福村";

// The multiplier shares no factor with 8000000, so nearby ids get well-spread, distinct areas: id
// 1 gives 8021947 % 8000000 = 21947, plus 500000 = 521947 millionths.
std::string land_text(std::int64_t household_id) {
  // 0.5 to 8.5 亩, to the millionth.
  return farm::sql_text(500000 + (household_id * 7919 * 1013) % 8000000);
}

// Quotes a cell only when it holds a comma, quote or line feed, doubling inner quotes: a"b becomes
// "a""b".
std::string csv_cell(const std::string& s) {
  if (s.find_first_of(",\"\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

void make_files(FarmRegister& f) {
  std::map<std::string, int> seen;  // group and head's name: how often so far
  Cursor& cur = f.reg->floor->cursor();
  for (const Json& r :
       cur.execute("SELECT h.id, h.household_no, h.head_name, COALESCE(g.name, '') AS group_name,"
                   " COALESCE(MIN(r.id_card), '') AS id_card FROM households h"
                   " LEFT JOIN village_groups g ON g.id = h.group_id"
                   " LEFT JOIN residents r ON r.household_id = h.id AND r.relation = '户主' AND r.deleted_at IS NULL"
                   " WHERE h.deleted_at IS NULL GROUP BY h.id ORDER BY h.id")
           .fetchall()) {
    FarmPlotLine l;
    l.village = kVillage;
    l.group = as_text(r["group_name"]);
    l.household = as_text(r["head_name"]);
    // The first household with a name in its group keeps it bare, as the count is still 0; later
    // ones get their household number appended. The key is taken before that change, so a third
    // namesake is still recognised.
    if (seen[l.group + "\n" + l.household]++) l.household += "（" + as_text(r["household_no"]) + "）";
    l.id_card = as_text(r["id_card"]);
    // Only 18-character numbers go into the files; a 15-digit card becomes an empty cell.
    if (l.id_card.size() != 18) l.id_card.clear();
    l.land = land_text(as_int(r["id"]));
    f.lines.push_back(std::move(l));
  }
  f.reg->floor->commit();
  f.csv = "村,组,户,身份证,耕地数量\n";
  workbook::SheetOut sheet;
  sheet.name = "耕地";
  sheet.rows.push_back({workbook::Cell::text("村"), workbook::Cell::text("组"), workbook::Cell::text("户"),
                        workbook::Cell::text("身份证"), workbook::Cell::text("耕地数量")});
  for (const FarmPlotLine& l : f.lines) {
    f.csv += csv_cell(l.village) + "," + csv_cell(l.group) + "," + csv_cell(l.household) + "," + l.id_card + "," +
             l.land + "\n";
    // The ID number stays text because a numeric cell would lose digits of an 18-digit value and
    // cannot hold a final X.
    sheet.rows.push_back({workbook::Cell::text(l.village), workbook::Cell::text(l.group),
                          workbook::Cell::text(l.household), workbook::Cell::text(l.id_card),
                          workbook::Cell::number(std::stod(l.land))});
  }
  workbook::WorkbookOut book;
  book.sheets.push_back(std::move(sheet));
  f.xlsx = workbook::write(book);
}

// `table` is joined into the SQL, since a table name cannot be a bound parameter; pass fixed names
// only.
std::int64_t count_of(BenchRegister& reg, const char* table) {
  Cursor& cur = reg.floor->cursor();
  std::int64_t n = as_int((*cur.execute(std::string("SELECT COUNT(*) AS n FROM ") + table).fetchone())["n"]);
  reg.floor->commit();
  return n;
}

void fill(FarmRegister& f) {
  BenchRegister& r = *f.reg;
  empty_farm(r);
  std::string why;
  if (!import_farm_file(r, f.csv, "耕地.csv", "text/csv", why)) {
    std::fprintf(stderr, "the farm import failed: %s\n", why.c_str());
    std::exit(1);
  }
  Cursor& cur = r.floor->cursor();
  std::vector<Args> plantings;
  const char* big[] = {"李大户", "王大户", "陈合作社", "周农场", "吴家庭农场"};
  // ROUND comes before CAST because CAST truncates, and a product just under a whole number would
  // lose a millionth.
  for (const Json& p :
       cur.execute("SELECT id, household, CAST(ROUND(land_area * 1000000) AS INTEGER) AS land FROM farm_plots ORDER BY id")
           .fetchall()) {
    std::int64_t id = as_int(p["id"]), land = as_int(p["land"]);
    // 1, 2 or 3 rows, 1.5 a plot on average.
    int n = id % 6 < 4 ? 1 : id % 6 == 4 ? 2 : 3;
    // With land 4000000 and id 5, n is 3 and each part 1000000; the last quarter, plus any
    // division remainder, stays unsplit.
    std::int64_t each = land / (n + 1);  // a part is left unsplit
    auto dec = [](std::int64_t m) { return farm::sql_text(m); };
    for (int i = 0; i < n; ++i) {
      // The household plants the first part and large planters the rest: id 5 gives big[1], then
      // big[2].
      std::string planter = i == 0 ? as_text(p["household"]) : std::string(big[(id + i) % 5]);
      // Odd plots grow early rice and even ones middle rice; multiples of 5 have no late rice, and
      // only multiples of 7 have ratoon rice, on half the part.
      plantings.push_back({id, planter, dec(each), dec(id % 2 ? each : 0), dec(id % 2 ? 0 : each),
                           dec(id % 5 ? each : 0), dec(id % 7 ? 0 : each / 2), ""});
    }
  }
  cur.executemany("INSERT INTO farm_plantings (plot_id, planter_name, area, early_rice, middle_rice, late_rice,"
                  " ratoon_rice, remark) VALUES (%s, %s, %s, %s, %s, %s, %s, %s)",
                  plantings);
  r.floor->commit();
  // Refreshes the planner's statistics after the bulk load, so queries are planned for the filled
  // tables.
  cur.execute("ANALYZE");
  r.floor->commit();
}

}  // namespace

// Each call makes a new client, so a caller gains from keep-alive only by holding on to the one it
// got.
httplib::Client farm_client(const BenchRegister& reg) {
  httplib::Client c("127.0.0.1", reg.port);
  c.set_keep_alive(true);
  c.set_tcp_nodelay(true);
  c.set_read_timeout(600, 0);
  c.set_write_timeout(600, 0);
  // No Accept-Encoding: the replies' own cost, without the transport's
  // compression (httplib compresses JSON for clients that accept it).
  c.set_decompress(false);
  return c;
}

httplib::Headers farm_auth(const BenchRegister& reg) { return {{"Authorization", "Bearer " + reg.admin}}; }

void empty_farm(BenchRegister& reg) {
  Cursor& cur = reg.floor->cursor();
  cur.execute("DELETE FROM farm_plantings");
  cur.execute("DELETE FROM farm_plots");
  reg.floor->commit();
}

bool import_farm_file(BenchRegister& reg, const std::string& bytes, const char* name, const char* type,
                      std::string& why) {
  httplib::MultipartFormDataItems items = {{"file", bytes, name, type}};
  auto res = farm_client(reg).Post("/api/farm/import", farm_auth(reg), items);
  if (res && res->status == 200) return true;
  // A missing response is a transport failure and gives the client's error text; otherwise `why`
  // gets the status and at most 300 bytes of the body.
  why = !res ? httplib::to_string(res.error()) : std::to_string(res->status) + " " + res->body.substr(0, 300);
  return false;
}

FarmRegister& farm_register(const RegisterRecipe& recipe) {
  // Shared by all callers: `recipe` counts only on the first call, and a later refill changes the
  // same object.
  static FarmRegister f;
  if (!f.reg) {
    f.reg = &sqlite_register(recipe);
    f.village = kVillage;
    // The farm tables are made by the first farm request.
    auto res = farm_client(*f.reg).Get("/api/farm/filters", farm_auth(*f.reg));
    if (!res || res->status != 200) {
      std::fprintf(stderr, "the farm tables were not made\n");
      std::exit(1);
    }
    make_files(f);
  }
  if (count_of(*f.reg, "farm_plantings") == 0) {
    fill(f);
    Cursor& cur = f.reg->floor->cursor();
    // Sorting by the leading number puts 2组 before 10组, which plain text order would reverse.
    f.first_group = as_text((*cur.execute("SELECT group_name FROM farm_plots WHERE group_name <> '' GROUP BY group_name"
                                          " ORDER BY CAST(group_name AS UNSIGNED), group_name LIMIT 1")
                                  .fetchone())["group_name"]);
    f.reg->floor->commit();
  }
  return f;
}

}  // namespace helin::bench
