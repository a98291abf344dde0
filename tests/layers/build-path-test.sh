#!/usr/bin/env bash
# A checkout whose path holds an "&", a quote or a blank builds
# incrementally: configured by scripts/configure.sh, a second build of an
# unchanged tree makes nothing, and a changed header makes again only the
# object that includes it. A small project stands in for the checkout, with
# the two scripts the build scripts use.
# Usage: build-path-test.sh <source folder>
set -euo pipefail
source_dir=$1

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
# The links go to a cache folder of the test's own.
export XDG_CACHE_HOME=$work/cache

check_folder() {
  local checkout=$1
  mkdir -p "$checkout/scripts" "$checkout/lib"
  cp "$source_dir/scripts/build-path.sh" "$source_dir/scripts/configure.sh" "$checkout/scripts/"
  cat >"$checkout/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.20)
project(pathcheck CXX)
add_library(part lib/part.cpp)
target_include_directories(part PUBLIC ${PROJECT_SOURCE_DIR})
add_executable(program main.cpp)
target_link_libraries(program part)
CMAKE
  printf '#pragma once\nint Part();\n' >"$checkout/lib/part.h"
  printf '#pragma once\n#define VALUE 2\n' >"$checkout/lib/value.h"
  printf '#include "lib/part.h"\n#include "lib/value.h"\nint Part() { return VALUE; }\n' >"$checkout/lib/part.cpp"
  printf '#include "lib/part.h"\nint main() { return Part() == 2 ? 0 : 1; }\n' >"$checkout/main.cpp"

  (cd "$checkout" && scripts/configure.sh build -G Ninja >/dev/null && cmake --build build >/dev/null)
  local again
  again=$(cd "$checkout" && ninja -C build -n -d explain 2>&1)
  if ! grep -q "no work to do" <<<"$again"; then
    echo "$checkout: an unchanged tree is built again:"
    echo "$again" | head -10
    return 1
  fi
  # The headers were recorded: a changed one makes its user again, only it.
  touch "$checkout/lib/value.h"
  again=$(cd "$checkout" && ninja -C build -n 2>&1)
  if ! grep -q "part.cpp.o" <<<"$again" || grep -q "main.cpp.o" <<<"$again"; then
    echo "$checkout: a changed header does not make exactly its user again:"
    echo "$again" | head -10
    return 1
  fi
  # Configured again (as every ./test.sh does) it stays up to date.
  (cd "$checkout" && cmake --build build >/dev/null && scripts/configure.sh build -G Ninja >/dev/null)
  again=$(cd "$checkout" && ninja -C build -n 2>&1)
  if ! grep -q "no work to do" <<<"$again"; then
    echo "$checkout: configured again, the tree is built again:"
    echo "$again" | head -10
    return 1
  fi
  "$checkout/build/program"
}

status=0
for folder in "Meine Projekte/F&E kvx" "it's" "plain"; do
  check_folder "$work/$folder" || status=1
done
exit $status
