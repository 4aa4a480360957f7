// The register's everyday saves over loopback HTTP on the generated register
// of 100,000 residents, one request after another on a kept-alive
// connection, each timed alone:
//   - a new resident (POST /api/residents) and an edit of one (PUT);
//   - a change of a household's head (POST /api/households/{hid}/change-head),
//     back and forth between two living members;
//   - an edit of a household (PUT /api/households/{hid}: its head's name and
//     remark), of a house (PUT /api/houses/{id}: its address) and of a
//     villager group (PUT /api/groups/{id}: its name).
// What each save writes besides its own row (indexes, the change history,
// the rosters) is what these figures measure: compare a build with another
// on the same machine, in the same run where it is noisy.
//   build/bin/register_writes_bench
// With HELIN_TEST_MYSQL_HOST, _PORT, _USER and _PASSWORD set, the same runs
// follow on a MariaDB database of their own.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "bench/support/bench_register.h"

namespace {

const helin::bench::RegisterRecipe kWritesRecipe{"register_writes_bench", 100000, "",
                                                 "residents, households, houses"};

// The records the saves work on, read once from the register.
struct WritesTargets {
  helin::bench::BenchRegister* reg = nullptr;
  std::int64_t household = 0;          // a household with two living members or more
  std::int64_t members[2] = {0, 0};    // two of them
  std::int64_t resident = 0;           // a resident to edit (members[0])
  std::int64_t house = 0;
  std::int64_t group = 0;
  helin::Json household_row, house_row, group_row;
};

WritesTargets* writes_targets(helin::StoreKind kind) {
  static std::map<helin::StoreKind, std::unique_ptr<WritesTargets>> all;
  auto& t = all[kind];
  if (t) return t.get();
  helin::bench::BenchRegister* reg = helin::bench::store_register(kind, kWritesRecipe);
  if (!reg) return nullptr;
  t = std::make_unique<WritesTargets>();
  t->reg = reg;
  auto& cur = reg->floor->cursor();
  auto household = cur.execute(
                          "SELECT h.id, h.house_id, h.group_id FROM households h WHERE h.deleted_at IS NULL "
                          "AND h.house_id IS NOT NULL AND h.group_id IS NOT NULL AND (SELECT COUNT(*) FROM residents r "
                          "WHERE r.household_id = h.id AND r.deleted_at IS NULL AND COALESCE(r.life_status, '') IN "
                          "('', '在世')) >= 2 ORDER BY h.id LIMIT 1")
                       .fetchone();
  if (!household) throw std::runtime_error("no household with two living members");
  t->household = helin::as_int((*household)["id"]);
  t->house = helin::as_int((*household)["house_id"]);
  t->group = helin::as_int((*household)["group_id"]);
  auto members = cur.execute(
                        "SELECT id FROM residents WHERE household_id = %s AND deleted_at IS NULL AND "
                        "COALESCE(life_status, '') IN ('', '在世') ORDER BY id LIMIT 2",
                        {t->household})
                     .fetchall();
  t->members[0] = helin::as_int(members[0]["id"]);
  t->members[1] = helin::as_int(members[1]["id"]);
  t->resident = t->members[0];
  t->household_row = *cur.execute("SELECT * FROM households WHERE id = %s", {t->household}).fetchone();
  t->house_row = *cur.execute("SELECT * FROM houses WHERE id = %s", {t->house}).fetchone();
  t->group_row = *cur.execute("SELECT * FROM village_groups WHERE id = %s", {t->group}).fetchone();
  reg->floor->commit();
  // The first list request of a register has had the server's start; one
  // read warms the connection.
  reg->admin_get("/api/residents?page_size=1");
  return t.get();
}

enum class WriteVerb { post, put };

// Times one save a turn: `body_of(turn)` gives the body, `path_of(turn)` the
// path (neither is called without `t`: the benchmark is skipped).
template <typename PathOf, typename BodyOf>
void time_saves(benchmark::State& state, WritesTargets* t, WriteVerb verb, PathOf path_of, BodyOf body_of) {
  if (!t) {
    state.SkipWithError("no MariaDB test server (HELIN_TEST_MYSQL_*)");
    return;
  }
  auto client = t->reg->kept_alive_client();
  const httplib::Headers h = t->reg->admin_headers();
  std::int64_t turn = 0;
  for (auto _ : state) {
    const std::string path = path_of(turn);
    const std::string body = body_of(turn).dump();
    auto res = verb == WriteVerb::post ? client->Post(path, h, body, "application/json")
                                       : client->Put(path, h, body, "application/json");
    if (!res || res->status != 200) {
      state.SkipWithError(("save failed: " + path + " " + (res ? std::to_string(res->status) + " " + res->body : "")).c_str());
      return;
    }
    ++turn;
  }
}

std::string text_of(const helin::Json& row, const char* key) { return helin::as_text(row.value(key, helin::Json())); }

void BM_ResidentCreate(benchmark::State& state, helin::StoreKind kind) {
  WritesTargets* t = writes_targets(kind);
  time_saves(
      state, t, WriteVerb::post, [](std::int64_t) { return std::string("/api/residents"); },
      [t](std::int64_t turn) {
        return helin::Json{{"name", "新居民" + std::to_string(turn)},
                           {"household_id", t->household},
                           {"gender", "女"},
                           {"relation", "其他"},
                           {"phone", "1390000" + std::to_string(1000 + turn % 9000)}};
      });
}

void BM_ResidentUpdate(benchmark::State& state, helin::StoreKind kind) {
  WritesTargets* t = writes_targets(kind);
  time_saves(
      state, t, WriteVerb::put, [t](std::int64_t) { return "/api/residents/" + std::to_string(t->resident); },
      [t](std::int64_t turn) {
        return helin::Json{{"name", turn % 2 ? "张改名" : "张又改名"},
                           {"household_id", t->household},
                           {"gender", "男"},
                           {"relation", "户主"},
                           {"phone", turn % 2 ? "13800001111" : "13900002222"},
                           {"remark", "第" + std::to_string(turn) + "次"}};
      });
}

void BM_HeadChange(benchmark::State& state, helin::StoreKind kind) {
  WritesTargets* t = writes_targets(kind);
  time_saves(
      state, t, WriteVerb::post,
      [t](std::int64_t) { return "/api/households/" + std::to_string(t->household) + "/change-head"; },
      [t](std::int64_t turn) {
        return helin::Json{{"new_head_resident_id", t->members[(turn + 1) % 2]}, {"old_head_relation", "配偶"}};
      });
}

void BM_HouseholdUpdate(benchmark::State& state, helin::StoreKind kind) {
  WritesTargets* t = writes_targets(kind);
  time_saves(
      state, t, WriteVerb::put,
      [t](std::int64_t) { return "/api/households/" + std::to_string(t->household); },
      [t](std::int64_t turn) {
        const helin::Json& h = t->household_row;
        return helin::Json{{"house_id", h["house_id"]},
                           {"household_no", text_of(h, "household_no")},
                           {"head_name", turn % 2 ? "王户主" : "王新户主"},
                           {"remark", "第" + std::to_string(turn) + "次"},
                           {"group_id", h["group_id"]}};
      });
}

void BM_HouseUpdate(benchmark::State& state, helin::StoreKind kind) {
  WritesTargets* t = writes_targets(kind);
  time_saves(
      state, t, WriteVerb::put, [t](std::int64_t) { return "/api/houses/" + std::to_string(t->house); },
      [t](std::int64_t turn) {
        const helin::Json& h = t->house_row;
        return helin::Json{{"building", text_of(h, "building")},
                           {"unit", text_of(h, "unit")},
                           {"room_no", text_of(h, "room_no")},
                           {"address", "幸福路" + std::to_string(turn % 100) + "号"}};
      });
}

void BM_GroupRename(benchmark::State& state, helin::StoreKind kind) {
  WritesTargets* t = writes_targets(kind);
  time_saves(
      state, t, WriteVerb::put, [t](std::int64_t) { return "/api/groups/" + std::to_string(t->group); },
      [t](std::int64_t turn) {
        const helin::Json& g = t->group_row;
        return helin::Json{{"name", text_of(g, "name") + (turn % 2 ? "甲" : "")},
                           {"code", text_of(g, "code")},
                           {"sort_order", helin::as_int(g.value("sort_order", helin::Json(0)), 0)}};
      });
}

}  // namespace

int main(int argc, char** argv) {
  helin::bench::set_program_dir(std::filesystem::absolute(argv[0]).parent_path());
  benchmark::Initialize(&argc, argv);
  for (const auto& store : helin::bench::bench_stores()) {
    // The lambda names the pair's members: clang 14 cannot capture a
    // structured binding.
    const char* name = store.first;
    const helin::StoreKind kind = store.second;
    auto add = [&](const std::string& label, auto fn) {
      return benchmark::RegisterBenchmark((label + "/" + name).c_str(), fn, kind)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(300)
          ->Repetitions(3)
          ->ReportAggregatesOnly(true);
    };
    add("ResidentCreate", BM_ResidentCreate);
    add("ResidentUpdate", BM_ResidentUpdate);
    add("HeadChange", BM_HeadChange);
    add("HouseholdUpdate", BM_HouseholdUpdate);
    add("HouseUpdate", BM_HouseUpdate);
    add("GroupRename", BM_GroupRename);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
