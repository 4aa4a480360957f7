#!/usr/bin/env bash
# GET /api/residents on this server against the comparison server (the
# Node.js server in ../shared/bench-peer), on copies of one register file,
# with that folder's request mix (queries.tsv), alternating the two servers
# round by round (the machine is shared and noisy).
#
#   bench/residents_vs_peer.sh [REGISTER.db] [ROUNDS] [SECONDS]
#
# REGISTER defaults to a fresh 100,000-resident register made by
# gen_register. Needs: build/bin/helin-server and build/bin/gen_register,
# the comparison server copied from ../shared/bench-peer to $PEER_DIR
# (default bench-peer in the temporary folder, $TMPDIR or /tmp) with
# `npm ci` done there (its README says how), node, wrk, curl, python3
# (set-up in register_bench.sh).
# Before the rounds it checks that both servers give the same totals and the
# same row ids in the same order for every query of the mix.
set -euo pipefail
source "$(dirname "$0")/register_bench.sh"
bench_own_network "$0" "$@"

peer_dir=${PEER_DIR:-${TMPDIR:-/tmp}/bench-peer}
queries=$peer_dir/queries.tsv
register=${1:-}
rounds=${2:-3}
seconds=${3:-10}

if [[ -z $register ]]; then
  register=$work/register.db
  make_register "$register" 100000
fi
copy_register "$register" "$work/ours.db"
copy_register "$register" "$work/peer.db"

start_peer() {
  PEER_DB=$work/peer.db PEER_PORT=8090 node "$peer_dir/server.js" >>"$work/peer.log" 2>&1 &
  server_pid=$!; bench_pids+=("$server_pid"); port=8090
}
# One pass of the mix (warms caches; this server builds its list indexes on
# its first list request), saving "total id id ..." per query.
pass() {
  local who=$1 token=$2
  while IFS=$'\t' read -r label path; do
    curl -sf -H "Authorization: Bearer $token" "127.0.0.1:$port$path" |
      python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["total"], *[i["id"] for i in d["items"]])' \
        >"$work/$who.$label"
  done <"$queries"
}

results=$work/results
for round in $(seq "$rounds"); do
  order=(ours peer); (( round % 2 == 0 )) && order=(peer ours)
  for who in "${order[@]}"; do
    if [[ $who == ours ]]; then start_ours "$work/ours.db"; else start_peer; fi
    token=$(login)
    pass "$who" "$token"
    for conns in 1 8; do
      echo "round=$round $who c=$conns $(run_wrk "$conns" "$seconds" "$token" "$queries" "$here/bench/rotate_paths.lua")" |
        tee -a "$results" >&2
    done
    stop_server
  done
  if (( round == 1 )); then
    while IFS=$'\t' read -r label _; do
      if cmp -s "$work/ours.$label" "$work/peer.$label"; then
        echo "same rows: $label (total $(cut -d' ' -f1 "$work/ours.$label"))" >&2
      else
        echo "ROWS DIFFER: $label" >&2; exit 1
      fi
    done <"$queries"
  fi
done

python3 - "$results" <<'EOF'
import re, sys
rows = {}
for line in open(sys.argv[1]):
    m = re.match(r"round=(\d+) (\w+) c=(\d+) (.*)", line)
    kv = dict(x.split("=") for x in m.group(4).split())
    rows[(int(m.group(1)), int(m.group(3)), m.group(2))] = kv
print(f"{'round':>5} {'conns':>5} | {'ours rps':>9} {'p50 ms':>7} {'p99 ms':>7} | {'peer rps':>9} {'p50 ms':>7} {'p99 ms':>7} | ratio")
for (rnd, c, who) in sorted(rows):
    if who != "ours": continue
    o, p = rows[(rnd, c, "ours")], rows[(rnd, c, "peer")]
    f = lambda d, k: float(d[k]) / 1000
    print(f"{rnd:>5} {c:>5} | {float(o['rps']):>9.1f} {f(o,'p50_us'):>7.1f} {f(o,'p99_us'):>7.1f} | "
          f"{float(p['rps']):>9.1f} {f(p,'p50_us'):>7.1f} {f(p,'p99_us'):>7.1f} | {float(o['rps'])/float(p['rps']):.2f}x")
EOF
