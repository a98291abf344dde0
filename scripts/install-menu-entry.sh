#!/usr/bin/env bash
# Installs the program's menu entry and icon for this user (run.sh calls it
# after the build): resources/kvx-adressbuch.desktop with its Exec line
# naming the given program by its full path, and the program's icon.
# Usage: scripts/install-menu-entry.sh /full/path/to/kvx
#
# The path may hold anything a folder name may: a blank ("Meine Projekte"),
# an "&" ("F&E"), quotes, "$", "%" or a backslash. It is written as the
# desktop menus ask: quoted as one argument of the Exec key
# (with ", `, $ and \ escaped inside the quotes), "%" doubled so that it is
# no field code, and then escaped as a string value of the file (\ as \\,
# a line break as \n). It never passes through a sed replacement.
set -euo pipefail
cd "$(dirname "$0")/.."

program=${1:?usage: $0 /full/path/to/program}
case "$program" in
  /*) ;;
  *) echo "install-menu-entry.sh: the program's path must be absolute: $program" >&2; exit 2 ;;
esac

# One argument of an Exec line, quoted where it holds a reserved character.
exec_argument() {
  local value=$1 quoted="" c i needs_quotes=""
  local reserved=$' \t\n"\'\\><~|&;$*?#()`'
  for ((i = 0; i < ${#value}; i++)); do
    c=${value:i:1}
    [[ "$reserved" == *"$c"* ]] && needs_quotes=1
    case "$c" in
      '"' | '`' | '$' | '\') quoted+="\\$c" ;;
      *) quoted+="$c" ;;
    esac
  done
  [ -n "$needs_quotes" ] && value="\"$quoted\""
  printf '%s' "${value//%/%%}"
}

# A text as a string value of a desktop entry file.
string_value() {
  local value=$1
  value=${value//\\/\\\\}
  value=${value//$'\n'/\\n}
  value=${value//$'\t'/\\t}
  value=${value//$'\r'/\\r}
  printf '%s' "$value"
}

apps="${XDG_DATA_HOME:-$HOME/.local/share}"
mkdir -p "$apps/applications" "$apps/icons/hicolor/64x64/apps"
cp resources/icons/program.png "$apps/icons/hicolor/64x64/apps/kvx-adressbuch.png"

exec_line="Exec=$(string_value "$(exec_argument "$program")") %F"
entry="$apps/applications/kvx-adressbuch.desktop"
{
  while IFS= read -r line || [ -n "$line" ]; do
    if [[ "$line" == Exec=* ]]; then
      printf '%s\n' "$exec_line"
    else
      printf '%s\n' "$line"
    fi
  done <resources/kvx-adressbuch.desktop
} >"$entry.new"
mv -f "$entry.new" "$entry"
