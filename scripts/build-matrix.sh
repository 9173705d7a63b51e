#!/usr/bin/env bash
# Builds every usual configuration from this checkout, with the tests and
# warnings as errors: Release, Debug, RelWithDebInfo and MinSizeRel, each with
# g++ and with clang++, in build-matrix/<compiler>-<type>/. Builds only; runs
# nothing. Prints one line per configuration and exits non-zero if any failed
# (its log is build-matrix/<compiler>-<type>.log).
#   scripts/build-matrix.sh [-j JOBS] [COMPILER-TYPE ...]   e.g. clang++-Release
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)
if [[ "${1:-}" == -j ]]; then jobs=$2; shift 2; fi
configs=("$@")
if [[ ${#configs[@]} -eq 0 ]]; then
  for compiler in g++ clang++; do
    for type in Release Debug RelWithDebInfo MinSizeRel; do configs+=("$compiler-$type"); done
  done
fi
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
status=0
mkdir -p "$root/build-matrix"
for config in "${configs[@]}"; do
  compiler=${config%-*}
  type=${config##*-}
  dir=$root/build-matrix/$config
  log=$dir.log
  if cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_CXX_COMPILER="$compiler" -DCMAKE_BUILD_TYPE="$type" \
       -DCMAKE_COMPILE_WARNING_AS_ERROR=ON "${launcher[@]}" >"$log" 2>&1 &&
     cmake --build "$dir" -j "$jobs" >>"$log" 2>&1; then
    echo "ok      $compiler $type"
  else
    echo "FAILED  $compiler $type (see $log)"
    status=1
  fi
done
exit $status
