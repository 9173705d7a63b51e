#!/usr/bin/env bash
# Starts the program, or says clearly why it cannot.
set -euo pipefail
exe=$1
if [[ ! -x "$exe" ]]; then
  echo "The window is not built yet: $exe is missing." >&2
  exit 1
fi
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "tcp-server needs a graphical display, and none is set (DISPLAY is empty)." >&2
  exit 1
fi
exec "$exe"
