// What a viewer's reply costs on top of anyone's: the pass over a residents
// page of 2000 rows (the largest page the list serves) that masks the ID and
// phone numbers typed into its texts, against serialising the page.
//   build/bin/viewer_mask_bench
// Rows as the residents list gives a viewer: ID and phone columns masked
// already, dates and household numbers, one remark in ten holding a phone.
#include <benchmark/benchmark.h>

#include <string>

#include "api/http/app.h"
#include "api/security/masking.h"

namespace {

helin::Json residents_page(int rows) {
  helin::Json items = helin::Json::array();
  for (int i = 0; i < rows; ++i) {
    const std::string n = std::to_string(100000 + i);
    items.push_back({{"id", i + 1},
                     {"name", "胡静荣"},
                     {"gender", i % 2 ? "女" : "男"},
                     {"age", 20 + i % 60},
                     {"birth_date", "1963-01-04"},
                     {"id_card", "4301**********" + n.substr(2)},
                     {"phone", "176****" + n.substr(2)},
                     {"relation", "父亲"},
                     {"ethnicity", "汉族"},
                     {"education", ""},
                     {"life_status", "在世"},
                     {"household_id", i / 3},
                     {"household_no", "01" + n.substr(1)},
                     {"head_name", "胡春红"},
                     {"house_address", "幸福村1组" + std::to_string(i % 90) + "号"},
                     {"building", "1组16栋"},
                     {"room_no", "201"},
                     {"group_id", 1},
                     {"group_name", "1组"},
                     {"group_code", "G1"},
                     {"special_tags", "退役军人"},
                     {"identity_info", ""},
                     {"work_info", ""},
                     {"remark", i % 10 ? "" : "儿子电话 138 1234 " + n.substr(2)},
                     {"death_cause", ""},
                     {"death_remark", ""},
                     {"death_date", nullptr},
                     {"deleted_at", nullptr},
                     {"last_household_id", nullptr},
                     {"last_household_no", nullptr},
                     {"last_head_name", nullptr},
                     {"created_at", "2026-12-18 00:01:23"},
                     {"updated_at", "2026-12-18 00:01:23"}});
  }
  return {{"total", 100000}, {"items", std::move(items)}, {"online", false}};
}

// The scan alone: a page that the mask has passed once, so the pass finds
// what it would find in a viewer's page of masked columns and changes
// nothing (as in most of them), and no copy blurs the figure.
void BM_MaskPageForAViewer(benchmark::State& state) {
  helin::Reply reply(residents_page(2000));
  helin::mask_viewer_reply(reply);
  for (auto _ : state) {
    helin::mask_viewer_reply(reply);
    benchmark::DoNotOptimize(reply.body);
  }
  state.counters["rows"] = 2000;
}
BENCHMARK(BM_MaskPageForAViewer)->Unit(benchmark::kMillisecond);

// What the same page costs anyway: its JSON text.
void BM_SerialisePage(benchmark::State& state) {
  const helin::Json page = residents_page(2000);
  for (auto _ : state) benchmark::DoNotOptimize(page.dump());
}
BENCHMARK(BM_SerialisePage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
