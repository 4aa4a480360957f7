#!/usr/bin/env bash
# The tests under the sanitizers, each set in a build folder of its own beside
# the CI build (the CI build type, unity batches, mold, no benchmarks):
#   asan  AddressSanitizer (leaks included) and UndefinedBehaviorSanitizer:
#         both test programs and the client program they start, run on both
#         stores (the caller exports HELIN_TEST_MYSQL_*);
#   tsan  ThreadSanitizer: the server tests, run on SQLite (the connection
#         workers, the write lock, the in-process start and stop).
# Every report fails its test: UBSan does not recover and ASan stops at the
# first error; ThreadSanitizer reports every race and ends its program with
# an error status. A report inside Qt or MariaDB's client library is
# suppressed in tests/sanitizers/ (one line of reason each); any other report
# is a fault to mend at its cause.
#   scripts/sanitizers.sh build            both builds
#   scripts/sanitizers.sh test asan|tsan   one run, sharded as the CI run
# The builds carry no debug information, so a report names functions but no
# lines; for lines, configure the folder again with -DCMAKE_CXX_FLAGS=-g1.
# Settings (environment):
#   HELIN_BUILD_DIR     the CI build folder (default build-ci in the checkout);
#                       the sanitizer builds are in <it>-asan and <it>-tsan
#   HELIN_BUILD_JOBS    compile jobs (default: the number of cores)
#   HELIN_TEST_JOBS     tests at once (default: twice the number of cores)
#   HELIN_TEST_SHARDS   ctest tests per test program (default 4)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build-ci}
cores=$(nproc)
supp=$root/tests/sanitizers

configure() {
  local dir=$1 sanitizers=$2
  shift 2
  local linker=()
  command -v mold >/dev/null && linker=(-DHELIN_LINKER=mold)
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=CI -DHELIN_UNITY_BUILD=ON "${linker[@]}" \
    -DHELIN_SANITIZE="$sanitizers" -DHELIN_BUILD_BENCH=OFF -DHELIN_TEST_SHARDS="${HELIN_TEST_SHARDS:-4}" \
    "$@" >/dev/null
}

case "${1:-}" in
  build)
    jobs=${HELIN_BUILD_JOBS:-$cores}
    # The client tests start the client program (helin) beside themselves.
    configure "$build-asan" address,undefined
    cmake --build "$build-asan" -j "$jobs" --target helin_tests helin_client_tests helin
    configure "$build-tsan" thread -DHELIN_BUILD_CLIENT=OFF
    cmake --build "$build-tsan" -j "$jobs" --target helin_tests
    ;;
  test)
    tests_at_once=${HELIN_TEST_JOBS:-$((2 * cores))}
    case "${2:-}" in
      asan)
        cd "$build-asan"
        # new_delete_type_mismatch=0: Qt WebEngine (Chromium) frees with sized
        # deletes of another size inside ~WebContentsAdapter, a report that no
        # suppression file can take.
        ASAN_OPTIONS="check_initialization_order=1:detect_leaks=1:new_delete_type_mismatch=0" \
          LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
          UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp" \
          QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$tests_at_once" --timeout 1800
        ;;
      tsan)
        cd "$build-tsan"
        # SQLite only: the MariaDB cases skip without a test server.
        env -u HELIN_TEST_MYSQL_HOST -u HELIN_TEST_MYSQL_PORT -u HELIN_TEST_MYSQL_USER -u HELIN_TEST_MYSQL_PASSWORD \
          TSAN_OPTIONS="suppressions=$supp/tsan.supp:print_suppressions=0:second_deadlock_stack=1" \
          ctest --output-on-failure -j "$tests_at_once" --timeout 1800
        ;;
      *) echo "usage: $0 test asan|tsan" >&2; exit 2 ;;
    esac
    ;;
  *) echo "usage: $0 build | test asan|tsan" >&2; exit 2 ;;
esac
