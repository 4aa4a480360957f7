#!/usr/bin/env bash
# Every server request of the client (any api() call: a load, a save, a
# delete, an upload, a download) runs off the UI thread: a click hands it to
# run_action (client/net/action.h), a load to run_in_worker. Made on the UI
# thread, it freezes the whole window until a slow office server answers.
#
# Reads the client's sources (not client/net) and finds every such call that
# does not lie inside the parentheses of a call of run_action, run_search,
# run_action_titled, run_in_worker, save_on_worker or send_from_dialog (the
# record forms' and the templates' wrappers of them). A call in a function
# that only workers call says so with "// on a worker" on its line. Fails on
# any call found, and lists each. Reads the sources only; run from anywhere.
#
# Why a reading of the sources and not an assertion in Api: the assertion
# would see only the calls a test makes; this sees every call, made or not.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

found=$(find client -name '*.cpp' -not -path 'client/net/*' | sort | while read -r f; do
  awk -v file="$f" '
    # Scans the text character by character, skipping string and character
    # literals and comments, keeping the parenthesis depth and the depths at
    # which an allowed wrapper call opened.
    BEGIN { depth = 0; n = 0; incomment = 0 }
    {
      line = $0
      marked = index(line, "// on a worker") > 0
      i = 1; L = length(line)
      while (i <= L) {
        c = substr(line, i, 1)
        if (incomment) {
          if (substr(line, i, 2) == "*/") { incomment = 0; i += 2 } else i++
          continue
        }
        two = substr(line, i, 2)
        if (two == "//") break
        if (two == "/*") { incomment = 1; i += 2; continue }
        if (c == "\"" || c == "\x27") {
          q = c; i++
          while (i <= L && substr(line, i, 1) != q) { if (substr(line, i, 1) == "\\") i++; i++ }
          i++
          continue
        }
        if (c == "(") {
          depth++
          pre = substr(line, 1, i - 1)
          if (pre ~ /(^|[^A-Za-z0-9_])(run_action|run_search|run_action_titled|run_in_worker|save_on_worker|send_from_dialog)[ \t]*$/)
            stack[++n] = depth
          i++
          continue
        }
        if (c == ")") {
          if (n > 0 && stack[n] == depth) n--
          depth--
          i++
          continue
        }
        if (substr(line, i, 6) == "api()." && substr(line, i - 1, 1) !~ /[A-Za-z0-9_]/) {
          rest = substr(line, i + 6)
          if (rest ~ /^(get|get_bytes|post|put|delete_|post_file|post_file_bytes|post_multipart)[ \t]*\(/ && n == 0 && !marked)
            print file ":" NR ": " line
        }
        i++
      }
    }' "$f"
done)

if [ -n "$found" ]; then
  echo "client UI-thread calls: these server requests are made on the UI thread."
  echo "A click's goes through run_action, a load's through run_in_worker (client/net/)."
  printf '%s\n' "$found" | sed 's/^/  /'
  exit 1
fi
echo "client UI-thread calls: ok (none)"
