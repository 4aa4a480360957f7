// Writes while a restore or a clear replaces the register, on both stores:
// held inside its transaction, the operation keeps the register's lock, and
// every save of another clerk is answered at once with 503 "正在恢复备份，
// 请稍后再试" (never left to wait for the lock and fail), while lists and
// dossiers are answered as before; once it has finished, saves go through.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "common/fault_point.h"
#include "tests/support/api_fixture.h"

namespace helin::test {
namespace {

// Holds the operation at the fault point `restore_held_point` until released.
std::mutex restore_hold_mu;
std::condition_variable restore_hold_cv;
std::string restore_held_point;
bool restore_hold_reached = false, restore_hold_released = false;

void hold_restore_at_point(std::string_view point, std::int64_t) {
  std::unique_lock<std::mutex> lock(restore_hold_mu);
  if (point != restore_held_point) return;
  restore_hold_reached = true;
  restore_hold_cv.notify_all();
  restore_hold_cv.wait_for(lock, test::deadline(), [] { return restore_hold_released; });
}

class RestoreWrites : public ApiTest {};

TEST_P(RestoreWrites, SavesAreRefusedAtOnceWhileReadsGoOn) {
  auto hid = as_int(post("/api/households", {{"household_no", "H-1"}, {"head_name", "张三"}}, staff_)["id"]);
  post("/api/residents", {{"name", "张三"}, {"household_id", hid}}, staff_);
  const std::string backup = post("/api/backups", {{"password", "backup-pass-1"}}, admin_)["name"];
  struct Case {
    const char* point;
    std::string path;
    Json body;
  } cases[] = {
      {"restore:begun", "/api/backups/" + backup + "/restore",
       {{"confirm_text", "恢复备份"}, {"password", "backup-pass-1"}, {"backup_first", true}}},
      {"clear:begun", "/api/security/clear-database", {{"confirm_text", "清空数据库"}, {"backup_first", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    {
      std::lock_guard<std::mutex> lock(restore_hold_mu);
      restore_held_point = c.point;
      restore_hold_reached = restore_hold_released = false;
    }
    fault::set_hook(hold_restore_at_point);
    int operation_status = 0;
    std::thread operation([&] {
      auto r = call("POST", c.path, admin_, c.body);
      operation_status = r ? r->status : -1;
    });
    {
      std::unique_lock<std::mutex> lock(restore_hold_mu);
      ASSERT_TRUE(restore_hold_cv.wait_for(lock, test::deadline(), [] { return restore_hold_reached; }));
    }
    // Answered while the operation still holds the register.
    for (const auto& [path, body] : {std::pair<std::string, Json>{"/api/residents", {{"name", "李四"}}},
                                     std::pair<std::string, Json>{"/api/notices", {{"title", "通知"}}}}) {
      auto refused = call("POST", path, staff_, body);
      ASSERT_TRUE(refused) << path;
      EXPECT_EQ(refused->status, 503) << path << ": " << refused->body;
      EXPECT_EQ(body_of(refused)["detail"], "正在恢复备份，请稍后再试") << path;
    }
    EXPECT_EQ(as_int(get("/api/residents?q=张三", staff_)["total"]), 1);
    get("/api/households/" + std::to_string(hid) + "/dossier", staff_);
    {
      std::lock_guard<std::mutex> lock(restore_hold_mu);
      restore_hold_released = true;
    }
    restore_hold_cv.notify_all();
    operation.join();
    fault::set_hook(nullptr);
    EXPECT_EQ(operation_status, 200);
    post("/api/notices", {{"title", "之后"}}, admin_);  // the clear keeps only its caller
  }
}

HELIN_BOTH_STORES(RestoreWrites);

}  // namespace
}  // namespace helin::test
