#!/usr/bin/env bash
# Configures the build folder BUILD of this checkout with CMake, through the
# path scripts/build-path.sh gives (the checkout itself, or a link to it
# where its path holds characters ninja cannot read back).
# Usage: scripts/configure.sh BUILD [cmake arguments]   (BUILD relative to the checkout)
set -euo pipefail
cd "$(dirname "$0")/.."
build=$1
shift
src=$(scripts/build-path.sh)
# CMake refuses a cache made for another name of the folder (one configured
# before the link, or through the checkout's own path): such a build is
# configured anew; its objects stay and ninja decides which to make again.
cache=$build/CMakeCache.txt
if [ -f "$cache" ] && ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$src" "$cache"; then
  rm -f -- "$cache"
fi
cmake -S "$src" -B "$src/$build" "$@"
