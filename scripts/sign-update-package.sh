#!/usr/bin/env bash
# Signs a setup package for the update manifest. Prints the two fields the
# client checks before it starts a downloaded setup: "sha256" (hex digest of
# the file) and "sig" (base64 Ed25519 signature of the digest's 32 bytes by
# the publisher's key, whose public half the client carries). Paste both
# into the package's entry of helin.version.json.
#   scripts/sign-update-package.sh <publisher-ed25519.pem> <setup file>
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 <publisher-ed25519.pem> <setup file>" >&2
  exit 2
fi
key=$1
file=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
openssl dgst -sha256 -binary "$file" > "$tmp/digest"
sha=$(od -An -vtx1 "$tmp/digest" | tr -d ' \n')
sig=$(openssl pkeyutl -sign -inkey "$key" -rawin -in "$tmp/digest" | base64 -w0)
printf '"sha256": "%s",\n"sig": "%s"\n' "$sha" "$sig"
