#!/usr/bin/env bash
# Runs the README's set-up of the stand-alone network server, as an operator
# would on a fresh machine, and signs in as the first administrator over
# HTTP: on SQLite always; on MariaDB when HELIN_TEST_MYSQL_HOST/_PORT/_USER/
# _PASSWORD name a server (scripts/test.sh starts one, and its ctest runs
# this script as the test standalone_setup).
#   scripts/standalone-setup-check.sh BIN_DIR    (the folder of helin-server)
# The server listens on its fixed port 8088, so runs on one machine (and the
# ServerProgram tests of helin_tests) take turns through a lock file; a port
# held by another program fails the check.
set -euo pipefail
bin=$(cd "$1" && pwd)
work=$(mktemp -d -t helin-setup-check.XXXXXX)
server_pid=
mysql_db=
mysql_client=()
finish() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if [ -n "$mysql_db" ]; then MYSQL_PWD=$HELIN_TEST_MYSQL_PASSWORD "${mysql_client[@]}" -e "DROP DATABASE IF EXISTS $mysql_db" || true; fi
  rm -rf "$work"
}
trap finish EXIT
fail() {
  echo "standalone-setup-check: $*" >&2
  exit 1
}

exec 9>"${TMPDIR:-/tmp}/helin-server-8088.lock"
flock -w 600 9 || fail "port 8088 stayed taken by another run of this check for 10 minutes"

# The operator's own initial password and folders; everything else comes
# from helin-server.conf beside the program.
password='Setup#Check2024'
export HELIN_ADMIN_INITIAL_PASSWORD=$password
export HELIN_UPLOAD_DIR=$work/uploads HELIN_BACKUP_DIR=$work/backups

# Starts helin-server, waits for it to answer, signs in as admin with the
# initial password (the reply must tell to change it) and stops the server.
serve_and_sign_in() {
  local store=$1 log=$work/server-$1.log reply
  "$bin/helin-server" >"$log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 300); do
    kill -0 "$server_pid" 2>/dev/null || fail "$store: helin-server stopped: $(cat "$log")"
    curl -sf -o /dev/null http://127.0.0.1:8088/api/health && break
    sleep 0.1
  done
  kill -0 "$server_pid" 2>/dev/null || fail "$store: helin-server stopped: $(cat "$log")"
  reply=$(curl -s -X POST http://127.0.0.1:8088/api/login -H 'Content-Type: application/json' \
    -d "{\"username\": \"admin\", \"password\": \"$password\"}")
  case "$reply" in
    *'"token":"'*'"must_change_password":true'* | *'"must_change_password":true'*'"token":"'*) ;;
    *) fail "$store: the first administrator could not sign in: $reply" ;;
  esac
  kill "$server_pid"
  wait "$server_pid" || true
  server_pid=
  echo "$store: admin signed in on a new register"
}

# --- SQLite ---
export HELIN_DB_MODE=sqlite HELIN_SQLITE_PATH=$work/register/helin.db
"$bin/helin-server" --init-register
serve_and_sign_in sqlite
again=$("$bin/helin-server" --init-register)
case "$again" in *未改动*) ;; *) fail "sqlite: a second --init-register changed the register: $again" ;; esac

# --- MySQL ---
if [ -z "${HELIN_TEST_MYSQL_HOST:-}" ]; then
  echo "mysql: skipped (no HELIN_TEST_MYSQL_HOST)"
  exit 0
fi
mysql_client=(mariadb --no-defaults -h "$HELIN_TEST_MYSQL_HOST" -P "$HELIN_TEST_MYSQL_PORT" -u "$HELIN_TEST_MYSQL_USER")
mysql_db=helin_setup_check_$$
MYSQL_PWD=$HELIN_TEST_MYSQL_PASSWORD "${mysql_client[@]}" \
  -e "CREATE DATABASE $mysql_db CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
MYSQL_PWD=$HELIN_TEST_MYSQL_PASSWORD "${mysql_client[@]}" "$mysql_db" <"$bin/sql/mysql_dump_schema.sql"
export HELIN_DB_MODE=mysql HELIN_DB_HOST=$HELIN_TEST_MYSQL_HOST HELIN_DB_PORT=$HELIN_TEST_MYSQL_PORT \
  HELIN_DB_USER=$HELIN_TEST_MYSQL_USER HELIN_DB_PASSWORD=$HELIN_TEST_MYSQL_PASSWORD HELIN_DB_NAME=$mysql_db
"$bin/helin-server" --init-register
serve_and_sign_in mysql
again=$("$bin/helin-server" --init-register)
case "$again" in *未添加*) ;; *) fail "mysql: a second --init-register added another administrator: $again" ;; esac
