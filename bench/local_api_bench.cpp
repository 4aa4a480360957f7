// The in-process start and the register's encryption at exit and start:
//   StartToFirstHealth: start_local_api() on an existing register until the
//     first health answer (stop not timed);
//   Seal100k / Unlock100k: seal_database() and unlock_database() of a
//     register of 100,000 resident rows (consistent image, key derivation,
//     AES-GCM, flushed write and rename; decrypt, write, open check).
// Runs in a private temp folder (XDG_DATA_HOME, XDG_CONFIG_HOME).
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <random>

#include "api/security/db_crypto.h"
#include "api/app/local_api.h"
#include "api/store/sqlite_store.h"
#include "common/platform/data_protection.h"

namespace {

namespace fs = std::filesystem;
using helin::Args;

struct Folder {
  Folder() {
    root = fs::temp_directory_path() / ("helin-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "share");
    fs::create_directories(root / "config");
    ::setenv("XDG_DATA_HOME", (root / "share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::unsetenv("HELIN_SQLITE_PATH");
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

// A port free on loopback now: the kernel picks one for a bound socket,
// which is then closed.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0
                 ? ntohs(a.sin_port)
                 : 0;
  ::close(fd);
  return port;
}

// 100,000 residents in 25,000 households, with the text a real register holds.
void fill_residents(const fs::path& db, int count) {
  static const char* surnames[] = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "周", "吴"};
  static const char* given[] = {"建国", "秀英", "桂兰", "志强", "海燕", "明", "丽", "伟", "芳", "军"};
  std::mt19937 rng(7);
  auto conn = helin::sqlite_connect(db.string());
  auto& cur = conn->cursor();
  std::vector<Args> rows;
  for (int i = 0; i < count; ++i) {
    int year = 1930 + static_cast<int>(rng() % 90), month = 1 + static_cast<int>(rng() % 12),
        day = 1 + static_cast<int>(rng() % 28);
    char birth[16], card[24], phone[16];
    std::snprintf(birth, sizeof birth, "%04d-%02d-%02d", year, month, day);
    std::snprintf(card, sizeof card, "430124%04d%02d%02d%03u%u", year, month, day, rng() % 1000, rng() % 10);
    std::snprintf(phone, sizeof phone, "13%09u", rng() % 1000000000u);
    rows.push_back({i / 4 + 1, std::string(surnames[rng() % 10]) + given[rng() % 10], card, phone,
                    rng() % 2 ? "男" : "女", birth, i % 4 ? "子女" : "户主", "汉族", "初中", "村民",
                    "务农", "第" + std::to_string(i % 12 + 1) + "组"});
  }
  cur.executemany(
      "INSERT INTO residents (household_id, name, id_card, phone, gender, birth_date, relation, ethnicity, "
      "education, identity_info, work_info, remark) VALUES (%s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s, %s)",
      rows);
  conn->commit();
}

void StartToFirstHealth(benchmark::State& state) {
  Folder folder;
  ::setenv("HELIN_LOCAL_PORT", std::to_string(free_port()).c_str(), 1);
  ::setenv("HELIN_BIND_HOST", "127.0.0.1", 1);
  helin::start_local_api();  // the first run makes the register
  helin::stop_local_api();
  for (auto _ : state) {
    helin::start_local_api();
    state.PauseTiming();
    helin::stop_local_api();
    state.ResumeTiming();
  }
}
BENCHMARK(StartToFirstHealth)->Unit(benchmark::kMillisecond)->Iterations(20);

// A sealed register of 100,000 residents; the report gives its size.
struct SealedRegister {
  SealedRegister() {
    ::setenv("HELIN_LOCAL_PORT", std::to_string(free_port()).c_str(), 1);
    helin::start_local_api();
    helin::stop_local_api();
    fill_residents(helin::db_crypto::plain_db_path(), 100000);
    helin::sqlite_checkpoint(helin::db_crypto::plain_db_path().string());
    helin::db_crypto::enable_encryption("bench-password");
  }
  Folder folder;
};

void Seal100k(benchmark::State& state) {
  SealedRegister reg;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(helin::db_crypto::plain_db_path())) / 1e6;
  for (auto _ : state) {
    if (!helin::db_crypto::seal_database()) state.SkipWithError("seal failed");
    state.PauseTiming();
    helin::db_crypto::unlock_database("bench-password");
    state.ResumeTiming();
  }
  helin::db_crypto::disable_encryption("bench-password");
}
BENCHMARK(Seal100k)->Unit(benchmark::kMillisecond)->Iterations(10);

void Unlock100k(benchmark::State& state) {
  SealedRegister reg;
  state.counters["file_MB"] = static_cast<double>(fs::file_size(helin::db_crypto::plain_db_path())) / 1e6;
  for (auto _ : state) {
    state.PauseTiming();
    if (!helin::db_crypto::seal_database()) state.SkipWithError("seal failed");
    helin::db_crypto::forget_unlocked_password();
    state.ResumeTiming();
    helin::db_crypto::unlock_database("bench-password");
  }
  helin::db_crypto::disable_encryption("bench-password");
}
BENCHMARK(Unlock100k)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
