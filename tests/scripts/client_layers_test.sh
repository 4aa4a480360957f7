#!/usr/bin/env bash
# scripts/client-layers.sh over the client trees of tests/fixtures/client_layers
# (an upward include; the server included outside client/start/): on each it
# fails and reports exactly the lines marked "// reported" there; on this
# repository's own client it passes.
set -uo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
fixtures="$root/tests/fixtures/client_layers"
failed=0
for tree in upward server; do
  out=$(bash "$root/scripts/client-layers.sh" "$fixtures/$tree")
  status=$?
  reported=$(printf '%s\n' "$out" | grep -oE 'client/[a-z_/]+\.(h|cpp):[0-9]+' | sort | tr '\n' ' ')
  expected=$(cd "$fixtures/$tree" && grep -rn --include='*.h' --include='*.cpp' '// reported' client | cut -d: -f1,2 |
             sort | tr '\n' ' ')
  if [ "$status" -ne 1 ] || [ -z "$expected" ] || [ "$reported" != "$expected" ]; then
    echo "client-layers.sh on $tree: exit $status, reported [$reported], expected exit 1 and [$expected]"
    printf '%s\n' "$out"
    failed=1
  fi
done
if ! out=$(bash "$root/scripts/client-layers.sh"); then
  echo "client-layers.sh fails on the client itself:"
  printf '%s\n' "$out"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "client-layers.sh reports the upward and the server includes and passes the client: ok"
exit "$failed"
