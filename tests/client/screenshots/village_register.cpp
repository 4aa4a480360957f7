/*
 * Fills a test database with one made-up village, built from constant tables of people, households
 * and houses. Dependent records look people up by name through village_person, so their ids,
 * phones and ID numbers are derived from the table instead of being typed again.
 * write_village_register runs the steps in order: plain rows through a cursor, party rows through
 * SQL, then teams and civil-relief records through the client API. Later steps read or refer to
 * what earlier ones stored, so that order has to hold. Births and terms of office have fixed
 * dates, while disputes and visits are dated from the current day.
 */
#include "tests/client/screenshots/village_register.h"

#include <QDate>

#include <cstdio>
#include <stdexcept>

#include "api/store/store.h"
#include "client/app/kind_tables.h"
#include "client/forms/pickers.h"
#include "client/net/api.h"
#include "tests/client/support/register_server.h"

namespace helin::test {

namespace {

// 长沙县: the county part of every ID number of the register.
constexpr const char* kVillageArea = "430121";

// Ids run from 1 to 29, and each household starts with its head. An id does more than number a
// row: village_id_card turns it into the order digits of the ID number, so renumbering a person
// changes that too. The vector is built on the first call and then kept, so references into it
// stay valid.
const std::vector<VillagePerson>& village_people_table() {
  static const std::vector<VillagePerson> people = {
      {1, 1, "王建国", "男", "户主", "1962-03-18", "13873102001", ""},
      {2, 1, "李秀英", "女", "配偶", "1964-07-02", "13873102002", ""},
      {3, 1, "王小明", "男", "长子", "1988-10-11", "13873102003", ""},
      {4, 1, "陈晓燕", "女", "儿媳", "1990-05-20", "13873102004", ""},
      {5, 1, "王小宝", "男", "孙子", "2015-08-08", "", ""},
      {6, 2, "张德福", "男", "户主", "1958-01-25", "13873102006", ""},
      {7, 2, "刘桂兰", "女", "配偶", "1960-05-09", "13873102007", ""},
      {8, 2, "张丽", "女", "长女", "1986-12-30", "13873102008", ""},
      {9, 2, "张婷", "女", "次女", "1989-04-16", "13873102009", ""},
      {10, 3, "陈长生", "男", "户主", "1948-09-09", "13873102010", ""},
      {11, 3, "赵淑芬", "女", "配偶", "1950-02-14", "13873102011", ""},
      {12, 4, "周建华", "男", "户主", "1975-06-21", "13873102012", ""},
      {13, 4, "周桂香", "女", "母亲", "1949-11-02", "", ""},
      {14, 4, "周晓", "男", "长子", "2012-08-08", "", ""},
      {15, 5, "吴美玲", "女", "户主", "1981-11-03", "13873102015", ""},
      {16, 6, "郑国强", "男", "户主", "1955-03-27", "13873102016", ""},
      {17, 6, "孙立新", "女", "配偶", "1957-10-19", "13873102017", ""},
      {18, 7, "杨志强", "男", "户主", "1979-04-12", "13873102018", ""},
      {19, 7, "黄玉梅", "女", "配偶", "1982-09-30", "13873102019", ""},
      {20, 7, "杨帆", "男", "长子", "2006-02-18", "13873102020", ""},
      {21, 7, "杨柳", "女", "长女", "2010-07-07", "", ""},
      {22, 8, "李德明", "男", "户主", "1953-12-01", "13873102022", ""},
      {23, 8, "何翠英", "女", "配偶", "1955-03-15", "", "2025-11-20"},
      {24, 9, "黄志刚", "男", "户主", "1968-06-06", "13873102024", ""},
      {25, 9, "徐丽华", "女", "配偶", "1970-01-23", "13873102025", ""},
      {26, 9, "黄佳怡", "女", "长女", "1995-03-03", "13873102026", ""},
      {27, 10, "孙建平", "男", "户主", "1985-10-10", "13873102027", ""},
      {28, 10, "马春花", "女", "配偶", "1987-02-02", "13873102028", ""},
      {29, 10, "孙浩", "男", "长子", "2013-05-05", "", ""},
  };
  return people;
}

// The head repeats the name of the household's 户主 in the people table. Nothing here compares the
// two, so they have to be changed together.
struct VillageHousehold {
  int id, house, group;
  const char* head;
  double land_area;
  const char* actual_address;  // where a household lives apart from its house
};

// Each household has the same id as its house and the same group as that house: household 5 is in
// house 5, and both name group 1. The number of rows is also stated in kVillageHouseholds.
const std::vector<VillageHousehold>& village_households() {
  static const std::vector<VillageHousehold> households = {
      {1, 1, 1, "王建国", 3.5, ""},  {2, 2, 2, "张德福", 2.8, ""}, {3, 3, 3, "陈长生", 1.6, ""},
      {4, 4, 4, "周建华", 2.2, ""},  {5, 5, 1, "吴美玲", 1.2, "长沙市岳麓区麓谷街道"},
      {6, 6, 2, "郑国强", 1.9, ""},  {7, 7, 3, "杨志强", 2.6, ""}, {8, 8, 4, "李德明", 1.0, ""},
      {9, 9, 1, "黄志刚", 3.1, ""},  {10, 10, 2, "孙建平", 2.4, ""},
  };
  return households;
}

// The houses: building = the group's number, and where each stands on the
// map (the last of each four unplaced).
struct VillageHouse {
  int id, group;
  const char* unit;
  const char* room;
  const char* address;
  double lat, lng;  // 0: not placed
};

// Houses 11 and 12 stand without a household, since the households take 1 to 10. The header's
// kVillageHouses states the number of rows separately, so adding a house means changing both.
const std::vector<VillageHouse>& village_houses() {
  static const std::vector<VillageHouse> houses = {
      {1, 1, "1", "101", "青山村一组18号", 28.2011, 112.8987},  {2, 2, "1", "102", "青山村二组3号", 28.1989, 112.9013},
      {3, 3, "1", "103", "青山村三组6号", 28.2022, 112.9026},   {4, 4, "1", "104", "青山村四组9号", 0, 0},
      {5, 1, "2", "105", "青山村一组21号", 28.2004, 112.8974},  {6, 2, "2", "106", "青山村二组11号", 28.1978, 112.9039},
      {7, 3, "2", "107", "青山村三组2号", 28.2033, 112.9005},   {8, 4, "2", "108", "青山村四组5号", 0, 0},
      {9, 1, "1", "109", "青山村一组26号", 28.1995, 112.8961},  {10, 2, "1", "110", "青山村二组15号", 28.1967, 112.9021},
      {11, 3, "1", "111", "青山村三组7号", 28.2044, 112.9048},  {12, 4, "1", "112", "青山村四组2号", 0, 0},
  };
  return houses;
}

// Entry g leads group g + 1 and lives in it: the third leader belongs to household 7, which is in
// group 3. Each name must be in the people table, because the id lookup throws otherwise.
const char* const kVillageGroupLeaders[] = {"王建国", "张德福", "杨志强", "周建华"};

// A date `days` from today, as the register stores it.
std::string village_day(int days) {
  // A negative count goes back in time, so -15 gives the day fifteen days ago. The date is the
  // local one at the moment of the call.
  return QDate::currentDate().addDays(days).toString("yyyy-MM-dd").toStdString();
}

// Someone without a phone gets an empty string, not a null, unlike a missing death date, which is
// written as null.
Json village_phone(const VillagePerson& p) { return *p.phone ? Json(p.phone) : Json(""); }

// Rows go in before the rows that carry their ids: groups and houses, then households, then
// residents, then the records about them. Ids are written out because the tables refer to each
// other by these numbers. Apart from four settings nothing is cleared, so this expects a database
// that doesn't hold these rows yet.
void write_village_rows(Cursor& cur) {
  // Values already stored under these keys would otherwise stay beside the new ones or clash with
  // them. The list has to name the same keys as the loop below.
  cur.execute("DELETE FROM app_settings WHERE k IN ('village_code', 'village_intro', 'office_lat', 'office_lng')");
  for (const auto& [k, v] : std::vector<std::pair<const char*, const char*>>{
           {"village_code", "430121105201"},
           {"village_intro", "青山村位于青山脚下，全村辖 4 个村民小组，以水稻、油茶种植为主，近年发展乡村旅游与农家乐。"},
           {"office_lat", "28.2000000"},
           {"office_lng", "112.9000000"}})
    cur.execute("INSERT INTO app_settings (k, v) VALUES (%s, %s)", {k, v});
  const std::vector<std::string>& groups = village_group_names();
  // One index serves the names, the leaders and the numbering: g = 0 writes id 1, code G01 and
  // sort order 1. Both lists must therefore have at least four entries in the same order.
  for (int g = 0; g < 4; ++g) {
    const VillagePerson& leader = village_person(kVillageGroupLeaders[g]);
    cur.execute("INSERT INTO village_groups (id, name, code, leader_name, phone, sort_order) VALUES (%s, %s, %s, %s, %s, %s)",
                {g + 1, groups[g], "G0" + std::to_string(g + 1), leader.name, leader.phone, g + 1});
  }
  // The building is the group's number as text, which is what the grids below list. A coordinate
  // of 0 is written as null, so an unplaced house isn't taken for one standing at latitude 0.
  for (const VillageHouse& h : village_houses())
    cur.execute("INSERT INTO houses (id, building, unit, room_no, address, lat, lng) VALUES (%s, %s, %s, %s, %s, %s, %s)",
                {h.id, std::to_string(h.group), h.unit, h.room, h.address, h.lat ? Json(h.lat) : Json(),
                 h.lng ? Json(h.lng) : Json()});
  // The number is padded to three digits: id 1 gives HN001 and id 10 gives HN010, which works up
  // to id 99. is_separated follows from the actual address, so only household 5 gets a 1.
  for (const VillageHousehold& h : village_households())
    cur.execute("INSERT INTO households (id, household_no, head_name, house_id, group_id, land_area, is_separated, "
                "actual_address) VALUES (%s, %s, %s, %s, %s, %s, %s, %s)",
                {h.id, (h.id < 10 ? "HN00" : "HN0") + std::to_string(h.id), h.head, h.house, h.group, h.land_area,
                 *h.actual_address ? 1 : 0, h.actual_address});
  // Life status and death date both come from the one field died, so they can't disagree: resident
  // 23 is written as 去世 with a date, the others as 在世 with a null.
  for (const VillagePerson& p : village_people())
    cur.execute("INSERT INTO residents (id, household_id, name, id_card, phone, gender, birth_date, relation, "
                "ethnicity, life_status, death_date) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, '汉族', %s, %s)",
                {p.id, p.household, p.name, village_id_card(p.name), village_phone(p), p.gender, p.born, p.relation,
                 *p.died ? "去世" : "在世", *p.died ? Json(p.died) : Json()});
  // The id, ID number and phone are taken from the resident, so the veteran's copy agrees with the
  // resident's row.
  cur.execute("INSERT INTO veterans (resident_id, name, id_card, phone, service_status, enlist_date, discharge_date, "
              "military_type, rank_title, merit_info) VALUES (%s, '王建国', %s, %s, '退役军人', '1980-11-01', "
              "'1985-12-01', '陆军', '班长', '三等功一次')",
              {village_resident_id("王建国"), village_id_card("王建国"), village_person("王建国").phone});
  cur.execute("INSERT INTO veterans (resident_id, name, id_card, phone, service_status, enlist_date, military_type, "
              "rank_title) VALUES (%s, '王小明', %s, %s, '现役军人', '2008-09-01', '海军', '上士')",
              {village_resident_id("王小明"), village_id_card("王小明"), village_person("王小明").phone});
  // Grids: the east takes groups one and two, the west three and four; the river mouth none yet.
  cur.execute("INSERT INTO grids (id, name, code, buildings) VALUES (1, '东片网格', 'G01', '1,2'), "
              "(2, '西片网格', 'G02', '3,4'), (3, '河口网格', 'G03', '')");
  // Repeats the buildings column above as one row per building, so the two have to be changed
  // together. The third grid has an empty list and therefore no row.
  cur.execute("INSERT INTO grid_buildings (grid_id, building) VALUES (1, '1'), (1, '2'), (2, '3'), (2, '4')");
  struct Dispute {
    const char *title, *category, *status, *result, *head;
    int grid, days;
  };
  // The grid is set by hand and must be the one covering the head's building. The first head lives
  // in household 6 of group 2, hence building 2, which belongs to grid 1.
  const Dispute disputes[] = {{"邻里宅基地边界纠纷", "矛盾调解", "处理中", "双方已到场协商", "郑国强", 1, -15},
                              {"反映村道路灯不亮", "诉求反映", "已办结", "已联系电工修复", "黄志刚", 1, -10},
                              {"楼上漏水影响楼下", "矛盾调解", "待处理", "", "杨志强", 2, -6},
                              {"申请低保咨询", "诉求反映", "待处理", "", "陈长生", 2, -2}};
  for (const Dispute& d : disputes) {
    const VillagePerson& head = village_person(d.head);
    cur.execute("INSERT INTO disputes (title, category, status, household_id, resident_id, grid_id, result, "
                "handler_name, user_id, occur_date) VALUES (%s, %s, %s, %s, %s, %s, %s, '黄志刚', 1, %s)",
                {d.title, d.category, d.status, head.household, head.id, d.grid, d.result, village_day(d.days)});
  }
  struct Visit {
    const char *who, *type, *reason, *result;
    int days, follow;  // follow: days from today of the next visit, 0 for none
  };
  // The first visit took place 14 days ago and is due again in 5 days. Since 0 means no further
  // visit and is stored as null, a follow-up due today can't be expressed.
  const Visit visits[] = {{"李德明", "巡查", "特困老人走访", "生活可自理，米油已送到", -14, 5},
                          {"杨志强", "核查", "低保复核", "家庭收入无变化", -9, 0},
                          {"赵淑芬", "巡查", "失能老人回访", "身体稳定，配偶照料", -7, 24},
                          {"王建国", "巡查", "入户走访", "情况正常", -3, 0}};
  for (const Visit& v : visits) {
    const VillagePerson& p = village_person(v.who);
    cur.execute("INSERT INTO visit_records (household_id, resident_id, visit_date, visit_type, reason, result, "
                "next_follow_date, staff_name, user_id) VALUES (%s, %s, %s, %s, %s, %s, %s, '黄志刚', 1)",
                {p.household, p.id, village_day(v.days), v.type, v.reason, v.result,
                 v.follow ? Json(village_day(v.follow)) : Json()});
  }
  // The three numbers after each text are the pin, the status and the user id. The last notice has
  // status 0, and its text calls itself a draft; the other two have status 1.
  cur.execute("INSERT INTO notices (title, content, is_pinned, status, user_id) VALUES"
              " ('本周三上午停水检修', '因管网检修，本周三 8:00-12:00 全村停水，请提前储水。', 1, 1, 1),"
              " ('医保缴费提醒', '2027 年度城乡居民医保缴费截至 12 月 31 日。', 0, 1, 1),"
              " ('冬季防火安全须知', '草稿，待审核。', 0, 0, 1)");
}

// The party: two branches with their members, an old members' branch not
// yet staffed, and three awards.
void write_village_party(RegisterServer& reg) {
  client::api().get("/api/party/summary");  // the party tables exist from here on
  reg.sql("INSERT INTO party_branches (id, name, secretary_name, sort_order) VALUES "
          "(1, '青山村第一党支部', '王建国', 1), (2, '青山村第二党支部', '郑国强', 2), (3, '老年党支部', '', 3)");
  // An empty joined is stored as a null date, while an empty duty or introducer stays an empty
  // string.
  struct Member {
    const char *name, *status;
    int branch;
    const char *joined, *duty, *introducer;
  };
  const Member members[] = {{"王建国", "正式党员", 1, "1990-07-01", "支部书记", ""},
                            {"李秀英", "正式党员", 1, "1995-07-01", "组织委员", "王建国"},
                            {"张德福", "正式党员", 1, "1985-07-01", "宣传委员", "王建国"},
                            {"刘桂兰", "预备党员", 1, "2026-07-01", "", "张德福"},
                            {"王小明", "入党积极分子", 1, "", "", "王建国"},
                            {"郑国强", "正式党员", 2, "1980-07-01", "支部书记", ""},
                            {"陈长生", "正式党员", 2, "1975-07-01", "纪检委员", "郑国强"},
                            {"孙立新", "正式党员", 2, "1988-07-01", "", "郑国强"},
                            {"黄玉梅", "预备党员", 2, "2026-06-01", "", "郑国强"},
                            {"杨帆", "入党积极分子", 2, "", "", "郑国强"}};
  for (const Member& m : members) {
    const VillagePerson& p = village_person(m.name);
    // The member row keeps the branch's name beside its id, and the name has to match the one
    // inserted above. The choice knows only branches 1 and 2, so it must be extended before anyone
    // is put in branch 3.
    reg.sql("INSERT INTO party_members (resident_id, name, id_card, phone, gender, party_status, party_branch_id,"
            " party_branch, join_date, duty, introducer) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
            {p.id, p.name, village_id_card(p.name), village_phone(p), p.gender, m.status, m.branch,
             m.branch == 1 ? "青山村第一党支部" : "青山村第二党支部", *m.joined ? Json(m.joined) : Json(), m.duty,
             m.introducer});
  }
  // Takes the member's id and branch name from the stored row, so the members must be inserted
  // first. at(0) fails for a resident who isn't a party member.
  const auto award = [&](const char* name, int year, const char* title, const char* level, const char* date,
                         const char* remark) {
    const Json member = reg.sql("SELECT id, party_branch FROM party_members WHERE name = %s", {name}).at(0);
    reg.sql("INSERT INTO party_excellent_awards (party_member_id, resident_id, name, party_branch, award_year,"
            " award_title, award_level, award_date, remark) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s)",
            {member["id"], village_resident_id(name), name, member["party_branch"], year, title, level, date, remark});
  };
  award("王建国", 2026, "优秀共产党员", "镇级", "2026-07-01", "带头修路");
  award("李秀英", 2025, "优秀党员", "村级", "2025-07-01", "");
  award("郑国强", 2025, "优秀党务工作者", "县级", "2025-06-28", "组织有力");
}

// A household as the pickers list it: its head's ID number and phone, its
// house's address and its member count.
client::Record village_pick_household(RegisterServer& reg, int id) {
  // Left joins keep the household in the result even if it has no head or house. Only the living
  // are counted: household 8 has two residents, one deceased, so its member_count is 1.
  return reg.sql("SELECT h.id, h.head_name, r.id_card, r.phone, s.address AS house_address, "
                 "(SELECT COUNT(*) FROM residents m WHERE m.household_id = h.id AND m.life_status = '在世') "
                 "AS member_count FROM households h LEFT JOIN residents r ON r.household_id = h.id AND "
                 "r.relation = '户主' LEFT JOIN houses s ON s.id = h.house_id WHERE h.id = %s",
                 {id})
      .at(0);
}

// A resident as the pickers list one, with the address of its house.
client::Record village_pick_resident(RegisterServer& reg, long long id) {
  // The address is that of the house, even for household 5, whose actual address is elsewhere.
  return reg.sql("SELECT r.id, r.name, r.id_card, r.phone, r.gender, s.address FROM residents r "
                 "LEFT JOIN households h ON h.id = r.household_id LEFT JOIN houses s ON s.id = h.house_id "
                 "WHERE r.id = %s",
                 {id})
      .at(0);
}

// The teams: three committee members, two stationed cadres from the
// county, three of the finance team and two grid workers.
void write_village_teams() {
  const auto of = [](const char* name) { return client::Record(village_resident_id(name)); };
  // People of the register are given by resident_id alone. The two stationed cadres aren't in it,
  // so their entries carry name, gender, phone and address themselves.
  const client::Record members[] = {
      {{"resident_id", of("王建国")}, {"team_type", "committee"}, {"role_title", "村党组织书记"},
       {"duty_desc", "全面工作"}, {"term_start", "2024-01-01"}},
      {{"resident_id", of("张德福")}, {"team_type", "committee"}, {"role_title", "村委会主任"},
       {"duty_desc", "村务、财务"}, {"term_start", "2024-01-01"}},
      {{"resident_id", of("黄志刚")}, {"team_type", "committee"}, {"role_title", "村委委员"},
       {"duty_desc", "民政、计生"}, {"term_start", "2024-01-01"}},
      {{"name", "周建军"}, {"gender", "男"}, {"team_type", "stationed"}, {"role_title", "第一书记"},
       {"duty_desc", "驻村帮扶、产业发展"}, {"phone", "13907310011"}, {"term_start", "2024-03-01"},
       {"address", "县农业农村局"}},
      {{"name", "李海燕"}, {"gender", "女"}, {"team_type", "stationed"}, {"role_title", "驻村队员"},
       {"duty_desc", "民生救助"}, {"phone", "13907310012"}, {"term_start", "2024-03-01"}, {"address", "县民政局"}},
      {{"resident_id", of("吴美玲")}, {"team_type", "finance"}, {"role_title", "理财小组组长"},
       {"duty_desc", "村级账目监督"}, {"term_start", "2024-01-01"}},
      {{"resident_id", of("孙建平")}, {"team_type", "finance"}, {"role_title", "理财小组成员"},
       {"duty_desc", "票据审核"}, {"term_start", "2024-01-01"}},
      {{"resident_id", of("徐丽华")}, {"team_type", "finance"}, {"role_title", "理财小组成员"},
       {"duty_desc", "公开栏张贴"}, {"term_start", "2024-01-01"}},
      {{"resident_id", of("杨志强")}, {"team_type", "grid"}, {"role_title", "网格长"}, {"duty_desc", "东片走访"},
       {"grid_id", 1}, {"term_start", "2024-01-01"}},
      {{"resident_id", of("黄佳怡")}, {"team_type", "grid"}, {"role_title", "网格员"}, {"duty_desc", "西片走访"},
       {"grid_id", 2}, {"term_start", "2025-03-01"}},
  };
  // The two grid workers refer to grids 1 and 2, which write_village_rows must have stored by now.
  for (const client::Record& m : members) client::api().post("/api/committee_members", m);
}

}  // namespace

const std::vector<VillagePerson>& village_people() { return village_people_table(); }

// Returns the first match, so names have to be unique in the table. The exception turns a misspelt
// name into an immediate failure instead of a record about nobody.
const VillagePerson& village_person(const std::string& name) {
  for (const VillagePerson& p : village_people())
    if (name == p.name) return p;
  throw std::invalid_argument("the village register has nobody called " + name);
}

long long village_resident_id(const std::string& name) { return village_person(name).id; }

// Cuts the birthday by position, so born must be a full YYYY-MM-DD; a string too short for the
// cuts throws. Doubling the serial leaves the last bit for the sex: serial 3 gives 007 for a man
// and 006 for a woman. From serial 500 on the order passes 999 and the remainder starts again at
// 000, repeating earlier numbers.
std::string village_make_id_card(const std::string& born, const std::string& gender, int serial) {
  // Three digits of order, odd for a man and even for a woman, then the check character.
  const int order = 2 * serial + (gender == "男" ? 1 : 0);
  char digits[4];
  std::snprintf(digits, sizeof digits, "%03d", order % 1000);
  std::string id = std::string(kVillageArea) + born.substr(0, 4) + born.substr(5, 2) + born.substr(8, 2) + digits;
  static const int weights[] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
  int sum = 0;
  for (int i = 0; i < 17; ++i) sum += (id[static_cast<size_t>(i)] - '0') * weights[i];
  // The remainder, 0 to 10, picks the check character, with X standing at 2. For resident 1, born
  // 1962-03-18 with order 007, the weighted sum is 224, the remainder is 4 and the character is 8.
  return id + "10X98765432"[sum % 11];
}

// Deriving the serial from the id keeps two people of one birthday and sex apart and gives the
// same number on each run. Tripled ids stay within the serial's limit of 499 up to id 166.
std::string village_id_card(const std::string& name) {
  const VillagePerson& p = village_person(name);
  return village_make_id_card(p.born, p.gender, static_cast<int>(p.id) * 3);
}

// An empty died counts as living, which gives 28 of the 29 people.
int village_living_count() {
  int n = 0;
  for (const VillagePerson& p : village_people()) n += *p.died ? 0 : 1;
  return n;
}

// The position is the group's id less one, and write_village_rows reads positions 0 to 3, so the
// order matters.
const std::vector<std::string>& village_group_names() {
  static const std::vector<std::string> names = {"第一村民小组", "第二村民小组", "第三村民小组", "第四村民小组"};
  return names;
}

// Amounts and counts are strings here, like the other fields. The rows are built on the first
// call, when village_id_card already needs the people table; that works because the table, too, is
// built on demand.
const std::vector<VillageRelief>& village_relief_rows() {
  static const std::vector<VillageRelief> rows = {
      {"dibao_households", "陈长生",
       {{"member_count", "2"}, {"category", "A类"}, {"monthly_amount", "620"}, {"start_date", "2024-01-01"}}},
      {"dibao_households", "杨志强",
       {{"member_count", "4"}, {"category", "B类"}, {"monthly_amount", "480"}, {"start_date", "2025-03-01"}}},
      {"tekun_households", "李德明", {{"support_type", "分散"}, {"monthly_amount", "860"}, {"start_date", "2023-07-01"}}},
      // A disability certificate's number is its holder's ID number, the kind (4 limbs, 1 sight) and the grade.
      {"disabled_persons", "赵淑芬",
       {{"disability_type", "肢体"}, {"disability_level", "二级"}, {"certificate_no", village_id_card("赵淑芬") + "42"},
        {"nursing_amount", "90"}, {"living_amount", "80"}}},
      {"disabled_persons", "孙立新",
       {{"disability_type", "视力"}, {"disability_level", "三级"}, {"certificate_no", village_id_card("孙立新") + "13"}}},
      {"only_children", "周晓", {{"certificate_no", "DS-2012-0815"}, {"cert_date", "2013-03-01"}}},
      {"two_daughter_households", "张德福", {{"cert_date", "2016-05-20"}, {"remark", "两女均在外务工"}}},
      {"unsupported_children", "周晓",
       {{"reason", "母亲去世、父亲长期患病"}, {"guardian", "周桂香"}, {"cert_date", "2025-09-01"}}},
      {"shidu_elderly", "郑国强", {{"cert_date", "2022-11-01"}, {"remark", "独子因病去世"}}},
      {"shinen_elderly", "赵淑芬",
       {{"care_level", "重度失能"}, {"care_info", "配偶照料，每周上门护理两次"}, {"cert_date", "2025-06-12"}}},
  };
  return rows;
}

// The plain rows come first because the party looks up residents and the teams name grids. The
// relief records come last and read households, residents and houses back from the database, so
// they carry what was really stored.
void write_village_register(RegisterServer& reg) {
  with_db(reg.services().db, [](Cursor& cur) { write_village_rows(cur); });
  write_village_party(reg);
  write_village_teams();
  // The civil-relief records, sent as the pickers send them.
  for (const VillageRelief& row : village_relief_rows()) {
    // The result is dereferenced unchecked, so each kind in the relief rows must have an entry in
    // the client's kind table.
    const client::KindDef& def = *client::find_kind_def(row.kind);
    const VillagePerson& p = village_person(row.who);
    // The kind's definition decides whether the record is about the person or the person's
    // household. For resident 10, a household kind sends household 3, and any other kind sends the
    // resident.
    const client::Record body =
        def.pick == "household"
            ? client::household_pick_body(def, village_pick_household(reg, p.household), row.extras)
            : client::resident_pick_body(def, village_pick_resident(reg, p.id), row.extras, client::Record());
    client::api().post("/api/" + def.kind, body);
  }
}

}  // namespace helin::test
