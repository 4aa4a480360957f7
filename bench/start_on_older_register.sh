#!/usr/bin/env bash
# helin-server's start on a register made by an earlier version, and the
# first residents list after it: each run on a fresh copy of one register
# file that holds the base schema alone (gen_register's 100,000 residents,
# without the indexes, columns and tables later versions add at run time),
# so every run meets the register as an upgrade first opens it.
#
#   bench/start_on_older_register.sh [REGISTER.db] [RUNS]
#
# Per run: "start", from the program's launch to its first health answer
# (the schema upkeep, where the server does it at start, falls in here),
# and "first list", GET /api/residents?page=1&page_size=20 after a sign-in
# (where the upkeep falls when the first request does it); then the
# median of each over the runs. BASE_BIN: the bin folder of an earlier
# build, run the same way in the same rounds, alternating with this one, so
# before and after come from one run of a busy machine. Needs curl and
# python3 (set-up in register_bench.sh).
set -euo pipefail
source "$(dirname "$0")/register_bench.sh"
bench_own_network "$0" "$@"

register=${1:-}
runs=${2:-5}
if [[ -z $register ]]; then
  register=$work/register.db
  make_register "$register" 100000
fi
servers=(ours)
[[ -n ${BASE_BIN:-} ]] && servers=(base ours)

now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# one_run NAME BIN: a fresh copy, the start timed to the first health
# answer, then the first list; prints "start_ms list_ms".
one_run() {
  local copy=$work/$1.db t0 t1 token list
  rm -f "$copy" "$copy-wal" "$copy-shm"
  copy_register "$register" "$copy"
  t0=$(now_ms)
  start_ours "$copy" "$2"
  until curl -sf -o /dev/null "127.0.0.1:$port/api/health"; do
    kill -0 "$server_pid" 2>/dev/null || { echo "$1: the server ended" >&2; cat "$work/ours.log" >&2; exit 1; }
    sleep 0.01
  done
  t1=$(now_ms)
  token=$(login)
  list=$(curl -sf -o /dev/null -w '%{time_total}' -H "Authorization: Bearer $token" \
    "127.0.0.1:$port/api/residents?page=1&page_size=20")
  stop_server
  python3 -c 'import sys; print(int(sys.argv[1]), round(float(sys.argv[2]) * 1000))' "$(( t1 - t0 ))" "$list"
}

declare -A starts lists
for r in $(seq "$runs"); do
  for s in "${servers[@]}"; do
    bin_of=$bin; [[ $s == base ]] && bin_of=$BASE_BIN
    read -r start list < <(one_run "$s" "$bin_of")
    echo "run $r $s: start ${start} ms, first list ${list} ms"
    starts[$s]+="$start "; lists[$s]+="$list "
  done
done
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
for s in "${servers[@]}"; do
  echo "$s: median over $runs runs: start $(median "${starts[$s]}") ms, first list $(median "${lists[$s]}") ms"
done
