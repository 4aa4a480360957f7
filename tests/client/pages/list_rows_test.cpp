/*
 * Checks the rules behind the list pages as plain functions, with no window and no server. In one
 * direction the chosen filters become the query record for a list; in the other a drill-down's
 * record becomes filter choices and bounds. Between them come the turning of items into table
 * rows, the page arithmetic and the choices of the group filter. The tests share no state, so they
 * can run in any order.
 */
#include "client/shell/list_rows.h"

#include <gtest/gtest.h>

namespace helin::client {
namespace {

// Lets a case give only what it varies; the rest is no plain filters, an empty search and page 1.
// ListFilterState is filled by position, so its members must stay in the order q, page, filters,
// plain.
Record params(const std::string& kind, std::map<std::string, std::string> filters,
              std::map<std::string, std::string> plain = {}, std::string q = "", int page = 1) {
  return list_filter_params(kind, ListFilterState{std::move(q), page, std::move(filters), std::move(plain)});
}

TEST(ListRules, QueryRecord) {
  const Record base = params("veterans", {}, {}, "  王 ", 3);
  // The search text is trimmed, while the page number goes through as it is. The page size of 200
  // is the one the paging test below counts with.
  EXPECT_EQ(base, Record::parse(R"({"q":"王","page":3,"page_size":200,"online":"true"})"));

  // An "全部…" choice is left out of the query, except for life_status, which residents always send:
  // "全部" goes as it is, and a blank or absent choice becomes "在世". A building that is given is
  // sent even when empty, and trimmed, so " 3栋 " goes as "3栋".
  struct Case {
    const char* what;
    const char* kind;
    // The words on screen, some of which become codes: "残疾人" is sent as disabled and "人户分离" as
    // separated. A group is sent as its leading number, "12 · 一组" as "12", so "一组 · 12" sends no
    // group at all.
    std::map<std::string, std::string> filters;
    // Sent under their own names without translation; a blank one is dropped, as age_max " "
    // shows.
    std::map<std::string, std::string> plain;
    const char* expected_extra;  // members beyond q/page/page_size/online
  } cases[] = {
      {"resident defaults", "residents",
       {{"building", ""}, {"gender", "全部性别"}, {"special", "全部专项"}, {"relation", "全部关系"}, {"life_status", "在世"}, {"group", "全部小组"}},
       {}, R"({"building":"","life_status":"在世"})"},
      {"resident choices", "residents",
       {{"building", " 3栋 "}, {"gender", "女"}, {"special", "残疾人"}, {"relation", "长子"}, {"life_status", "全部"}, {"group", "12 · 一组"}},
       {}, R"({"building":"3栋","relation":"长子","life_status":"全部","gender":"女","special":"disabled","group_id":"12"})"},
      {"cleared life choice sends 在世", "residents", {{"life_status", ""}}, {}, R"({"life_status":"在世"})"},
      {"unassigned group", "residents", {{"group", "未分组"}}, {}, R"({"life_status":"在世","group_id":"none"})"},
      {"group text without digits", "residents", {{"group", "一组 · 12"}}, {}, R"({"life_status":"在世"})"},
      {"drill-down bounds stay", "residents", {}, {{"age_min", "60"}, {"age_max", " "}, {"death_from", "2024-01-01"}},
       R"({"life_status":"在世","age_min":"60","death_from":"2024-01-01"})"},
      {"household flags", "households", {{"flag", "人户分离"}, {"special", "特困户"}, {"group", "全部小组"}, {"building", ""}},
       {}, R"({"building":"","flag":"separated","special":"tekun"})"},
      {"household unknown flag", "households", {{"flag", "全部标记"}, {"special", "全部专项"}}, {}, R"({})"},
      {"veteran status", "veterans", {{"service_status", "现役军人"}}, {}, R"({"service_status":"现役军人"})"},
      {"veteran all types", "veterans", {{"service_status", "全部类型"}}, {}, R"({})"},
      {"house building", "houses", {{"building", "A"}}, {}, R"({"building":"A"})"},
  };
  for (const Case& c : cases) {
    Record expected = Record::parse(R"({"q":"","page":1,"page_size":200,"online":"true"})");
    const Record extra = Record::parse(c.expected_extra);
    // The case's extra members are laid over the common ones, so each case lists only what its
    // filters add.
    for (const auto& [k, v] : extra.items()) expected[k] = v;
    Record got = params(c.kind, c.filters, c.plain);
    // Comparing the texts also catches a wrong type: "60" and 60 are written differently.
    EXPECT_EQ(got.dump(), expected.dump()) << c.what;
  }
}

TEST(ListRules, GapRowsBetweenHouseholds) {
  const Record items = Record::parse(R"([
    {"id":1,"name":"甲","household_id":7},{"id":2,"household_id":7},{"id":3,"household_id":7},
    {"id":4,"household_id":9},{"id":5,"household_id":9},
    {"id":6,"household_id":null},{"id":7},{"id":8,"household_id":7}])");
  const auto rows = list_rows("residents", items, {"id", "name"});
  std::vector<std::string> ids;
  for (const ListRow& r : rows) ids.push_back(r.id);
  // A gap goes in where household_id differs from the item just before. Null and missing count as
  // equal, so 6 and 7 stay together, and household 7 gets a new gap when it returns at 8. The gaps
  // are numbered from 1, which keeps their ids distinct.
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "3", "__gap__1", "4", "5", "__gap__2", "6", "7", "__gap__3", "8"}));
  EXPECT_TRUE(rows[3].gap);
  // A gap row still has one blank cell for each column, two here.
  EXPECT_EQ(rows[3].cells, (std::vector<std::string>{"", ""}));
  EXPECT_TRUE(is_gap_row("__gap__12"));
  EXPECT_FALSE(is_gap_row("12"));
  // Other kinds never get gap rows.
  EXPECT_EQ(list_rows("households", items, {"id"}).size(), 8u);
}

TEST(ListRules, CellsAndMapMarks) {
  const Record items = Record::parse(R"([
    {"id":1,"land_area":0,"flag":false,"name":"","x":null,"n":2.5,"lat":30.1,"lng":null},
    {"id":2,"lat":30.1,"lng":112.5},{"id":3}])");
  const auto rows = list_rows("houses", items, {"id", "land_area", "flag", "name", "x", "n", "map_mark"});
  // Zero, false, empty text and null all give a blank cell. map_mark is not a member of the items:
  // it is worked out from lat and lng, and the first item has a lat but a null lng, so it counts
  // as unmarked.
  EXPECT_EQ(rows[0].cells, (std::vector<std::string>{"1", "", "", "", "", "2.5", "未标注"}));
  EXPECT_EQ(rows[1].cells.back(), "已标注");
  EXPECT_EQ(rows[2].cells.back(), "未标注");
}

TEST(ListRules, PagingBounds) {
  EXPECT_EQ(next_list_page(3, +1, 450), 3);  // 450 records: 3 pages
  EXPECT_EQ(next_list_page(2, +1, 450), 3);
  EXPECT_EQ(next_list_page(1, -1, 450), 1);
  EXPECT_EQ(next_list_page(1, +1, std::nullopt), 2);  // nothing loaded: no upper bound
  EXPECT_EQ(next_list_page(4, +1, 0), 5);             // empty list: no upper bound
  // 200 records fill exactly one page, so a page number far past the end is brought back to 1 and
  // not just stopped from growing.
  EXPECT_EQ(next_list_page(9, +1, 200), 1);
  EXPECT_EQ(last_list_page(0), 1);
  // 401 / 200 is rounded up to 3; with no records the last page is still 1.
  EXPECT_EQ(last_list_page(401), 3);
}

TEST(ListRules, DrillDownFilters) {
  using Map = std::map<std::string, std::string>;
  struct Case {
    const char* what;
    const char* kind;
    const char* filters;
    // Age and death-date bounds land in plain, the other accepted filters in visible. Values
    // become text: 0 stays as "0", 59.9 is cut to "59", and "sixty" is dropped. Names or words the
    // kind does not accept, such as the households' status, are left out.
    Map visible, plain;
  } cases[] = {
      {"a lower age bound of 0 is a bound", "residents", R"({"age_min":0,"age_max":"17"})", {},
       {{"age_min", "0"}, {"age_max", "17"}}},
      {"null and blank count as not given", "residents", R"({"age_min":null,"death_from":"","gender":" "})", {}, {}},
      {"an unknown gender word chooses every gender", "residents", R"({"gender":"male","life_status":"去世"})",
       {{"gender", "全部性别"}, {"life_status", "去世"}}, {}},
      {"dates as text", "residents", R"({"death_from":"2024-05-01","death_to":"2024-05-31"})", {},
       {{"death_from", "2024-05-01"}, {"death_to", "2024-05-31"}}},
      {"an age that is no whole number is passed over", "residents", R"({"age_min":"sixty","age_max":59.9})", {},
       {{"age_max", "59"}}},
      {"veterans: only the two service words", "veterans", R"({"service_status":"民兵"})", {}, {}},
      {"veterans: an accepted service word", "veterans", R"({"service_status":"现役军人"})",
       {{"service_status", "现役军人"}}, {}},
      {"households: the flag", "households", R"({"flag":"空挂户","status":"x"})", {{"flag", "空挂户"}}, {}},
  };
  for (const Case& c : cases) {
    const DrillDown d = drill_down(c.kind, Record::parse(c.filters));
    EXPECT_EQ(d.visible, c.visible) << c.what;
    EXPECT_EQ(d.plain, c.plain) << c.what;
    // For residents this is set even when the record yields no bounds, as in the null and blank
    // case; for the other kinds it stays false.
    EXPECT_EQ(d.reset_plain, std::string(c.kind) == "residents") << c.what;
  }
}

TEST(ListRules, GroupFilterChoices) {
  // These two choices come first in each result, and stand alone when the reply is an empty list
  // or an error object.
  const std::vector<std::string> start = {"全部小组", "未分组"};
  EXPECT_EQ(group_filter_choices(Record::array()), start);
  EXPECT_EQ(group_filter_choices(Record::parse(R"({"detail":"x"})")), start);
  // The id leads the text because the query reads the group's number from its start. A group
  // without a name keeps the separator, giving "13 · ".
  EXPECT_EQ(group_filter_choices(Record::parse(R"([{"id":12,"name":"一组"},{"id":13}])")),
            (std::vector<std::string>{"全部小组", "未分组", "12 · 一组", "13 · "}));
  // The groups may come as a bare list or under "items".
  EXPECT_EQ(group_filter_choices(Record::parse(R"({"items":[{"id":2,"name":"二组"}]})")).back(), "2 · 二组");
}

}  // namespace
}  // namespace helin::client
