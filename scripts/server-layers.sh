#!/usr/bin/env bash
# The server's layers include one another downwards only, so that a layer
# can be read, changed and tested with only what lies below it. From the
# bottom up (each is a library of api/CMakeLists.txt that links only the
# layers below it):
#
#   common    helpers shared by the server and the client (no api/ at all)
#   store     connections, the SQLite and MySQL stores, the schema script,
#             schema upkeep
#   http      requests, replies, the dispatcher and router, validation,
#             query parameters, the configuration, the clock
#   security  the services bundle, the request user, tokens, passwords,
#             masking, the signing secret, file encryption
#   register  register rules without routes (rows, rosters, change log,
#             settings, backups, documents, the operation log, first run)
#   core      the core routes      } one layer: helin_routes; core and the
#   routes    the route modules    } route modules may include each other
#   app       the assembly, the stand-alone program, the in-process start
#
# Fails on any #include "api/<layer>/..." in a .h or .cpp of a lower layer
# (a header that includes upwards fails as a source does: a header-only
# call needs no link to go wrong). The libraries make a call upwards fail to
# link; this check also catches the includes that would compile and link
# (inline functions, types, templates). Reads the sources only; run from
# anywhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

# "file:line:text" of every include of an api/ layer, from api/ and common/.
includes=$(grep -rHnE --include='*.h' --include='*.cpp' '^[[:space:]]*#[[:space:]]*include[[:space:]]*"api/[a-z_0-9]+/' api common || true)

report=$(printf '%s\n' "$includes" | awk '
  BEGIN {
    rank["common"] = 0; rank["store"] = 1; rank["http"] = 2; rank["security"] = 3
    rank["register"] = 4; rank["core"] = 5; rank["routes"] = 5; rank["app"] = 6
  }
  NF == 0 { next }
  {
    split($0, part, ":")
    file = part[1]; line = part[2]
    text = substr($0, length(file) + length(line) + 3)
    split(file, dirs, "/")
    from = (dirs[1] == "common") ? "common" : dirs[2]
    to = text; sub(/^[^"]*"api\//, "", to); sub(/\/.*$/, "", to)
    count++
    if (!(from in rank)) { printf "server layers: %s lies in no known layer (api/%s); add it to scripts/server-layers.sh\n", file, from; bad++; next }
    if (!(to in rank)) { printf "server layers: %s:%s includes api/%s/, which is no known layer\n", file, line, to; bad++; next }
    if (rank[to] > rank[from]) { printf "server layers: %s:%s includes api/%s/ upwards (%s lies below %s): %s\n", file, line, to, from, to, text; bad++ }
  }
  END {
    if (bad) exit 1
    printf "server layers: ok (%d includes of api/ layers, none upwards)\n", count
  }') && status=0 || status=1
echo "$report"
exit "$status"
