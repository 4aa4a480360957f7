#!/usr/bin/env bash
# GET /api/residents on this server against the comparison server (the
# Node.js server in ../shared/bench-peer), on copies of one register file,
# alternating the two servers round by round (the machine is shared and
# noisy). Two tables: that folder's request mix (queries.tsv) at 1 and 8
# connections, and the searches of bench/residents_searches.tsv (a surname,
# two two-character names, digits of a phone, a three-character name), each
# alone at 1 connection.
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
# same row ids in the same order for every query of both tables.
# BASE_BIN: the bin folder of an earlier build of this server (say, of main),
# run as a third server "base" in every round, so before and after come from
# the same run. BENCH_SERVER_CPUS / BENCH_LOAD_CPUS pin the servers and wrk
# (register_bench.sh). Each query of the mix alone as well: PER_QUERY=1.
set -euo pipefail
source "$(dirname "$0")/register_bench.sh"
bench_own_network "$0" "$@"

peer_dir=${PEER_DIR:-${TMPDIR:-/tmp}/bench-peer}
queries=$peer_dir/queries.tsv
searches=$here/bench/residents_searches.tsv
register=${1:-}
rounds=${2:-3}
seconds=${3:-10}

if [[ -z $register ]]; then
  register=$work/register.db
  make_register "$register" 100000
fi
copy_register "$register" "$work/ours.db"
copy_register "$register" "$work/peer.db"
servers=(ours peer)
if [[ -n ${BASE_BIN:-} ]]; then
  copy_register "$register" "$work/base.db"
  servers+=(base)
fi


results=$work/results
for round in $(seq "$rounds"); do
  # Alternating: the servers' order turns by one each round.
  order=()
  for i in "${!servers[@]}"; do order+=("${servers[(i + round - 1) % ${#servers[@]}]}"); done
  for who in "${order[@]}"; do
    case $who in
      ours) start_ours "$work/ours.db" ;;
      base) start_ours "$work/base.db" "$BASE_BIN" ;;
      peer) start_peer ;;
    esac
    token=$(login)
    pass "$who" "$token"
    for conns in 1 8; do
      echo "round=$round $who c=$conns $(run_wrk "$conns" "$seconds" "$token" "$queries" "$here/bench/rotate_paths.lua")" |
        tee -a "$results" >&2
    done
    if [[ -n ${PER_QUERY:-} ]]; then
      for label in $(labels "$queries"); do
        echo "round=$round $who q=$label $(run_wrk 1 "$seconds" "$token" "$queries" "$here/bench/rotate_paths.lua" "$label")" |
          tee -a "$results" >&2
      done
    fi
    for label in $(labels "$searches"); do
      echo "round=$round $who s=$label $(run_wrk 1 "$seconds" "$token" "$searches" "$here/bench/rotate_paths.lua" "$label")" |
        tee -a "$results" >&2
    done
    stop_server
  done
  if (( round == 1 )); then
    for label in $(labels "$queries") $(labels "$searches"); do
      for who in "${servers[@]}"; do
        [[ $who == peer ]] && continue
        if cmp -s "$work/$who.$label" "$work/peer.$label"; then
          echo "same rows: $who $label (total $(cut -d' ' -f1 "$work/$who.$label"))" >&2
        else
          echo "ROWS DIFFER: $who $label" >&2; exit 1
        fi
      done
    done
  fi
done

python3 - "$results" <<'EOF'
import re, sys
rows = {}
for line in open(sys.argv[1]):
    m = re.match(r"round=(\d+) (\w+) ([cqs])=(\S+) (.*)", line)
    kv = dict(x.split("=") for x in m.group(5).split())
    rows[(int(m.group(1)), m.group(3) + "=" + m.group(4), m.group(2))] = kv
whos = [w for w in ("ours", "base") if any(k[2] == w for k in rows)]
f = lambda d, k: float(d[k]) / 1000
# The mix and its queries (c=, q=), then the searches (s=).
for title, kinds in (("the request mix", "cq"), ("the searches, 1 connection", "s")):
    print(title)
    head = f"{'round':>5} {'run':>16} | {'peer rps':>9} {'p50 ms':>7} {'p99 ms':>7}"
    for w in whos: head += f" | {w + ' rps':>9} {'p50 ms':>7} {'p99 ms':>7} {'ratio':>6}"
    print(head)
    for (rnd, run, who) in sorted(rows):
        if who != "peer" or run[0] not in kinds: continue
        p = rows[(rnd, run, "peer")]
        line = f"{rnd:>5} {run:>16} | {float(p['rps']):>9.1f} {f(p,'p50_us'):>7.1f} {f(p,'p99_us'):>7.1f}"
        for w in whos:
            o = rows.get((rnd, run, w))
            if o is None: continue
            # A run too short for one of the peer's replies has no ratio.
            ratio = f"{float(o['rps'])/float(p['rps']):>5.2f}x" if float(p['rps']) > 0 else "    -"
            line += f" | {float(o['rps']):>9.1f} {f(o,'p50_us'):>7.1f} {f(o,'p99_us'):>7.1f} {ratio:>6}"
        print(line)
EOF
