#!/usr/bin/env bash
# Builds and runs 禾邻系统: the desktop client, which starts its API server
# in-process on the embedded SQLite default. Only the programs it runs are
# built (the client, and the stand-alone server beside it), not the test
# programs, benchmarks or fuzz targets, and in the CI build type (no
# optimisation but where it pays, no debug information: on 2 cores about
# half the compile time of RelWithDebInfo), so the first window comes after
# the least build there is. Every source is compiled alone, as CI checks
# (scripts/first-command-check.sh, which runs this script). HELIN_RUN_BUILD_ONLY=1
# builds them and starts nothing. The build folder is build-run
# (HELIN_BUILD_DIR), apart from a developer's build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build-run}
bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=CI >/dev/null
cmake --build "$build" --target helin helin-server
[ "${HELIN_RUN_BUILD_ONLY:-}" != 1 ] || exit 0
exec "$build/bin/helin" "$@"
