#!/usr/bin/env bash
# Every server request of the client (any api() call: a load, a save, a
# delete, an upload, a download) runs off the UI thread: a click hands it to
# run_action (client/net/action.h), a load to run_in_worker. Made on the UI
# thread, it freezes the whole window until a slow office server answers.
# (A table's load may go through load_rows, client/widgets/table_load.h,
# which runs it with run_in_worker.)
# And a write (api().post, put, delete_ or an upload) goes through
# run_action, which marks its button busy: sent from run_in_worker, a second
# click sent it again (two certificates with two numbers, a kind replaced
# twice).
#
# Reads the client's sources (not client/net; or the folder given as the
# first argument) and finds every such call that does not lie inside the
# parentheses of a call of run_action, run_search, run_action_titled,
# run_action_captioned, run_in_worker, load_rows, load_rows_titled,
# save_on_worker, send_from_dialog or send_farm_write (the record forms',
# the templates' and the farm page's wrappers of them). A call in a
# function that only workers call says so with "// on a worker" on its
# line. Then every run_in_worker or load_rows call whose parentheses hold a
# write; one that no click starts, or whose button is held some other way,
# says why with "// not through run_action: <why>" on the line of the call.
# Fails on any call found, and lists each. Reads the sources only; run from
# anywhere.
#
# Why a reading of the sources and not an assertion in Api: the assertion
# would see only the calls a test makes; this sees every call, made or not.
set -euo pipefail
# shellcheck source=scripts/client-source-reading.sh
source "$(dirname "${BASH_SOURCE[0]}")/client-source-reading.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  folder=$(cd "$1" 2>/dev/null && pwd) || { echo "client UI-thread calls: no folder $1" >&2; exit 2; }
else
  folder="$root/client"
fi
cd "$root"

found=$(find "$folder" -name '*.cpp' -not -path "$root/client/net/*" | sort | while read -r f; do
  awk -v file="${f#"$root"/}" "$code_text_awk"'
    # Scans the code of each line (code_text: without its comments and
    # literals) character by character, keeping the parenthesis depth and the
    # depths at which an allowed wrapper call opened, and those at which a
    # load (run_in_worker, load_rows) opened with whether a write lies inside it.
    BEGIN { depth = 0; n = 0; m = 0 }
    {
      line = $0
      marked = index(line, "// on a worker") > 0
      exempt = index(line, "// not through run_action:") > 0
      code = code_text(line)
      L = length(code)
      for (i = 1; i <= L; i++) {
        c = substr(code, i, 1)
        if (c == "(") {
          depth++
          pre = substr(code, 1, i - 1)
          if (pre ~ /(^|[^A-Za-z0-9_])(run_action|run_search|run_action_titled|run_action_captioned|run_in_worker|load_rows|load_rows_titled|save_on_worker|send_from_dialog|send_farm_write)[ \t]*$/)
            stack[++n] = depth
          if (pre ~ /(^|[^A-Za-z0-9_])(run_in_worker|load_rows|load_rows_titled)[ \t]*$/) {
            worker[++m] = depth; worker_line[m] = NR; worker_text[m] = line
            worker_write[m] = 0; worker_exempt[m] = exempt
          }
          continue
        }
        if (c == ")") {
          if (n > 0 && stack[n] == depth) n--
          if (m > 0 && worker[m] == depth) {
            if (worker_write[m] && !worker_exempt[m])
              print "W " file ":" worker_line[m] ": " worker_text[m]
            m--
          }
          depth--
          continue
        }
        if (substr(code, i, 6) == "api()." && substr(code, i - 1, 1) !~ /[A-Za-z0-9_]/) {
          rest = substr(code, i + 6)
          if (rest ~ /^(get|get_bytes|post|put|delete_|post_file|post_file_bytes|post_multipart)[ \t]*\(/ && n == 0 && !marked)
            print "U " file ":" NR ": " line
          if (rest ~ /^(post|put|delete_|post_file|post_file_bytes|post_multipart)[ \t]*\(/)
            for (k = 1; k <= m; k++) worker_write[k] = 1
        }
      }
    }' "$f"
done)

status=0
on_ui=$(printf '%s\n' "$found" | sed -n 's/^U //p')
writes=$(printf '%s\n' "$found" | sed -n 's/^W //p')
if [ -n "$on_ui" ]; then
  echo "client UI-thread calls: these server requests are made on the UI thread."
  echo "A click's goes through run_action, a load's through run_in_worker (client/net/)."
  printf '%s\n' "$on_ui" | sed 's/^/  /'
  status=1
fi
if [ -n "$writes" ]; then
  echo "client UI-thread calls: these loads (run_in_worker, load_rows) send a write without a busy button."
  echo "A click's write goes through run_action with its button (client/net/action.h), so a"
  echo "second click never sends it twice; one that no click starts says why on the line of"
  echo "the call with \"// not through run_action: <why>\"."
  printf '%s\n' "$writes" | sed 's/^/  /'
  status=1
fi
[ "$status" -eq 0 ] && echo "client UI-thread calls: ok (none)"
exit "$status"
