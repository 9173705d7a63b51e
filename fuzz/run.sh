#!/usr/bin/env bash
# Builds every libFuzzer target through CMake with clang (TCP_WITH_FUZZ, in
# build-fuzz/) and runs each for the given number of seconds (default 20),
# starting from the seed corpus in fuzz/corpus/<target>/. New inputs go to
# build-fuzz/, never into the repository. Exits non-zero on the first target
# that finds a fault.
#   fuzz/run.sh [seconds]
# WERROR=1 makes warnings errors; JOBS sets the build's parallelism. The
# shell is configured (so the log view's own store library is there to link)
# but only what the fuzz targets link is built.
set -euo pipefail
seconds=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
werror=OFF
[[ "${WERROR:-0}" == 1 ]] && werror=ON

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
  -DCMAKE_CXX_COMPILER="${FUZZ_CXX:-clang++}" "${launcher[@]}" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR="$werror" \
  -DTCP_WITH_FUZZ=ON -DTCP_WITH_SHELL=ON -DTCP_WITH_TESTS=OFF -DTCP_WITH_BENCH=OFF >/dev/null
cmake --build "$out" --target fuzzers -j "${JOBS:-$(nproc)}"

shopt -s nullglob
targets=("$out"/fuzz/*_fuzzer)
[[ ${#targets[@]} -gt 0 ]] || { echo "fuzz: no target was built in $out/fuzz" >&2; exit 1; }
for exe in "${targets[@]}"; do
  target=$(basename "$exe" _fuzzer)
  mkdir -p "$out/corpus/$target"
  log=$out/$target.log
  if ! "$exe" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$out/$target-" \
      "$out/corpus/$target" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 40 "$log" >&2
    echo "fuzz: $target found a fault; the input is in $out/$target-*" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  corpus=$(find "$out/corpus/$target" -type f | wc -l)
  echo "fuzz: $target: $runs inputs in ${seconds}s, no fault; corpus $corpus inputs"
done
