#!/usr/bin/env bash
# Builds every usual configuration from this checkout, with the tests and
# warnings as errors: Release, Debug, RelWithDebInfo and MinSizeRel, each with
# g++ and with clang++, in build-matrix/<compiler>-<type>/. Builds only; runs
# nothing. Prints one line per configuration and exits non-zero if any failed
# (its log is build-matrix/<compiler>-<type>.log).
#   scripts/build-matrix.sh [JOBS]
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${1:-$(nproc)}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
status=0
for compiler in g++ clang++; do
  for type in Release Debug RelWithDebInfo MinSizeRel; do
    dir=$root/build-matrix/$compiler-$type
    log=$dir.log
    mkdir -p "$root/build-matrix"
    if cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE="$type" \
         -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" >"$log" 2>&1 &&
       cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; then
      echo "ok      $compiler $type"
    else
      echo "FAILED  $compiler $type (see $log)"
      status=1
    fi
  done
done
exit $status
