#!/usr/bin/env bash
# What installing the package lists of some purposes pulls onto a minimal
# Debian 12, by an apt simulation (nothing is installed):
#   scripts/deps-footprint.sh run [test ...]
# "Minimal" is the packages of priority "required" and what they depend on
# (96 packages, about what a debian:12 container image holds). apt solves
# against a made-up dpkg database that holds those alone, so the machine's
# own packages do not count; sizes are summed from the archive's index.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -gt 0 ]] || { echo "usage: $0 PURPOSE... (the names of scripts/packages/*.txt)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mapfile -t required < <(apt-cache dumpavail | awk '/^Package:/ { p = $2 } /^Priority: required/ { print p }' | sort -u)
: >"$work/empty"
mapfile -t minimal < <(apt-get -s -o Dir::State::status="$work/empty" install --no-install-recommends "${required[@]}" 2>/dev/null |
                       awk '/^Inst/ { print $2 }')
apt-cache show --no-all-versions "${minimal[@]}" |
  awk 'BEGIN { RS = ""; ORS = "\n\n" } { print $0 "\nStatus: install ok installed" }' >"$work/status"

wanted=()
for purpose in "$@"; do
  mapfile -t -O ${#wanted[@]} wanted < <(grep -v -E '^\s*(#|$)' "$here/packages/$purpose.txt")
done
mapfile -t pulled < <(apt-get -s -o Dir::State::status="$work/status" install --no-install-recommends "${wanted[@]}" 2>/dev/null |
                      awk '/^Inst/ { print $2 }')
apt-cache show --no-all-versions "${pulled[@]}" |
  awk -v n=${#pulled[@]} -v base=${#minimal[@]} -v what="$*" '
    /^Size:/ { download += $2 } /^Installed-Size:/ { installed += $2 }
    END { printf "%s: %d packages onto a minimal Debian 12 (%d packages), %.0f MB to download, %.2f GB installed\n",
                 what, n, base, download / 1e6, installed * 1024 / 1e9 }'
