#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine, what CI runs (.ci/run):
# installs what is needed, checks the server's include layers
# (scripts/server-layers.sh), the client's (scripts/client-layers.sh), that
# its server requests run off the UI thread (scripts/client-ui-calls.sh) and
# that its deferred steps and buttons come from their one place each
# (scripts/client-kit-calls.sh),
# starts a private MariaDB server for the MySQL store beside the build,
# builds everything with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# (the CI build type: no optimisation, no debug information, unity batches,
# mold; scripts/sanitizers.sh), runs every test on both stores under them,
# takes every screenshot of docs/ into a folder thrown away after (the
# pictures scripts/screenshots.sh writes), fuzzes each parser for a while
# (scripts/fuzz.sh), builds the server tests once more with ThreadSanitizer
# and runs them on SQLite, runs the README's first command as a newcomer
# would (scripts/first-command-check.sh: scripts/run.sh builds its two
# programs as it builds them, without unity batches, and the client starts
# on a virtual display until its sign-in window shows and its server
# answers), and stops the server. The fuzz targets and the ThreadSanitizer
# build are compiled beside the tests, at the lowest priority, on what CPU
# the tests leave, and the first command's build below them still.
# Settings (environment):
#   HELIN_BUILD_DIR     build folder (default build-ci in the checkout); the
#                       sanitizer builds are <it>-asan and <it>-tsan, the
#                       first command's <it>-run
#   HELIN_BUILD_JOBS    compile jobs (default: the number of cores)
#   HELIN_TEST_JOBS     tests at once (default: twice the number of cores)
#   HELIN_TEST_SHARDS   ctest tests per test program (default 4 plain, 8
#                       with the sanitizers; 0: one per case)
#   HELIN_BUILD_BENCH   1: build the benchmarks too (always under CI, which
#                       builds the whole project; locally they are left out)
#   HELIN_SKIP_FUZZ     1: no fuzzing (never under CI)
#   HELIN_SANITIZERS    0: one plain build (gcc, the CI build type) and its
#                       tests in place of the sanitizer builds, and no
#                       ThreadSanitizer run: quicker, for a change that the
#                       sanitizers have already seen
#   HELIN_TEST_TIME_SCALE  how many times slower than on an idle machine the
#                       tests may run (default 1; e.g. 4 where other builds
#                       and servers keep the load at several times the
#                       cores): the one deadline of every wait and of every
#                       test client's time-outs (60 s, tests/support/deadline.h)
#                       and the slack of the timed checks grow with it, as
#                       they do by the sanitizer builds' own factor (3, 5 for
#                       ThreadSanitizer)
#   HELIN_TEST_MYSQL_PORT_WANTED  the MariaDB server's port (default 23061: below
#                       the kernel's range of ephemeral ports, 32768 on, where
#                       a test's own listener or connection may hold it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build-ci}
cores=$(nproc)
jobs=${HELIN_BUILD_JOBS:-$cores}
# Each step's heading gives the seconds since the start and the CPU time
# (user and system) of all that finished before it.
cpu_file=$(mktemp -t helin-times.XXXXXX)
step() {
  times >"$cpu_file"
  printf '== %s (%ss, CPU %s)\n' "$1" "$SECONDS" "$(tail -1 "$cpu_file")"
}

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
# Every deferred step runs in the guard and every button comes from the
# widget kit (scripts/client-kit-calls.sh, a read of the sources); failing
# as the layers do.
step "client kit calls"
kit_calls_status=0
bash "$root/scripts/client-kit-calls.sh" || kit_calls_status=$?

sanitizers=1
if [ "${HELIN_SANITIZERS:-}" = 0 ]; then sanitizers=0; fi
bench=0
if [ -n "${CI:-}" ] || [ "${HELIN_BUILD_BENCH:-}" = 1 ]; then bench=1; fi

# The MariaDB server for the MySQL store starts now, beside the build, and
# the tests wait for it.
dbdir=$(bash "$root/scripts/mariadb-test-server.sh" folder helin-mariadb)
port=${HELIN_TEST_MYSQL_PORT_WANTED:-23061}
background=()
cleanup() {
  # A step that failed the script may leave the builds beside the tests going.
  for p in "${background[@]}"; do kill "$p" 2>/dev/null || true; done
  bash "$root/scripts/mariadb-test-server.sh" stop "$dbdir"
  rm -rf "$dbdir" "$cpu_file"
}
trap cleanup EXIT
bash "$root/scripts/mariadb-test-server.sh" start "$dbdir" "$port" >"$dbdir/env" 2>"$dbdir/start.log" &
mariadb_start=$!

step "build"
if [ "$sanitizers" = 1 ]; then
  # Everything the plain build makes, instrumented: the benchmarks (under CI)
  # are only compiled and linked, so the instrumented folder serves them
  # too, and no plain build is made (scripts/sanitizers.sh).
  HELIN_BUILD_DIR=$build HELIN_BUILD_JOBS=$jobs HELIN_BUILD_BENCH=$bench bash "$root/scripts/sanitizers.sh" build asan
  tested=$build-asan
else
  linker=()
  command -v mold >/dev/null && linker=(-DHELIN_LINKER=mold)
  # Each test program runs as HELIN_TEST_SHARDS ctest tests (default 4), each
  # a share of its cases in one process.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=CI -DHELIN_UNITY_BUILD=ON "${linker[@]}" \
    -DHELIN_TEST_SHARDS="${HELIN_TEST_SHARDS:-4}" >/dev/null
  if [ "$bench" = 1 ]; then
    cmake --build "$build" -j "$jobs"
  else
    # What the tests run; the benchmarks link the same library and would only
    # be relinked after every change.
    cmake --build "$build" -j "$jobs" --target helin_tests helin_client_tests helin helin-server \
      helin_screenshots
  fi
  tested=$build
fi

# A fuzzing failure still lets the tests run; it fails the script at the end.
fuzz_status=0
fuzz=0
if [ -n "${CI:-}" ] || [ "${HELIN_SKIP_FUZZ:-}" != 1 ]; then fuzz=1; fi
tsan_build_status=0
if [ "$sanitizers" = 1 ]; then
  # The fuzz targets and the ThreadSanitizer server tests (in a folder of
  # their own) are built beside the tests, at the lowest priority, on what
  # CPU the tests leave (on 2 cores, measured: the instrumented tests keep
  # nine tenths of them busy); what is left is built once the tests are
  # done. Fuzzing itself runs after the tests, on cores of its own.
  step "fuzz and ThreadSanitizer builds started, beside the tests"
  builds_log="$dbdir/builds.log"
  first_build_log="$dbdir/first-command-build.log"
  (
    status=0
    if [ "$fuzz" = 1 ]; then
      HELIN_FUZZ_STEP=build HELIN_BUILD_JOBS=$jobs nice -n 19 bash "$root/scripts/fuzz.sh" || status=$?
      echo "$status" >"$dbdir/fuzz-build.status"
    fi
    status=0
    HELIN_BUILD_DIR=$build HELIN_BUILD_JOBS=$jobs nice -n 19 bash "$root/scripts/sanitizers.sh" build tsan || status=$?
    echo "$status" >"$dbdir/tsan-build.status"
  ) >"$builds_log" 2>&1 &
  background+=("$!")
  # The first command's build, below even those (SCHED_IDLE): it is needed
  # only at the end, and waits for CPU that nothing else wants.
  (
    status=0
    HELIN_BUILD_DIR=$build-run chrt --idle 0 nice -n 19 bash "$root/scripts/first-command-check.sh" build || status=$?
    echo "$status" >"$dbdir/first-build.status"
  ) >"$first_build_log" 2>&1 &
  first_build=$!
  background+=("$first_build")
elif [ "$fuzz" = 1 ]; then
  step "fuzz"
  HELIN_BUILD_JOBS=$jobs bash "$root/scripts/fuzz.sh" || fuzz_status=$?
  [ "$fuzz_status" -eq 0 ] || echo "fuzz: FAILED (see above); the tests run all the same"
fi

step "tests"
wait "$mariadb_start" || { cat "$dbdir/start.log" >&2; echo "MariaDB server did not start" >&2; exit 1; }
eval "$(cat "$dbdir/env")"

# A failing run still lets the rest run; the last line sums them up.
test_status=0
# Twice as many at once as there are cores: the tests wait on MariaDB and
# loopback HTTP about half of their time.
if [ "$sanitizers" = 1 ]; then
  HELIN_BUILD_DIR=$build bash "$root/scripts/sanitizers.sh" test asan || test_status=$?
else
  (cd "$build" && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "${HELIN_TEST_JOBS:-$((2 * cores))}" \
    --timeout 1800) || test_status=$?
fi

# Every page and dialog of docs/ shows, loaded: the screenshot program fails
# on one that cannot (its pictures are not kept here).
step "screenshots"
shots_status=0
shots=$(mktemp -d -t helin-shots.XXXXXX)
(
  # shellcheck source=scripts/sanitizer-options.sh
  source "$root/scripts/sanitizer-options.sh"
  HELIN_SCREENSHOT_DIR=$shots QT_QPA_PLATFORM=offscreen "$tested/bin/helin_screenshots" --gtest_brief=1
) || shots_status=$?
rm -rf "$shots"

tsan_status=0
if [ "$sanitizers" = 1 ]; then
  step "fuzz and ThreadSanitizer builds, waited for"
  wait "${background[0]}" || true
  cat "$builds_log"
  tsan_build_status=$(cat "$dbdir/tsan-build.status" 2>/dev/null || echo 1)
  if [ "$fuzz" = 1 ]; then
    fuzz_status=$(cat "$dbdir/fuzz-build.status" 2>/dev/null || echo 1)
    step "fuzz"
    if [ "$fuzz_status" -eq 0 ]; then
      HELIN_FUZZ_STEP=run bash "$root/scripts/fuzz.sh" || fuzz_status=$?
    fi
    [ "$fuzz_status" -eq 0 ] || echo "fuzz: FAILED (see above)"
  fi
  step "server tests with ThreadSanitizer"
  if [ "$tsan_build_status" -eq 0 ]; then
    HELIN_BUILD_DIR=$build bash "$root/scripts/sanitizers.sh" test tsan || tsan_status=$?
  else
    echo "ThreadSanitizer build: FAILED (see above)"
    tsan_status=$tsan_build_status
  fi
fi

# The README's first command, as a clean clone runs it (scripts/run.sh: its
# build type, no unity batches, its two programs), then the client on a
# virtual display until the sign-in window shows and its in-process server
# answers GET /api/health, then closed. Under the sanitizers its build ran
# beside the steps above; otherwise it is made here.
step "first command (scripts/run.sh)"
first_status=0
if [ "$sanitizers" = 1 ]; then
  wait "$first_build" || true
  cat "$first_build_log"
  first_status=$(cat "$dbdir/first-build.status" 2>/dev/null || echo 1)
else
  HELIN_BUILD_DIR=$build-run bash "$root/scripts/first-command-check.sh" build || first_status=$?
fi
background=()
if [ "$first_status" -eq 0 ]; then
  HELIN_BUILD_DIR=$build-run bash "$root/scripts/first-command-check.sh" start || first_status=$?
else
  echo "first command: its build FAILED (see above)"
fi
step "done"
echo "server layers: $([ "$server_layers_status" -eq 0 ] && echo ok || echo FAILED)," \
  "client layers: $([ "$layers_status" -eq 0 ] && echo ok || echo FAILED)," \
  "client UI-thread calls: $([ "$ui_calls_status" -eq 0 ] && echo ok || echo FAILED)," \
  "client kit calls: $([ "$kit_calls_status" -eq 0 ] && echo ok || echo FAILED)," \
  "tests$([ "$sanitizers" = 1 ] && echo " (AddressSanitizer, UndefinedBehaviorSanitizer)"):" \
  "$([ "$test_status" -eq 0 ] && echo ok || echo FAILED)," \
  "fuzz: $([ "$fuzz_status" -eq 0 ] && echo ok || echo FAILED)," \
  "screenshots: $([ "$shots_status" -eq 0 ] && echo ok || echo FAILED)," \
  "server tests with ThreadSanitizer: $([ "$sanitizers" = 1 ] || { echo "not run (HELIN_SANITIZERS=0)"; exit; }; [ "$tsan_status" -eq 0 ] && echo ok || echo FAILED)," \
  "first command: $([ "$first_status" -eq 0 ] && echo ok || echo FAILED)"
[ "$server_layers_status" -eq 0 ] && [ "$layers_status" -eq 0 ] && [ "$ui_calls_status" -eq 0 ] && [ "$kit_calls_status" -eq 0 ] && [ "$test_status" -eq 0 ] && [ "$fuzz_status" -eq 0 ] && [ "$shots_status" -eq 0 ] && [ "$tsan_status" -eq 0 ] && [ "$first_status" -eq 0 ]
