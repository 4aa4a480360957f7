// The cost of knowing who is asking: the token check with the user re-read
// that every authenticated request pays, its parts, and the login, which
// bcrypt dominates.
//   build/bin/auth_bench
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "api/app/server.h"
#include "api/register/first_run.h"
#include "api/security/request_user.h"
#include "api/security/tokens.h"
#include "api/store/bootstrap_sqlite.h"

namespace {

constexpr const char* kAdminPassword = "Bench#Admin2024";

// A fresh SQLite register with its seeded administrator, served on loopback.
class BenchServer {
 public:
  BenchServer() : dir_(std::filesystem::temp_directory_path() / ("helin-auth-bench-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    helin::Config c;
    c.db_mode = "sqlite";
    c.standalone = true;
    c.sqlite_path = (dir_ / "helin.db").string();
    c.jwt_secret = "bench-secret-0123456789";
    c.admin_initial_password = kAdminPassword;
    helin::init_sqlite_db(*c.sqlite_path, kAdminPassword);
    server_ = helin::build_server(c);
    port_ = server_->app.bind_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->app.run(); });
    server_->app.wait_until_ready();
    auto row = helin::with_db(services().db, [](helin::Cursor& cur) {
      return cur.execute("SELECT id, username, role FROM users WHERE username = %s", {"admin"}).fetchone();
    });
    token_ = create_token(services(), *row);
  }
  ~BenchServer() {
    server_->app.stop();
    thread_.join();
    std::filesystem::remove_all(dir_);
  }
  helin::Services& services() { return server_->services; }
  const std::string& token() const { return token_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    return c;
  }

 private:
  std::filesystem::path dir_;
  std::unique_ptr<helin::ApiServer> server_;
  std::thread thread_;
  int port_ = -1;
  std::string token_;
};

// The dependency every authenticated route runs first: bearer token check,
// then the user read on a connection of its own.
void BM_CurrentUser(benchmark::State& state) {
  BenchServer b;
  helin::RawRequest raw;
  raw.headers.emplace("Authorization", "Bearer " + b.token());
  helin::Request req(raw);
  for (auto _ : state) benchmark::DoNotOptimize(current_user(b.services(), req));
}
BENCHMARK(BM_CurrentUser)->Unit(benchmark::kMicrosecond);

// The connection block alone, for comparison: what the user read costs
// beyond opening and closing its connection.
void BM_ConnectionOnly(benchmark::State& state) {
  BenchServer b;
  for (auto _ : state)
    helin::with_db(b.services().db, [](helin::Cursor& cur) { benchmark::DoNotOptimize(cur.kind()); });
}
BENCHMARK(BM_ConnectionOnly)->Unit(benchmark::kMicrosecond);

// The signature and claims check alone (no database).
void BM_TokenVerifyOnly(benchmark::State& state) {
  BenchServer b;
  helin::RequestUser u;
  u.id = 1;
  std::string unlock = create_portal_unlock_token(b.services(), u);
  for (auto _ : state) benchmark::DoNotOptimize(verify_portal_unlock_token(b.services(), unlock, u));
}
BENCHMARK(BM_TokenVerifyOnly)->Unit(benchmark::kMicrosecond);

void BM_CreateToken(benchmark::State& state) {
  BenchServer b;
  helin::Json user = {{"id", 1}, {"username", "admin"}, {"role", "admin"}};
  for (auto _ : state) benchmark::DoNotOptimize(create_token(b.services(), user));
}
BENCHMARK(BM_CreateToken)->Unit(benchmark::kMicrosecond);

// GET /api/me over loopback with keep-alive: the whole authenticated request.
void BM_MeRoundTrip(benchmark::State& state) {
  BenchServer b;
  auto client = b.client();
  httplib::Headers h = {{"Authorization", "Bearer " + b.token()}};
  for (auto _ : state) {
    auto r = client.Get("/api/me", h);
    if (!r || r->status != 200) state.SkipWithError("GET /api/me failed");
  }
}
BENCHMARK(BM_MeRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

// POST /api/login: one bcrypt check (cost 12) plus upkeep, reads and the log row.
void BM_Login(benchmark::State& state) {
  BenchServer b;
  auto client = b.client();
  const std::string body = helin::Json{{"username", "admin"}, {"password", kAdminPassword}}.dump();
  for (auto _ : state) {
    auto r = client.Post("/api/login", body, "application/json");
    if (!r || r->status != 200) state.SkipWithError("login failed");
  }
}
BENCHMARK(BM_Login)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

}  // namespace

BENCHMARK_MAIN();
