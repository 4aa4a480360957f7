#!/usr/bin/env bash
# The README's first command, as a newcomer's clean clone runs it:
# scripts/run.sh builds the client and the stand-alone server in its own way
# (its build type, no unity batches, so a source that compiles only beside
# its batch neighbours fails here) and starts the client. Here the client
# starts on a virtual display (Xvfb), with its data and settings folders in
# a private temporary folder and its in-process server on a free loopback
# port; the check passes once the sign-in window is on the display and the
# server answers GET /api/health, and ends the client as closing its window
# does (SIGTERM), which must end it with code 0.
#
#   first-command-check.sh build   build only (scripts/run.sh with HELIN_RUN_BUILD_ONLY=1)
#   first-command-check.sh start   start and close (scripts/run.sh again: its build then has nothing to do)
#   first-command-check.sh         both
#
# Settings (environment):
#   HELIN_BUILD_DIR        the build folder (default build-run in the checkout)
#   HELIN_TEST_TIME_SCALE  the waits grow with it, as the tests' do (default 1)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build-run}
what=${1:-all}
scale=${HELIN_TEST_TIME_SCALE:-1}

if [ "$what" = build ] || [ "$what" = all ]; then
  HELIN_BUILD_DIR=$build HELIN_RUN_BUILD_ONLY=1 bash "$root/scripts/run.sh"
fi
[ "$what" = start ] || [ "$what" = all ] || exit 0

work=$(mktemp -d -t helin-first-command.XXXXXX)
xvfb_pid=
client_pid=
finish() {
  [ -z "$client_pid" ] || kill -KILL "$client_pid" 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "first command: FAILED: $1" >&2
  for log in "$work/client.out" "$work"/data/*/data/client.log "$work"/data/*/data/local_api.log; do
    [ -f "$log" ] && { echo "--- $log" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

# A display of its own: Xvfb picks a free number and writes it to the pipe.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 $((100 * scale))); do
  [ -s "$work/display" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start ($(cat "$work/xvfb.log"))"
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb named no display"
display=":$(head -n 1 "$work/display")"

# A free loopback port for the in-process server.
port=
for candidate in $(shuf -i 20000-29999 -n 50); do
  if ! (exec 9<>"/dev/tcp/127.0.0.1/$candidate") 2>/dev/null; then
    port=$candidate
    break
  fi
done
[ -n "$port" ] || fail "no free port"

mkdir -p "$work/data" "$work/config"
echo "first command: scripts/run.sh on display $display, server on 127.0.0.1:$port"
(
  unset QT_QPA_PLATFORM WAYLAND_DISPLAY
  export DISPLAY=$display XDG_DATA_HOME=$work/data XDG_CONFIG_HOME=$work/config
  export HELIN_BIND_HOST=127.0.0.1 HELIN_LOCAL_PORT=$port HELIN_BUILD_DIR=$build
  # run.sh ends by exec-ing the client: this process becomes the client.
  exec bash "$root/scripts/run.sh"
) >"$work/client.out" 2>&1 &
client_pid=$!

# The sign-in window: the client's main window at its size (1280×780, at
# least 1100×680) on the display; the start-up window is smaller.
client_windows() {
  xwininfo -display "$display" -root -tree 2>/dev/null | grep '("helin" ' || true
}
window_shown() {
  client_windows | awk '{ split($0, a, ")  "); split(a[2], g, /[x+ ]/); if (g[1] >= 1100 && g[2] >= 680) found = 1 }
                        END { exit !found }'
}
health=
shown=
started=$SECONDS
limit=$((180 * scale))
while [ $((SECONDS - started)) -lt "$limit" ]; do
  kill -0 "$client_pid" 2>/dev/null || { wait "$client_pid" || true; client_pid=; fail "the client ended before its sign-in window showed"; }
  [ -n "$health" ] || health=$(curl -fsS --max-time 2 "http://127.0.0.1:$port/api/health" 2>/dev/null || true)
  [ -n "$shown" ] || { window_shown && shown=1; } || true
  [ -n "$health" ] && [ -n "$shown" ] && break
  sleep 0.2
done
[ -n "$health" ] || fail "GET /api/health did not answer within ${limit}s"
[ -n "$shown" ] || fail "the sign-in window did not show within ${limit}s"
echo "first command: GET /api/health answered $health"
echo "first command: the sign-in window showed after $((SECONDS - started))s:"
client_windows | sed 's/^ */  /'
if command -v xwd >/dev/null && command -v convert >/dev/null && [ -n "${HELIN_FIRST_COMMAND_SHOT:-}" ]; then
  xwd -display "$display" -root -silent | convert xwd:- "$HELIN_FIRST_COMMAND_SHOT" &&
    echo "first command: the display saved as $HELIN_FIRST_COMMAND_SHOT"
fi

# Closed as its window is: SIGTERM ends the event loop, the server and the
# register as a close does.
kill -TERM "$client_pid"
code=
for _ in $(seq 1 $((300 * scale))); do
  if ! kill -0 "$client_pid" 2>/dev/null; then
    code=0
    wait "$client_pid" || code=$?
    break
  fi
  sleep 0.1
done
[ -n "$code" ] || fail "the client did not end within $((30 * scale))s of SIGTERM"
client_pid=
[ "$code" -eq 0 ] || fail "the client ended with code $code"
echo "first command: the client closed (code 0)"
