#!/usr/bin/env bash
# The pictures of docs/: builds the screenshot program (helin_screenshots,
# from tests/client/screenshots) and the client beside it, takes every shot
# on the offscreen platform into a fresh folder and, when every shot was
# taken, copies them into docs/. A page or dialog that cannot be shown fails
# the script and leaves docs/ as it was.
# Settings (environment):
#   HELIN_BUILD_DIR   build folder (default build in the checkout)
#   HELIN_BUILD_JOBS  compile jobs (default: the number of cores)
# Arguments are handed to the program (--gtest_filter=ListShots.* takes
# some shots only; docs/ then gets just those).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build}
jobs=${HELIN_BUILD_JOBS:-$(nproc)}

if [ ! -f "$build/build.ninja" ] && [ ! -f "$build/Makefile" ]; then
  linker=()
  command -v mold >/dev/null && linker=(-DHELIN_LINKER=mold)
  cmake -S "$root" -B "$build" -G Ninja "${linker[@]}" >/dev/null
fi
cmake --build "$build" -j "$jobs" --target helin_screenshots helin

shots=$(mktemp -d -t helin-shots.XXXXXX)
trap 'rm -rf "$shots"' EXIT
HELIN_SCREENSHOT_DIR=$shots QT_QPA_PLATFORM=offscreen "$build/bin/helin_screenshots" "$@"
cp "$shots"/*.png "$root/docs/"
echo "screenshots: $(ls "$shots" | wc -l) pictures written to docs/"
