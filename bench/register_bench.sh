# Shared set-up of the register benchmarks, sourced by residents_vs_peer.sh,
# residents_on_mariadb.sh and households_vs_residents.sh: a work directory removed on exit, the
# register generator, this server on a copy of a register, sign-in and wrk.
#
# After sourcing: $here (the worktree), $bin (BIN, default build/bin), $work,
# $password (HELIN_BENCH_PASSWORD, default the configured initial one),
# $pin_server and $pin_load: "taskset -c CPUS" for the servers
# (BENCH_SERVER_CPUS) and for wrk (BENCH_LOAD_CPUS), or nothing when unset,
# so a run on a shared machine keeps the two apart on cores of its own.
# helin-server listens on the fixed port 8088: run as root, a benchmark
# re-executes itself in a network namespace of its own (bench_own_network),
# so two runs on one machine never answer each other's requests.

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${BIN:-$here/build/bin}
password=${HELIN_BENCH_PASSWORD:-Quorl@580917}
work=$(mktemp -d -t register-bench.XXXXXX)
bench_pids=()
# Commands run on exit before the work directory goes (a script's own
# servers that are not one process, such as a database server).
bench_exit_hooks=()
pin_server=${BENCH_SERVER_CPUS:+taskset -c $BENCH_SERVER_CPUS}
pin_load=${BENCH_LOAD_CPUS:+taskset -c $BENCH_LOAD_CPUS}
bench_cleanup() {
  for p in "${bench_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for hook in "${bench_exit_hooks[@]}"; do eval "$hook" || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap bench_cleanup EXIT

# bench_own_network "$0" "$@": re-executes the script in a new network
# namespace with only its loopback up, when it can (root with unshare).
bench_own_network() {
  [[ -n ${BENCH_NETNS:-} ]] && return 0
  command -v unshare >/dev/null && unshare -n true 2>/dev/null || return 0
  rm -rf "$work"
  exec unshare -n env BENCH_NETNS=1 bash -c 'ip link set lo up && exec bash "$0" "$@"' "$@"
}

# make_register FILE N: a fresh N-resident register made by gen_register.
make_register() {
  "$bin/gen_register" --sqlite "$1" --residents "$2" >&2
}

# copy_register FROM TO: a copy of the register FROM, with what its
# write-ahead log holds (this server's connections leave the log in place).
copy_register() {
  python3 -c 'import sqlite3, sys; sqlite3.connect(sys.argv[1]).backup(sqlite3.connect(sys.argv[2]))' "$1" "$2"
}

# start_ours FILE [BIN]: this server (of BIN, default $bin) on FILE; sets
# server_pid and port.
start_ours() {
  HELIN_DB_MODE=sqlite HELIN_SQLITE_PATH=$1 $pin_server "${2:-$bin}/helin-server" 2>>"$work/ours.log" &
  server_pid=$!; bench_pids+=("$server_pid"); port=8088
}

# stop_server: stops the last started server and waits for it, so its WAL is
# closed before anything touches its files.
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }

# login: prints a token of the administrator from the server on $port,
# waiting up to a minute for the server to listen (the first start on a
# register made before the gram index builds it: ten seconds on the 100k
# register, more on a busy machine).
login() {
  local out
  for _ in $(seq 600); do
    if out=$(curl -sf -X POST "127.0.0.1:$port/api/login" -H 'Content-Type: application/json' \
        -d "{\"username\":\"admin\",\"password\":\"$password\"}"); then
      python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])' <<<"$out"; return
    fi
    sleep 0.1
  done
  echo "no login on port $port" >&2; exit 1
}

# run_wrk CONNS SECONDS TOKEN PATHS LUA [LABEL]: one wrk run against $port
# with the paths of PATHS (only those labelled LABEL when given); prints its
# RESULT line without the word RESULT.
run_wrk() {
  local threads=1; [[ $1 -gt 1 ]] && threads=2
  WRK_TOKEN=$3 WRK_PATHS=$4 WRK_ONLY=${6:-} \
    $pin_load wrk -t$threads -c"$1" -d"$2s" -s "$5" "http://127.0.0.1:$port" | sed -n 's/^RESULT //p'
}

# The comparison server and the two request lists, for residents_vs_peer.sh
# and residents_on_mariadb.sh.
# start_peer: the comparison server (of $peer_dir) on $work/peer.db; sets
# server_pid and port and adds it to bench_pids.
start_peer() {
  PEER_DB=$work/peer.db PEER_PORT=8090 $pin_server node "$peer_dir/server.js" >>"$work/peer.log" 2>&1 &
  server_pid=$!; bench_pids+=("$server_pid"); port=8090
}

# labels FILE: the labels of a path list, '#' lines left out.
labels() { grep -v '^#' "$1" | cut -f1; }

# pass WHO TOKEN: one pass of every request of $queries and $searches on the
# server on $port (it warms caches), saving "total id id ..." per request as
# $work/WHO.LABEL, so the servers' replies can be compared item by item.
pass() {
  local who=$1 token=$2
  grep -hv '^#' "$queries" "$searches" | while IFS=$'\t' read -r label path; do
    curl -sf -H "Authorization: Bearer $token" "127.0.0.1:$port$path" |
      python3 -c 'import json,sys; d=json.load(sys.stdin); print(d["total"], *[i["id"] for i in d["items"]])' \
        >"$work/$who.$label"
  done
}
