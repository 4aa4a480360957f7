#!/usr/bin/env bash
# The client's folders include one another in one direction only, so that a
# folder can be read, changed and tested with only what lies below it. From
# the bottom up (the rank table below):
#
#   net      the API client, JSON helpers, worker threads
#   app      the client's settings, vocabulary (kind tables), themes, the
#            style sheet, the window's interface
#   shell    what every page and module sees of the main page: its class and
#            registries, the page and list-view interfaces, the page table's
#            and the list rules, message boxes, the dialogs' frame, and what
#            pages see of the in-process server (local_server.h)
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
#            implementation, the in-process server behind the shell's
#            interface, and the assembly of every page and module into the
#            shell's tables
#
# A lower folder declares what only a higher one can fill (the page table's
# builders, the modules registered on a new main page, the main page and the
# window themselves, the in-process server, the worker's error box); the
# higher one defines it.
#
# Only client/start/ includes the server (api/): every other folder reaches
# it through what the shell declares, and shares words with it through
# common/.
#
# Fails on any #include "client/<folder>/..." in a .h or .cpp of a folder
# ranked below <folder> (a header that includes upwards fails as a source
# does), on a folder the table does not know, and on any #include "api/..."
# outside client/start/. With strict ranks no cycle between folders can
# form. Reads the sources only: those of this repository, or of the tree
# given as the first argument (a folder holding client/); run from anywhere.
set -euo pipefail
# shellcheck source=scripts/client-source-reading.sh
source "$(dirname "${BASH_SOURCE[0]}")/client-source-reading.sh"
enter_client_tree "client layers" "$@"

# "file:line:text" of every include of a client folder or of the server.
includes=$(grep -rHnE --include='*.h' --include='*.cpp' \
  '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(client|api)/' client || true)

report=$(printf '%s\n' "$includes" | awk '
  BEGIN {
    split("net app shell widgets forms cards dialogs actions map yibao pages update start", order, " ")
    for (i in order) rank[order[i]] = i + 0
  }
  NF == 0 { next }
  {
    split($0, part, ":")
    file = part[1]; line = part[2]
    text = substr($0, length(file) + length(line) + 3)
    split(file, dirs, "/")
    from = dirs[2]
    target = text; sub(/^[^"]*"/, "", target)
    split(target, to_dirs, "/")
    if (!(from in rank)) {
      if (!(file in unknown)) printf "client layers: %s lies in no known folder (client/%s); add it to scripts/client-layers.sh\n", file, from
      unknown[file]; bad++; next
    }
    if (to_dirs[1] == "api") {
      servers++
      if (from != "start") {
        printf "client layers: %s:%s includes the server, which only client/start/ may: %s\n", file, line, text
        bad++
      }
      next
    }
    to = to_dirs[2]
    if (to == from) next
    links++
    if (!(to in rank)) { printf "client layers: %s:%s includes client/%s/, which is no known folder\n", file, line, to; bad++; next }
    if (rank[to] > rank[from]) {
      printf "client layers: %s:%s includes client/%s/ upwards (%s lies below %s): %s\n", file, line, to, from, to, text
      bad++
    }
  }
  END {
    if (bad) exit 1
    printf "client layers: ok (%d includes of other folders, none upwards; %d of the server, all in client/start/)\n", links, servers
  }') && status=0 || status=1
echo "$report"
exit "$status"
