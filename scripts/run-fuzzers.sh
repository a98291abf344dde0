#!/usr/bin/env bash
# Builds the coverage-guided fuzzers with clang (build/fuzz) and runs each
# over a copy of its seed corpus. KVX_FUZZ_SECONDS sets the time per fuzzer
# (default 10, as in CI; set it to hours for a long run) and KVX_FUZZ_SEED
# the seed (default 1); KVX_FUZZ_JOBS fuzzers run side by side (default: one
# a core). A crash, a leak,
# undefined behaviour or a hang fails the script and leaves the input that
# caused it in the artifacts/ folder of the build (build/fuzz/artifacts/, or
# build/test/artifacts/ from ./test.sh).
# Usage: scripts/run-fuzzers.sh [fuzzer names, e.g. wire rtf]
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${KVX_FUZZ_SECONDS:-10}
# A fixed seed by default, so that a run repeats what the last one tried;
# KVX_FUZZ_SEED=0 lets libFuzzer pick one.
seed=${KVX_FUZZ_SEED:-1}
# KVX_FUZZ_BUILD names a build that has the fuzzers already (test.sh's);
# without it they are built here on their own.
build=${KVX_FUZZ_BUILD:-build/fuzz}
all=(wire server tbs rtf html dbf zip)
names=("$@")
if ((${#names[@]} == 0)); then names=("${all[@]}"); fi

if [ -z "${KVX_FUZZ_BUILD:-}" ]; then
  CC=clang CXX=clang++ scripts/configure.sh "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKVX_SANITIZE=ON \
        -DKVX_FUZZ=ON -DKVX_TESTS=OFF -DCMAKE_CXX_FLAGS_DEBUG="-O0 -gline-tables-only" -DCMAKE_UNITY_BUILD=ON >/dev/null
fi
targets=()
for n in "${names[@]}"; do targets+=("kvx_fuzz_$n"); done
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=\"$PWD/tests/support/lsan.supp\"}
build=$(cd "$build" && pwd)
artifacts=$build/artifacts
mkdir -p "$artifacts"
# Everything of the run lies in one folder of its own, removed at the end:
# the seeds' copies, the logs, and each fuzzer's temporary and runtime
# folders (TMPDIR and XDG_RUNTIME_DIR), so that whatever a fuzzer leaves
# (one that crashed cannot clean up) goes with the run.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# One fuzzer runs on one core for its seconds, whatever runs beside it:
# KVX_FUZZ_JOBS of them (default: one a core) run side by side.
jobs=${KVX_FUZZ_JOBS:-$(nproc)}

# Runs fuzzer $1 over a copy of its seeds; its output goes to $work/$1.out
# and its outcome (ok or failed) to $work/$1.status.
fuzz_one() {
  local n=$1
  local corpus=$work/$n
  mkdir -p "$corpus"
  mkdir -m 700 "$work/$n-tmp" "$work/$n-runtime"
  export TMPDIR=$work/$n-tmp XDG_RUNTIME_DIR=$work/$n-runtime
  if [ -d "fuzz/corpus/$n" ]; then cp fuzz/corpus/"$n"/* "$corpus"/; fi
  # The wire and server fuzzers make their seeds themselves: messages packed
  # by the codec, sessions of the engine's client recorded on loopback.
  if [ "$n" = wire ] || [ "$n" = server ]; then KVX_FUZZ_WRITE_SEEDS=$corpus "$build/fuzz/kvx_fuzz_$n"; fi
  echo "Fuzzing $n for $seconds s"
  # Each fuzzer starts in an empty folder that must stay empty.
  local cwd=$work/$n-cwd
  mkdir -p "$cwd"
  if ! (cd "$cwd" && "$build/fuzz/kvx_fuzz_$n" -max_total_time="$seconds" -seed="$seed" -max_len=65536 -timeout=60 -rss_limit_mb=4096 \
       -artifact_prefix="$artifacts/$n-" -print_final_stats=1 "$corpus") >"$work/$n.log" 2>&1; then
    tail -60 "$work/$n.log"
    echo failed >"$work/$n.status"
  elif [ -n "$(ls -A "$cwd")" ]; then
    echo "The $n fuzzer wrote into its working folder:"
    ls -AR "$cwd" | head -20
    echo failed >"$work/$n.status"
  elif [ -n "$(ls -A "$TMPDIR")" ]; then
    # A fuzzer that ends normally removes its own folders.
    echo "The $n fuzzer left files in its temporary folder:"
    ls -AR "$TMPDIR" | head -20
    echo failed >"$work/$n.status"
  else
    grep -E "^stat::number_of_executed_units|DONE" "$work/$n.log" | tail -2 || true
    echo ok >"$work/$n.status"
  fi
}

running=0
for n in "${names[@]}"; do
  if ((running >= jobs)); then
    wait -n || true
    running=$((running - 1))
  fi
  fuzz_one "$n" >"$work/$n.out" 2>&1 &
  running=$((running + 1))
done
wait

failed=()
for n in "${names[@]}"; do
  cat "$work/$n.out"
  if [ "$(cat "$work/$n.status" 2>/dev/null)" != ok ]; then failed+=("$n"); fi
done

if ((${#failed[@]})); then
  echo "Fuzzers failed: ${failed[*]} (inputs in $artifacts)"
  exit 1
fi
