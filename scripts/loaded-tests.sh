#!/usr/bin/env bash
# The server and client suites on a loaded machine: every test process pinned
# to one core, with a CPU hog on that same core, several passes in a row, on
# both stores. A test that waits on a fixed delay instead of its condition
# fails here; the next change is checked the same way.
#   bash scripts/loaded-tests.sh
# Settings (environment):
#   HELIN_BUILD_DIR      build folder (default build in the checkout); the
#                        test programs are built there first
#   HELIN_BUILD_JOBS     compile jobs (default 4)
#   HELIN_SKIP_BUILD     1: run the programs already built
#   HELIN_LOADED_RUNS    passes (default 5)
#   HELIN_LOADED_CORE    the core (default 0)
#   HELIN_LOADED_CORES   several cores (e.g. "0 1"), a hog on each: shard i
#                        of every program runs on the i-th of them (round
#                        robin) and the programs run side by side, so each
#                        core carries the same load as the one core does
#                        (default: HELIN_LOADED_CORE alone, the programs in
#                        turn)
#   HELIN_LOADED_SHARDS  processes of each program at once, each a share of
#                        its cases (default 2)
#   HELIN_LOADED_FILTER  a --gtest_filter for the programs (default: all)
#   HELIN_LOADED_PROGRAMS  which, in order (default "helin_client_tests helin_tests")
#   HELIN_TEST_TIME_SCALE  the tests' time scale (tests/support/deadline.h;
#                        default 2 here: each test process has half a core
#                        beside its hog). It lengthens only the deadline and
#                        the slack of the timed checks, never a test's
#                        waits, which end on their conditions: a test that
#                        waits on a fixed delay still fails here
#   HELIN_TEST_MYSQL_*   a MariaDB server to use; without them a private one
#                        is started (scripts/mariadb-test-server.sh). It is
#                        not pinned: it stands for a server beside the
#                        tests, and on the loaded core its schema statements
#                        outlast the store's 60 s read time-out, which no
#                        test's wait is about
# Exits non-zero when any case failed or any process crashed, in any pass, and
# lists which at the end; the logs stay in the folder it names.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build}
runs=${HELIN_LOADED_RUNS:-5}
read -r -a cores <<<"${HELIN_LOADED_CORES:-${HELIN_LOADED_CORE:-0}}"
shards=${HELIN_LOADED_SHARDS:-2}
filter=${HELIN_LOADED_FILTER:-*}
read -r -a programs <<<"${HELIN_LOADED_PROGRAMS:-helin_client_tests helin_tests}"

if [ "${HELIN_SKIP_BUILD:-}" != 1 ]; then
  if [ ! -f "$build/build.ninja" ]; then
    linker=()
    command -v mold >/dev/null && linker=(-DHELIN_LINKER=mold)
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${linker[@]}" >/dev/null
  fi
  cmake --build "$build" -j "${HELIN_BUILD_JOBS:-4}" --target helin_tests helin_client_tests helin
fi
for program in "${programs[@]}"; do
  [ -x "$build/bin/$program" ] || { echo "loaded-tests: $build/bin/$program is not built" >&2; exit 2; }
done

logs=$(mktemp -d -t helin-loaded.XXXXXX)
hog_pids=()
dbdir=""
cleanup() {
  for pid in "${hog_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ -n "$dbdir" ]; then
    bash "$root/scripts/mariadb-test-server.sh" stop "$dbdir"
    rm -rf "$dbdir"
  fi
}
trap cleanup EXIT

# The MariaDB server of the MySQL-store cases.
if [ -z "${HELIN_TEST_MYSQL_HOST:-}" ]; then
  dbdir=$(bash "$root/scripts/mariadb-test-server.sh" folder helin-loaded-mariadb)
  # Below the ephemeral ports (32768 on), which the tests' own listeners take.
  port=${HELIN_TEST_MYSQL_PORT_WANTED:-$((23100 + RANDOM % 800))}
  eval "$(bash "$root/scripts/mariadb-test-server.sh" start "$dbdir" "$port")"
fi
export HELIN_TEST_MYSQL_HOST HELIN_TEST_MYSQL_PORT HELIN_TEST_MYSQL_USER HELIN_TEST_MYSQL_PASSWORD
export HELIN_TEST_TIME_SCALE=${HELIN_TEST_TIME_SCALE:-2}

# The hogs: one busy worker on each of the tests' cores.
for core in "${cores[@]}"; do
  if command -v stress-ng >/dev/null; then
    taskset -c "$core" stress-ng --cpu 1 --quiet >/dev/null 2>&1 &
  else
    taskset -c "$core" bash -c 'while :; do :; done' &
  fi
  hog_pids+=($!)
done

failures=()
# Runs shard $3 of $2 of program $1 in pass $4; notes what failed.
run_shard() {
  local program=$1 total=$2 index=$3 pass=$4
  local log="$logs/pass$pass.$program.$index.log"
  local core=${cores[$((index % ${#cores[@]}))]}
  local code=0
  GTEST_TOTAL_SHARDS=$total GTEST_SHARD_INDEX=$index QT_QPA_PLATFORM=offscreen \
    taskset -c "$core" "$build/bin/$program" --gtest_filter="$filter" --gtest_brief=1 >"$log" 2>&1 || code=$?
  echo "$code" >"$log.code"
}

# Notes what failed in shard $2 of program $1 in pass $3.
collect_shard() {
  local program=$1 index=$2 pass=$3
  local log="$logs/pass$pass.$program.$index.log"
  local code
  code=$(cat "$log.code")
  [ "$code" = 0 ] && return
  local failed
  failed=$(sed -n 's/^\[  FAILED  \] \([^ ,]*\).*/\1/p' "$log" | sort -u)
  if [ -n "$failed" ]; then
    while read -r name; do failures+=("pass $pass: $program $name"); done <<<"$failed"
  else
    failures+=("pass $pass: $program shard $index ended with code $code and no failed case (see $log)")
  fi
}

for pass in $(seq 1 "$runs"); do
  started=$SECONDS
  before=${#failures[@]}
  # One core: the programs in turn; several: side by side.
  if [ "${#cores[@]}" -gt 1 ]; then groups=("${programs[*]}"); else groups=("${programs[@]}"); fi
  for group in "${groups[@]}"; do
    read -r -a together <<<"$group"
    pids=()
    for program in "${together[@]}"; do
      for index in $(seq 0 $((shards - 1))); do
        run_shard "$program" "$shards" "$index" "$pass" &
        pids+=($!)
      done
    done
    wait "${pids[@]}"
    for program in "${together[@]}"; do
      for index in $(seq 0 $((shards - 1))); do collect_shard "$program" "$index" "$pass"; done
    done
  done
  echo "loaded-tests: pass $pass of $runs done in $((SECONDS - started)) s, $((${#failures[@]} - before)) failure(s) in it"
  for failure in "${failures[@]:$before}"; do echo "  $failure"; done
done

if [ "${#failures[@]}" -gt 0 ]; then
  echo "loaded-tests: FAILED (logs in $logs):"
  printf '  %s\n' "${failures[@]}"
  exit 1
fi
echo "loaded-tests: $runs passes green on core(s) ${cores[*]} beside a CPU hog on each (logs in $logs)"
