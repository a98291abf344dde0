#!/usr/bin/env bash
# Builds the test configuration (AddressSanitizer + UndefinedBehaviorSanitizer)
# and runs every test, then the fuzzers (scripts/run-fuzzers.sh). Usage: ./test.sh [ctest arguments, e.g. -L storage]
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh

jobs=$(nproc)
build=build/test
# Unity build, precompiled headers (cmake/KVX.cmake) and warnings as errors:
# docs/build.md has the figures.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON \
      -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKVX_WERROR=ON -DCMAKE_UNITY_BUILD=ON >/dev/null
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Leaks inside outside libraries the tests cannot free (tests/support/lsan.supp).
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$PWD/tests/support/lsan.supp}
status=0
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 600 "$@") || status=$?
# The fuzzers run a few seconds each after the full suite (not when ctest
# arguments pick a part of it); KVX_SKIP_FUZZ=1 leaves them out.
if [ $# -eq 0 ] && [ -z "${KVX_SKIP_FUZZ:-}" ]; then
  scripts/run-fuzzers.sh || status=1
fi
exit $status
