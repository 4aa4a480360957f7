#!/usr/bin/env bash
# Starts or stops a private MariaDB server for the MySQL-store tests: its own
# data folder, loopback only, a test user that may create databases.
# Every MariaDB case makes a database and its tables and drops them after, so
# the server is set for quick DDL rather than for keeping data: all tables in
# the one system tablespace (no file made and synced per table), no
# doublewrite buffer, the log flushed once a second. Put the folder in memory
# where there is room (test.sh takes /dev/shm): on disk the file work of the
# tables' creation took half the MariaDB cases' time (the `folder` command).
#   scripts/mariadb-test-server.sh start DIR PORT   (prints the variables to export)
#   scripts/mariadb-test-server.sh stop DIR
#   scripts/mariadb-test-server.sh folder NAME      (prints a new folder for DIR:
#                                                   in /dev/shm when it can be
#                                                   written, else in $TMPDIR)
set -euo pipefail
cmd=$1
dir=$2
case "$cmd" in
  folder)
    if [ -d /dev/shm ] && [ -w /dev/shm ]; then
      mktemp -d -p /dev/shm "$dir.XXXXXX"
    else
      mktemp -d -t "$dir.XXXXXX"
    fi
    ;;
  start)
    port=$3
    mkdir -p "$dir"
    if [ ! -d "$dir/data/mysql" ]; then
      mariadb-install-db --no-defaults --datadir="$dir/data" --user="$(id -un)" \
        --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1
    fi
    mariadbd --no-defaults --datadir="$dir/data" --user="$(id -un)" --bind-address=127.0.0.1 --port="$port" \
      --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" --skip-name-resolve \
      --innodb-buffer-pool-size=256M --innodb-flush-log-at-trx-commit=2 --innodb-file-per-table=0 \
      --innodb-doublewrite=0 --log-error="$dir/error.log" &
    for _ in $(seq 1 120); do
      if mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" -e "SELECT 1" >/dev/null 2>&1; then break; fi
      sleep 0.5
    done
    mariadb --no-defaults -uroot --socket="$dir/mysqld.sock" <<SQL
CREATE USER IF NOT EXISTS 'helin_test'@'127.0.0.1' IDENTIFIED BY 'helin_test_pw';
GRANT ALL PRIVILEGES ON *.* TO 'helin_test'@'127.0.0.1';
FLUSH PRIVILEGES;
SQL
    echo "export HELIN_TEST_MYSQL_HOST=127.0.0.1 HELIN_TEST_MYSQL_PORT=$port HELIN_TEST_MYSQL_USER=helin_test HELIN_TEST_MYSQL_PASSWORD=helin_test_pw"
    ;;
  stop)
    if [ -f "$dir/mysqld.pid" ]; then
      kill "$(cat "$dir/mysqld.pid")" 2>/dev/null || true
      for _ in $(seq 1 60); do [ -f "$dir/mysqld.pid" ] || break; sleep 0.5; done
    fi
    ;;
esac
