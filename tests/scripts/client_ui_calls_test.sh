#!/usr/bin/env bash
# scripts/client-ui-calls.sh over a file of known calls
# (tests/fixtures/client_ui_calls/page.cpp): it fails, and reports exactly
# the calls marked "reported" there (a write sent from run_in_worker or from
# a table's load, a request on the UI thread), by their lines; a table's
# load through load_rows and words in comments and literals pass.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
out=$(bash "$root/scripts/client-ui-calls.sh" "$root/tests/fixtures/client_ui_calls")
status=$?
reported=$(printf '%s\n' "$out" | grep -o 'page\.cpp:[0-9]*' | sort | tr '\n' ' ')
expected=$(grep -n '// reported:' "$root/tests/fixtures/client_ui_calls/page.cpp" | cut -d: -f1 |
           sed 's/^/page.cpp:/' | sort | tr '\n' ' ')
if [ "$status" -ne 1 ] || [ "$reported" != "$expected" ]; then
  echo "client-ui-calls.sh: exit $status, reported [$reported], expected exit 1 and [$expected]"
  printf '%s\n' "$out"
  exit 1
fi
echo "client-ui-calls.sh reports the known calls: ok"
