// gen_register: fills a register with a made-up but plausible village, for
// benchmarks: villager groups, houses, households with a head and members,
// the veteran, party-member and disabled rosters, ID numbers with their real
// check character (some of the older 15-digit form, a few missing) and phones;
// and the office work over them: grids over every building (a few buildings
// in two grids, a few grids known only by their stored text), grid staff
// users with a leader each, patrol visits over the twelve months up to today
// with follow-up dates, and disputes of every status.
//
//   gen_register --sqlite PATH [--residents N] [--seed S] [--today YYYY-MM-DD]
//   gen_register --mysql HOST:PORT:USER:PASSWORD:DATABASE [--residents N] [--seed S] [--today YYYY-MM-DD]
//   (either form) [--with-changes] [--with-notices] [--with-positions]
//
// SQLite: the file is created with the base schema (admin / the configured
// initial password). MySQL: the database must already hold the base tables.
// The same seed and day give the same register (the visits and disputes are
// dated back from --today, the local date by default). --with-changes adds
// the death and move records of the change history (two rows per death)
// and the two household rosters (低保, 特困). --with-notices adds 300 office
// notices by the administrator (one in ten a draft, one in twenty pinned).
// --with-positions places every house on the map, scattered over a few
// kilometres round the village centre (28.2, 112.9), in WGS-84 degrees.
#include <chrono>
#include <cstdio>
#include <ctime>
#include <map>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "api/http/config.h"
#include "api/register/first_run.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/mysql_store.h"
#include "api/store/sqlite_store.h"

namespace {

using helin::Args;
using helin::Json;

const char* const kSurnames[] = {"李", "王", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周", "徐", "孙", "马", "朱",
                                 "胡", "郭", "何", "高", "林", "罗", "郑", "梁", "谢", "宋", "唐", "许", "韩", "冯"};
const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳", "杰", "娟",
                              "涛", "明", "超", "秀", "霞", "平", "刚", "桂", "英", "华", "建", "国", "红", "玉",
                              "兰", "文", "辉", "春", "梅", "海", "云", "志", "荣", "德", "福", "金"};
const char* const kMemberRelations[] = {"妻", "丈夫", "儿子", "女儿", "儿媳", "孙子", "孙女", "父亲", "母亲"};
const char* const kLevels[] = {"一级", "二级", "三级", "四级", "视力二级", "肢体三级"};

struct Gen {
  std::mt19937_64 rng;
  explicit Gen(std::uint64_t seed) : rng(seed) {}
  int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
  bool chance(double p) { return std::uniform_real_distribution<double>(0, 1)(rng) < p; }
  template <size_t N>
  const char* pick(const char* const (&a)[N]) {
    return a[between(0, N - 1)];
  }
  std::string given() { return std::string(pick(kGiven)) + (chance(0.7) ? pick(kGiven) : ""); }
  std::string phone() {
    static const char* const heads[] = {"13", "15", "17", "18", "19"};
    std::string p = pick(heads);
    for (int i = 0; i < 9; ++i) p += static_cast<char>('0' + between(0, 9));
    return p;
  }
};

struct Birth {
  int y, m, d;
};

std::string iso(const Birth& b) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", b.y, b.m, b.d);
  return buf;
}

// 18 characters with the check character of GB 11643; `male` sets the parity.
std::string id_number(Gen& g, const Birth& b, bool male) {
  char body[18];
  int seq = g.between(0, 499) * 2 + (male ? 1 : 0);
  std::snprintf(body, sizeof body, "430124%04d%02d%02d%03d", b.y, b.m, b.d, seq);
  static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += (body[i] - '0') * weights[i];
  return std::string(body, 17) + "10X98765432"[sum % 11];
}

std::string old_id_number(Gen& g, const Birth& b, bool male) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "430124%02d%02d%02d%02d%d", b.y % 100, b.m, b.d, g.between(0, 99),
                g.between(0, 4) * 2 + (male ? 1 : 0));
  return buf;
}

struct Out {
  std::vector<Args> groups, houses, households, residents, veterans, party, disabled;
};

Out make_village(std::int64_t residents_wanted, std::uint64_t seed) {
  Gen g(seed);
  Out out;
  const int groups = std::max<int>(1, static_cast<int>(residents_wanted / 8000));
  for (int i = 1; i <= groups; ++i)
    out.groups.push_back({std::to_string(i) + "组", "G" + std::to_string(i), std::string(g.pick(kSurnames)) + g.given(),
                          g.phone(), 0});
  std::int64_t rid = 0, hid = 0;
  const int this_year = 2026;
  while (rid < residents_wanted) {
    ++hid;
    int group = g.between(1, groups);
    out.houses.push_back({std::to_string(group) + "组" + std::to_string(g.between(1, 40)) + "栋", "",
                          std::to_string(g.between(1, 3) * 100 + g.between(1, 6)),
                          "幸福村" + std::to_string(group) + "组" + std::to_string(hid) + "号", ""});
    std::string surname = g.pick(kSurnames);
    std::string head_name = surname + g.given();
    char no[32];
    std::snprintf(no, sizeof no, "%02d%05lld", group, static_cast<long long>(hid));
    // A few households stand outside every group.
    Json group_id = g.chance(0.01) ? Json() : Json(group);
    out.households.push_back({hid, no, head_name, group_id});
    int members = 1 + std::min(g.between(0, 5), static_cast<int>(residents_wanted - rid - 1));
    int head_year = this_year - g.between(25, 85);
    for (int k = 0; k < members; ++k) {
      ++rid;
      bool head = k == 0;
      std::string relation = head ? "户主" : g.pick(kMemberRelations);
      bool male = head ? g.chance(0.8) : g.chance(0.5);
      int year = head ? head_year : std::min(this_year - 1, head_year + g.between(-30, 30));
      Birth b{year, g.between(1, 12), g.between(1, 28)};
      std::string name = head ? head_name : (relation == "妻" || relation == "母亲" ? g.pick(kSurnames) : surname) + g.given();
      std::string id_card;
      if (!g.chance(0.02)) id_card = b.y < 1965 && g.chance(0.1) ? old_id_number(g, b, male) : id_number(g, b, male);
      // Old 15-digit cards always come with a recorded birth date here: the
      // comparison server (../shared/bench-peer) reads their birth date from
      // characters 7-14, this server as the card says ("19" and characters
      // 7-12), and the benchmark compares rows of registers both read alike.
      Json birth = g.chance(0.6) || id_card.size() == 15 ? Json(iso(b)) : Json();
      bool dead = g.chance(0.03);
      Json deleted = g.chance(0.01) ? Json("2025-01-02 03:04:05") : Json();
      out.residents.push_back({rid, hid, name, id_card, g.chance(0.7) ? g.phone() : "", male ? "男" : "女", birth,
                               relation, "汉族", dead ? "去世" : "在世",
                               dead ? Json(iso({2020 + g.between(0, 5), g.between(1, 12), g.between(1, 28)})) : Json(),
                               deleted});
      if (g.chance(0.02)) out.veterans.push_back({rid, name, id_card, male ? "男" : "女", g.chance(0.1) ? "现役军人" : "退役军人"});
      if (g.chance(0.05)) out.party.push_back({rid, name, id_card, male ? "男" : "女", "第一支部", "正式党员"});
      if (g.chance(0.03)) out.disabled.push_back({rid, name, id_card, male ? "男" : "女", "肢体", g.pick(kLevels)});
    }
  }
  return out;
}

void fill(helin::Cursor& cur, const Out& v) {
  cur.executemany("INSERT INTO village_groups (name, code, leader_name, phone, sort_order) VALUES (%s, %s, %s, %s, %s)",
                  v.groups);
  cur.executemany("INSERT INTO houses (building, unit, room_no, address, remark) VALUES (%s, %s, %s, %s, %s)", v.houses);
  std::vector<Args> households;
  for (size_t i = 0; i < v.households.size(); ++i) {
    Args a = v.households[i];
    a.insert(a.begin() + 1, static_cast<std::int64_t>(i + 1));  // house_id
    households.push_back(a);
  }
  cur.executemany("INSERT INTO households (id, house_id, household_no, head_name, group_id) VALUES (%s, %s, %s, %s, %s)",
                  households);
  cur.executemany(
      "INSERT INTO residents (id, household_id, name, id_card, phone, gender, birth_date, relation, ethnicity, "
      "life_status, death_date, deleted_at) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
      v.residents);
  cur.executemany("INSERT INTO veterans (resident_id, name, id_card, gender, service_status) VALUES (%s, %s, %s, %s, %s)",
                  v.veterans);
  cur.executemany(
      "INSERT INTO party_members (resident_id, name, id_card, gender, party_branch, party_status) "
      "VALUES (%s, %s, %s, %s, %s, %s)",
      v.party);
  cur.executemany(
      "INSERT INTO disabled_persons (resident_id, name, id_card, gender, disability_type, disability_level) "
      "VALUES (%s, %s, %s, %s, %s, %s)",
      v.disabled);
}

// ---- the office work: grids, grid staff, visits and disputes ----
// Kept apart from the village above and drawn from a generator of its own,
// so the houses, households and residents stay what they were for a seed.

using Day = std::chrono::sys_days;

std::string iso(Day d) {
  std::chrono::year_month_day ymd{d};
  return iso(Birth{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                   static_cast<int>(static_cast<unsigned>(ymd.day()))});
}

Day parse_day(const std::string& text) {
  int y = 0, m = 0, d = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%d", &y, &m, &d) != 3) throw std::runtime_error("--today wants YYYY-MM-DD");
  std::chrono::year_month_day ymd{std::chrono::year(y), std::chrono::month(static_cast<unsigned>(m)),
                                  std::chrono::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) throw std::runtime_error("--today names no day");
  return Day(ymd);
}

Day local_today() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return parse_day(buf);
}

struct GridPlan {
  std::string name, code;
  std::vector<std::string> buildings;
  bool text_only = false;  // no grid_buildings rows: read from grids.buildings
};

struct Office {
  std::vector<GridPlan> grids;
  // Per grid: its worker's user name and display name (the grid's leader).
  std::vector<std::pair<std::string, std::string>> workers;
  std::vector<Args> visits;
  // Dispute rows with the grid's plan index (or -1) in place of grid_id.
  std::vector<Args> disputes;
};

const char* const kVisitTypes[] = {"巡查", "走访", "回访", "排查"};
const char* const kVisitReasons[] = {"日常走访", "独居老人探望", "安全隐患排查", "政策宣传", "矛盾回访", "人口核查"};
const char* const kDisputeTitles[] = {"邻里噪音纠纷", "宅基地界址争议", "家庭赡养纠纷", "楼道堆物", "漏水纠纷",
                                      "低保政策咨询", "道路照明报修", "土地流转诉求"};
const char* const kDisputeStatuses[] = {"待处理", "处理中", "已办结"};
const char* const kDisputeCategories[] = {"矛盾调解", "诉求反映", "其他"};

// Two grids per villager group, each over half of the group's buildings;
// the first also takes the first building of the second half, so a few
// buildings lie in two grids. Every eighth grid has only its stored text.
std::vector<GridPlan> plan_grids(const Out& village) {
  std::map<int, std::map<int, std::string>> by_group;  // group -> number -> building
  for (const Args& house : village.houses) {
    std::string b = house[0].get<std::string>();
    int group = 0, number = 0;
    if (std::sscanf(b.c_str(), "%d组%d栋", &group, &number) == 2) by_group[group][number] = b;
  }
  std::vector<GridPlan> out;
  for (const auto& [group, buildings] : by_group) {
    for (int half = 0; half < 2; ++half) {
      GridPlan p;
      p.name = std::to_string(group) + "组" + (half == 0 ? "东" : "西") + "网格";
      p.code = "W" + std::to_string(group) + "-" + std::to_string(half + 1);
      for (const auto& [number, b] : buildings)
        if ((number > 20) == (half == 1) || (half == 0 && number == 21)) p.buildings.push_back(b);
      p.text_only = out.size() % 8 == 7;
      out.push_back(std::move(p));
    }
  }
  return out;
}

Office make_office(const Out& village, std::uint64_t seed, Day today) {
  Gen g(seed ^ 0x9e3779b97f4a7c15ULL);
  Office o;
  o.grids = plan_grids(village);
  std::map<std::string, std::vector<int>> grids_of;  // building -> plan indexes
  for (size_t i = 0; i < o.grids.size(); ++i) {
    char user[32];
    std::snprintf(user, sizeof user, "grid%02zu", i + 1);
    o.workers.push_back({user, std::string(g.pick(kSurnames)) + g.given()});
    for (const std::string& b : o.grids[i].buildings) grids_of[b].push_back(static_cast<int>(i));
  }
  for (size_t i = 0; i < village.households.size(); ++i) {
    std::int64_t hid = village.households[i][0].get<std::int64_t>();
    const auto& in = grids_of[village.houses[i][0].get<std::string>()];
    std::string staff = in.empty() ? "" : o.workers[static_cast<size_t>(in[0])].second;
    for (int k = g.between(0, 3); k > 0; --k) {
      Day when = today - std::chrono::days(g.between(0, 364));
      Json follow = g.chance(0.4) ? Json(iso(when + std::chrono::days(g.between(7, 60)))) : Json();
      o.visits.push_back({hid, iso(when), g.pick(kVisitTypes), g.pick(kVisitReasons),
                          g.chance(0.5) ? "已了解情况" : "", follow, staff});
    }
    if (g.chance(0.02)) {
      std::string status = g.pick(kDisputeStatuses);
      Day occur = today - std::chrono::days(g.between(0, 364));
      Json close = status == "已办结" ? Json(iso(occur + std::chrono::days(g.between(1, 30)))) : Json();
      int grid = in.empty() || g.chance(0.1) ? -1 : in[0];
      o.disputes.push_back({g.pick(kDisputeTitles), g.pick(kDisputeCategories), status, hid, grid,
                            std::string(g.pick(kSurnames)) + g.given(), g.phone(), iso(occur), close, staff});
    }
  }
  return o;
}

void fill_office(helin::Cursor& cur, const Office& o) {
  std::vector<std::int64_t> grid_ids, user_ids;
  for (size_t i = 0; i < o.grids.size(); ++i) {
    const GridPlan& p = o.grids[i];
    std::string text;
    for (const std::string& b : p.buildings) text += (text.empty() ? "" : ",") + b;
    cur.execute("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, '', %s, %s, 1)",
                {o.workers[i].first, o.workers[i].second, "staff"});
    std::int64_t uid = cur.lastrowid();
    user_ids.push_back(uid);
    cur.execute("INSERT INTO grids (name, code, buildings, leader_user_id, leader_name, phone) "
                "VALUES (%s, %s, %s, %s, %s, %s)",
                {p.name, p.code, text, uid, o.workers[i].second, ""});
    std::int64_t gid = cur.lastrowid();
    grid_ids.push_back(gid);
    if (!p.text_only) {
      std::vector<Args> rows;
      for (const std::string& b : p.buildings) rows.push_back({gid, b});
      cur.executemany("INSERT INTO grid_buildings (grid_id, building) VALUES (%s, %s)", rows);
    }
    cur.execute("INSERT INTO grid_staff (grid_id, user_id, is_leader) VALUES (%s, %s, 1)", {gid, uid});
  }
  // Each worker also helps in the grid before his own.
  for (size_t i = 1; i < grid_ids.size(); ++i)
    cur.execute("INSERT INTO grid_staff (grid_id, user_id, is_leader) VALUES (%s, %s, 0)", {grid_ids[i - 1], user_ids[i]});
  cur.executemany(
      "INSERT INTO visit_records (household_id, visit_date, visit_type, reason, result, next_follow_date, staff_name) "
      "VALUES (%s, %s, %s, %s, %s, %s, %s)",
      o.visits);
  std::vector<Args> disputes;
  for (Args d : o.disputes) {
    int plan = static_cast<int>(d[4].get<std::int64_t>());
    d[4] = plan < 0 ? Json() : Json(grid_ids[static_cast<size_t>(plan)]);
    disputes.push_back(std::move(d));
  }
  cur.executemany(
      "INSERT INTO disputes (title, category, status, household_id, grid_id, contact_name, contact_phone, occur_date, "
      "close_date, handler_name) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
      disputes);
}

// ---- with --with-changes: death and move records, household rosters ----
// Drawn from a generator of their own, so the rest stays what it was.

struct Changes {
  std::vector<Args> change_logs, dibao, tekun;
};

Changes make_changes(const Out& village, std::uint64_t seed, Day today) {
  Gen g(seed ^ 0x5bd1e9955bd1e995ULL);
  Changes c;
  for (const Args& r : village.residents) {
    std::int64_t rid = r[0].get<std::int64_t>();
    if (r[9] == "去世") {
      // A death registration writes two rows for the person.
      Day when = today - std::chrono::days(g.between(0, 700));
      std::string at = iso(when) + " 10:00:00";
      c.change_logs.push_back({"resident", rid, "decease", "life_status", "在世", "去世", at});
      c.change_logs.push_back({"resident", rid, "decease", "death_date", "", iso(when), at});
    }
    if (g.chance(0.03) || g.chance(0.02)) {
      Day when = today - std::chrono::days(g.between(0, 364));
      c.change_logs.push_back({"resident", rid, g.chance(0.6) ? "move_in" : "move_out", "household_id", "", "",
                               iso(when) + " 09:00:00"});
    }
  }
  for (const Args& h : village.households) {
    std::int64_t hid = h[0].get<std::int64_t>();
    if (g.chance(0.03))
      c.dibao.push_back({hid, h[2], g.between(1, 5), "A类", 300 + g.between(0, 400), iso(today - std::chrono::days(g.between(0, 2000)))});
    if (g.chance(0.01))
      c.tekun.push_back({hid, h[2], "分散供养", 500 + g.between(0, 300), iso(today - std::chrono::days(g.between(0, 2000)))});
  }
  return c;
}

void fill_changes(helin::Cursor& cur, const Changes& c) {
  cur.executemany(
      "INSERT INTO change_logs (entity_type, entity_id, action, field_name, old_value, new_value, created_at) "
      "VALUES (%s, %s, %s, %s, %s, %s, %s)",
      c.change_logs);
  cur.executemany(
      "INSERT INTO dibao_households (household_id, head_name, member_count, category, monthly_amount, start_date) "
      "VALUES (%s, %s, %s, %s, %s, %s)",
      c.dibao);
  cur.executemany(
      "INSERT INTO tekun_households (household_id, head_name, support_type, monthly_amount, start_date) "
      "VALUES (%s, %s, %s, %s, %s)",
      c.tekun);
}

// ---- with --with-notices: the office notices ----

std::vector<Args> make_notices(std::uint64_t seed) {
  Gen g(seed ^ 0x9e3779b97f4a7c15ULL);
  std::vector<Args> out;
  for (int i = 1; i <= 300; ++i)
    out.push_back({"通知第" + std::to_string(i) + "号", "村委会通知正文，第" + std::to_string(i) + "号。",
                   g.chance(0.05) ? 1 : 0, g.chance(0.1) ? 0 : 1, 1});
  return out;
}

void fill_notices(helin::Cursor& cur, const std::vector<Args>& notices) {
  cur.executemany("INSERT INTO notices (title, content, is_pinned, status, user_id) VALUES (%s, %s, %s, %s, %s)",
                  notices);
}

// ---- with --with-positions: house positions ----

void fill_positions(helin::Cursor& cur, std::size_t houses, std::uint64_t seed) {
  Gen g(seed ^ 0x5851f42d4c957f2dULL);
  std::vector<Args> rows;
  rows.reserve(houses);
  for (std::size_t i = 1; i <= houses; ++i)
    rows.push_back({28.2 + (g.between(0, 40000) - 20000) * 1e-6, 112.9 + (g.between(0, 40000) - 20000) * 1e-6,
                    static_cast<std::int64_t>(i)});
  cur.executemany("UPDATE houses SET lat = %s, lng = %s WHERE id = %s", rows);
}

}  // namespace

int main(int argc, char** argv) {
  std::string sqlite, mysql;
  std::int64_t residents = 100000;
  std::uint64_t seed = 20240601;
  std::string today;
  bool with_changes = false, with_notices = false, with_positions = false;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--with-changes")) with_changes = true;
    if (!std::strcmp(argv[i], "--with-notices")) with_notices = true;
    if (!std::strcmp(argv[i], "--with-positions")) with_positions = true;
  }
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--with-changes") || !std::strcmp(argv[i], "--with-notices") ||
        !std::strcmp(argv[i], "--with-positions")) {
      --i;
      continue;
    }
    if (!std::strcmp(argv[i], "--sqlite")) sqlite = argv[i + 1];
    else if (!std::strcmp(argv[i], "--mysql")) mysql = argv[i + 1];
    else if (!std::strcmp(argv[i], "--residents")) residents = std::stoll(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--seed")) seed = std::stoull(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--today")) today = argv[i + 1];
  }
  if (sqlite.empty() == mysql.empty()) {
    std::fprintf(stderr,
                 "usage: gen_register (--sqlite PATH | --mysql HOST:PORT:USER:PASSWORD:DB) [--residents N] [--seed S]"
                  " [--today YYYY-MM-DD] [--with-changes] [--with-notices] [--with-positions]\n");
    return 2;
  }
  try {
    Out village = make_village(residents, seed);
    Day day = today.empty() ? local_today() : parse_day(today);
    Office office = make_office(village, seed, day);
    std::unique_ptr<helin::Connection> conn;
    if (!sqlite.empty()) {
      helin::init_sqlite_db(sqlite, helin::Config::from_env().admin_initial_password);
      conn = helin::sqlite_connect(sqlite);
    } else {
      helin::MysqlSettings m;
      std::vector<std::string> parts;
      size_t start = 0;
      for (size_t p; (p = mysql.find(':', start)) != std::string::npos && parts.size() < 4; start = p + 1)
        parts.push_back(mysql.substr(start, p - start));
      parts.push_back(mysql.substr(start));
      if (parts.size() != 5) throw std::runtime_error("--mysql wants HOST:PORT:USER:PASSWORD:DATABASE");
      m.host = parts[0];
      m.port = std::stoi(parts[1]);
      m.user = parts[2];
      m.password = parts[3];
      m.database = parts[4];
      conn = helin::mysql_connect(m);
    }
    fill(conn->cursor(), village);
    fill_office(conn->cursor(), office);
    if (with_changes) fill_changes(conn->cursor(), make_changes(village, seed, day));
    if (with_notices) fill_notices(conn->cursor(), make_notices(seed));
    if (with_positions) fill_positions(conn->cursor(), village.houses.size(), seed);
    conn->commit();
    conn.reset();
    // Connections keep their write-ahead log on close: fold it into the
    // file, so a copy of the file alone is the whole register.
    if (!sqlite.empty()) helin::sqlite_checkpoint(sqlite);
    std::printf("%zu groups, %zu households, %zu residents, %zu veterans, %zu party members, %zu disabled\n",
                village.groups.size(), village.households.size(), village.residents.size(), village.veterans.size(),
                village.party.size(), village.disabled.size());
    std::printf("%zu grids, %zu visits, %zu disputes\n", office.grids.size(), office.visits.size(),
                office.disputes.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gen_register: %s\n", e.what());
    return 1;
  }
  return 0;
}
