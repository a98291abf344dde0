#!/usr/bin/env bash
# The menu entry that run.sh installs starts the program from a checkout
# whose path holds a blank, an "&", quotes, "$", "%" or a backslash. For
# each such folder scripts/install-menu-entry.sh writes the entry for a stub
# program there; desktop-file-validate accepts it, the Exec line read by the
# desktop menus' rules (string escapes, then quoting, then
# field codes) names exactly that program followed by %F, and `gio launch`
# starts the stub by exactly that path with no arguments. (GLib looks for
# the program under its Exec text before it turns "%%" into "%", so it
# refuses a path with "%" in it; that folder is checked by the rules alone.)
# Usage: menu-entry-test.sh <source folder>
set -euo pipefail
source_dir=$1

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
fifo=$work/ran
mkfifo "$fifo"

# The arguments of an Exec value as a desktop menu reads them, one a line.
exec_arguments() {
  local value=$1 text="" c i
  # The value is a string: \s \n \t \r \\ first.
  for ((i = 0; i < ${#value}; i++)); do
    c=${value:i:1}
    if [ "$c" = '\' ]; then
      i=$((i + 1))
      case "${value:i:1}" in
        s) text+=' ' ;; n) text+=$'\n' ;; t) text+=$'\t' ;; r) text+=$'\r' ;; *) text+=${value:i:1} ;;
      esac
    else
      text+=$c
    fi
  done
  # Then the arguments: blanks part them, double quotes hold one, inside
  # quotes a backslash takes the next character; "%%" is a "%".
  local argument="" quoted="" started=""
  for ((i = 0; i < ${#text}; i++)); do
    c=${text:i:1}
    if [ -n "$quoted" ]; then
      if [ "$c" = '\' ]; then
        i=$((i + 1)); argument+=${text:i:1}
      elif [ "$c" = '"' ]; then
        quoted=""
      else
        argument+=$c
      fi
    elif [ "$c" = '"' ]; then
      quoted=1; started=1
    elif [ "$c" = ' ' ]; then
      [ -n "$started" ] && printf '%s\n' "${argument//%%/%}"
      argument=""; started=""
    else
      argument+=$c; started=1
    fi
  done
  [ -n "$started" ] && printf '%s\n' "${argument//%%/%}"
  return 0
}

status=0
for folder in "Meine Projekte" "F&E" 'Anna'"'"'s "Büro" $HOME \Ablage' 'a;b|c<d>(e)*?#~`x`' "100% sicher"; do
  home=$work/home
  rm -rf -- "$home"
  mkdir -p "$home"
  program="$work/$folder/kvx/build/release/app/kvx"
  mkdir -p "$(dirname "$program")"
  # The stub tells the test how it was started.
  cat >"$program" <<'STUB'
#!/bin/sh
{ printf '%s\n' "$0"; printf '%s\n' "$#"; } >"$KVX_MENU_ENTRY_FIFO"
STUB
  chmod +x "$program"

  XDG_DATA_HOME=$home "$source_dir/scripts/install-menu-entry.sh" "$program"
  entry=$home/applications/kvx-adressbuch.desktop
  exec_value=$(sed -n 's/^Exec=//p' "$entry")
  if ! desktop-file-validate "$entry"; then
    echo "FAIL [$folder]: desktop-file-validate refuses Exec=$exec_value"
    status=1
    continue
  fi
  expected=$(printf '%s\n%s' "$program" "%F")
  if [ "$(exec_arguments "$exec_value")" != "$expected" ]; then
    echo "FAIL [$folder]: Exec=$exec_value reads as:"
    exec_arguments "$exec_value"
    status=1
    continue
  fi
  if [[ "$folder" != *%* ]]; then
    if ! KVX_MENU_ENTRY_FIFO=$fifo gio launch "$entry"; then
      echo "FAIL [$folder]: gio launch refuses Exec=$exec_value"
      status=1
      continue
    fi
    # gio has started the stub when it returns; the stub's report ends the wait.
    { IFS= read -r started; IFS= read -r count; } < <(timeout 120 cat "$fifo")
    if [ "$started" != "$program" ] || [ "$count" != 0 ]; then
      echo "FAIL [$folder]: the entry started '$started' with $count arguments, not '$program' with none"
      status=1
      continue
    fi
  fi
  echo "ok [$folder]: Exec=$exec_value"
done
exit $status
