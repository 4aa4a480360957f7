// Who counts as living, over HTTP on both stores: a resident typed in
// (POST /api/residents keeps the table's default, the empty status), one
// imported from a workbook ("在世") and one written with a null status are
// each living in every figure that counts the living — the statistics with
// their genders and age bands, the workbench, the to-do that asks for a
// household head, the dashboard and the screen — as the residents list
// already shows them; a deceased one is in none.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "common/workbook.h"
#include "tests/support/register_seed.h"

namespace helin {
namespace {

// A residents workbook of one row under the import's headings.
std::string living_import_book(std::int64_t household, const std::string& gender, const std::string& birth) {
  using workbook::Cell;
  std::vector<std::vector<Cell>> rows = {
      {Cell::text("姓名"), Cell::text("户籍户ID"), Cell::text("性别"), Cell::text("出生日期"), Cell::text("与户主关系")},
      {Cell::text("导入"), Cell::number(static_cast<double>(household)), Cell::text(gender), Cell::text(birth),
       Cell::text("子女")}};
  workbook::WorkbookOut out;
  out.sheets.push_back({"表1", rows, {}, {}, {}});
  return workbook::write(out);
}

class LivingFigures : public test::SeededApiTest {
 protected:
  void SetUp() override {
    SeededApiTest::SetUp();
    if (IsSkipped()) return;
    set_today("2024-06-15");
  }

  // Every figure that counts the living, read through the routes.
  struct Figures {
    Json stats;
    std::int64_t listed = 0, workbench = 0, dashboard = 0, screen = 0;
    std::set<std::int64_t> need_head;  // households
  };
  Figures figures() {
    Figures f;
    f.stats = get("/api/stats", viewer_);
    f.listed = as_int(get("/api/residents", viewer_)["total"]);
    f.workbench = as_int(get("/api/workbench", viewer_)["stats"]["living_residents"]);
    f.dashboard = as_int(get("/api/dashboard", viewer_)["totals"]["residents"]);
    f.screen = as_int(get("/api/screen", viewer_)["totals"]["living"]);
    const Json todos = get("/api/todos", viewer_);
    for (const Json& t : todos["items"])
      if (t["type"] == "need_head") f.need_head.insert(as_int(t["ref_id"]));
    return f;
  }
};

enum class Entry { typed, imported, null_status, deceased };

TEST_P(LivingFigures, EveryWayInIsLivingInEveryFigure) {
  struct Case {
    const char* what;
    Entry entry;
    const char* gender;
    const char* birth;
    std::vector<const char*> bands;  // the stats keys that count the resident
  };
  const Case cases[] = {
      {"typed in", Entry::typed, "男", "1950-03-01", {"male", "age_60_plus", "elderly_60", "elderly_70"}},
      {"imported", Entry::imported, "女", "2010-03-01", {"female", "age_0_17"}},
      {"null status", Entry::null_status, "男", "1990-03-01", {"male", "age_18_35"}},
      {"deceased", Entry::deceased, "女", "1990-03-01", {}},
  };
  const char* const counted[] = {"male",        "female",     "gender_unknown", "age_0_17",   "age_18_35",
                                 "age_36_59",   "age_60_plus", "age_unknown",    "elderly_60", "elderly_70",
                                 "elderly_80",  "elderly_90", "elderly_100"};
  Figures before = figures();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each in a household of its own, none of them its head.
    const std::int64_t hh = household("1栋");
    switch (c.entry) {
      case Entry::typed:
        post("/api/residents",
             {{"name", "录入"}, {"household_id", hh}, {"gender", c.gender}, {"birth_date", c.birth}, {"relation", "子女"}},
             staff_);
        break;
      case Entry::imported:
        EXPECT_EQ(upload("/api/import/residents", living_import_book(hh, c.gender, c.birth), staff_)["created"], 1);
        break;
      case Entry::null_status:
        resident(hh, {{"gender", c.gender}, {"birth_date", c.birth}, {"relation", "子女"}, {"life_status", nullptr}});
        break;
      case Entry::deceased:
        resident(hh, {{"gender", c.gender}, {"birth_date", c.birth}, {"relation", "子女"}, {"life_status", "去世"}});
        break;
    }
    const std::int64_t living = c.entry == Entry::deceased ? 0 : 1;
    Figures after = figures();
    EXPECT_EQ(after.listed - before.listed, living) << "residents list";
    EXPECT_EQ(as_int(after.stats["residents"]) - as_int(before.stats["residents"]), living) << "stats residents";
    for (const char* key : counted) {
      const int want = std::count(c.bands.begin(), c.bands.end(), std::string(key)) ? 1 : 0;
      EXPECT_EQ(as_int(after.stats[key]) - as_int(before.stats[key]), want) << "stats " << key;
    }
    EXPECT_EQ(after.workbench - before.workbench, living) << "workbench";
    EXPECT_EQ(after.dashboard - before.dashboard, living) << "dashboard";
    EXPECT_EQ(after.screen - before.screen, living) << "screen";
    EXPECT_EQ(after.need_head.count(hh), static_cast<size_t>(living)) << "need_head to-do";
    before = std::move(after);
  }
}

HELIN_BOTH_STORES(LivingFigures);

}  // namespace
}  // namespace helin
