// After a compare-and-replace import of any kind, no row of any table points
// at a row that no longer exists, over HTTP on both stores: a register with
// every link filled is replaced kind by kind with a file that keeps none of
// its rows (and names a household that never was), and every link column
// is checked afterwards. The links are listed here on their own, not taken
// from the code under test.
#include <gtest/gtest.h>

#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "tests/support/api_fixture.h"
#include "tests/support/xlsx_parts.h"

namespace helin {
namespace {

// Checks through the import route that replacing one kind of record leaves no link column naming
// an id its target table lacks. A single list of link columns drives both halves of the work: the
// seeding empties the tables it names, and the check builds one counting query from each entry.
// For each kind the test seeds the register afresh, confirms that it starts with no dangling link,
// uploads a one-row workbook and runs the same check again. The seeding has to come before each
// upload, because a replace changes the rows that the next kind relies on.
struct LinkColumn {
  const char* table;
  const char* column;
  // The link holds the `id` of a row in this table.
  const char* target;
  // Extra SQL test for a column whose target depends on the row. It is empty when the link has one
  // fixed target, and must not be null because its first character is read.
  const char* condition;
};

// A new link column needs an entry here and a filled value in seed_linked_register. With the entry
// alone the check passes without testing anything, since NULL links and empty tables count as
// sound.
const LinkColumn kRegisterLinkColumns[] = {
    {"households", "house_id", "houses", ""},
    {"households", "group_id", "village_groups", ""},
    {"residents", "household_id", "households", ""},
    {"residents", "last_household_id", "households", ""},
    {"veterans", "resident_id", "residents", ""},
    {"party_members", "resident_id", "residents", ""},
    {"party_members", "party_branch_id", "party_branches", ""},
    {"disabled_persons", "resident_id", "residents", ""},
    {"dibao_households", "household_id", "households", ""},
    {"tekun_households", "household_id", "households", ""},
    {"head_onecards", "household_id", "households", ""},
    {"head_onecards", "resident_id", "residents", ""},
    {"farm_subsidies", "household_id", "households", ""},
    {"resident_benefits", "resident_id", "residents", ""},
    {"resident_benefits", "household_id", "households", ""},
    {"resident_links", "resident_id", "residents", ""},
    {"resident_links", "related_id", "residents", ""},
    {"resident_links", "household_id", "households", ""},
    {"disputes", "household_id", "households", ""},
    {"disputes", "resident_id", "residents", ""},
    {"visit_records", "household_id", "households", ""},
    {"visit_records", "resident_id", "residents", ""},
    {"committee_members", "resident_id", "residents", ""},
    {"village_docs", "resident_id", "residents", ""},
    {"party_excellent_awards", "resident_id", "residents", ""},
    {"party_excellent_awards", "party_member_id", "party_members", ""},
    {"only_children", "resident_id", "residents", ""},
    {"two_daughter_households", "household_id", "households", ""},
    {"unsupported_children", "resident_id", "residents", ""},
    {"shidu_elderly", "resident_id", "residents", ""},
    {"shinen_elderly", "resident_id", "residents", ""},
    {"attachments", "entity_id", "residents", "entity_type = 'resident'"},
    {"attachments", "entity_id", "households", "entity_type = 'household'"},
    {"attachments", "entity_id", "houses", "entity_type = 'house'"},
};

using LinkRows = std::vector<std::vector<std::string>>;

class ReplaceLinks : public test::ApiTest {
 protected:
  // The schema is brought up before any test body runs, since the seeding deletes from and inserts
  // into these tables directly. The early return keeps a missing server_ from being dereferenced.
  void SetUp() override {
    test::ApiTest::SetUp();
    if (!server_) return;
    const Services& s = server_->services();
    SchemaOnce::ensure_all(s.db, database_key(s));
  }

  // One row of every table, each link naming a row that exists.
  void seed_linked_register() {
    // A table with several link columns is emptied once per entry, which is harmless.
    for (const LinkColumn& l : kRegisterLinkColumns) sql(std::string("DELETE FROM ") + l.table);
    // These three are only ever targets in the list, so the loop above does not reach them.
    for (const char* t : {"houses", "village_groups", "party_branches"}) sql(std::string("DELETE FROM ") + t);
    // Rows that others point at go in first, with fixed ids, so that later inserts can name id 1
    // directly.
    sql("INSERT INTO houses (id, building, room_no) VALUES (1, '1栋', '101')");
    sql("INSERT INTO village_groups (id, name, code) VALUES (1, '一组', '一组')");
    sql("INSERT INTO party_branches (id, name) VALUES (1, '第一支部')");
    sql("INSERT INTO households (id, household_no, head_name, house_id, group_id) VALUES (1, '001', '张三', 1, 1)");
    // The second resident exists so that the family link below can join two different people, 1
    // and 2.
    sql("INSERT INTO residents (id, household_id, last_household_id, name, id_card) VALUES "
        "(1, 1, 1, '张三', '430521198001010011'), (2, 1, 1, '李四', '430521198001010022')");
    for (const char* roster : {"veterans", "disabled_persons"})
      sql(std::string("INSERT INTO ") + roster + " (id, resident_id, name, id_card) VALUES (1, 1, '张三', '430521198001010011')");
    sql("INSERT INTO party_members (id, resident_id, name, id_card, party_branch_id) "
        "VALUES (1, 1, '张三', '430521198001010011', 1)");
    for (const char* list : {"dibao_households", "tekun_households"})
      sql(std::string("INSERT INTO ") + list + " (id, household_id, head_name, id_card) VALUES (1, 1, '张三', '430521198001010011')");
    sql("INSERT INTO head_onecards (id, household_id, resident_id, head_name, id_card) "
        "VALUES (1, 1, 1, '张三', '430521198001010011')");
    sql("INSERT INTO farm_subsidies (id, household_id, year, household_name, id_card) "
        "VALUES (1, 1, 2024, '张三', '430521198001010011')");
    sql("INSERT INTO resident_benefits (resident_id, household_id, name, benefit_type) VALUES (1, 1, '张三', 'dibao')");
    sql("INSERT INTO resident_links (household_id, resident_id, related_id, relation) VALUES (1, 1, 2, '配偶')");
    for (const char* t : {"disputes", "visit_records"})
      sql(std::string("INSERT INTO ") + t + " (household_id, resident_id) VALUES (1, 1)");
    for (const char* t : {"committee_members", "only_children", "unsupported_children", "shidu_elderly", "shinen_elderly"})
      sql(std::string("INSERT INTO ") + t + " (resident_id) VALUES (1)");
    sql("INSERT INTO village_docs (resident_id, body_text, doc_date) VALUES (1, '', '2024-01-01')");
    sql("INSERT INTO party_excellent_awards (party_member_id, resident_id, name) VALUES (1, 1, '张三')");
    sql("INSERT INTO two_daughter_households (household_id) VALUES (1)");
    // entity_id means a different table for each entity_type, so it takes three rows to fill the
    // three attachment entries of the list.
    sql("INSERT INTO attachments (entity_type, entity_id, file_name) VALUES ('resident', 1, 'a.png'), "
        "('household', 1, 'b.png'), ('house', 1, 'c.png')");
  }

  // "table.column" of every link naming a row its target lacks.
  std::vector<std::string> dangling_links() {
    std::vector<std::string> out;
    for (const LinkColumn& l : kRegisterLinkColumns) {
      const std::string t = l.table, c = l.column;
      // For the house entry this counts attachments whose entity_id is set, has no match in houses
      // and whose entity_type is 'house'. Without that last test, a resident's photo would be
      // looked up among the houses. A NULL link is accepted, as a replace may clear a link instead
      // of deleting its row.
      auto n = sql("SELECT COUNT(*) AS n FROM " + t + " WHERE " + c + " IS NOT NULL AND NOT EXISTS (SELECT 1 FROM " +
                   l.target + " x WHERE x.id = " + t + "." + c + ")" + (*l.condition ? std::string(" AND ") + l.condition : ""));
      // The condition is part of the label because the three attachment entries would otherwise
      // all read "attachments.entity_id".
      if (as_int(n[0]["n"]) > 0) out.push_back(t + "." + c + (*l.condition ? std::string(" ") + l.condition : ""));
    }
    return out;
  }
};

// Only household 1 is seeded, so the 999 in the four list files matches nothing. Such a row must
// still be stored, but without 999 as its link: created has to be 1, errors empty, and the check
// afterwards would report a stored 999.
TEST_P(ReplaceLinks, NoReplaceLeavesALinkToARowThatIsGone) {
  // A file per kind whose row keeps no stored row; the lists name a
  // household that never was.
  const std::pair<const char*, LinkRows> files[] = {
      {"houses", {{"楼栋", "门牌"}, {"9栋", "901"}}},
      {"households", {{"户号", "户主"}, {"900", "新户"}}},
      {"residents", {{"姓名", "身份证号"}, {"新人", "430521199901010010"}}},
      {"veterans", {{"姓名", "身份证号"}, {"新兵", "430521199901010020"}}},
      {"party_members", {{"姓名", "身份证号"}, {"新党员", "430521199901010030"}}},
      {"disabled_persons", {{"姓名", "身份证号"}, {"新残", "430521199901010040"}}},
      {"dibao_households", {{"户主", "身份证号", "户籍户ID"}, {"新低保", "430521199901010050", "999"}}},
      {"tekun_households", {{"户主", "身份证号", "户籍户ID"}, {"新特困", "430521199901010060", "999"}}},
      {"farm_subsidies", {{"年度", "户名", "身份证", "户籍户ID"}, {"2024", "新户", "430521199901010070", "999"}}},
      {"head_onecards", {{"姓名", "身份证号", "户籍户ID"}, {"新卡", "430521199901010080", "999"}}},
  };
  for (const auto& [kind, rows] : files) {
    SCOPED_TRACE(kind);
    seed_linked_register();
    // A sound start means that anything found after the upload came from the replace. A failure
    // here ends the whole test, so the remaining kinds do not run, while the later EXPECT checks
    // let the loop go on.
    ASSERT_EQ(dangling_links(), std::vector<std::string>{});
    Json r = upload(std::string("/api/import/replace/") + kind, test::text_rows_book(rows), staff_);
    EXPECT_EQ(r["created"], 1);
    EXPECT_EQ(r["errors"], Json::array());
    EXPECT_EQ(dangling_links(), std::vector<std::string>{});
  }
}

// A TEST_P body runs only once its suite is instantiated with parameters.
HELIN_BOTH_STORES(ReplaceLinks);

}  // namespace
}  // namespace helin
