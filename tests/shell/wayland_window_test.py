#!/usr/bin/env python3
"""The real tcp-server natively on Wayland, in a headless Weston.

Starts Weston with its headless backend (no screen, no GPU) and the program
with only WAYLAND_DISPLAY set, as on a Wayland desktop without Xwayland, so
that Qt picks its Wayland plugin. Wayland lets no other client click or type
into a window, so the test drives the window the way assistive technology
does, through AT-SPI on a private session bus: Open, a client's bytes in the
log, Tx, the error box of a port that is no number (its title, text and OK),
Clear. Then, with an X server beside Weston (as Xwayland is on a Wayland
desktop), checks that the program takes X11. Prints the program's idle
resident memory both ways. Every wait is bounded.

Usage: wayland_window_test.py TCP_SERVER_EXECUTABLE
Exits with 77 (skipped), saying what is missing, where Weston, Qt's Wayland
plugin, the AT-SPI session or python3-pyatspi cannot be had.
"""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_session  # noqa: E402
from real_window import (TEST_FRAME, Display, Failure, connect, free_port, listening, receive,  # noqa: E402
                              resident_kib, sees_end_of_stream, until)

SKIPPED = 77
WAIT = 60.0  # seconds for anything to happen (a sanitized build on a busy machine is slow)
BOX_TITLE = "tcp-server"  # the application's title: the executable's name

pyatspi = None  # imported once the session's accessibility bus is up


def wayland_plugin_installed():
    patterns = ["/usr/lib/*/qt6/plugins/platforms/libqwayland-generic.so",
                "/usr/lib/qt6/plugins/platforms/libqwayland-generic.so"]
    return any(glob.glob(pattern) for pattern in patterns)


def missing_pieces():
    """What this machine lacks (Debian package names)."""
    missing = []
    if not shutil.which("weston"):
        missing.append("weston (weston)")
    elif not glob.glob("/usr/lib/*/libweston-*/headless-backend.so"):
        missing.append("Weston's headless backend (weston)")
    if not wayland_plugin_installed():
        missing.append("Qt's Wayland platform plugin (qt6-wayland)")
    return missing + [m for m in atspi_session.missing_pieces() if not m.startswith("Xvfb")]


class Weston:
    """A headless Weston on a socket of its own, in a runtime folder of its own."""

    def __init__(self, workdir):
        self.runtime = os.path.join(workdir, "runtime")
        os.mkdir(self.runtime, 0o700)
        self.socket = "wayland-tcp-server-test"
        self.log = open(os.path.join(workdir, "weston.log"), "wb")
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        env.pop("DISPLAY", None)
        env.pop("WAYLAND_DISPLAY", None)
        self.process = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", f"--socket={self.socket}", "--no-config",
             "--idle-time=0", "--width=1280", "--height=1024"],
            env=env, stdout=self.log, stderr=subprocess.STDOUT)
        path = os.path.join(self.runtime, self.socket)
        try:
            until("Weston's socket", lambda: self.process.poll() is not None or os.path.exists(path), limit=WAIT)
            if self.process.poll() is not None:
                raise Failure(f"Weston exited at start with {self.process.returncode}")
        except Failure:
            self.close()
            raise

    def close(self):
        if self.process.poll() is None:
            stop(self.process)
        self.log.close()


def mapped_files(pid):
    with open(f"/proc/{pid}/maps") as maps:
        return {line.split()[-1] for line in maps if "/" in line}


def find_application(pid):
    """The program's node on the accessibility bus, told apart by its process."""
    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == "tcp-server" and app.get_process_id() == pid:
                return app
        return None
    return until("the program on the accessibility bus", probe, limit=WAIT, pause=0.2)


def start(executable, env, log_path):
    with open(log_path, "ab") as output:
        return subprocess.Popen([executable], env=env, stdout=output, stderr=subprocess.STDOUT)


def stop(program):
    program.terminate()
    try:
        program.wait(10)
    except subprocess.TimeoutExpired:
        program.kill()
        program.wait(5)


def check(condition, message):
    if not condition:
        raise Failure(message)


def log_text(log):
    text = log.queryText()
    return text.getText(0, text.characterCount)


def wait_log(log, lines):
    expected = "\n".join(lines)
    seen = [None]

    def probe():
        seen[0] = log_text(log)
        return seen[0] == expected
    try:
        until("the log to read as expected", probe, limit=WAIT, pause=0.1)
    except Failure:
        raise Failure("the log reads\n" + repr(seen[0]) + "\ninstead of\n" + repr(expected)) from None


def boxes(app):
    """The alerts and dialogs among the application's top-level windows. A
    window that closes while they are listed is no box any more: the bus
    then answers for it with "No such object path"."""
    found = []
    for i in range(app.childCount):
        try:
            child = app.getChildAtIndex(i)
            if child is not None and child.getRole() in (pyatspi.ROLE_ALERT, pyatspi.ROLE_DIALOG):
                found.append(child)
        except Exception as error:  # GLib.GError: pyatspi's errors come from GLib
            if "No such object path" not in str(error):
                raise
    return found


def find_box(app):
    """The error box: an alert among the application's top-level windows."""
    return until("an error box", lambda: next(iter(boxes(app)), None), limit=WAIT, pause=0.1)


def box_gone(app):
    return not boxes(app)


def labels(node):
    return [n.name for n in atspi_session.descendants(node) if n.getRole() == pyatspi.ROLE_LABEL and n.name]


def platform_plugins(pid):
    """Which of Qt's platform plugins the process has loaded."""
    files = mapped_files(pid)
    return {name for name, library in (("wayland", "libQt6WaylandClient"), ("x11", "libQt6XcbQpa"))
            if any(library in path for path in files)}


def scenario(executable, weston, workdir):
    """The window on Wayland alone; returns its idle resident memory (KiB)."""
    env = dict(os.environ, XDG_RUNTIME_DIR=weston.runtime, WAYLAND_DISPLAY=weston.socket)
    for variable in ("DISPLAY", "QT_QPA_PLATFORM"):
        env.pop(variable, None)  # as on a Wayland desktop without Xwayland
    program_log = os.path.join(workdir, "tcp-server.log")
    program = start(executable, env, program_log)
    try:
        app = find_application(program.pid)
        window = atspi_session.find(app, pyatspi.ROLE_FRAME, "TCP Server")
        plugins = platform_plugins(program.pid)
        check(plugins == {"wayland"}, f"the program runs on {plugins or 'no platform plugin'}, not on Wayland")
        log = atspi_session.find(window, pyatspi.ROLE_TEXT, "Log")
        port_box = atspi_session.find(window, pyatspi.ROLE_TEXT, "Port")
        open_close = atspi_session.find(window, pyatspi.ROLE_PUSH_BUTTON, "Open")
        tx = atspi_session.find(window, pyatspi.ROLE_PUSH_BUTTON, "Tx")
        clear = atspi_session.find(window, pyatspi.ROLE_PUSH_BUTTON, "Clear")
        time.sleep(2)  # idle
        resident = resident_kib(program.pid)

        # Open, a client, its bytes, Tx.
        port = free_port()
        port_box.queryEditableText().setTextContents(str(port))
        atspi_session.press(open_close)
        until(f"the listener on port {port}", lambda: listening(port), limit=WAIT)
        check(open_close.name == "Close", f"the Open button reads {open_close.name!r}")
        client = connect(port)
        lines = ["Some IP Connect!", "1"]
        wait_log(log, lines)
        client.sendall(b"Hello\x00\xff")
        lines += ["Hello\u2400\u00ff", "48 65 6C 6C 6F 00 FF "]
        wait_log(log, lines)
        atspi_session.press(tx)
        got = receive(client, len(TEST_FRAME))
        check(got == TEST_FRAME, f"the client received {got!r} instead of the test frame")

        # Close, then a port that is no number: the box, titled with the
        # program's name, and its OK.
        atspi_session.press(open_close)
        until("the listener to close", lambda: not listening(port), limit=WAIT)
        check(sees_end_of_stream(client), "Close did not drop the client")
        client.close()
        wait_log(log, lines)  # Close logs nothing
        port_box.queryEditableText().setTextContents("abc")
        atspi_session.press(open_close)
        box = find_box(app)
        check(box.name == BOX_TITLE, f"the box is titled {box.name!r}")
        texts = labels(box)
        check("'abc' is not a valid integer value." in texts, f"the box reads {texts!r}")
        atspi_session.press(atspi_session.find(box, pyatspi.ROLE_PUSH_BUTTON, "OK"))
        until("the box to close", lambda: box_gone(app), limit=WAIT)
        check(open_close.name == "Close", f"after the failure the button reads {open_close.name!r}")
        wait_log(log, lines)  # the failure logs nothing

        atspi_session.press(clear)
        until("Clear to empty the log", lambda: log.queryText().characterCount == 0, limit=WAIT)
        check(program.poll() is None, f"the program exited with {program.returncode}")
        print("ok: Open, a client's bytes, Tx, an error box and Clear, natively on Wayland")
        return resident
    except Failure:
        with open(program_log, "rb") as output:
            said = output.read().decode(errors="replace").strip()
        if said:
            print("tcp-server said:\n" + said[-4000:], file=sys.stderr)
        raise
    finally:
        stop(program)


def beside_x11(executable, weston, workdir):
    """The window where X11 (as Xwayland would) is there beside Wayland: it
    takes X11. Returns its idle resident memory (KiB)."""
    display = Display(workdir)
    env = dict(os.environ, XDG_RUNTIME_DIR=weston.runtime, WAYLAND_DISPLAY=weston.socket, DISPLAY=display.name)
    env.pop("QT_QPA_PLATFORM", None)
    program = start(executable, env, os.path.join(workdir, "tcp-server.log"))
    try:
        app = find_application(program.pid)
        atspi_session.find(app, pyatspi.ROLE_FRAME, "TCP Server")
        plugins = platform_plugins(program.pid)
        check(plugins == {"x11"}, f"with X11 beside Wayland the program runs on {plugins}, not on X11")
        time.sleep(2)  # idle
        return resident_kib(program.pid)
    finally:
        stop(program)
        display.close()


def main():
    global pyatspi
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("ATSPI_SESSION_INSIDE"):
        missing = missing_pieces()
        if missing:
            print("SKIPPED: not installed: " + ", ".join(missing), flush=True)
            return SKIPPED
        python = atspi_session.python_with_pyatspi()
        if python is None:
            print("SKIPPED: no Python AT-SPI client here; install python3-pyatspi", flush=True)
            return SKIPPED
        if python != sys.executable:
            os.execv(python, [python] + sys.argv)
        return atspi_session.run_in_session(sys.argv)

    with tempfile.TemporaryDirectory(prefix="tcp-server-wayland-") as workdir:
        bus = subprocess.Popen([atspi_session.BUS_LAUNCHER, "--launch-immediately", "--a11y=1"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        weston = None
        try:
            until("the accessibility bus", lambda: atspi_session.name_has_owner("org.a11y.Bus"), limit=WAIT,
                  pause=0.1)
            import pyatspi as atspi_client
            pyatspi = atspi_client
            weston = Weston(workdir)
            wayland = scenario(sys.argv[1], weston, workdir)
            print(f"idle resident memory on Wayland alone: {wayland / 1024:.1f} MiB")
            if shutil.which("Xvfb"):
                x11 = beside_x11(sys.argv[1], weston, workdir)
                print(f"idle resident memory with X11 beside Wayland (taken): {x11 / 1024:.1f} MiB; "
                      f"Wayland alone is {wayland / x11:.2f} times that")
            else:
                print("not run: X11 beside Wayland (no Xvfb; Debian package xvfb)")
            return 0
        except (Failure, subprocess.SubprocessError, OSError) as failure:
            print(f"FAILED: {failure}", file=sys.stderr)
            if weston is not None:
                with open(os.path.join(workdir, "weston.log"), "rb") as log:
                    print("weston said:\n" + log.read().decode(errors="replace")[-2000:], file=sys.stderr)
            return 1
        finally:
            if weston is not None:
                weston.close()
            stop(bus)


if __name__ == "__main__":
    sys.exit(main())
