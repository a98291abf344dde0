#!/usr/bin/env bash
# The include graph between folders: one line "count from -> to" for every
# pair of folders where a file of the first includes a file of the second
# (#include "..."). engine/ and platform/ count by their second level, the
# program's folders (program, documents, addresses, app) by their first, or
# with -2 by their second. A loop between two folders shows as two lines.
# Usage: scripts/include-graph.sh [-2] [root]
set -euo pipefail
depth=1
if [ "${1:-}" = "-2" ]; then depth=2; shift; fi
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

files=$(find program documents addresses app platform engine -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort || true)
[ -n "$files" ] || exit 0

# shellcheck disable=SC2086
awk -v depth="$depth" '
function folder(path,   p, n) {
  n = split(path, p, "/")
  if (p[1] == "engine" || p[1] == "platform") return n > 2 ? p[1] "/" p[2] : ""
  if (p[1] ~ /^(program|documents|addresses|app)$/) return (depth == 1 || n < 3) ? p[1] : p[1] "/" p[2]
  return ""
}
FNR == 1 { from = folder(FILENAME) }
/^[ \t]*#[ \t]*include[ \t]+"/ {
  if (from == "") next
  inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
  to = folder(inc)
  if (to != "" && to != from) edges[from " -> " to]++
}
END { for (e in edges) printf "%d %s\n", edges[e], e }
' $files | sort -k2,2 -k4,4
