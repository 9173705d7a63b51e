#!/usr/bin/env bash
# Builds each libFuzzer target with clang straight from the sources and runs
# it for the given number of seconds (default 20), starting from the seed
# corpus in fuzz/corpus/<target>/. New inputs go to build-fuzz/, never into
# the repository. Exits non-zero on the first target that finds a fault.
#   fuzz/run.sh [seconds]
set -euo pipefail
seconds=${1:-20}
root=$(cd "$(dirname "$0")/.." && pwd)
out=$root/build-fuzz
cxx=${FUZZ_CXX:-clang++}
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all
       -Wall -Wextra -Werror -I"$root")

declare -A sources=(
  [str_to_int]="platform/conversions.cpp platform/errors.cpp platform/message_text.cpp"
  [hex_line]="console/hex_line.cpp platform/conversions.cpp platform/errors.cpp platform/message_text.cpp"
  [log_display]="shell/log_view/log_store.cpp shell/log_view/wrap_layout.cpp"
)

mkdir -p "$out"
for target in str_to_int hex_line log_display; do
  exe=$out/${target}_fuzzer
  read -ra deps <<<"${sources[$target]}"
  "$cxx" "${flags[@]}" "$root/fuzz/${target}_fuzzer.cpp" "${deps[@]/#/$root/}" -o "$exe"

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
