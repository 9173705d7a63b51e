#!/usr/bin/env python3
"""The real tcp-server read through AT-SPI, as a screen reader reads it.

In a desktop session with the accessibility bus (atspi_session.py), starts
the program, finds its window and controls in the accessibility tree by role
and name, types the port and presses Open through AT-SPI, talks to it with
loopback clients (one block holds control bytes), listens for the log's
text-inserted events, and reads the log line by line as a screen reader's
"say all" does. Prints what it read. Every wait is bounded.

Usage: atspi_window_test.py TCP_SERVER_EXECUTABLE
Exits with 77 (skipped), saying what is missing, where the session or the
Python AT-SPI client (python3-pyatspi) cannot be had.
"""

import os
import subprocess
import sys

SKIPPED = 77

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import atspi_session  # noqa: E402
from atspi_session import find, press, python_with_pyatspi  # noqa: E402
from real_window import Failure, connect, free_port, listening, until  # noqa: E402

pyatspi = None  # imported once the session's accessibility bus is up
GLib = None

# The same blocks as the X test, so that the two read the same log.
BLOCKS = [b"Hello, server", b"bytes\x00\xff\r\nmore\x1b\x7f"]


class Events:
    """The log's text-inserted events, as a screen reader receives them."""

    def __init__(self):
        self.inserted = []
        self.context = GLib.MainContext.default()
        pyatspi.Registry.registerEventListener(self.on_event, "object:text-changed:insert")

    def on_event(self, event):
        if event.source is not None and event.source.name == "Log":
            self.inserted.append((event.detail1, event.any_data))

    def pump(self):
        while self.context.pending():
            self.context.iteration(False)

    def close(self):
        pyatspi.Registry.deregisterEventListener(self.on_event, "object:text-changed:insert")


def find_application(name):
    def probe():
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        return None
    return until(f"the application '{name}' on the accessibility bus", probe, pause=0.2)


def say_all(log):
    """The log's lines, read as a screen reader's "say all" reads them: line
    after line from the start, by the text's line boundaries."""
    text = log.queryText()
    count = text.characterCount
    lines = []
    offset = 0
    while offset < count:
        line, start, end = text.getTextAtOffset(offset, pyatspi.TEXT_BOUNDARY_LINE_START)
        if end <= offset:
            raise Failure(f"the line at {offset} ends at {end}")
        lines.append(line.rstrip("\n"))
        offset = end
    return lines


def check(condition, message):
    if not condition:
        raise Failure(message)


def scenario(executable):
    events = Events()
    program = subprocess.Popen([executable], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        app = find_application("tcp-server")
        window = find(app, pyatspi.ROLE_FRAME, "TCP Server")
        log = find(window, pyatspi.ROLE_TEXT, "Log")
        port_box = find(window, pyatspi.ROLE_TEXT, "Port")
        open_close = find(window, pyatspi.ROLE_PUSH_BUTTON, "Open")
        find(window, pyatspi.ROLE_PUSH_BUTTON, "Tx")
        find(window, pyatspi.ROLE_PUSH_BUTTON, "Clear")

        states = log.getState()
        for state, what in [(pyatspi.STATE_EDITABLE, "editable"), (pyatspi.STATE_MULTI_LINE, "multi-line"),
                            (pyatspi.STATE_FOCUSABLE, "focusable")]:
            check(states.contains(state), f"the log is not {what}")
        check(log.queryText().characterCount == 0, "the log is not empty at start")
        port_text = port_box.queryText()
        check(port_text.getText(0, -1) == "8051", f"the port box reads {port_text.getText(0, -1)!r}")

        port = free_port()
        port_box.queryEditableText().setTextContents(str(port))
        press(open_close)
        until(f"the listener on port {port}", lambda: listening(port))
        check(open_close.name == "Close", f"the Open button now reads {open_close.name!r}")

        client = connect(port)
        lines = ["Some IP Connect!", "1"]
        logged = [["Hello, server", "48 65 6C 6C 6F 2C 20 73 65 72 76 65 72 "],
                  ["bytes\u2400\u00ff", "more\u241b\u2421", "62 79 74 65 73 00 FF 0D 0A 6D 6F 72 65 1B 7F "]]
        for block, its_lines in zip(BLOCKS, logged):
            # One block per read: the next goes once the log holds the lines so far.
            so_far = len("\n".join(lines))
            until("the log to hold the lines so far", lambda: log.queryText().characterCount == so_far)
            client.sendall(block)
            lines += its_lines
        expected = "\n".join(lines)

        def log_complete():
            events.pump()
            return log.queryText().characterCount == len(expected)
        until("the log to hold every line", log_complete)
        read = say_all(log)
        print("A screen reader reads the log, line by line:")
        for line in read:
            print("  " + repr(line))
        check(read == lines, f"the log reads {read!r} instead of {lines!r}")
        check(log.queryText().getText(0, -1) == expected, "the log's whole text differs from its lines")

        # The entries arrived as text-inserted events, which rebuild the text.
        def mirror():
            events.pump()
            text = ""
            for position, inserted in events.inserted:
                text = text[:position] + inserted + text[position:]
            return text
        try:
            until("text-inserted events that rebuild the log", lambda: mirror() == expected, limit=5)
        except Failure:
            raise Failure(f"the text-inserted events give {mirror()!r}") from None
        print(f"{len(events.inserted)} text-inserted events rebuild the same text")

        press(open_close)
        until("the listener to close", lambda: not listening(port))
        client.close()
    finally:
        events.close()
        program.terminate()
        try:
            program.wait(10)
        except subprocess.TimeoutExpired:
            program.kill()
            program.wait(5)


def main():
    global pyatspi, GLib
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    if not os.environ.get("ATSPI_SESSION_INSIDE"):
        python = python_with_pyatspi()
        if python is None:
            print("SKIPPED: no Python AT-SPI client here; install python3-pyatspi", flush=True)
            return SKIPPED
        if python != sys.executable:
            os.execv(python, [python] + sys.argv)
        return atspi_session.run_in_session(sys.argv)
    session = atspi_session.Session()
    import pyatspi as atspi_client
    from gi.repository import GLib as glib
    pyatspi, GLib = atspi_client, glib
    try:
        scenario(sys.argv[1])
        print("ok: the log, the port box and the buttons read through AT-SPI")
        return 0
    except (Failure, subprocess.SubprocessError, OSError, GLib.Error) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        session.close()


if __name__ == "__main__":
    sys.exit(main())
