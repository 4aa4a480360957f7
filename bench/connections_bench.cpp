// A new connection's health round trip while N kept-alive clients sit idle
// (each idle connection holds a server thread until its keep-alive time-out),
// a JSON post round trip by body size, and the store under a mixed
// read/write load from 1, 8, 64 and 256 kept-alive clients on the generated
// register of 100,000 residents, on SQLite and (with HELIN_TEST_MYSQL_* set)
// on MariaDB.
//   build/bin/connections_bench [--benchmark_filter=MixedLoad]
// HELIN_BENCH_SECONDS: how long each mixed run lasts (default 10).
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/app/server.h"
#include "bench/support/bench_register.h"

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
    std::ofstream(*c.sqlite_path, std::ios::binary);  // an empty database: the server never makes its file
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

// --- the mixed load ---

const helin::bench::RegisterRecipe kMixedRecipe{"connections_bench", 100000, "", "residents, households, houses"};

double mixed_run_seconds() {
  const char* given = std::getenv("HELIN_BENCH_SECONDS");
  double s = given && *given ? std::atof(given) : 10.0;
  return s > 0 ? s : 10.0;
}

// What one client saw: each request's time (and apart, the reads' and the
// writes'), and its failures by kind.
struct ClientTally {
  std::vector<double> ms, read_ms, write_ms;
  std::int64_t server_errors = 0;  // 5xx
  std::int64_t refused = 0;        // other statuses than 200
  std::int64_t resets = 0;         // no reply at all
  std::string first_failure;       // what the first failure said
};

// The residents list as the list page asks for it (200 rows a page), in
// turn without a filter, searched, by age and deep in the list.
const char* const kListPages[] = {
    "/api/residents?page=1&page_size=200",
    "/api/residents?q=%E6%9D%8E&page=1&page_size=200",
    "/api/residents?age_min=60&age_max=70&page=1&page_size=200",
    "/api/residents?page=50&page_size=200",
};

// One client's turn of the four requests a clerk's work is made of: a page
// of the residents list, a household's dossier, a new resident in that
// household, and an update of that resident.
class MixedClient {
 public:
  MixedClient(const helin::bench::BenchRegister& reg, std::vector<std::int64_t> households, int index)
      : client_(reg.kept_alive_client(60)), headers_(reg.admin_headers()), households_(std::move(households)),
        index_(index), step_(index % 4) {}

  // The connection's first request, untimed: the run opens its connections
  // one after another, so that it measures the store, not the listener.
  bool open() {
    auto r = client_->Get("/api/health");
    return r && r->status == 200;
  }

  void next(ClientTally& tally) {
    const std::int64_t hid = households_[static_cast<size_t>(turn_ % households_.size())];
    auto t0 = std::chrono::steady_clock::now();
    httplib::Result r = send(hid);
    auto t1 = std::chrono::steady_clock::now();
    const double ms = std::chrono::duration<double, std::milli>(t1 - t0).count();
    tally.ms.push_back(ms);
    (step_ >= 2 && (step_ == 2 || made_ > 0) ? tally.write_ms : tally.read_ms).push_back(ms);
    if ((!r || r->status != 200) && tally.first_failure.empty())
      tally.first_failure = r ? std::to_string(r->status) + " " + r->body.substr(0, 120) : httplib::to_string(r.error());
    if (!r) {
      ++tally.resets;
      client_->stop();  // the next request opens a new connection
    } else if (r->status >= 500) {
      ++tally.server_errors;
    } else if (r->status != 200) {
      ++tally.refused;
    }
    if (++step_ == 4) {
      step_ = 0;
      ++turn_;
    }
  }

 private:
  httplib::Result send(std::int64_t hid) {
    const std::string name = "压测" + std::to_string(index_) + "_" + std::to_string(turn_);
    switch (step_) {
      case 0:
        return client_->Get(kListPages[static_cast<size_t>(turn_) % std::size(kListPages)], headers_);
      case 1:
        return client_->Get("/api/households/" + std::to_string(hid) + "/dossier", headers_);
      case 2: {
        helin::Json body = {{"name", name}, {"household_id", hid}, {"gender", "男"}, {"relation", "其他"}};
        auto r = client_->Post("/api/residents", headers_, body.dump(), "application/json");
        if (r && r->status == 200) made_ = helin::as_int(helin::Json::parse(r->body).value("id", helin::Json()), 0);
        return r;
      }
      default:
        if (made_ <= 0) return client_->Get(kListPages[0], headers_);
        helin::Json body = {{"name", name + "改"}, {"household_id", hid}, {"gender", "女"}, {"remark", "更新"}};
        return client_->Put("/api/residents/" + std::to_string(made_), headers_, body.dump(), "application/json");
    }
  }

  std::unique_ptr<httplib::Client> client_;
  httplib::Headers headers_;
  std::vector<std::int64_t> households_;
  int index_;
  int step_;
  std::int64_t turn_ = 0;
  std::int64_t made_ = 0;
};

double percentile(std::vector<double>& v, double p) {
  if (v.empty()) return 0;
  auto k = static_cast<size_t>(p * static_cast<double>(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(k), v.end());
  return v[k];
}

// `clients` kept-alive clients run the mix for HELIN_BENCH_SECONDS at once.
// Counters: req_per_s, p50_ms and p99_ms over every request (read_ and
// write_ the same of the reads and of the writes alone), and the failures:
// http_5xx, resets (no reply), refused (any other status but 200).
void BM_MixedLoad(benchmark::State& state, helin::StoreKind kind) {
  helin::bench::BenchRegister* reg = helin::bench::store_register(kind, kMixedRecipe);
  if (!reg) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  std::vector<std::int64_t> households;
  for (const auto& row : reg->floor->cursor().execute("SELECT id FROM households ORDER BY id LIMIT 2000").fetchall())
    households.push_back(helin::as_int(row.at("id")));
  reg->floor->commit();
  if (households.empty()) {
    state.SkipWithError("the register has no households");
    return;
  }
  // Each list route's first request makes the indexes it reads, once.
  for (const char* page : kListPages) reg->admin_get(page);
  reg->admin_get("/api/households/" + std::to_string(households[0]) + "/dossier");

  for (auto _ : state) {
    std::vector<std::unique_ptr<MixedClient>> mixed;
    for (int i = 0; i < clients; ++i) {
      std::vector<std::int64_t> mine;
      for (size_t k = static_cast<size_t>(i); k < households.size(); k += static_cast<size_t>(clients)) mine.push_back(households[k]);
      if (mine.empty()) mine.push_back(households[static_cast<size_t>(i) % households.size()]);
      mixed.push_back(std::make_unique<MixedClient>(*reg, std::move(mine), i));
      if (!mixed.back()->open()) {
        state.SkipWithError("a client could not open its connection");
        return;
      }
    }
    std::vector<ClientTally> tallies(static_cast<size_t>(clients));
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i)
      threads.emplace_back([&, i] {
        while (!go) std::this_thread::yield();
        while (!stop) mixed[static_cast<size_t>(i)]->next(tallies[static_cast<size_t>(i)]);
      });
    const auto t0 = std::chrono::steady_clock::now();
    go = true;
    std::this_thread::sleep_for(std::chrono::duration<double>(mixed_run_seconds()));
    stop = true;
    for (auto& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetIterationTime(seconds);

    std::vector<double> all, reads, writes;
    ClientTally sum;
    for (auto& t : tallies) {
      all.insert(all.end(), t.ms.begin(), t.ms.end());
      reads.insert(reads.end(), t.read_ms.begin(), t.read_ms.end());
      writes.insert(writes.end(), t.write_ms.begin(), t.write_ms.end());
      sum.server_errors += t.server_errors;
      sum.refused += t.refused;
      sum.resets += t.resets;
      if (sum.first_failure.empty()) sum.first_failure = t.first_failure;
    }
    if (!sum.first_failure.empty()) state.SetLabel("first failure: " + sum.first_failure);
    state.counters["requests"] = static_cast<double>(all.size());
    state.counters["req_per_s"] = static_cast<double>(all.size()) / seconds;
    state.counters["p50_ms"] = percentile(all, 0.50);
    state.counters["p99_ms"] = percentile(all, 0.99);
    state.counters["max_ms"] = all.empty() ? 0 : *std::max_element(all.begin(), all.end());
    state.counters["read_p50_ms"] = percentile(reads, 0.50);
    state.counters["read_p99_ms"] = percentile(reads, 0.99);
    state.counters["write_p50_ms"] = percentile(writes, 0.50);
    state.counters["write_p99_ms"] = percentile(writes, 0.99);
    state.counters["http_5xx"] = static_cast<double>(sum.server_errors);
    state.counters["resets"] = static_cast<double>(sum.resets);
    state.counters["refused"] = static_cast<double>(sum.refused);
  }
}

void register_mixed_runs(helin::StoreKind kind, const char* store) {
  benchmark::RegisterBenchmark((std::string(store) + "/MixedLoad").c_str(), BM_MixedLoad, kind)
      ->ArgName("clients")
      ->Arg(1)
      ->Arg(8)
      ->Arg(64)
      ->Arg(256)
      ->Iterations(1)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
}

}  // namespace

int main(int argc, char** argv) {
  helin::bench::set_program_dir(std::filesystem::absolute(argv[0]).parent_path());
  register_mixed_runs(helin::StoreKind::sqlite, "SQLite");
  if (std::getenv("HELIN_TEST_MYSQL_HOST")) register_mixed_runs(helin::StoreKind::mysql, "MariaDB");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
