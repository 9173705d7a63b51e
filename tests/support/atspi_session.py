#!/usr/bin/env python3
"""A desktop session that assistive technology can read: a fresh Xvfb
display, a private session D-Bus and the accessibility bus with assistive
technology switched on, as a screen reader switches it on when it starts.

As a program: atspi_session.py COMMAND [ARGS...] runs COMMAND in such a
session (QT_QPA_PLATFORM=xcb) and exits with its status. Where a piece is
missing it says which and exits with 77, the tests' "skipped" status.

As a module: Session() sets one up in the current process's environment; it
must run inside a session bus of its own (dbus-run-session), see
run_in_session().
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from real_window import Display, Failure, until  # noqa: E402

SKIPPED = 77
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
WAIT = 60.0  # seconds for anything to start (a busy machine is slow)
SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's python3-pyatspi installs


def has_pyatspi(python):
    return subprocess.run([python, "-c", "import pyatspi"], capture_output=True).returncode == 0


def python_with_pyatspi():
    """A Python that has pyatspi: this one, or the system's; None if none."""
    if has_pyatspi(sys.executable):
        return sys.executable
    if os.access(SYSTEM_PYTHON, os.X_OK) and has_pyatspi(SYSTEM_PYTHON):
        return SYSTEM_PYTHON
    return None


def missing_pieces():
    """What this machine lacks for such a session (Debian package names)."""
    missing = []
    if not shutil.which("Xvfb"):
        missing.append("Xvfb (xvfb)")
    if not shutil.which("dbus-run-session"):
        missing.append("dbus-run-session (dbus-daemon)")
    if not shutil.which("dbus-send"):
        missing.append("dbus-send (dbus-bin)")
    if not os.access(BUS_LAUNCHER, os.X_OK):
        missing.append("the accessibility bus (at-spi2-core)")
    return missing


def run_in_session(argv):
    """Runs this very script again inside a private session bus; returns its
    status, or SKIPPED after saying what is missing."""
    missing = missing_pieces()
    if missing:
        print("SKIPPED: no AT-SPI session can be set up here; missing " + ", ".join(missing), flush=True)
        return SKIPPED
    env = dict(os.environ, ATSPI_SESSION_INSIDE="1")
    env.pop("WAYLAND_DISPLAY", None)
    env.pop("AT_SPI_BUS_ADDRESS", None)
    return subprocess.call(["dbus-run-session", "--", sys.executable] + argv, env=env)


def name_has_owner(name):
    result = subprocess.run(
        ["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", "string:" + name], capture_output=True, timeout=10)
    return result.returncode == 0 and b"boolean true" in result.stdout


class Session:
    """Xvfb, and the accessibility bus with assistive technology on; sets
    DISPLAY and the rest in os.environ for what runs next."""

    def __init__(self):
        self.workdir = tempfile.TemporaryDirectory(prefix="tcp-server-atspi-")
        self.display = Display(self.workdir.name)
        runtime = os.path.join(self.workdir.name, "runtime")
        os.mkdir(runtime, 0o700)
        os.environ.update(DISPLAY=self.display.name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime)
        # --a11y=1 is what switching on a screen reader does: the bus says
        # that assistive technology is enabled, and toolkits start serving it.
        self.bus = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately", "--a11y=1"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + WAIT
        while not name_has_owner("org.a11y.Bus"):
            if self.bus.poll() is not None or time.monotonic() > deadline:
                self.close()
                raise Failure("the accessibility bus did not start")
            time.sleep(0.1)

    def close(self):
        if self.bus.poll() is None:
            self.bus.terminate()
            try:
                self.bus.wait(5)
            except subprocess.TimeoutExpired:
                self.bus.kill()
                self.bus.wait(5)
        self.display.close()
        self.workdir.cleanup()


def descendants(node):
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is None:
            continue
        yield child
        yield from descendants(child)


def find(root, role, name):
    def probe():
        for node in descendants(root):
            if node.getRole() == role and node.name == name:
                return node
        return None
    return until(f"a {role} named '{name}'", probe, pause=0.2)


def press(button):
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    if "Press" not in names:
        raise Failure(f"'{button.name}' offers no Press action, only {names}")
    action.doAction(names.index("Press"))


def main():
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("ATSPI_SESSION_INSIDE"):
        return run_in_session(sys.argv)
    session = Session()
    try:
        return subprocess.call(sys.argv[1:])
    finally:
        session.close()


if __name__ == "__main__":
    sys.exit(main())
