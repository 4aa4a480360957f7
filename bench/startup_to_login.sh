#!/usr/bin/env bash
# Time from process start to the login page shown, on an existing database.
# Runs the real client entry (the client test program's child mode, whose
# robot reports the moment the login page is on screen), offscreen.
# Usage: bash bench/startup_to_login.sh [build dir] [runs]
set -euo pipefail
build=${1:-$(cd "$(dirname "$0")/.." && pwd)/build}
runs=${2:-10}
prog=$build/bin/helin_client_tests
tmp=$(mktemp -d -t helin-startbench.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
export XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config QT_QPA_PLATFORM=offscreen
export HELIN_BIND_HOST=127.0.0.1 HELIN_LOCAL_PORT=${HELIN_LOCAL_PORT:-28791} HELIN_TEST_ROBOT=login-page,term
"$prog" --child >/dev/null 2>&1  # first run: creates the database
times=()
for _ in $(seq "$runs"); do
  start=$(date +%s%N)
  while IFS= read -r line; do
    if [[ $line == "PAGE login" ]]; then times+=($(( ($(date +%s%N) - start) / 1000000 ))); fi
  done < <("$prog" --child 2>/dev/null)
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "start to login page (ms) over $runs runs: min $(head -1 <<<"$sorted")" \
     "median $(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sorted") max $(tail -1 <<<"$sorted")"
