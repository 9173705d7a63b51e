#!/usr/bin/env python3
"""The real tcp-server started the way a careless launcher starts it.

- With no display at all, and with a display that nobody serves: the program
  says so in one line on standard error and exits with status 1 (not the
  toolkit's abort and its advice).
- With standard error closed, in a private Xvfb: another X client sends the
  window a bogus drag-and-drop (an XdndEnter naming a source window that
  does not exist, so the toolkit warns about the X error it gets). The
  warning must not land in the X connection: the window still answers, a
  client's connect and bytes are logged, and the program closes cleanly.

The first part needs nothing; the second is skipped (77) where Xvfb, xdotool
or xclip is missing.

Usage: hostile_start_test.py TCP_SERVER_EXECUTABLE
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from real_window import (TOOLS, WAIT, Failure, Window, check, connect, free_port,  # noqa: E402
                              missing_tools, run_in_xvfb, send_client_messages)

SKIPPED = 77
# A display number that no server answers on (well past any Xvfb a test starts).
UNSERVED_DISPLAY = ":4917"


def without_display(executable, display, platform):
    """Runs the program with DISPLAY set to display (None: unset), the
    toolkit's platform to platform (None: its default) and no other way to a
    window system; returns (status, stdout, stderr)."""
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE")}
    if display is not None:
        env["DISPLAY"] = display
    if platform is not None:
        env["QT_QPA_PLATFORM"] = platform
    try:
        done = subprocess.run([executable], env=env, capture_output=True, timeout=WAIT)
    except subprocess.TimeoutExpired:
        raise Failure(f"the program kept running without a display (DISPLAY={display})") from None
    return done.returncode, done.stdout.decode(errors="replace"), done.stderr.decode(errors="replace")


def check_no_display(executable):
    cases = [(None, None, "DISPLAY is not set"), (UNSERVED_DISPLAY, None, UNSERVED_DISPLAY),
             (None, "xcb", "DISPLAY is not set"), (None, "no-such-platform", '"no-such-platform"')]
    for display, platform, said in cases:
        status, out, err = without_display(executable, display, platform)
        where = f"with DISPLAY={display}, QT_QPA_PLATFORM={platform}"
        check(status == 1, f"{where} the program exited with {status}, not 1; it said {err!r}")
        lines = err.splitlines()
        check(len(lines) == 1, f"{where} the program said {len(lines)} lines, not one: {err!r}")
        check(lines[0].startswith("tcp-server: ") and said in lines[0] and lines[0].endswith("."),
              f"{where} the line reads {lines[0]!r}")
        check(out == "", f"{where} the program wrote {out!r} to standard output")
        print(f"ok: {where}: status 1, {lines[0]!r}")


def send_bogus_drag(display, window):
    """An XdndEnter from a source window that does not exist, announcing
    more than three types, so that the receiver asks the (missing) source
    for its type list and gets an X error back."""
    bogus_source = 0x3FFFFFF  # no such window
    send_client_messages(display, window, [
        ("XdndEnter", [bogus_source, (5 << 24) | 1, 0, 0, 0]),
        ("XdndPosition", [bogus_source, 0, (400 << 16) | 300, 0, b"XdndActionCopy"]),
        ("XdndDrop", [bogus_source, 0, 0, 0, 0]),
    ])


def scenario(desktop, program):
    window = Window(desktop, desktop.find_window("TCP Server"))
    target = os.readlink(f"/proc/{program.pid}/fd/2")
    check(target == "/dev/null", f"standard error of the program is {target!r}, not /dev/null")
    for _ in range(3):
        send_bogus_drag(desktop.display, window.id)
    # The window still answers: it opens, and logs a client and its bytes.
    port = free_port()
    window.open_on(port)
    client = connect(port)
    client.sendall(b"still here")
    window.wait_log(["Some IP Connect!", "1", "still here", "73 74 69 6C 6C 20 68 65 72 65 "])
    client.close()
    check(program.poll() is None, "the program ended")
    desktop.close_window(window.id)
    check(program.wait(WAIT) == 0, "the program did not exit cleanly")
    print("ok: with standard error closed, the window answers after bogus drags")


def main():
    executable = sys.argv[1]
    try:
        check_no_display(executable)
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    missing = missing_tools(TOOLS)
    if missing:
        print("SKIPPED the closed standard error: not installed: " + ", ".join(missing))
        return SKIPPED
    return run_in_xvfb(executable, scenario, prefix="tcp-server-closed-stderr-",
                       preexec_fn=lambda: os.close(2), failed="FAILED with standard error closed")


if __name__ == "__main__":
    sys.exit(main())
