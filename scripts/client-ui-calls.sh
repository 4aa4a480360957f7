#!/usr/bin/env bash
# A request that changes the register (api().post, put, delete_, post_file,
# post_file_bytes, post_multipart) runs off the UI thread: a click hands it
# to run_action (client/net/action.h), a load to run_in_worker. Made on the
# UI thread, it freezes the whole window until a slow office server answers.
#
# Reads the client's sources (not client/net) and finds every such call that
# does not lie inside the parentheses of a call of run_action, run_search,
# run_action_titled, run_in_worker or save_on_worker or send_from_dialog (the record forms' and
# the templates' wrappers of them). A call in a function that only workers call says
# so with "// on a worker" on its line. The calls still made on the UI
# thread are listed below, as "file count"; the check fails when a file has
# more (a new one) or fewer (one converted: take it off the list). Reads the
# sources only; run from anywhere.
#
# Why a reading of the sources and not an assertion in Api: the assertion
# would see only the calls a test makes, and would fail every test that
# makes one of the calls not yet converted; this sees every call, made or
# not, and keeps the unconverted ones counted until they are gone.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# The UI-thread calls not yet converted, per file.
known=$(cat <<'EOF'
client/actions/family_links.cpp 1
client/actions/villager_groups.cpp 1
client/shell/portal_gate.cpp 2
EOF
)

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
          if (rest ~ /^(post|put|delete_|post_file|post_file_bytes|post_multipart)[ \t]*\(/ && n == 0 && !marked)
            print file ":" NR ": " line
        }
        i++
      }
    }' "$f"
done)

status=0
counts=$(printf '%s\n' "$found" | grep . | sed -E 's/:[0-9]+: .*//' | sort | uniq -c | awk '{print $2, $1}' || true)
if [ "$counts" != "$known" ]; then
  echo "client UI-thread calls: the calls made on the UI thread differ from the list in $0."
  echo "A new one goes through run_action; a converted one comes off the list."
  diff <(printf '%s\n' "$known") <(printf '%s\n' "$counts") | sed 's/^/  /' || true
  echo "The calls found:"
  printf '%s\n' "$found" | sed 's/^/  /'
  status=1
fi
[ "$status" -eq 0 ] && echo "client UI-thread calls: ok ($(printf '%s\n' "$found" | grep -c . || true) left, as listed)"
exit "$status"
