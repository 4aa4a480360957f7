// Fault tests of the restore and the clear on a 100,000-resident register (20,000 under the sanitizers),
// on both stores: a child process serves the request and is killed
// (SIGKILL) at a named moment of it; after a restart the register must be
// wholly as before or wholly restored (or cleared), never a mix, and every
// backup file left in the folder must open.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <filesystem>
#include <set>

#include "api/register/backup_archive.h"
#include "api/register/backup_document.h"
#include "api/security/backup_crypto.h"
#include "api/security/services.h"
#include "api/store/schema_upkeep.h"
#include "common/fault_point.h"
#include "common/platform/temp_files.h"
#include "tests/support/killed_request.h"
#include "tests/support/sanitized.h"
#include "tests/support/schema_support.h"
#include "tests/support/test_env.h"

namespace helin {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFaultBackupPassword = "Fault#Backup2024";
// A register of 100,000 residents, as a village's grows to. Under the
// sanitizers a row costs ten to thirty times as much to back up, parse and
// refill (the restore alone took 15 minutes of CI's two cores), and the
// moments the child is killed at are the same at any size: there the
// register holds 20,000.
constexpr int kFaultResidents = test::kUnderSanitizer ? 20000 : 100000;

// What the register holds, in a few numbers that any mix of two states
// would change: counts and id sums of the big tables, the accounts, the
// settings (but the time of the last backup, which a safety backup sets on
// its own commit).
Json register_fingerprint(const Config& config) {
  Services services(config);
  return with_db(services.db, [](Cursor& cur) {
    Json fp;
    for (const char* t : {"residents", "households", "houses"})
      fp[t] = cur.execute(std::string("SELECT COUNT(*) AS n, COALESCE(SUM(id), 0) AS s FROM ") + t).fetchone().value();
    fp["names"] = cur.execute("SELECT COALESCE(SUM(CHAR_LENGTH(name)), 0) AS n FROM residents").fetchone().value();
    fp["users"] = cur.execute("SELECT username FROM users ORDER BY username").fetchall();
    fp["settings"] = cur.execute("SELECT k, v FROM app_settings WHERE k <> 'last_backup_at' ORDER BY k").fetchall();
    return fp;
  });
}

class BackupFaults : public test::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped()) return;
    test::create_schema(config_);
    Services services(config_);
    with_db(services.db, [&](Cursor& cur) {
      cur.execute("DELETE FROM users");
      cur.execute("INSERT INTO users (id, username, password_hash, display_name, role, status) "
                  "VALUES (1, 'admin', '', %s, 'admin', 1)",
                  {"管理员"});
      cur.execute("DELETE FROM app_settings WHERE k = 'village_name'");
      cur.execute("INSERT INTO app_settings (k, v) VALUES ('village_name', %s)", {"原村"});
      // Many rows per statement: quick to fill on both stores.
      auto fill = [&](const std::string& head, const std::string& tuple, int n, const std::function<Args(int)>& row) {
        for (int start = 1; start <= n; start += 500) {
          std::string sql = head;
          Args args;
          for (int i = start; i < start + 500 && i <= n; ++i) {
            sql += (i == start ? " " : ", ") + tuple;
            for (auto& v : row(i)) args.push_back(std::move(v));
          }
          cur.execute(sql, args);
        }
      };
      fill("INSERT INTO houses (id, building, address) VALUES", "(%s, %s, %s)", kFaultResidents / 5,
           [](int i) { return Args{i, std::to_string(i % 40) + "栋", "幸福路" + std::to_string(i) + "号"}; });
      fill("INSERT INTO households (id, house_id, household_no, head_name) VALUES", "(%s, %s, %s, %s)", kFaultResidents / 4,
           [](int i) { return Args{i, i % (kFaultResidents / 5) + 1, "H" + std::to_string(i), "户主" + std::to_string(i)}; });
      fill("INSERT INTO residents (id, household_id, name, id_card, phone, relation, life_status) VALUES",
           "(%s, %s, %s, %s, %s, %s, %s)", kFaultResidents, [](int i) {
             return Args{i, i % (kFaultResidents / 4) + 1, "居民" + std::to_string(i), "4301021990" + std::to_string(10000000 + i),
                         "138" + std::to_string(10000000 + i), i % 4 ? "子女" : "户主", "在世"};
           });
    });
    // Every module's upkeep has run, as it has on any register in use (some
    // steps write: the one-time flagging of administrators).
    SchemaOnce::ensure_all(services.db, database_key(services));
  }

  // Turns the register into the state every kill starts from: fewer
  // residents, other names, another house and village name than the backup.
  void change_register() {
    Services services(config_);
    with_db(services.db, [](Cursor& cur) {
      cur.execute("DELETE FROM residents WHERE id > %s", {kFaultResidents * 3 / 5});
      cur.execute("UPDATE residents SET name = %s WHERE id <= 1000", {"改名"});
      cur.execute("DELETE FROM houses WHERE id = 999999");
      cur.execute("INSERT INTO houses (id, address) VALUES (999999, %s)", {"新房"});
      cur.execute("UPDATE app_settings SET v = %s WHERE k = 'village_name'", {"改村"});
    });
  }

  // Serves one request in a child process that is killed at `point` (with
  // at least `count`); "" lets it finish. Returns -SIGKILL for a kill, else
  // 0 when the request succeeded and 1 when it did not.
  int run_child(const std::string& point, std::int64_t count, const std::string& path, const Json& body) {
    return test::request_in_killed_child(config_, point, count, [&](httplib::Client& client, const httplib::Headers& headers) {
      return client.Post(path, headers, body.dump(), "application/json");
    });
  }

  // A restart: a new server on the register, as the next start of the
  // program. It must open every backup the folder holds, and leave no part
  // of one. Returns what the register then holds.
  Json after_restart() {
    test::TestServer restarted(config_);
    for (const auto& e : fs::directory_iterator(config_.backup_dir)) {
      std::string name = e.path().filename().string();
      EXPECT_EQ(name.rfind("helin_backup_", 0), 0u) << "left in the backup folder: " << name;
      if (!opened_.insert(name).second) continue;  // a file is opened once
      std::string archive = backup_crypto::decrypt_backup_bytes(platform::read_file(e.path()).value(), kFaultBackupPassword);
      backup::JsonMember member(archive);
      EXPECT_TRUE(backup::scan_document(member.open()).tables_valid) << name;
    }
    return register_fingerprint(config_);
  }

  std::set<std::string> opened_;

  Json restore_body(bool backup_first) {
    return {{"confirm_text", "恢复备份"}, {"backup_first", backup_first}, {"password", kFaultBackupPassword}};
  }
};

TEST_P(BackupFaults, KilledRestoreLeavesTheRegisterBeforeOrRestoredNeverAMix) {
  ASSERT_EQ(run_child("", 0, "/api/backups", {{"password", kFaultBackupPassword}}), 0);
  std::string name = fs::directory_iterator(config_.backup_dir)->path().filename().string();
  Json restored = register_fingerprint(config_);
  change_register();
  Json before = register_fingerprint(config_);
  ASSERT_NE(before, restored);

  struct Moment {
    const char* point;
    std::int64_t count;
    bool backup_first;
    bool restored;  // the state after the restart
  } moments[] = {
      {"restore:rows", kFaultResidents / 2, false, false},  // half the residents refilled
      {"restore:applied", 0, false, false},           // everything refilled, not committed
      {"restore:committed", 0, false, true},          // committed, the reply not sent
  };
  for (const auto& m : moments) {
    SCOPED_TRACE(m.point);
    EXPECT_EQ(run_child(m.point, m.count, "/api/backups/" + name + "/restore", restore_body(m.backup_first)), -SIGKILL);
    EXPECT_EQ(after_restart(), m.restored ? restored : before);
  }
}

TEST_P(BackupFaults, KilledClearLeavesTheRegisterBeforeOrClearedNeverAMix) {
  Json before = register_fingerprint(config_);
  // What a write cut short by a kill leaves: the temporary file of a backup.
  fs::create_directories(config_.backup_dir);
  platform::replace_file(fs::path(config_.backup_dir) / ".helin_backup_20240101_000000.ebak.Ab12Cd", "HELINBK1 part");
  Json clear_first = {{"confirm_text", "清空数据库"}, {"backup_first", true}, {"password", kFaultBackupPassword}};
  Json clear_only = {{"confirm_text", "清空数据库"}, {"backup_first", false}};
  struct Moment {
    const char* point;
    std::int64_t count;
    const Json& body;
    bool cleared;
  } moments[] = {
      {"backup:sealed", 0, clear_first, false},
      {"clear:table", 3, clear_only, false},
      {"clear:applied", 0, clear_only, false},
      {"clear:committed", 0, clear_only, true},
  };
  Json cleared;
  for (const auto& m : moments) {
    SCOPED_TRACE(m.point);
    EXPECT_EQ(run_child(m.point, m.count, "/api/security/clear-database", m.body), -SIGKILL);
    Json now = after_restart();
    if (m.cleared) {
      cleared = now;
    } else {
      EXPECT_EQ(now, before);
    }
  }
  EXPECT_EQ(cleared["residents"]["n"], 0);
  EXPECT_EQ(cleared["households"]["n"], 0);
  EXPECT_EQ(cleared["users"], (Json{{{"username", "admin"}}}));
  EXPECT_EQ(cleared["settings"], Json::array());  // the village name went with the rest
}

HELIN_BOTH_STORES(BackupFaults);

}  // namespace
}  // namespace helin
