#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/, clang with ASan and UBSan, a build of
# their own) and runs each on its seed corpus fuzz/corpus/<target>/ for a
# while. Fails when a target crashes, leaks, hangs or breaks one of its
# checks; the input that did it is kept under the build folder and printed.
#   scripts/fuzz.sh                       every target
#   scripts/fuzz.sh sql_dialect_fuzz ...  only these
# Settings (environment):
#   HELIN_FUZZ_SECONDS  most seconds per target (default 30)
#   HELIN_FUZZ_BUDGET   wall seconds for the whole run (default 200); with
#                       many targets each gets less than HELIN_FUZZ_SECONDS
#   HELIN_FUZZ_JOBS     targets run at once (default 2)
#   HELIN_FUZZ_BUILD_DIR  (default build-fuzz in the checkout)
#   HELIN_BUILD_JOBS    compile jobs (default: the number of cores)
#   HELIN_FUZZ_STEP     build: only build the targets; run: only run them
#                       (built before); empty: both (scripts/test.sh builds
#                       them while the tests run and fuzzes after)
# A target may have fuzz/<target>.dict (a libFuzzer dictionary) and
# fuzz/<target>.options (extra libFuzzer flags on one line).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${HELIN_FUZZ_SECONDS:-30}
budget=${HELIN_FUZZ_BUDGET:-200}
jobs=${HELIN_FUZZ_JOBS:-2}

step=${HELIN_FUZZ_STEP:-}
if [ "$step" != run ]; then
  cmake -S "$root" -B "$build" -G Ninja -DHELIN_FUZZ=ON -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
  cmake --build "$build" -j "${HELIN_BUILD_JOBS:-$(nproc)}"
fi
[ "$step" != build ] || exit 0

if [ "$#" -gt 0 ]; then
  targets=("$@")
else
  mapfile -t targets <"$build/fuzz-targets.txt"
fi
n=${#targets[@]}
# Rounds of `jobs` targets at once must fit the budget.
rounds=$(((n + jobs - 1) / jobs))
per=$((budget / rounds))
[ "$per" -lt "$seconds" ] || per=$seconds
[ "$per" -ge 5 ] || per=5
echo "fuzz: $n targets, $per s each, $jobs at once"

work=$(mktemp -d -t helin-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
kept="$build/fuzz-findings"

run_one() {
  local t=$1 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  local extra=()
  [ -f "$root/fuzz/$t.dict" ] && extra+=("-dict=$root/fuzz/$t.dict")
  [ -f "$root/fuzz/$t.options" ] && read -r -a opts <"$root/fuzz/$t.options" && extra+=("${opts[@]}")
  # New inputs go to the first folder (scratch); the seeds are only read.
  local corpora=("$dir/corpus")
  [ -d "$root/fuzz/corpus/$t" ] && corpora+=("$root/fuzz/corpus/$t")
  if "$build/bin/$t" -max_total_time="$per" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$dir/artifacts/" "${extra[@]}" "${corpora[@]}" >"$dir/log" 2>&1; then
    local runs
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
    echo "fuzz: $t ok (${runs:-?} runs, $(find "$dir/corpus" -type f | wc -l) new inputs)"
  else
    echo "fuzz: $t FAILED"
    tail -n 60 "$dir/log"
    mkdir -p "$kept/$t"
    for f in "$dir"/artifacts/*; do
      [ -f "$f" ] || continue
      cp "$f" "$kept/$t/"
      echo "fuzz: input kept as $kept/$t/$(basename "$f"), base64:"
      head -c 4096 "$f" | base64 -w 0
      echo
    done
    return 1
  fi
}

failed=0
passed=0
running=0
for t in "${targets[@]}"; do
  if [ ! -x "$build/bin/$t" ]; then
    echo "fuzz: no target $t"
    failed=$((failed + 1))
    continue
  fi
  if [ "$running" -ge "$jobs" ]; then
    if wait -n; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
    running=$((running - 1))
  fi
  run_one "$t" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  if wait -n; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  running=$((running - 1))
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
