#!/usr/bin/env bash
# Builds and runs 禾邻系统: the desktop client, which starts its API server
# in-process on the embedded SQLite default. Only the programs it runs are
# built (the client, and the stand-alone server beside it), not the test
# programs, benchmarks or fuzz targets, so the first window comes after the
# least build there is.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target helin helin-server
exec "$build/bin/helin" "$@"
