#!/usr/bin/env bash
# Starts the program, or says in one line why it cannot.
set -euo pipefail
exe=$1
if [[ ! -x "$exe" ]]; then
  echo "The window is not built yet: $exe is missing." >&2
  exit 1
fi
# Qt's own platform choice (offscreen, vnc, ...) is the caller's business.
if [[ -z "${QT_QPA_PLATFORM:-}" ]]; then
  if [[ -z "${DISPLAY:-}" ]]; then
    echo "tcp-server needs a graphical display, and none is set (DISPLAY is empty)." >&2
    exit 1
  fi
  if command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; then
    echo "tcp-server needs a graphical display, and DISPLAY=$DISPLAY cannot be reached." >&2
    exit 1
  fi
fi
exec "$exe"
