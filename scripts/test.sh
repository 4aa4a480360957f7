#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is needed,
# checks the server's include layers (scripts/server-layers.sh), the
# client's (scripts/client-layers.sh) and that its server requests run off
# the UI thread (scripts/client-ui-calls.sh),
# builds (the CI build type: -O1, no debug information, unity batches, mold),
# fuzzes each parser for a while (scripts/fuzz.sh), starts a private MariaDB
# server for the MySQL store, runs every test on both stores, runs them again
# under the sanitizers when asked (scripts/sanitizers.sh), takes every screenshot
# of docs/ into a folder thrown away after (the pictures scripts/screenshots.sh
# writes), and stops the server. CI runs exactly this (.ci/run).
# Settings (environment):
#   HELIN_BUILD_DIR     build folder (default build-ci in the checkout)
#   HELIN_BUILD_JOBS    compile jobs (default: the number of cores)
#   HELIN_TEST_JOBS     tests at once (default: twice the number of cores)
#   HELIN_TEST_SHARDS   ctest tests per test program (default 4; 0: one per case)
#   HELIN_BUILD_BENCH   1: build the benchmarks too (always under CI, which
#                       builds the whole project; locally they are left out)
#   HELIN_SKIP_FUZZ     1: no fuzzing (never under CI)
#   HELIN_SANITIZERS    1: sanitizer builds and runs too (not under CI: the
#                       two builds do not fit its 40 minutes on 2 cores)
#   HELIN_TEST_MYSQL_PORT_WANTED  the MariaDB server's port (default 33061)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build-ci}
cores=$(nproc)
jobs=${HELIN_BUILD_JOBS:-$cores}
step() { printf '== %s (%ss)\n' "$1" "$SECONDS"; }

step "packages"
bash "$root/scripts/setup.sh"

# The server's layers include one another downwards only
# (scripts/server-layers.sh, a second's read of the sources; the build also
# links each layer whole against those below it). A failure still lets the
# build and the tests run; it fails the script at the end.
step "server layers"
server_layers_status=0
bash "$root/scripts/server-layers.sh" || server_layers_status=$?
# The client's folders include one another in one direction only
# (scripts/client-layers.sh, a second's read of the sources); failing as the
# server layers do.
step "client layers"
layers_status=0
bash "$root/scripts/client-layers.sh" || layers_status=$?
# Every server request is made off the UI thread (scripts/client-ui-calls.sh,
# a read of the sources); failing as the layers do.
step "client UI-thread calls"
ui_calls_status=0
bash "$root/scripts/client-ui-calls.sh" || ui_calls_status=$?

step "build"
linker=()
command -v mold >/dev/null && linker=(-DHELIN_LINKER=mold)
# Each test program runs as HELIN_TEST_SHARDS ctest tests (default 4), each
# a share of its cases in one process.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=CI -DHELIN_UNITY_BUILD=ON "${linker[@]}" \
  -DHELIN_TEST_SHARDS="${HELIN_TEST_SHARDS:-4}" >/dev/null
if [ -n "${CI:-}" ] || [ "${HELIN_BUILD_BENCH:-}" = 1 ]; then
  cmake --build "$build" -j "$jobs"
else
  # What the tests run; the benchmarks link the same library and would only
  # be relinked after every change.
  cmake --build "$build" -j "$jobs" --target helin_tests helin_client_tests helin helin-server \
    helin_screenshots
fi

# A fuzzing failure still lets the tests run; it fails the script at the end.
fuzz_status=0
if [ -n "${CI:-}" ] || [ "${HELIN_SKIP_FUZZ:-}" != 1 ]; then
  step "fuzz"
  HELIN_BUILD_JOBS=$jobs bash "$root/scripts/fuzz.sh" || fuzz_status=$?
  [ "$fuzz_status" -eq 0 ] || echo "fuzz: FAILED (see above); the tests run all the same"
fi

# The test programs again with AddressSanitizer and UndefinedBehaviorSanitizer
# (both stores) and the server tests with ThreadSanitizer (SQLite), each in a
# build folder of its own: "$build-asan", "$build-tsan".
sanitizers=0
if [ "${HELIN_SANITIZERS:-}" = 1 ]; then
  sanitizers=1
  step "sanitizer builds"
  HELIN_BUILD_DIR=$build HELIN_BUILD_JOBS=$jobs bash "$root/scripts/sanitizers.sh" build
fi

step "tests"
dbdir=$(mktemp -d -t helin-mariadb.XXXXXX)
port=${HELIN_TEST_MYSQL_PORT_WANTED:-33061}
trap 'bash "$root/scripts/mariadb-test-server.sh" stop "$dbdir"; rm -rf "$dbdir"' EXIT
eval "$(bash "$root/scripts/mariadb-test-server.sh" start "$dbdir" "$port")"

cd "$build"
# A failing run still lets the rest run; the last line sums them up.
test_status=0
# Twice as many at once as there are cores: the tests wait on MariaDB and
# loopback HTTP about half of their time.
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "${HELIN_TEST_JOBS:-$((2 * cores))}" --timeout 1800 || test_status=$?

# Every page and dialog of docs/ shows, loaded: the screenshot program fails
# on one that cannot (its pictures are not kept here).
step "screenshots"
shots_status=0
shots=$(mktemp -d -t helin-shots.XXXXXX)
HELIN_SCREENSHOT_DIR=$shots QT_QPA_PLATFORM=offscreen "$build/bin/helin_screenshots" --gtest_brief=1 || shots_status=$?
rm -rf "$shots"

sanitizer_status=0
if [ "$sanitizers" = 1 ]; then
  step "tests with AddressSanitizer and UndefinedBehaviorSanitizer"
  HELIN_BUILD_DIR=$build bash "$root/scripts/sanitizers.sh" test asan || sanitizer_status=1
  step "server tests with ThreadSanitizer"
  HELIN_BUILD_DIR=$build bash "$root/scripts/sanitizers.sh" test tsan || sanitizer_status=1
fi
step "done"
echo "server layers: $([ "$server_layers_status" -eq 0 ] && echo ok || echo FAILED)," \
  "client layers: $([ "$layers_status" -eq 0 ] && echo ok || echo FAILED)," \
  "client UI-thread calls: $([ "$ui_calls_status" -eq 0 ] && echo ok || echo FAILED)," \
  "tests: $([ "$test_status" -eq 0 ] && echo ok || echo FAILED)," \
  "fuzz: $([ "$fuzz_status" -eq 0 ] && echo ok || echo FAILED)," \
  "screenshots: $([ "$shots_status" -eq 0 ] && echo ok || echo FAILED)," \
  "sanitizers: $([ "$sanitizers" = 1 ] || { echo "not run (HELIN_SANITIZERS=1 runs them)"; exit; }; [ "$sanitizer_status" -eq 0 ] && echo ok || echo FAILED)"
[ "$server_layers_status" -eq 0 ] && [ "$layers_status" -eq 0 ] && [ "$ui_calls_status" -eq 0 ] && [ "$test_status" -eq 0 ] && [ "$fuzz_status" -eq 0 ] && [ "$shots_status" -eq 0 ] && [ "$sanitizer_status" -eq 0 ]
