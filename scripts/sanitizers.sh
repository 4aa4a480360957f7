#!/usr/bin/env bash
# The tests under the sanitizers, each set in a build folder of its own (the
# CI build type, unity batches, mold), what scripts/test.sh builds and runs
# by default (and so CI: see the README) in place of the
# plain build:
#   asan  AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer:
#         both test programs, the client program they start, the
#         stand-alone server and the screenshot program (and the benchmarks'
#         sources when HELIN_BUILD_BENCH=1: compiled, not linked), the tests run on both
#         stores (the caller exports HELIN_TEST_MYSQL_*);
#   tsan  ThreadSanitizer: the server tests alone, run on SQLite (the
#         connection workers, the write lock, the in-process start and
#         stop); the other ctest tests of the folder (the checks of the
#         sources, the stand-alone set-up, the MariaDB cases skipping) run in
#         the asan folder already.
# How the runtimes behave (every report fails its test; suppressions only
# for reports inside Qt or MariaDB's client library): scripts/sanitizer-options.sh.
#   scripts/sanitizers.sh build asan|tsan  one build
#   scripts/sanitizers.sh test asan|tsan   its ctest run, sharded as the CI run
# The builds carry no debug information, so a report names functions but no
# lines; for lines, configure the folder again with -DCMAKE_CXX_FLAGS=-g1.
# Settings (environment):
#   HELIN_BUILD_DIR     the CI build folder (default build-ci in the checkout);
#                       the sanitizer builds are in <it>-asan and <it>-tsan
#   HELIN_BUILD_JOBS    compile jobs (default: the number of cores)
#   HELIN_BUILD_BENCH   1: the asan build compiles the benchmarks' sources too
#   HELIN_TEST_JOBS     tests at once (default: twice the number of cores)
#   HELIN_TEST_SHARDS   ctest tests per test program (default 8: a case
#                       takes several times as long under the sanitizers,
#                       and smaller shares keep both cores busy to the end)
#   HELIN_SANITIZER_BATCH_SIZE  sources per unity batch (default 16, twice
#                       the plain build's: the sanitizers make every inline
#                       function and template a batch instantiates costly
#                       to compile, and a batch compiles each once)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build-ci}
cores=$(nproc)
# shellcheck source=scripts/sanitizer-options.sh
source "$root/scripts/sanitizer-options.sh"

configure() {
  local dir=$1 sanitizers=$2
  shift 2
  local linker=()
  command -v mold >/dev/null && linker=(-DHELIN_LINKER=mold)
  # clang: with the sanitizers it compiles a batch in half the time gcc
  # takes (measured on the server tests' largest batch with AddressSanitizer
  # and UndefinedBehaviorSanitizer at -O0: 35 s against 73 s), and its
  # reports are the finer ones (a stack use after its scope, a call on a
  # null object).
  CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=CI -DHELIN_UNITY_BUILD=ON "${linker[@]}" \
    -DHELIN_UNITY_BATCH_SIZE="${HELIN_SANITIZER_BATCH_SIZE:-16}" \
    -DHELIN_SANITIZE="$sanitizers" -DHELIN_TEST_SHARDS="${HELIN_TEST_SHARDS:-8}" "$@" >/dev/null
}

case "${1:-} ${2:-}" in
  "build asan")
    jobs=${HELIN_BUILD_JOBS:-$cores}
    bench=OFF
    [ "${HELIN_BUILD_BENCH:-}" = 1 ] && bench=ON
    configure "$build-asan" address,undefined -DHELIN_BUILD_BENCH=$bench
    # The client tests start the client program (helin) beside themselves,
    # the server tests the stand-alone server.
    cmake --build "$build-asan" -j "$jobs" --target helin_tests helin_client_tests helin helin-server \
      helin_screenshots
    if [ "$bench" = ON ]; then
      # The benchmarks' sources are compiled, so a change that breaks one
      # fails the build, but not linked: linking some thirty programs
      # against the instrumented libraries took a third of the build's two
      # cores (230 s), for programs that are never run here.
      mapfile -t bench_objects < <(ninja -C "$build-asan" -t targets all | sed -n 's/^\(bench\/[^:]*\.o\): .*/\1/p')
      ninja -C "$build-asan" -j "$jobs" "${bench_objects[@]}"
    fi
    ;;
  "build tsan")
    # SQLite only: the MariaDB cases are left out of every ctest test rather
    # than skipped one by one. Left out too, the cases whose subject is what
    # a SIGKILL leaves on disk rather than threads: the one that forks while
    # its server runs and starts another server in the child, which
    # ThreadSanitizer ends ("starting new threads after multi-threaded fork
    # is not supported"), and the restore and clear killed on a
    # 100,000-resident register, whose one request thread reads and writes
    # the whole register (under ThreadSanitizer the restore alone took nine
    # minutes of the two cores; their server's threads are those every other
    # case runs, and AddressSanitizer runs them on both stores).
    configure "$build-tsan" thread -DHELIN_BUILD_CLIENT=OFF -DHELIN_BUILD_BENCH=OFF \
      "-DHELIN_TEST_EXCLUDE=*MariaDB*:*Reimburse.KilledWhileBundling*:Stores/BackupFaults.*"
    cmake --build "$build-tsan" -j "${HELIN_BUILD_JOBS:-$cores}" --target helin_tests
    ;;
  "test asan")
    cd "$build-asan"
    QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "${HELIN_TEST_JOBS:-$((2 * cores))}" --timeout 1800
    ;;
  "test tsan")
    cd "$build-tsan"
    # The server tests' shares and cases run alone, on SQLite (the folder
    # leaves the MariaDB cases out: see its build).
    env -u HELIN_TEST_MYSQL_HOST -u HELIN_TEST_MYSQL_PORT -u HELIN_TEST_MYSQL_USER -u HELIN_TEST_MYSQL_PASSWORD \
      ctest --output-on-failure -j "${HELIN_TEST_JOBS:-$((2 * cores))}" --timeout 1800 -R '^helin_tests\.(shard|alone)'
    ;;
  *) echo "usage: $0 build|test asan|tsan" >&2; exit 2 ;;
esac
