#!/usr/bin/env bash
# Layer check: every #include "<folder>/..." of the product code must point at
# the file's own layer or at a layer under it. The order below is the layer
# diagram of docs/layers.md: the program's base (program), the document
# windows (documents), the address windows (addresses) and the shell (app)
# lie in this order above the Qt layer; all four reach the engine only through
# engine/components and platform/data, and the server and the components
# never see each other. Inside the Qt layer, its base
# (dialogs, system, widgets) knows none of its concern folders, and the word
# processor (wp) and the exchange and archive files (files, exchange) stay
# below the report, imaging and transfer layers that use them.
# Usage: scripts/check-layers.sh [root]   (exit 1 and one line per violation)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

files=$(find program documents addresses app platform engine -type f \( -name '*.h' -o -name '*.cpp' \) 2>/dev/null | sort || true)
[ -n "$files" ] || exit 0

# shellcheck disable=SC2086
awk '
BEGIN {
  n = split("platform/rtl engine/foundation engine/expr engine/storage engine/sql platform/data engine/components engine/server platform/ui program documents addresses app", order, " ")
  for (i = 1; i <= n; i++) rank[order[i]] = i
  # Pairs that must not see each other even where the order would allow it:
  # the program side reaches the engine only through its components and the
  # dataset framework.
  split("engine/server>engine/components engine/components>engine/server platform/ui>engine/server platform/ui>engine/components", f, " ")
  for (i in f) forbidden[f[i]] = 1
  np = split("program documents addresses app", side, " ")
  nb = split("engine/foundation engine/expr engine/storage engine/sql engine/server", below, " ")
  for (i = 1; i <= np; i++) for (j = 1; j <= nb; j++) forbidden[side[i] ">" below[j]] = 1
  # Qt layer sub-folders: from>to pairs that must not include each other.
  nu = split("base>files base>wp base>report base>imaging base>net wp>report wp>imaging wp>net files>report files>imaging files>net files>wp base>exchange files>exchange exchange>report exchange>imaging exchange>net exchange>wp", u, " ")
  for (i = 1; i <= nu; i++) uiforbidden[u[i]] = 1
  bad = 0
}
function uifolder(path,   p) {
  if (path !~ /^platform\/ui\/[^\/]+\//) return ""
  split(path, p, "/")
  if (p[3] == "dialogs" || p[3] == "system" || p[3] == "widgets") return "base"
  return p[3]
}
function layer(path,   p) {
  if (path ~ /^(program|documents|addresses|app)\//) { split(path, p, "/"); return p[1] }
  if (path ~ /^(platform|engine)\/[^\/]+\//) { split(path, p, "/"); return p[1] "/" p[2] }
  return ""
}
FNR == 1 { from = layer(FILENAME) }
/^[ \t]*#[ \t]*include[ \t]+"/ {
  if (from == "") next
  inc = $0; sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
  to = layer(inc)
  if (to == "") next
  if (to == from) {
    fu = uifolder(FILENAME); tu = uifolder(inc)
    if (fu != "" && tu != "" && ((fu ">" tu) in uiforbidden)) {
      printf "%s:%d: platform/ui/%s must not include %s\n", FILENAME, FNR, (fu == "base" ? "(dialogs, system, widgets)" : fu), inc
      bad = 1
    }
    next
  }
  if (!(to in rank) || !(from in rank)) next
  if (rank[to] > rank[from] || ((from ">" to) in forbidden)) {
    printf "%s:%d: %s must not include %s (%s)\n", FILENAME, FNR, from, inc, to
    bad = 1
  }
}
END { exit bad }
' $files
