// A new connection's health round trip while N kept-alive clients sit idle
// (each idle connection holds a server thread until its keep-alive time-out),
// and a JSON post round trip by body size.
//   build/bin/connections_bench
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "api/app/server.h"

namespace {

struct Served {
  Served() {
    dir = std::filesystem::temp_directory_path() / ("helin-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    helin::Config c;
    c.db_mode = "sqlite";
    c.standalone = true;
    c.sqlite_path = (dir / "helin.db").string();
    c.jwt_secret = "bench-secret-0123456789";
    server = helin::build_server(c);
    server->app.post("/api/bench/echo", [](helin::Request& req) -> helin::Reply {
      return helin::Json{{"size", req.json().size()}};
    });
    port = server->app.bind_any_port("127.0.0.1");
    thread = std::thread([this] { server->app.run(); });
    server->app.wait_until_ready();
  }
  ~Served() {
    server->app.stop();
    thread.join();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::unique_ptr<helin::ApiServer> server;
  std::thread thread;
  int port = 0;
};

void BM_NewConnectionBesideIdleClients(benchmark::State& state) {
  Served s;
  std::vector<std::unique_ptr<httplib::Client>> idle;
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", s.port);
    c->set_keep_alive(true);
    if (!c->Get("/api/health")) state.SkipWithError("idle client failed");
    idle.push_back(std::move(c));
  }
  for (auto _ : state) {
    httplib::Client fresh("127.0.0.1", s.port);
    fresh.set_read_timeout(10, 0);
    auto r = fresh.Get("/api/health");
    if (!r || r->status != 200) state.SkipWithError("health failed");
  }
  state.counters["idle"] = static_cast<double>(state.range(0));
}
// Well inside the 5 s keep-alive time-out, so the idle clients stay idle.
BENCHMARK(BM_NewConnectionBesideIdleClients)->Arg(0)->Arg(64)->Arg(128)->Iterations(300)->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_JsonPostRoundTrip(benchmark::State& state) {
  Served s;
  httplib::Client client("127.0.0.1", s.port);
  client.set_keep_alive(true);
  client.set_tcp_nodelay(true);
  std::string body = "{\"pad\":\"" + std::string(static_cast<size_t>(state.range(0)), 'x') + "\"}";
  for (auto _ : state) {
    auto r = client.Post("/api/bench/echo", body, "application/json");
    if (!r || r->status != 200) state.SkipWithError("post failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_JsonPostRoundTrip)->Arg(1 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
