#!/usr/bin/env bash
# GET /api/households against GET /api/residents on this server, page for
# page, and the household dossier at two register sizes, on SQLite.
#
#   bench/households_vs_residents.sh [REGISTER.db] [ROUNDS] [SECONDS]
#
# REGISTER defaults to a fresh 100,000-resident register and SMALL_REGISTER
# (the dossier's second size) to a fresh 10,000-resident one, both made by
# gen_register; the server runs on copies. Each round: pages 1, 10 and 50 at
# 200 rows, without a filter and with a name search (q=李), of both lists at
# 1 and 8 connections, the two lists one after the other (which goes first
# swaps each round); then the dossier of DOSSIERS (default 2000) households
# spread over the register, rotated by rotate_paths.lua, on both registers
# (which goes first swaps too). Before the rounds it prints each list page's
# total and row count, and the EXPLAIN QUERY PLAN and time of the household
# statements (households_plans.sql) on both registers. OUT, when set, keeps
# the raw results and the plans in that directory.
# Needs build/bin/helin-server, build/bin/gen_register, wrk, curl, python3
# (set-up in register_bench.sh).
set -euo pipefail
source "$(dirname "$0")/register_bench.sh"
bench_own_network "$0" "$@"

register=${1:-}
rounds=${2:-3}
seconds=${3:-5}
small=${SMALL_REGISTER:-}
dossiers=${DOSSIERS:-2000}
lua=$here/bench/rotate_paths.lua

if [[ -z $register ]]; then register=$work/large.db; make_register "$register" 100000; fi
if [[ -z $small ]]; then small=$work/small.db; make_register "$small" 10000; fi
copy_register "$register" "$work/large-copy.db"
copy_register "$small" "$work/small-copy.db"

# The list pages, labelled ROUTE_FILTER_pPAGE.
lists=$work/lists.tsv
for route in residents households; do
  for filter in all name; do
    q=""; [[ $filter == name ]] && q="q=%E6%9D%8E&"
    for page in 1 10 50; do
      printf '%s_%s_p%s\t/api/%s?%spage=%s&page_size=200\n' "$route" "$filter" "$page" "$route" "$q" "$page"
    done
  done
done >"$lists"

# dossier_paths DB FILE: the dossiers of up to $dossiers live households
# spread evenly over the register, in a shuffled (fixed) order.
dossier_paths() {
  python3 - "$1" "$dossiers" >"$2" <<'EOF'
import random, sqlite3, sys
ids = [r[0] for r in sqlite3.connect(sys.argv[1]).execute(
    "SELECT id FROM households WHERE deleted_at IS NULL ORDER BY id")]
n = min(int(sys.argv[2]), len(ids))
picked = [ids[k * len(ids) // n] for k in range(n)]
random.Random(7).shuffle(picked)
for hid in picked:
    print(f"dossier\t/api/households/{hid}/dossier")
EOF
}
dossier_paths "$work/large-copy.db" "$work/dossier-large.tsv"
dossier_paths "$work/small-copy.db" "$work/dossier-small.tsv"

# warm SIZE TOKEN: one request of every list page (large register only) and
# of every tenth dossier, failing on any refusal; SIZE's first time prints
# each page's total and rows.
warm() {
  local label path
  if [[ $1 == large ]]; then
    while IFS=$'\t' read -r label path; do
      curl -sf -H "Authorization: Bearer $2" "127.0.0.1:$port$path" |
        python3 -c 'import json,sys; d=json.load(sys.stdin); print(sys.argv[1], "total", d["total"], "rows", len(d["items"]))' \
          "$label" >>"$work/pages.txt"
    done <"$lists"
  fi
  awk 'NR % 10 == 1' "$work/dossier-$1.tsv" | while IFS=$'\t' read -r label path; do
    curl -sf -o /dev/null -H "Authorization: Bearer $2" "127.0.0.1:$port$path"
  done
}

# plans SIZE: the statements' plans and times on the copy SIZE was served from.
plans() {
  python3 - "$work/$1-copy.db" "$here/bench/households_plans.sql" <<'EOF' | tee -a "$work/plans.txt" >&2
import re, sqlite3, sys, time
db = sqlite3.connect(sys.argv[1])
hid = db.execute("SELECT household_id FROM residents WHERE deleted_at IS NULL AND household_id >= "
                 "(SELECT MAX(id) / 2 FROM households) GROUP BY household_id HAVING COUNT(*) > 2 "
                 "ORDER BY household_id LIMIT 1").fetchone()[0]
mids = ", ".join(str(r[0]) for r in db.execute("SELECT id FROM residents WHERE household_id = ?", (hid,)))
ids = ", ".join(str(i) for i in range(hid, hid + 200))
print(f"== {sys.argv[1].rsplit('/', 1)[-1]}: "
      f"{db.execute('SELECT COUNT(*) FROM residents').fetchone()[0]} residents, household {hid}")
for block in open(sys.argv[2]).read().split("\n\n"):
    lines = block.strip().splitlines()
    body = [l for l in lines if not l.startswith("--")]
    if not lines or not body or not lines[0].startswith("-- "):
        continue
    sql = " ".join(body).replace(":ids", ids).replace(":mids", mids)
    args = {"hid": hid, "q": "%李%"}
    plan = [r[3] for r in db.execute("EXPLAIN QUERY PLAN " + sql, args)]
    runs, start = 20, time.perf_counter()
    for _ in range(runs):
        rows = db.execute(sql, args).fetchall()
    ms = (time.perf_counter() - start) / runs * 1000
    print(f"{lines[0][3:]}: {len(rows)} rows, {ms:.2f} ms")
    for p in plan:
        print("    " + p)
EOF
}

results=$work/results
for round in $(seq "$rounds"); do
  sizes=(large small); (( round % 2 == 0 )) && sizes=(small large)
  routes=(residents households); (( round % 2 == 0 )) && routes=(households residents)
  for size in "${sizes[@]}"; do
    start_ours "$work/$size-copy.db"
    token=$(login)
    warm "$size" "$token"
    (( round == 1 )) && plans "$size"
    if [[ $size == large ]]; then
      for conns in 1 8; do
        for filter in all name; do
          for page in 1 10 50; do
            for route in "${routes[@]}"; do
              label=${route}_${filter}_p$page
              echo "round=$round $label c=$conns $(run_wrk "$conns" "$seconds" "$token" "$lists" "$lua" "$label")" |
                tee -a "$results" >&2
            done
          done
        done
      done
    fi
    for conns in 1 8; do
      echo "round=$round dossier_$size c=$conns $(run_wrk "$conns" "$seconds" "$token" "$work/dossier-$size.tsv" "$lua")" |
        tee -a "$results" >&2
    done
    stop_server
  done
done
sort -u "$work/pages.txt" | sort -k1,1 >&2

python3 - "$results" <<'EOF'
import re, statistics, sys
runs = {}
for line in open(sys.argv[1]):
    m = re.match(r"round=(\d+) (\S+) c=(\d+) (.*)", line)
    kv = dict(x.split("=") for x in m.group(4).split())
    if any(int(kv[k]) for k in ("non2xx", "connect_err", "read_err", "write_err", "timeout")):
        print("ERRORS in", line.strip())
    runs[(int(m.group(1)), m.group(2), int(m.group(3)))] = kv
rounds = sorted({r for r, _, _ in runs})
rps = lambda d: float(d["rps"])
ms = lambda d, k: float(d[k]) / 1000
cell = lambda d: f"{rps(d):>7.1f} {ms(d, 'p50_us'):>6.1f} {ms(d, 'p99_us'):>6.1f}"

print(f"\n{'page':<8} {'conns':>5} {'round':>5} | {'residents rps p50 p99':>21} | {'households rps p50 p99':>22} | hh/res")
for filter in ("all", "name"):
    for page in (1, 10, 50):
        for c in (1, 8):
            ratios = []
            for r in rounds:
                res, hh = runs.get((r, f"residents_{filter}_p{page}", c)), runs.get((r, f"households_{filter}_p{page}", c))
                if not res or not hh:
                    continue
                ratios.append(rps(hh) / rps(res))
                print(f"{filter + ' p' + str(page):<8} {c:>5} {r:>5} | {cell(res):>21} | {cell(hh):>22} | {ratios[-1]:.2f}x")
            if ratios:
                print(f"{'':<8} {'':>5} {'median':>5} | {'':>21} | {'':>22} | {statistics.median(ratios):.2f}x")

print(f"\n{'dossier':<8} {'conns':>5} {'round':>5} | {'rps':>7} {'p50 ms':>6} {'p99 ms':>6}")
for size in ("small", "large"):
    for c in (1, 8):
        for r in rounds:
            if d := runs.get((r, f"dossier_{size}", c)):
                print(f"{size:<8} {c:>5} {r:>5} | {cell(d)}")
EOF

if [[ -n ${OUT:-} ]]; then
  mkdir -p "$OUT"
  cp "$results" "$work/plans.txt" "$work/pages.txt" "$OUT/"
fi
