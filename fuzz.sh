#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang in build/fuzz (and make_seeds,
# which writes the binary seeds: build/fuzz/fuzz/make_seeds fuzz/corpus) and runs
# each target from its seed corpus.
#   ./fuzz.sh [seconds per target] [target ...]     (default: 60 seconds, all)
#   ./fuzz.sh 30 gzip                                (one target: fuzz/gzip_fuzz.cpp)
# New inputs that reach new code collect in build/fuzz/corpus/<target>. A target
# that fails (a crash, a leak, a sanitizer report, an input that runs out of
# time or memory) writes its input to build/fuzz/crashes/<target>-*; the run goes
# on with the other targets and then ends with an error naming each failed
# target, the input it wrote and its whole output (build/fuzz/logs/<target>.log).
# FUZZ_FLAGS adds libFuzzer options, e.g. FUZZ_FLAGS="-jobs=3 -workers=3" for parallel runs
# (-fork mostly picks the newest inputs and starves older seeds).
set -euo pipefail
cd "$(dirname "$0")"
seconds="${1:-60}"
shift || true

cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
      -DCMAKE_CXX_COMPILER=clang++ -DZARN_FUZZ=ON -DZARN_TESTS=OFF >/dev/null
cmake --build build/fuzz -j"${FUZZ_JOBS:-4}" --target fuzz_targets make_seeds >/dev/null

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in fuzz/*_fuzz.cpp; do targets+=("$(basename "$src" _fuzz.cpp)"); done
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
mkdir -p build/fuzz/crashes build/fuzz/logs
failed=()
for t in "${targets[@]}"; do
  work="build/fuzz/corpus/$t"
  log="build/fuzz/logs/$t.log"
  mkdir -p "$work"
  echo "fuzz: $t for ${seconds}s"
  # The target's own status, not a filter's: its whole output goes to the log first.
  status=0
  "build/fuzz/fuzz/${t}_fuzz" -max_total_time="$seconds" -print_final_stats=1 -max_len=16384 \
      -artifact_prefix="build/fuzz/crashes/${t}-" ${FUZZ_FLAGS:-} "$work" "fuzz/corpus/$t" >"$log" 2>&1 ||
    status=$?
  grep -E '^(stat::number_of_executed_units|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written|#[0-9]+: cov)' \
      "$log" | tail -n 5 || true
  if [ "$status" -ne 0 ]; then
    written="$(sed -n 's/.*Test unit written to \([^ ]*\).*/\1/p' "$log" | tail -n 1)"
    echo "fuzz: $t failed (exit status $status); input: ${written:-none written}; output: $log" >&2
    failed+=("$t")
  fi
done
if [ ${#failed[@]} -ne 0 ]; then
  echo "fuzz: ${#failed[@]} of ${#targets[@]} targets failed: ${failed[*]}" >&2
  exit 1
fi
