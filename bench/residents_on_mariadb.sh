#!/usr/bin/env bash
# GET /api/residents on this server's two stores, SQLite and MariaDB, beside
# the comparison server (the Node.js server of ../shared/bench-peer, on the
# same SQLite file), over the same register, alternating the servers round
# by round (the machine is shared and noisy):
#   - each request alone at 1 connection: the comparison server's request mix
#     (queries.tsv: no filter, a surname, an age band, a roster, page 50) and
#     the searches of bench/residents_searches.tsv;
#   - the mix at 1, 8 and 64 connections.
# It prints the two stores and the comparison side by side, round by round,
# with MariaDB's time over SQLite's per request and each store's rate over
# the comparison's for the mix, and the range of every figure over the rounds.
#
#   bench/residents_on_mariadb.sh [REGISTER.db] [ROUNDS] [SECONDS]
#
# REGISTER defaults to a fresh 100,000-resident register made by
# gen_register. MariaDB is a private server of this run, started with the
# test server's flags (scripts/mariadb-test-server.sh) in a folder under the
# work directory, on BENCH_MYSQL_PORT (default: 3306 inside the run's own
# network namespace, else a free port); it never touches another server. The
# register reaches it as it reaches an office's server: a backup of the
# SQLite file made by this server's SQLite store, restored into a new
# database by the system's own restore (POST /api/backups/{name}/restore).
# Before the rounds every server must give the same totals and the same row
# ids in the same order for every request.
#
# Needs: build/bin/helin-server and build/bin/gen_register, mariadbd and the
# mariadb client, the comparison server copied from ../shared/bench-peer to
# $PEER_DIR (default bench-peer in the temporary folder, $TMPDIR or /tmp)
# with `npm ci` done there (its README says how), node, wrk, curl, python3
# (set-up in register_bench.sh).
# BASE_BIN: the bin folder of an earlier build of this server (say, of main),
# run on both stores as two more servers (base_sqlite, base_mysql, with a
# database restored by that build), so before and after come from the same
# run. BENCH_SERVER_CPUS / BENCH_LOAD_CPUS pin the servers (MariaDB's with
# them) and wrk (register_bench.sh).
set -euo pipefail
source "$(dirname "$0")/register_bench.sh"
bench_own_network "$0" "$@"

peer_dir=${PEER_DIR:-${TMPDIR:-/tmp}/bench-peer}
queries=$peer_dir/queries.tsv
searches=$here/bench/residents_searches.tsv
lua=$here/bench/rotate_paths.lua
register=${1:-}
rounds=${2:-3}
seconds=${3:-5}
backup_password=bench-backup-$$

[[ -f $queries && -d $peer_dir/node_modules ]] ||
  { echo "no comparison server in $peer_dir (copy ../shared/bench-peer there and run npm ci)" >&2; exit 1; }

# ---- the private MariaDB server ----
mysql_dir=$work/mariadb
mysql_port=${BENCH_MYSQL_PORT:-}
if [[ -z $mysql_port ]]; then
  if [[ -n ${BENCH_NETNS:-} ]]; then
    mysql_port=3306
  else
    mysql_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  fi
fi
if [[ $mysql_port == 23061 ]]; then echo "port 23061 is the shared test server's" >&2; exit 1; fi
bench_exit_hooks+=("bash '$here/scripts/mariadb-test-server.sh' stop '$mysql_dir' >/dev/null 2>&1")
$pin_server bash "$here/scripts/mariadb-test-server.sh" start "$mysql_dir" "$mysql_port" >"$work/mariadb.env" 2>&1 ||
  { cat "$work/mariadb.env" "$mysql_dir/error.log" >&2 || true; exit 1; }
mysql_user=helin_test
mysql_password=helin_test_pw
sql() { mariadb --no-defaults -h127.0.0.1 -P"$mysql_port" -u"$mysql_user" -p"$mysql_password" "$@"; }

# start_mysql DB [BIN]: this server (of BIN, default $bin) on the MariaDB
# database DB; sets server_pid and port.
start_mysql() {
  HELIN_DB_MODE=mysql HELIN_DB_HOST=127.0.0.1 HELIN_DB_PORT=$mysql_port HELIN_DB_USER=$mysql_user \
    HELIN_DB_PASSWORD=$mysql_password HELIN_DB_NAME=$1 $pin_server "${2:-$bin}/helin-server" 2>>"$work/ours.log" &
  server_pid=$!; bench_pids+=("$server_pid"); port=8088
}

# restore_into DB BIN: a new database DB holding the register, restored by
# the build in BIN from a backup its SQLite store made of the register.
restore_into() {
  local db=$1 from=$2 token name backups=$work/backups-$1
  mkdir -p "$backups"
  sql -e "CREATE DATABASE $db CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci"
  sql "$db" <"$here/sql/mysql_dump_schema.sql"
  HELIN_DB_MODE=mysql HELIN_DB_HOST=127.0.0.1 HELIN_DB_PORT=$mysql_port HELIN_DB_USER=$mysql_user \
    HELIN_DB_PASSWORD=$mysql_password HELIN_DB_NAME=$db "$from/helin-server" --init-register >&2
  copy_register "$register" "$work/backup-source.db"
  HELIN_BACKUP_DIR=$backups start_ours "$work/backup-source.db" "$from"
  token=$(login)
  name=$(curl -sf -X POST "127.0.0.1:$port/api/backups" -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' -d "{\"password\":\"$backup_password\"}" |
    python3 -c 'import json,sys; print(json.load(sys.stdin)["name"])')
  stop_server
  rm -f "$work"/backup-source.db*
  HELIN_BACKUP_DIR=$backups start_mysql "$db" "$from"
  token=$(login)
  curl -sf -X POST "127.0.0.1:$port/api/backups/$name/restore" -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' \
    -d "{\"password\":\"$backup_password\",\"confirm_text\":\"恢复备份\",\"backup_first\":false}" |
    python3 -c 'import json,sys; d=json.load(sys.stdin); print("restored into", sys.argv[1] + ":", d["restored"]["residents"], "residents,", d["restored"]["households"], "households")' "$db" >&2
  stop_server
}

if [[ -z $register ]]; then
  register=$work/register.db
  make_register "$register" 100000
fi
copy_register "$register" "$work/sqlite.db"
copy_register "$register" "$work/peer.db"
restore_into helin_mysql "$bin"
servers=(peer sqlite mysql)
if [[ -n ${BASE_BIN:-} ]]; then
  copy_register "$register" "$work/base_sqlite.db"
  restore_into helin_base_mysql "$BASE_BIN"
  servers+=(base_sqlite base_mysql)
fi


results=$work/results
for round in $(seq "$rounds"); do
  # Alternating: the servers' order turns by one each round.
  order=()
  for i in "${!servers[@]}"; do order+=("${servers[(i + round - 1) % ${#servers[@]}]}"); done
  for who in "${order[@]}"; do
    case $who in
      peer) start_peer ;;
      sqlite) start_ours "$work/sqlite.db" ;;
      mysql) start_mysql helin_mysql ;;
      base_sqlite) start_ours "$work/base_sqlite.db" "$BASE_BIN" ;;
      base_mysql) start_mysql helin_base_mysql "$BASE_BIN" ;;
    esac
    token=$(login)
    pass "$who" "$token"
    for label in $(labels "$queries"); do
      echo "round=$round $who r=$label $(run_wrk 1 "$seconds" "$token" "$queries" "$lua" "$label")" | tee -a "$results" >&2
    done
    for label in $(labels "$searches"); do
      echo "round=$round $who r=$label $(run_wrk 1 "$seconds" "$token" "$searches" "$lua" "$label")" | tee -a "$results" >&2
    done
    for conns in 1 8 64; do
      echo "round=$round $who c=$conns $(run_wrk "$conns" "$seconds" "$token" "$queries" "$lua")" | tee -a "$results" >&2
    done
    stop_server
  done
  if (( round == 1 )); then
    for label in $(labels "$queries") $(labels "$searches"); do
      for who in "${servers[@]}"; do
        [[ $who == peer ]] && continue
        if ! cmp -s "$work/$who.$label" "$work/peer.$label"; then echo "ROWS DIFFER: $who $label" >&2; exit 1; fi
      done
      echo "same rows on every server: $label (total $(cut -d' ' -f1 "$work/peer.$label"))" >&2
    done
  fi
done

python3 - "$results" "$queries" "$searches" <<'EOF'
import re, sys
rows, order = {}, []
for line in open(sys.argv[1]):
    m = re.match(r"round=(\d+) (\w+) ([rc])=(\S+) (.*)", line)
    kv = dict(x.split("=") for x in m.group(5).split())
    run = m.group(3) + "=" + m.group(4)
    if run not in order: order.append(run)
    rows[(int(m.group(1)), run, m.group(2))] = kv
whos = [w for w in ("peer", "sqlite", "mysql", "base_sqlite", "base_mysql") if any(k[2] == w for k in rows)]
rounds = sorted({k[0] for k in rows})
rps = lambda d: float(d["rps"])
p50 = lambda d: float(d["p50_us"]) / 1000
nonok = sum(int(d["non2xx"]) + int(d["timeout"]) for d in rows.values())

def cells(rnd, run):
    return {w: rows[(rnd, run, w)] for w in whos if (rnd, run, w) in rows}

def ratios(run, c):
    # Per request: each MariaDB server's median time over its SQLite's.
    # The mix: each store's rate over the comparison's.
    out = []
    if run.startswith("r="):
        for my, sq in (("mysql", "sqlite"), ("base_mysql", "base_sqlite")):
            if my in c and sq in c: out.append(f"{my}/{sq} p50 {p50(c[my]) / p50(c[sq]):.2f}x")
    elif "peer" in c and rps(c["peer"]) == 0:
        # A busy machine can leave the comparison no whole request in a run.
        out.append("peer answered none")
    elif "peer" in c:
        for w in whos[1:]:
            if w in c: out.append(f"{w}/peer {rps(c[w]) / rps(c['peer']):.1f}x")
    return "  ".join(out)

for title, kind in (("each request alone, 1 connection (req/s, p50 ms)", "r="),
                    ("the mix (queries.tsv) at 1, 8 and 64 connections (req/s, p50 ms)", "c=")):
    print(title)
    print(f"{'round':>5} {'run':>16} " + "".join(f"| {w:>19} " for w in whos) + "| ratios")
    for run in [r for r in order if r.startswith(kind)]:
        for rnd in rounds:
            c = cells(rnd, run)
            line = f"{rnd:>5} {run:>16} "
            for w in whos:
                line += f"| {rps(c[w]):>9.1f} {p50(c[w]):>9.1f} " if w in c else f"| {'':>19} "
            print(line + "| " + ratios(run, c))
        # The range over the rounds.
        line = f"{'range':>5} {run:>16} "
        for w in whos:
            got = [rows[(rnd, run, w)] for rnd in rounds if (rnd, run, w) in rows]
            line += f"| {min(map(rps, got)):>6.1f}-{max(map(rps, got)):<6.1f} {min(map(p50, got)):>5.1f}-{max(map(p50, got)):<5.1f}"
        print(line)
    print()
if nonok: print(f"NOTE: {nonok} replies were not 2xx or timed out")
EOF
