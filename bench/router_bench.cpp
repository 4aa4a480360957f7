// Route dispatch with a few hundred registered patterns, and the health
// round trip over loopback.
//   build/bin/router_bench
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "api/app/server.h"

namespace {

// 300 patterns shaped like the system's: families of list, detail and
// action routes, with literal segments and integer parameters.
void fill(helin::Router& r) {
  // Thirty families with the ten routes added below for each make the 300 patterns. The portal
  // names hold a slash, so their patterns are one segment longer than the others.
  const char* families[] = {"residents", "households", "houses", "veterans", "party_members", "dibao_households",
                            "tekun_households", "disabled_persons", "groups", "grids", "disputes", "notices",
                            "todos", "visits", "attachments", "party-branches", "teams", "farm", "head-cards",
                            "portal/ledger", "portal/reimburse", "portal/docs", "cert-archive", "reports",
                            "quality", "dashboard", "recycle", "changes", "users", "settings"};
  auto h = [](helin::Request&) { return helin::Reply(); };
  for (const char* f : families) {
    std::string base = std::string("/api/") + f;
    r.add("GET", base, h);
    r.add("POST", base, h);
    r.add("GET", base + "/{id:int}", h);
    r.add("PUT", base + "/{id:int}", h);
    r.add("DELETE", base + "/{id:int}", h);
    r.add("GET", base + "/export", h);
    r.add("POST", base + "/import", h);
    r.add("GET", base + "/{id:int}/detail", h);
    r.add("POST", base + "/{id:int}/restore", h);
    r.add("GET", base + "/summary", h);
  }
}

void BM_RouteMatch(benchmark::State& state) {
  helin::Router r;
  fill(r);
  // The first is the first pattern added, the second the 298th (29 families of ten, then the
  // eighth route of settings), the third the 214th; the last fits no pattern. The reported time is
  // therefore a mean over three hits and a miss.
  const std::pair<const char*, const char*> paths[] = {{"GET", "/api/residents"},
                                                       {"GET", "/api/settings/4711/detail"},
                                                       {"PUT", "/api/portal/docs/12"},
                                                       {"GET", "/api/no/such/route"}};
  size_t i = 0;
  for (auto _ : state) {
    // Made anew in each iteration, so no parameter is left from the path before; its making counts
    // in the time.
    std::unordered_map<std::string, std::string> params;
    // The 4 must stay the number of entries in paths.
    const auto& [m, p] = paths[i++ % 4];
    benchmark::DoNotOptimize(r.match(m, p, params));
  }
  state.counters["routes"] = static_cast<double>(r.size());
}
BENCHMARK(BM_RouteMatch);

void BM_HealthRoundTrip(benchmark::State& state) {
  // The process id keeps runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("helin-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  helin::Config c;
  c.db_mode = "sqlite";
  c.standalone = true;
  c.sqlite_path = (dir / "helin.db").string();
  c.jwt_secret = "bench";
  std::ofstream(*c.sqlite_path, std::ios::binary);  // an empty database: the server never makes its file
  auto server = helin::build_server(c);
  // Bound before the thread starts, so the port is known when the client is made.
  int port = server->app.bind_any_port("127.0.0.1");
  std::thread t([&] { server->app.run(); });
  server->app.wait_until_ready();
  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  for (auto _ : state) {
    auto res = client.Get("/api/health");
    if (!res || res->status != 200) state.SkipWithError("health failed");
  }
  // Stopping lets run() return, without which join() would wait for ever.
  server->app.stop();
  t.join();
  std::filesystem::remove_all(dir);
}
// Part of the work is done on the server's thread, which this thread's CPU time would leave out.
BENCHMARK(BM_HealthRoundTrip)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
