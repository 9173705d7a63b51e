#!/usr/bin/env bash
# Starts the program, or says in one line why it cannot.
set -euo pipefail
exe=$1
if [[ ! -x "$exe" ]]; then
  echo "The window is not built yet: $exe is missing." >&2
  exit 1
fi

# X11 at DISPLAY, where it answers.
x11_reachable() {
  [[ -n "${DISPLAY:-}" ]] || return 1
  ! command -v xdpyinfo >/dev/null || xdpyinfo >/dev/null 2>&1
}
# A Wayland compositor's socket at WAYLAND_DISPLAY.
wayland_reachable() {
  [[ -n "${WAYLAND_DISPLAY:-}" ]] || return 1
  local socket=$WAYLAND_DISPLAY
  [[ "$socket" == /* ]] || socket="${XDG_RUNTIME_DIR:-}/$socket"
  [[ -S "$socket" ]]
}

# Qt's own platform choice (offscreen, vnc, ...) is the caller's business.
# Otherwise the program takes X11 where DISPLAY is set, and Wayland (Qt's
# plugin, from qt6-wayland) where X11 is not there.
if [[ -z "${QT_QPA_PLATFORM:-}" ]] && ! x11_reachable && ! wayland_reachable; then
  if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "tcp-server needs a graphical display, and none is set (DISPLAY and WAYLAND_DISPLAY are empty)." >&2
  else
    echo "tcp-server needs a graphical display, and none can be reached" \
         "(DISPLAY=${DISPLAY:-}, WAYLAND_DISPLAY=${WAYLAND_DISPLAY:-})." >&2
  fi
  exit 1
fi
exec "$exe"
