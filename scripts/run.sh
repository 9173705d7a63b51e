#!/usr/bin/env bash
# Starts the program, or says in one line why it cannot.
set -euo pipefail
exe=$1
if [[ ! -x "$exe" ]]; then
  echo "The window is not built yet: $exe is missing." >&2
  exit 1
fi
# Qt's own platform choice (offscreen, vnc, ...) is the caller's business.
# Otherwise Qt takes X11 where DISPLAY is set and Wayland where only
# WAYLAND_DISPLAY is (its plugin comes with qt6-wayland).
if [[ -z "${QT_QPA_PLATFORM:-}" ]]; then
  if [[ -n "${DISPLAY:-}" ]]; then
    if command -v xdpyinfo >/dev/null && ! xdpyinfo >/dev/null 2>&1; then
      echo "tcp-server needs a graphical display, and DISPLAY=$DISPLAY cannot be reached." >&2
      exit 1
    fi
  elif [[ -n "${WAYLAND_DISPLAY:-}" ]]; then
    socket=$WAYLAND_DISPLAY
    [[ "$socket" == /* ]] || socket="${XDG_RUNTIME_DIR:-}/$socket"
    if [[ ! -S "$socket" ]]; then
      echo "tcp-server needs a graphical display, and WAYLAND_DISPLAY=$WAYLAND_DISPLAY cannot be reached (no socket $socket)." >&2
      exit 1
    fi
  else
    echo "tcp-server needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty)." >&2
    exit 1
  fi
fi
exec "$exe"
