#!/usr/bin/env bash
# The advice for a machine without sudo installs the packages from a
# checkout whose path holds a blank, an "&" or a quote: the line the
# README gives, run in the checkout, and the line scripts/install-deps.sh
# prints, run from anywhere. Stubs stand in for the package tools and for
# su, which runs its command with a shell of root's in the folder it was
# called in, as su without a login does.
# Usage: install-advice-test.sh <source folder>
set -euo pipefail
source_dir=$1

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
stubs=$work/stubs
mkdir -p "$stubs" "$work/elsewhere"
# Only these commands: no sudo on the path.
for tool in bash sh dirname grep; do
  ln -s "$(command -v "$tool")" "$stubs/$tool"
done
cat >"$stubs/dpkg-query" <<'STUB'
#!/bin/sh
exit 1
STUB
cat >"$stubs/id" <<'STUB'
#!/bin/sh
if [ -n "${KVX_STUB_ROOT:-}" ]; then echo 0; else echo 1000; fi
STUB
cat >"$stubs/apt-get" <<'STUB'
#!/bin/sh
echo "${KVX_STUB_ROOT:+root} $*" >>"$KVX_APT_LOG"
STUB
cat >"$stubs/su" <<'STUB'
#!/bin/sh
[ "$1" = -c ] || exit 2
KVX_STUB_ROOT=1 exec sh -c "$2"
STUB
chmod +x "$stubs"/*

# Runs the advice `line` in the folder `from`; it must install as root.
installs_as_root() {
  local what=$1 from=$2 line=$3
  export KVX_APT_LOG=$work/apt.log
  rm -f -- "$KVX_APT_LOG"
  local output
  if ! output=$(cd "$from" && PATH=$stubs bash -c "$line" 2>&1); then
    echo "FAIL [$what]: $line"
    echo "$output"
    return 1
  fi
  if ! grep -q '^root install ' "$KVX_APT_LOG" 2>/dev/null; then
    echo "FAIL [$what]: $line installed nothing as root"
    return 1
  fi
}

status=0
readme_line=$(sed -n 's/^    \(su -c .*\)$/\1/p' "$source_dir/README.md")
if [ -z "$readme_line" ]; then
  echo "FAIL: the README gives no su line"
  exit 1
fi
for folder in "Meine Projekte" "F&E" "it's" "Anna's \"Büro\" & Co"; do
  checkout=$work/$folder/kvx
  mkdir -p "$checkout/scripts"
  cp "$source_dir/scripts/install-deps.sh" "$checkout/scripts/"

  installs_as_root "README, $folder" "$checkout" "$readme_line" || status=1

  # The script run from another folder tells what to run, and that works
  # from anywhere.
  if advice=$(cd "$work/elsewhere" && PATH=$stubs "$checkout/scripts/install-deps.sh" 2>&1); then
    echo "FAIL [$folder]: without sudo the script did not stop"
    status=1
    continue
  fi
  printed=$(sed -n 's/^  \(.*su -c .*\)$/\1/p' <<<"$advice")
  if [ -z "$printed" ]; then
    echo "FAIL [$folder]: no su line in: $advice"
    status=1
    continue
  fi
  installs_as_root "printed, $folder" "$work/elsewhere" "$printed" || status=1
done
exit $status
