#!/usr/bin/env bash
# Prints the path through which the build reaches the checkout.
#
# ninja reads the compiler's dependency files (which headers an object was
# made from) with a parser that ends a file name at the first character
# outside a small set; Debian 12's ninja (1.11) counts an "&" or a quote in
# it as such an end. In a checkout whose path holds one, every object then
# depends on files that do not exist and is made anew by every build. Such a
# checkout is reached through a link of the user's own instead, named after
# the checkout's real path in the user's cache folder (made 0700): the
# compiler, CMake and ninja see only that path. Any other checkout is built
# where it is.
# Usage: scripts/build-path.sh [checkout]   (default: this script's checkout)
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd -P)

# The characters ninja's dependency-file parser takes in a name, and the
# blank, which the compiler writes as "\ " and ninja reads back.
plain() { local LC_ALL=C; [[ $1 != *[!A-Za-z0-9/._+,:~=@%!\ -]* ]]; }

if plain "$root"; then
  printf '%s\n' "$root"
  exit 0
fi

cache=${XDG_CACHE_HOME:-${HOME:-}/.cache}
links=$cache/kvx-checkouts
if [ -z "${HOME:-}${XDG_CACHE_HOME:-}" ] || ! plain "$links"; then
  echo "build-path: no folder of the user's own without special characters for a link to $root;" \
       "building there (every build compiles everything)" >&2
  printf '%s\n' "$root"
  exit 0
fi
mkdir -p "$cache"
mkdir -p -m 700 "$links"
# A readable name: the checkout's last part with its special characters
# replaced, and a checksum of the whole path.
base=$(printf '%s' "${root##*/}" | LC_ALL=C tr -c 'A-Za-z0-9._-' '_')
sum=$(printf '%s' "$root" | cksum | cut -d' ' -f1)
link=$links/$base-$sum
if [ "$(readlink "$link" 2>/dev/null || true)" != "$root" ]; then
  # Made beside it and renamed over it: a build reaching the old link at the
  # same moment sees one or the other, never none.
  ln -s "$root" "$link.new.$$"
  mv -T "$link.new.$$" "$link"
fi
printf '%s\n' "$link"
