#!/usr/bin/env bash
# Two things the client makes in one place each, so that every one of them
# keeps the rule that place holds:
#
#   a deferred step   defer_guarded (client/net/worker.h): the step runs
#                     only while its receiver lives, and what it throws
#                     becomes a box in the system's words. A bare
#                     QTimer::singleShot runs it outside that guard, where
#                     a throw ends the program.
#   a push button     bar_button (client/shell/widget_kit.cpp): the button
#                     is never narrower than its text at its font, has its
#                     kind's look, its bar's height and the hand cursor. A
#                     bare new QPushButton keeps none of that.
#
# Reads the .h and .cpp files of client/ (of this repository, or of the tree
# given as the first argument: a folder holding client/), their code only
# (comments and string literals are skipped), and fails on every
# QTimer::singleShot outside client/net/worker.h and every new QPushButton
# outside client/shell/widget_kit.cpp, listing each. Run from anywhere.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -ge 1 ]; then
  root=$(cd "$1" 2>/dev/null && pwd) || { echo "client kit calls: no folder $1" >&2; exit 2; }
fi
cd "$root"
[ -d client ] || { echo "client kit calls: no client/ in $root" >&2; exit 2; }

found=$(find client \( -name '*.h' -o -name '*.cpp' \) | sort | while read -r f; do
  awk -v file="$f" '
    # The code of each line, without its comments and string and character
    # literals (a block comment may span lines).
    BEGIN { incomment = 0 }
    {
      line = $0; code = ""; i = 1; L = length(line)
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
      if (file != "client/net/worker.h" && code ~ /QTimer[ \t]*::[ \t]*singleShot/)
        print "T " file ":" NR ": " line
      if (file != "client/shell/widget_kit.cpp" && code ~ /(^|[^A-Za-z0-9_])new[ \t]+QPushButton([^A-Za-z0-9_]|$)/)
        print "B " file ":" NR ": " line
    }' "$f"
done)

status=0
timers=$(printf '%s\n' "$found" | sed -n 's/^T //p')
buttons=$(printf '%s\n' "$found" | sed -n 's/^B //p')
if [ -n "$timers" ]; then
  echo "client kit calls: these deferred steps run outside the guard; defer them with"
  echo "defer_guarded (client/net/worker.h)."
  printf '%s\n' "$timers" | sed 's/^/  /'
  status=1
fi
if [ -n "$buttons" ]; then
  echo "client kit calls: these buttons are made outside the widget kit; make them with"
  echo "bar_button (client/shell/widget_kit.h) in the size that keeps their look."
  printf '%s\n' "$buttons" | sed 's/^/  /'
  status=1
fi
[ "$status" -eq 0 ] && echo "client kit calls: ok (every deferred step guarded, every button from the kit)"
exit "$status"
