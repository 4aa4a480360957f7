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

#include "api/store/schema_upkeep.h"
#include "common/fault_point.h"
#include "common/workbook.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

constexpr int kReplaceFaultRows = 600;

char g_replace_kill_point[64];
std::int64_t g_replace_kill_count = 0;

void kill_replace_at(std::string_view point, std::int64_t count) {
  if (point == g_replace_kill_point && count >= g_replace_kill_count) ::kill(::getpid(), SIGKILL);
}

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
    SchemaOnce::ensure_all(services);
  }

  // Serves one replace in a child killed at `point` (count at least `count`);
  // -SIGKILL for a kill, 0 when the replace succeeded, else 1.
  int run_child(const std::string& point, std::int64_t count, const std::string& bytes) {
    std::snprintf(g_replace_kill_point, sizeof g_replace_kill_point, "%s", point.c_str());
    g_replace_kill_count = count;
    pid_t pid = ::fork();
    if (pid == 0) {
      int code = 1;
      try {
        fault::set_hook(kill_replace_at);
        auto server = build_server(config_);
        int port = server->app.bind_any_port("127.0.0.1");
        std::thread serving([&] { server->app.run(); });
        server->app.wait_until_ready();
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(600, 0);
        std::string token = server->services.create_token({{"id", 1}, {"username", "admin"}, {"role", "admin"}});
        httplib::MultipartFormDataItems items = {{"file", bytes, "居民.xlsx", "application/octet-stream"}};
        auto r = client.Post("/api/import/replace/residents", {{"Authorization", "Bearer " + token}}, items);
        code = r && r->status == 200 ? 0 : 1;
        server->app.stop();
        serving.join();
      } catch (...) {
      }
      ::_exit(code);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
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
