// Fault test of the compare-and-replace import on both stores: a child
// process serves a residents replace and is killed (SIGKILL) at a named
// moment of it; after a restart the register must be wholly as before or
// wholly replaced, never a mix.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "common/fault_point.h"
#include "common/workbook.h"
#include "tests/support/killed_request.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

constexpr int kReplaceFaultRows = 600;

// Counts and id sums of every table the replace touches, and the names.
Json replace_fingerprint(const Config& config) {
  Services services(config);
  return with_db(services.db, [](Cursor& cur) {
    Json fp;
    for (const char* t : {"residents", "households", "village_groups", "veterans", "party_members",
                          "disabled_persons", "resident_benefits"})
      fp[t] = cur.execute(std::string("SELECT COUNT(*) AS n, COALESCE(SUM(id), 0) AS s FROM ") + t).fetchone().value();
    fp["names"] = cur.execute("SELECT COALESCE(SUM(CHAR_LENGTH(name)), 0) AS n, MIN(name) AS first FROM residents")
                      .fetchone()
                      .value();
    return fp;
  });
}

std::string replace_fault_book() {
  workbook::WorkbookOut out;
  workbook::SheetOut s;
  s.name = "对比导入";
  s.rows.push_back({workbook::Cell::text("村民小组"), workbook::Cell::text("户号"), workbook::Cell::text("姓名"),
                    workbook::Cell::text("身份证号")});
  for (int i = 1; i <= kReplaceFaultRows; ++i) {
    char id[32];
    std::snprintf(id, sizeof id, "43010219950101%04d", i);
    s.rows.push_back({workbook::Cell::text("新" + std::to_string(i % 5) + "组"),
                      workbook::Cell::text("N" + std::to_string(i / 3)), workbook::Cell::text("新人" + std::to_string(i)),
                      workbook::Cell::text(id)});
  }
  out.sheets.push_back(std::move(s));
  return workbook::write(out);
}

class ReplaceImportFaults : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    test::create_schema(config_);
    Services services(config_);
    with_db(services.db, [&](Cursor& cur) {
      cur.execute("DELETE FROM users");
      cur.execute("INSERT INTO users (id, username, password_hash, display_name, role, status) "
                  "VALUES (1, 'admin', '', '管理员', 'admin', 1)");
      for (int i = 1; i <= 200; ++i)
        cur.execute("INSERT INTO households (id, household_no, head_name) VALUES (%s, %s, %s)",
                    {i, "H" + std::to_string(i), "户主" + std::to_string(i)});
      std::string sql = "INSERT INTO residents (id, household_id, name, id_card, life_status) VALUES ";
      Args args;
      for (int i = 1; i <= 800; ++i) {
        sql += i > 1 ? ", (%s, %s, %s, %s, '在世')" : "(%s, %s, %s, %s, '在世')";
        args.insert(args.end(), {i, i % 200 + 1, "旧人" + std::to_string(i), "43010219800101" + std::to_string(1000 + i)});
      }
      cur.execute(sql, args);
      cur.execute("INSERT INTO veterans (resident_id, name, id_card) VALUES (1, '旧人1', '430102198001011001')");
      cur.execute("INSERT INTO party_members (resident_id, name, id_card) VALUES (2, '旧人2', '430102198001011002')");
    });
    SchemaOnce::ensure_all(services.db, database_key(services));
  }

  // Serves one replace in a child killed at `point` (count at least `count`);
  // -SIGKILL for a kill, 0 when the replace succeeded, else 1.
  int run_child(const std::string& point, std::int64_t count, const std::string& bytes) {
    return test::request_in_killed_child(config_, point, count, [&](httplib::Client& client, const httplib::Headers& headers) {
      httplib::MultipartFormDataItems items = {{"file", bytes, "居民.xlsx", "application/octet-stream"}};
      return client.Post("/api/import/replace/residents", headers, items);
    });
  }

  Json after_restart() {
    test::TestServer restarted(config_);
    return replace_fingerprint(config_);
  }
};

TEST_P(ReplaceImportFaults, AKilledReplaceLeavesTheTablesBeforeOrReplacedNeverAMix) {
  const std::string bytes = replace_fault_book();
  Json before = replace_fingerprint(config_);
  struct Moment {
    const char* point;
    std::int64_t count;
    bool replaced;
  } moments[] = {
      {"replace:deleted", 0, false},                      // the old rows deleted, nothing inserted
      {"replace:rows", kReplaceFaultRows / 2, false},     // half the file inserted
      {"replace:applied", 0, false},                      // every row inserted, not committed
      {"replace:committed", 0, true},                     // committed, the reply not sent
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.point);
    EXPECT_EQ(run_child(m.point, m.count, bytes), -SIGKILL);
    Json now = after_restart();
    if (!m.replaced) {
      EXPECT_EQ(now, before);
      continue;
    }
    EXPECT_EQ(now["residents"]["n"], kReplaceFaultRows);
    EXPECT_EQ(now["veterans"]["n"], 0);
    EXPECT_EQ(now["party_members"]["n"], 0);
    EXPECT_EQ(now["names"]["first"], "新人1");
  }
}

HELIN_BOTH_STORES(ReplaceImportFaults);

}  // namespace
}  // namespace helin
