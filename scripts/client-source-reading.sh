# Sourced by the checks that read the client's sources
# (scripts/client-layers.sh, scripts/client-kit-calls.sh,
# scripts/client-ui-calls.sh): how they find the tree they read and how they
# read a line's code, so that every check skips comments and literals alike.

# enter_client_tree NAME [TREE]: cd into TREE (a folder holding client/), or
# into this repository without one; on a folder that is not there or holds
# no client/, says so as check NAME and ends the script with status 2.
# Sets root to the tree.
enter_client_tree() {
  local name=$1
  shift
  root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  if [ $# -ge 1 ]; then
    root=$(cd "$1" 2>/dev/null && pwd) || { echo "$name: no folder $1" >&2; exit 2; }
  fi
  cd "$root"
  [ -d client ] || { echo "$name: no client/ in $root" >&2; exit 2; }
}

# An awk function for the checks' awk programs: code_text(line) is the code
# of `line` without its comments, each string or character literal read as
# one space (so a word in a literal or a comment is never taken for a call).
# A block comment may span lines: the global `incomment` carries it to the
# next line, so the lines of a file are passed in their order, one awk run
# a file.
# shellcheck disable=SC2034  # read by the scripts that source this one
code_text_awk='
function code_text(line,    code, i, L, two, c, q) {
  code = ""; i = 1; L = length(line)
  while (i <= L) {
    if (incomment) {
      if (substr(line, i, 2) == "*/") { incomment = 0; i += 2 } else i++
      continue
    }
    two = substr(line, i, 2)
    if (two == "//") break
    if (two == "/*") { incomment = 1; i += 2; continue }
    c = substr(line, i, 1)
    if (c == "\"" || c == "\x27") {
      q = c; i++
      while (i <= L && substr(line, i, 1) != q) { if (substr(line, i, 1) == "\\") i++; i++ }
      i++
      code = code " "
      continue
    }
    code = code c
    i++
  }
  return code
}
'
