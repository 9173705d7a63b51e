#!/usr/bin/env python3
"""The real tcp-server with more clients than it has descriptors for.

For each lowered descriptor limit, starts the program in a private Xvfb with
that limit, opens the listener and connects more clients than fit. The window
must keep working: the exhaustion report's box appears once and is dismissed,
the log can be copied, typed into, scrolled and the window resized, Tx
reaches the first client, and when clients leave the waiting ones are
accepted; every accepted connection gives its disconnect line and the count
lines stay right; a late client's bytes are logged. Prints its figures.
Every wait is bounded.

Reports itself skipped (exit code 77) where Xvfb, xdotool or xclip is
missing.

Usage: exhaustion_window_test.py TCP_SERVER_EXECUTABLE
"""

import os
import resource
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from real_window import (CLEAR, MEMO, TEST_FRAME, TX, WAIT, Failure,  # noqa: E402
                              Window, check, connect, free_port, receive, run_in_xvfb, until)

SKIPPED = 77
LIMITS = (64, 2000)  # descriptors the program may hold
EXTRA_CLIENTS = 100  # clients beyond the limit, left waiting in the backlog
LEAVING_FIRST = 10  # held clients that leave while the others wait
RECOVERY_WAIT = 60.0  # seconds for thousands of clients to be logged


def missing_tools():
    return [tool for tool in ("Xvfb", "xdotool", "xclip") if shutil.which(tool) is None]


def raise_own_limit(needed):
    """This test holds every client's socket itself."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed and (hard == resource.RLIM_INFINITY or hard >= needed):
        resource.setrlimit(resource.RLIMIT_NOFILE, (needed, hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= needed


def open_clients(port, count):
    """Starts count connections at once; the program accepts what it can."""
    clients = []
    for _ in range(count):
        client = socket.socket()
        client.setblocking(False)
        try:
            client.connect(("127.0.0.1", port))
        except BlockingIOError:
            pass
        clients.append(client)
    return clients


def visible_windows(desktop):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                           env=desktop.env, capture_output=True, timeout=10)
    return set(found.stdout.decode().split())


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


class Log:
    """The log as read back through the clipboard, with the checks every
    reading must pass: each count line follows its connect line and equals
    the number of connections open at that point."""

    def __init__(self, text):
        self.lines = text.split("\n")
        self.connects = 0
        self.disconnects = 0
        for index, line in enumerate(self.lines):
            if line == "Some IP Connect!":
                self.connects += 1
                expected = str(self.connects - self.disconnects)
                got = self.lines[index + 1] if index + 1 < len(self.lines) else None
                check(got == expected, f"connect {self.connects} is counted {got!r}, not {expected}")
            elif line == "Some IP Disonnect!":
                self.disconnects += 1
                check(self.disconnects <= self.connects, "a disconnect line without its connection")


def read_log(window):
    return Log(window.log_text())


def wait_log(window, what, done, limit=RECOVERY_WAIT):
    seen = [None]

    def probe():
        seen[0] = read_log(window)
        return done(seen[0])
    try:
        return until(what, probe, limit=limit, pause=0.5)
    except Failure:
        log = seen[0]
        counts = f"{log.connects} connects, {log.disconnects} disconnects" if log else "nothing read"
        raise Failure(f"timed out waiting for {what}: the log holds {counts}") from None


def scenario(desktop, program, limit):
    window = Window(desktop, desktop.find_window("TCP Server"))
    port = free_port()
    window.open_on(port)

    count = limit + EXTRA_CLIENTS
    started = time.monotonic()
    clients = open_clients(port, count)

    # The report's box: the one visible window besides the main one.
    box = until("the exhaustion report's box",
                lambda: next(iter(visible_windows(desktop) - {window.id}), None), limit=RECOVERY_WAIT)
    box_after = time.monotonic() - started
    peak = descriptors(program.pid)
    desktop.run("xdotool", "windowfocus", box)
    desktop.keys("Return")
    until("the box to be dismissed", lambda: box not in visible_windows(desktop))

    # Descriptors are still taken, clients still wait; the window answers.
    held = read_log(window)
    check(0 < held.connects < count, f"{held.connects} of {count} clients accepted while descriptors ran out")
    check(held.disconnects == 0, "a client was dropped")
    window.click(TX)
    got = receive(clients[0], len(TEST_FRAME))
    check(got == TEST_FRAME, f"the first client received {got!r} after Tx")
    desktop.click(*window.at(MEMO, dy=MEMO[3] - 20))
    desktop.keys("ctrl+End", "Return")
    desktop.type("note")
    desktop.run("xdotool", "click", "4", "click", "4", "click", "5")  # scrolls the log
    desktop.run("xdotool", "windowsize", window.id, "600", "520")
    until("the window to take its new size", lambda: desktop.geometry(window.id)[2:] == (600, 520))
    typed = read_log(window)
    check(typed.lines[-1] == "note", f"the typed line reads {typed.lines[-1]!r}")
    check(typed.connects == held.connects, "clients were accepted while none left")

    # Clients that leave let waiting ones in, as many as left.
    for client in clients[:LEAVING_FIRST]:
        client.close()
    wait_log(window, f"{LEAVING_FIRST} waiting clients to take the place of those that left",
             lambda log: log.disconnects == LEAVING_FIRST and log.connects == held.connects + LEAVING_FIRST)

    # Every client leaves: all of them are accepted in the end, and each gives
    # its disconnect line.
    leaving = time.monotonic()
    for client in clients[LEAVING_FIRST:]:
        client.close()
    wait_log(window, f"all {count} clients to connect and disconnect",
             lambda log: log.connects == count and log.disconnects == count)
    recovered_in = time.monotonic() - leaving
    check(visible_windows(desktop) == {window.id}, "another box appeared")

    # A late client is served as on a fresh start.
    window.click(CLEAR)
    late = connect(port)
    late.sendall(b"late")
    window.wait_log(["Some IP Connect!", "1", "late", "6C 61 74 65 "])
    late.close()
    window.wait_log(["Some IP Connect!", "1", "late", "6C 61 74 65 ", "Some IP Disonnect!"])
    check(program.poll() is None, "the program ended")
    desktop.close_window(window.id)
    check(program.wait(WAIT) == 0, "the program did not exit cleanly")
    print(f"[ figures  ] limit {limit}: {count} clients, {held.connects} held at once "
          f"({limit - held.connects} descriptors left to the program, {peak} open at the box), "
          f"box after {box_after:.2f} s, all {count} connected and disconnected "
          f"{recovered_in:.2f} s after the rest left")


def run(executable, limit):
    def lowered():
        resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
    return run_in_xvfb(executable, lambda desktop, program: scenario(desktop, program, limit),
                       prefix=f"tcp-server-exhaustion-{limit}-", preexec_fn=lowered,
                       failed=f"FAILED with the limit at {limit}") == 0


def main():
    executable = sys.argv[1]
    missing = missing_tools()
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed")
        return SKIPPED
    ok = True
    ran = 0
    for limit in LIMITS:
        if not raise_own_limit(2 * (limit + EXTRA_CLIENTS) + 64):
            print(f"skipped the limit {limit}: this test cannot hold that many clients")
            continue
        ok = run(executable, limit) and ok
        ran += 1
    if ran == 0:
        print("SKIPPED: this test cannot hold enough clients under its own descriptor limit")
        return SKIPPED
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
