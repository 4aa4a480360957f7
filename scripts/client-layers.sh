#!/usr/bin/env bash
# The client's folders include one another in one direction only, so that a
# folder can be read, changed and tested with only what lies below it. From
# the bottom up:
#
#   net      the API client, JSON helpers, worker threads
#   app      the client's settings, vocabulary (kind tables), themes, the
#            style sheet, the window's interface
#   shell    what every page and module sees of the main page: its class and
#            registries, the page and list-view interfaces, the page table's
#            and the list rules, message boxes, the dialogs' frame
#   widgets  widgets shared by windows and pages
#   forms    record forms and pickers
#   cards    the household dossier and the resident card
#   dialogs  the main page's small dialogs, the password dialog, the notice reader
#   actions  the list actions
#   map      the house map
#   yibao    the medical-insurance check
#   pages    the pages
#   update   the update check and its dialogs (they offer the backup of pages)
#   start    the program: main, start-up, the window, the main page's
#            implementation, and the assembly of every page and module into
#            the shell's tables
#
# A lower folder declares what only a higher one can fill (the page table's
# builders, the modules registered on a new main page, the main page and the
# window themselves, the worker's error box); the higher one defines it.
#
# Fails on any include cycle between folders, and on an include of
# client/pages/ from any folder below it. Reads the sources only; run from
# anywhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# "from to" per include of another client folder.
edges=$(grep -rHo --include='*.h' --include='*.cpp' '^#include "client/[a-z_0-9]*/' client |
  sed -E 's|^client/([a-z_0-9]+)/.*:#include "client/([a-z_0-9]+)/$|\1 \2|' |
  awk '$1 != $2' | sort -u)

status=0
bad=$(grep -rHn --include='*.h' --include='*.cpp' '^#include "client/pages/' \
  client/net client/app client/shell client/widgets client/forms client/cards client/dialogs client/actions \
  client/map client/yibao || true)
if [ -n "$bad" ]; then
  echo "client layers: these folders must not include client/pages/:"
  echo "$bad"
  status=1
fi

cycle=$(printf '%s\n' "$edges" | awk '
  NF == 2 { out[$1] = out[$1] " " $2; nodes[$1]; nodes[$2] }
  # Depth-first search; state 1: on the path, 2: done.
  function visit(n,    i, k, next_nodes, m) {
    state[n] = 1; path[++depth] = n
    k = split(out[n], next_nodes, " ")
    for (i = 1; i <= k; i++) {
      m = next_nodes[i]
      if (state[m] == 1) { found = cycle_from(m); return 1 }
      if (state[m] == 0 && visit(m)) return 1
    }
    state[n] = 2; depth--
    return 0
  }
  function cycle_from(m,    i, s, on) {
    for (i = 1; i <= depth; i++) {
      if (path[i] == m) on = 1
      if (on) s = s path[i] " -> "
    }
    return s m
  }
  END {
    for (n in nodes) if (state[n] == 0 && visit(n)) { print found; exit }
  }')
if [ -n "$cycle" ]; then
  echo "client layers: include cycle between folders: $cycle"
  # The includes that make it, for the one who mends it.
  read -ra hops <<<"${cycle// -> / }"
  for ((i = 0; i + 1 < ${#hops[@]}; i++)); do
    grep -rHn --include='*.h' --include='*.cpp' "^#include \"client/${hops[i+1]}/" "client/${hops[i]}" | sed 's/^/  /'
  done
  status=1
fi
[ "$status" -eq 0 ] && echo "client layers: ok ($(printf '%s\n' "$edges" | grep -c . || true) folder links, no cycle)"
exit "$status"
