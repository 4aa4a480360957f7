#!/usr/bin/env bash
# Builds and runs 禾邻系统 on the embedded SQLite default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"
if [ -x "$build/bin/helin" ]; then
  exec "$build/bin/helin" "$@"
fi
# Until the desktop client exists: the API server on a register in the data folder.
export HELIN_DB_MODE=${HELIN_DB_MODE:-sqlite}
exec "$build/bin/helin-server" "$@"
