// The party page at a register of 100,000 residents with 5,000 party
// members in 10 branches: from a click on a branch to its 200 roster rows
// shown, beside the same roster request made alone through the client's API
// object right after. The real page, offscreen, against the real API server
// on a loopback port over a generated SQLite register.
//
//   party_page_bench [--register FILE] [--runs N]
//
// Without --register the register is generated once into
// helin_partybench_100k.db in the temporary folder ($TMPDIR, else /tmp) by
// gen_register (found beside this program); its party members are then
// spread over ten branches and the three statuses.
#include <QApplication>
#include <QSignalBlocker>
#include <QTreeWidget>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "api/app/server.h"
#include "api/http/config.h"
#include "api/store/store.h"
#include "bench/support/page_bench.h"
#include "bench/support/page_timing.h"
#include "client/net/api.h"
#include "client/pages/party_page.h"
#include "client/shell/main_page.h"

namespace fs = std::filesystem;
using BenchClock = std::chrono::steady_clock;

namespace {

constexpr int kPartyBenchResidents = 100000;
constexpr int kPartyBenchBranches = 10;

// Ten branches, once: the members go round the branches by id, and by the
// tens digit 7 in 10 are full members, 2 probationary and 1 an activist.
void spread_party_members(helin::Services& s) {
  helin::with_db(s.db, [](helin::Cursor& cur) {
    if (cur.execute("SELECT COUNT(*) AS n FROM party_branches").fetchone().value_or(helin::Json())["n"] != 0) return;
    for (int b = 1; b <= kPartyBenchBranches; ++b)
      cur.execute("INSERT INTO party_branches (id, name, sort_order) VALUES (%s, %s, %s)",
                  {b, "第" + std::to_string(b) + "党支部", b});
    cur.execute(
        "UPDATE party_members SET party_branch_id = (id % 10) + 1, party_branch = '第' || ((id % 10) + 1) || '党支部',"
        " party_status = CASE WHEN (id / 10) % 10 < 7 THEN '正式党员' WHEN (id / 10) % 10 < 9 THEN '预备党员'"
        " ELSE '入党积极分子' END");
  });
}

}  // namespace

int main(int argc, char** argv) {
  const auto args = helin::bench::page_bench_args(argc, argv, "helin_partybench_100k.db", 20, kPartyBenchResidents);
  if (!args) return 1;
  const std::string& reg = args->register_path;
  const int runs = args->runs;
  const fs::path home = helin::bench::private_client_home("helin_partybench");
  QApplication app(argc, argv);

  int code = 0;
  {
    helin::bench::LoopbackApiServer server(helin::bench::bench_sqlite_config(reg, home));
    if (!helin::bench::sign_in_first_admin(server)) return 1;
    using namespace helin::client;
    api().get("/api/party/summary");  // the party tables exist from here on
    spread_party_members(server.services());

    const auto main_page = helin::bench::open_admin_main_page();
    MainPage& main = *main_page;
    main.show_kind("party_members");
    auto* page = dynamic_cast<PartyPage*>(main.page("party_members"));
    if (!page || !helin::bench::time_until_signal(*page, &PartyPage::branches_loaded, [] {})) {
      std::fprintf(stderr, "the party page did not open and load\n");
      return 1;
    }
    QTreeWidget* branches = page->branch_table();
    const int branch_rows = branches->topLevelItemCount();
    if (branch_rows < 2) code = 1;
    std::vector<double> shown_ms, request_ms;
    for (int r = 0; r <= runs && !code; ++r) {
      // A different branch each run, so the selection always changes.
      QTreeWidgetItem* item = branches->topLevelItem((r + 1) % branch_rows);
      const auto t = helin::bench::time_until_signal(*page, &PartyPage::roster_loaded, [branches, item] {
        {
          const QSignalBlocker quiet(branches);
          branches->clearSelection();
        }
        item->setSelected(true);
      });
      if (!t || page->member_table()->topLevelItemCount() != 200) code = 1;
      const auto t0 = BenchClock::now();
      api().get("/api/party/members", {{"q", ""},
                                       {"page", 1},
                                       {"page_size", 200},
                                       {"online", "true"},
                                       {"status", "正式党员"},
                                       {"branch_id", item->data(0, Qt::UserRole).toString().toStdString()}});
      const double alone = std::chrono::duration<double, std::milli>(BenchClock::now() - t0).count();
      if (t && r > 0) {
        shown_ms.push_back(*t);
        request_ms.push_back(alone);
      }
    }
    if (code) {
      std::fprintf(stderr, "a roster load did not show 200 rows within 30 s\n");
    } else {
      const double s = helin::bench::percentile(shown_ms, 0.5), q = helin::bench::percentile(request_ms, 0.5);
      std::printf("register %s, %d branches, %d runs (medians, ms)\n", reg.c_str(), branch_rows, runs);
      std::printf("%-26s %8s %8s %6s\n", "", "shown", "request", "ratio");
      std::printf("%-26s %8.1f %8.1f %6.2f\n", "branch click to 200 rows", s, q, s / q);
    }
  }
  fs::remove_all(home);
  return code;
}
