// The change-history list over loopback HTTP on an SQLite register holding
// 100,000 change rows: the first page, an entity's rows, and a text search
// as an administrator and as a viewer (whose search skips ID and phone values).
//   build/bin/change_history_bench
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "api/app/server.h"
#include "api/register/first_run.h"
#include "api/security/tokens.h"
#include "api/store/bootstrap_sqlite.h"
#include "api/store/sqlite_store.h"

namespace {

constexpr int kRows = 100000;

struct Register {
  std::filesystem::path dir;
  std::unique_ptr<helin::ApiServer> server;
  std::thread thread;
  int port = -1;
  std::string admin, viewer;

  Register() {
    dir = std::filesystem::temp_directory_path() / ("helin-bench-changes-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    helin::Config c;
    c.db_mode = "sqlite";
    c.standalone = true;
    c.sqlite_path = (dir / "helin.db").string();
    c.jwt_secret = "bench-secret-0123456789";
    helin::init_sqlite_db(*c.sqlite_path, "Bench#2024");
    auto conn = helin::sqlite_connect(*c.sqlite_path);
    auto& cur = conn->cursor();
    cur.execute("INSERT INTO users (username, password_hash, display_name, role, status) VALUES (%s, '', %s, %s, 1)",
                {"viewer", "只读", "viewer"});
    std::vector<helin::Args> rows;
    const char* fields[] = {"name", "id_card", "phone", "relation", "remark"};
    for (int i = 0; i < kRows; ++i) {
      const char* f = fields[i % 5];
      rows.push_back({"resident", i % 5000, "update", f, "旧值" + std::to_string(i), "新值" + std::to_string(i),
                      std::string(f) + "变更", 1});
    }
    cur.executemany(
        "INSERT INTO change_logs (entity_type, entity_id, action, field_name, old_value, new_value, detail, user_id) "
        "VALUES (%s, %s, %s, %s, %s, %s, %s, %s)",
        rows);
    conn->commit();
    conn.reset();
    // Start from a checkpointed file, as a register in use is: a 100,000-row
    // write-ahead log would be re-read by every per-request connection.
    helin::sqlite_checkpoint(*c.sqlite_path);
    server = helin::build_server(c);
    admin = create_token(server->services, {{"id", 1}, {"username", "admin"}, {"role", "admin"}});
    viewer = create_token(server->services, {{"id", 2}, {"username", "viewer"}, {"role", "viewer"}});
    port = server->app.bind_any_port("127.0.0.1");
    thread = std::thread([this] { server->app.run(); });
    server->app.wait_until_ready();
  }
  ~Register() {
    server->app.stop();
    thread.join();
    std::filesystem::remove_all(dir);
  }
};

Register& reg() {
  static Register r;
  return r;
}

void run(benchmark::State& state, const std::string& path, const std::string& token) {
  httplib::Client client("127.0.0.1", reg().port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  httplib::Headers h = {{"Authorization", "Bearer " + token}};
  for (auto _ : state) {
    auto res = client.Get(path, h);
    if (!res || res->status != 200) state.SkipWithError("list failed");
  }
}

void BM_FirstPage(benchmark::State& s) { run(s, "/api/change_logs?page_size=50", reg().admin); }
void BM_EntityRows(benchmark::State& s) {
  run(s, "/api/change_logs?entity_type=resident&entity_id=1234", reg().admin);
}
void BM_SearchAdmin(benchmark::State& s) { run(s, "/api/change_logs?q=%E6%96%B0%E5%80%BC9999", reg().admin); }
void BM_SearchViewer(benchmark::State& s) { run(s, "/api/change_logs?q=%E6%96%B0%E5%80%BC9999", reg().viewer); }
// The floor of any signed-in request (token check, user read, one tiny query).
void BM_SignedInFloor(benchmark::State& s) { run(s, "/api/groups/options", reg().admin); }
BENCHMARK(BM_SignedInFloor)->UseRealTime();
BENCHMARK(BM_FirstPage)->UseRealTime();
BENCHMARK(BM_EntityRows)->UseRealTime();
BENCHMARK(BM_SearchAdmin)->UseRealTime();
BENCHMARK(BM_SearchViewer)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
