#!/usr/bin/env bash
# Each source file of the engine and of the run-time library compiles on its
# own. The test build joins files into unity units, where a file that leans
# on an include of the file before it still compiles; the release build of
# ./run.sh compiles every file alone and would fail. The engine's files need
# nothing but the source root on the include path, so a syntax check of each
# (the compiler's front end only) is enough: about three minutes of one
# core's time on two cores.
# Usage: scripts/check-standalone.sh [root]   (exit 1 and the failing files)
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
compiler=${CXX:-clang++}
failed=$(find engine platform/rtl -name '*.cpp' -print0 | sort -z |
  xargs -0 -P "$(nproc)" -I{} sh -c '"$1" -fsyntax-only -w -std=c++20 -I. "$2" >/dev/null 2>&1 || echo "$2"' _ "$compiler" {})
if [ -n "$failed" ]; then
  echo "Files that do not compile on their own (each needs its own includes):"
  echo "$failed"
  exit 1
fi
