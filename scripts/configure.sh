#!/usr/bin/env bash
# Configures a build folder with CMake, unless it is configured already with
# the values asked for:
#   scripts/configure.sh BUILD_DIR [CMAKE_ARGS...] [--if-new CMAKE_ARGS...]
# Each -DNAME=VALUE is looked up in the folder's CMakeCache.txt; when all are
# there with those values, nothing runs (a change to the project's CMake
# files is Ninja's to notice: it configures again by itself). The arguments
# after --if-new are passed only to a folder that has no cache yet.
# A folder that holds another user's files (left by `sudo make ...`) is
# reported in one line, with the fix, before CMake fails on it.
set -euo pipefail
dir=$1; shift
args=()
first=()
while [[ $# -gt 0 ]]; do
  if [[ "$1" == --if-new ]]; then shift; first=("$@"); break; fi
  args+=("$1"); shift
done

if [[ -e "$dir" && $(id -u) -ne 0 ]]; then
  foreign=$(find "$dir" ! -user "$(id -u)" -print -quit 2>/dev/null || true)
  if [[ -n "$foreign" || ! -w "$dir" ]]; then
    owner=$(stat -c %U "${foreign:-$dir}")
    echo "$dir/ holds files of $owner (left by \`sudo make ...\`?); take it back with \`sudo chown -R $(id -un): $dir\` (or \`sudo rm -rf $dir\`), then run make again without sudo." >&2
    exit 1
  fi
fi

cache=$dir/CMakeCache.txt
if [[ -f "$cache" && -f "$dir/build.ninja" ]]; then
  configured=1
  for arg in "${args[@]}"; do
    [[ "$arg" == -D* ]] || continue
    name=${arg#-D}; value=${name#*=}; name=${name%%=*}; name=${name%%:*}
    # A cache line reads NAME:TYPE=VALUE.
    if ! awk -v n="$name" -v v="$value" 'index($0, n ":") == 1 && substr($0, index($0, "=") + 1) == v { found = 1 } END { exit !found }' "$cache"; then
      configured=0
      break
    fi
  done
  [[ $configured -eq 1 ]] && exit 0
  exec cmake -S . -B "$dir" "${args[@]}"
fi
exec cmake -S . -B "$dir" "${args[@]}" "${first[@]}"
