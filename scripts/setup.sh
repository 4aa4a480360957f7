#!/usr/bin/env bash
# Installs every Debian package that building, testing and running 禾邻系统 need.
# Idempotent and non-interactive: packages already present are left alone.
set -euo pipefail

PACKAGES=(
  # toolchain (mold: the CI build's linker)
  build-essential cmake ninja-build pkg-config ccache mold
  # fuzzing: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # tests and benchmarks (stress-ng: the CPU hog of scripts/loaded-tests.sh)
  libgtest-dev libgmock-dev libbenchmark-dev wrk stress-ng
  # the stand-alone set-up check signs in over HTTP
  curl
  # server (Boost: Beast and Asio, the HTTP transport; cpp-httplib: the HTTP
  # client of the desktop client, the tests and the benchmarks)
  libboost1.81-dev libcpp-httplib-dev nlohmann-json3-dev libsqlite3-dev sqlite3
  libmariadb-dev libssl-dev libcrypt-dev libjwt-dev
  libxlsxwriter-dev libzip-dev zlib1g-dev libpugixml-dev
  # the MySQL store's test server
  mariadb-server mariadb-client
  # client
  qt6-base-dev qt6-webengine-dev qt6-webchannel-dev qt6-translations-l10n libgl-dev
  # the print tests read the printed PDF back
  qt6-pdf-dev
  fonts-noto-cjk xvfb xauth
  # CI's start of the first command finds the sign-in window on its virtual display
  x11-utils
  # the start-at-sign-in test checks its entry with desktop-file-validate
  desktop-file-utils
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ "${#missing[@]}" -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
