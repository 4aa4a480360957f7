#!/usr/bin/env bash
# scripts/client-kit-calls.sh over a tree of known calls
# (tests/fixtures/client_kit_calls/client/): it fails, and reports exactly
# the lines marked "reported" there (a bare button, a bare timer), by their
# lines; the guarded helper's timer and the kit's button pass.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fixture="$root/tests/fixtures/client_kit_calls"
out=$(bash "$root/scripts/client-kit-calls.sh" "$fixture")
status=$?
reported=$(printf '%s\n' "$out" | grep -o 'client/[a-z_/]*\.\(cpp\|h\):[0-9]*' | sort | tr '\n' ' ')
expected=$(cd "$fixture" && grep -rn '// reported:' client | cut -d: -f1,2 | sort | tr '\n' ' ')
if [ "$status" -ne 1 ] || [ "$reported" != "$expected" ]; then
  echo "client-kit-calls.sh: exit $status, reported [$reported], expected exit 1 and [$expected]"
  printf '%s\n' "$out"
  exit 1
fi
echo "client-kit-calls.sh reports the known calls: ok"
