#!/usr/bin/env bash
# Builds the test configuration and runs every test, then the fuzzers.
# Usage: ./test.sh [ctest arguments, e.g. -L storage]
#
# One build serves both: clang with AddressSanitizer and
# UndefinedBehaviorSanitizer, warnings as errors, a unity build, the
# libraries compiled with -O1 and those the coverage-guided fuzzers (fuzz/)
# link instrumented for them, the tests' own code with -O0 (it is most of
# what is compiled and little of what runs). docs/build.md has the figures.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

jobs=$(nproc)
build=build/test
CC=clang CXX=clang++ scripts/configure.sh "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON -DKVX_FUZZ=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -gline-tables-only" -DKVX_TEST_CODE_FLAGS=-O0 \
      -DKVX_WERROR=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build "$build" -j "$jobs"
# The unity build above hides a file that leans on its neighbour's includes;
# a build without unity units compiles each alone. The whole suite checks
# every file so, at the lowest priority beside the tests, whose processes
# leave a core idle while they wait (not when ctest arguments pick a part).
standalone_pid=
if [ $# -eq 0 ]; then
  standalone_out=$(mktemp)
  nice -n 19 scripts/check-standalone.py "$build" >"$standalone_out" 2>&1 &
  standalone_pid=$!
fi

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks inside outside libraries the tests cannot free (tests/support/lsan.supp;
# the path in quotes, as the checkout's folder may hold a blank).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=\"$PWD/tests/support/lsan.supp\"}
status=0
rm -rf "$build/test-cwd"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@") || status=$?
if [ -n "$standalone_pid" ]; then
  wait "$standalone_pid" || status=1
  cat "$standalone_out"
  rm -f -- "$standalone_out"
fi
# Every test starts in this folder and must leave it empty.
if [ -n "$(ls -A "$build/test-cwd" 2>/dev/null)" ]; then
  echo "Tests wrote into their working folder $build/test-cwd (a relative path):"
  ls -AR "$build/test-cwd" | head -20
  status=1
fi
# The fuzzers run a few seconds each after the full suite (not when ctest
# arguments pick a part of it); KVX_SKIP_FUZZ=1 leaves them out.
if [ $# -eq 0 ] && [ -z "${KVX_SKIP_FUZZ:-}" ]; then
  KVX_FUZZ_BUILD=$build scripts/run-fuzzers.sh || status=1
fi
exit $status
