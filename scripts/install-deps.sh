#!/usr/bin/env bash
# Installs the Debian packages that a purpose needs and that are missing:
#   scripts/install-deps.sh run [test bench ...]
# reads scripts/packages/<purpose>.txt for each purpose named. It says in one
# line what it installs, and keeps apt's progress in a log that it prints
# whole only if apt fails. As a normal user it calls sudo for apt itself.
#
# Once everything is there it writes a stamp (in .deps-installed/, beside
# this folder) keyed on the lists and on dpkg's database: later runs that find
# the same lists and an untouched database skip every check. Any apt run on
# the machine changes the database, so a removed package is noticed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -gt 0 ]] || { echo "usage: $0 PURPOSE... (the names of scripts/packages/*.txt)" >&2; exit 2; }

lists=()
for purpose in "$@"; do
  list=$here/packages/$purpose.txt
  [[ -r "$list" ]] || { echo "install-deps: no package list $list" >&2; exit 2; }
  lists+=("$list")
done

stamp_dir=$here/../.deps-installed
stamp=$stamp_dir/$(IFS=-; echo "$*")
key=$(cat "${lists[@]}" | sha256sum | cut -d' ' -f1)-$(stat -c %Y /var/lib/dpkg/status 2>/dev/null || echo none)
[[ -r "$stamp" && "$(cat "$stamp")" == "$key" ]] && exit 0

mapfile -t wanted < <(cat "${lists[@]}" | grep -v -E '^\s*(#|$)' | sort -u)
# One query for every name; a package dpkg has never heard of prints nothing.
declare -A installed=()
while read -r pkg status; do
  [[ "$status" == "install ok installed" ]] && installed[$pkg]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
  [[ -n "${installed[$pkg]:-}" ]] || missing+=("$pkg")
done

if [[ ${#missing[@]} -gt 0 ]]; then
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    if ! command -v sudo >/dev/null; then
      echo "install-deps: these packages are missing, and sudo is not there to install them:" >&2
      echo "  su -c 'apt-get install --no-install-recommends ${missing[*]}'" >&2
      exit 1
    fi
    sudo=(sudo)
    # Asked here, where the prompt can be seen, not under the log below.
    sudo -v || { echo "install-deps: sudo refused; to install by hand: sudo apt-get install --no-install-recommends ${missing[*]}" >&2; exit 1; }
  fi
  echo "Installing for $(IFS=,; echo "$*" | sed 's/,/, /g') (with what they need): ${missing[*]}"
  log=$(mktemp "${TMPDIR:-/tmp}/tcp-server-apt.XXXXXX.log")
  started=$SECONDS
  apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)
  if ! { "${apt[@]}" update -q && "${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "install-deps: apt-get failed (above; also in $log)." >&2
    exit 1
  fi
  echo "Installed in $((SECONDS - started)) s."
  rm -f "$log"
  key=$(cat "${lists[@]}" | sha256sum | cut -d' ' -f1)-$(stat -c %Y /var/lib/dpkg/status 2>/dev/null || echo none)
fi

# A stamp that cannot be written (a checkout owned by someone else) only
# costs the check next time.
{ mkdir -p "$stamp_dir" && echo "$key" >"$stamp"; } 2>/dev/null || true
