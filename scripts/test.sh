#!/usr/bin/env bash
# The whole test suite on a fresh Debian 12 machine: installs what is needed,
# builds, starts a private MariaDB server for the MySQL store, runs every
# test on both stores, and stops the server.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${HELIN_BUILD_DIR:-$root/build}

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

dbdir=$(mktemp -d -t helin-mariadb.XXXXXX)
port=${HELIN_TEST_MYSQL_PORT_WANTED:-33061}
trap 'bash "$root/scripts/mariadb-test-server.sh" stop "$dbdir"; rm -rf "$dbdir"' EXIT
eval "$(bash "$root/scripts/mariadb-test-server.sh" start "$dbdir" "$port")"

cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" --timeout 600
