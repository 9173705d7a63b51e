#!/usr/bin/env python3
"""The reset storm drill on the real tcp-server in a real X server.

Peers connect and reset (SO_LINGER 0) as fast as they can, 10,000 times,
while the operator reads each error box that opens for a moment and
dismisses it with Enter. Checks that the boxes are a handful and each sits
over the window, that every reset gave its disconnect line, and that the
window answers afterwards; prints its figures and leaves a screenshot of a
box over the window.

Usage: report_storm_xvfb_test.py TCP_SERVER_EXECUTABLE SCREENSHOT_PNG
"""

import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import real_window as rw  # noqa: E402  (the display, desktop and window helpers)

RESETS = 10_000
PEERS = 8            # threads connecting and resetting at once
READING = 0.5        # seconds the operator looks at each box
BOX_TITLE = "tcp-server"  # the application's title: the executable's name
RESET_TEXT = "Asynchronous socket error 104."


class Storm:
    """PEERS threads that connect and reset until RESETS resets are done."""

    def __init__(self, port):
        self.port = port
        self.done = 0
        self.failed = 0
        self.lock = threading.Lock()
        self.threads = [threading.Thread(target=self.run, daemon=True) for _ in range(PEERS)]
        self.started = self.seconds = None

    def take(self):
        with self.lock:
            if self.done + self.failed >= RESETS:
                return False
            self.done += 1
            return True

    def run(self):
        while self.take():
            try:
                peer = socket.create_connection(("127.0.0.1", self.port), timeout=rw.WAIT)
                peer.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                peer.close()
            except OSError:
                with self.lock:
                    self.done -= 1
                    self.failed += 1

    def start(self):
        self.started = time.monotonic()
        for thread in self.threads:
            thread.start()

    def running(self):
        if any(thread.is_alive() for thread in self.threads):
            return True
        if self.seconds is None:
            self.seconds = time.monotonic() - self.started
        return False


def listen_drops():
    """Connections the kernel has dropped at its listeners (a full accept
    queue among them), in this network namespace; None where the counter
    cannot be read."""
    try:
        with open("/proc/net/netstat") as netstat:
            lines = netstat.read().splitlines()
    except OSError:
        return None
    for names, values in zip(lines, lines[1:]):
        if names.startswith("TcpExt:") and values.startswith("TcpExt:"):
            counters = dict(zip(names.split()[1:], values.split()[1:]))
            if "ListenDrops" in counters:
                return int(counters["ListenDrops"])
    return None


def sockets_held(pid):
    """Sockets among the program's descriptors."""
    held = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            held += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass  # closed meanwhile
    return held


def boxes(desktop):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{BOX_TITLE}$"],
                           env=desktop.env, capture_output=True, timeout=10)
    return found.stdout.decode().split() if found.returncode == 0 else []


def dismiss(desktop, box):
    """Focuses the box and presses Enter until it goes (a key pressed before
    the box has the focus on a busy machine is lost)."""
    def gone():
        if box not in boxes(desktop):
            return True
        try:
            desktop.run("xdotool", "windowfocus", box)
        except rw.Failure:
            # The last Enter closed it after the search above found it.
            return box not in boxes(desktop)
        desktop.keys("Return")
        return False
    desktop.run("xdotool", "windowfocus", box)
    desktop.keys("Return")
    rw.until("the box to go on Enter", gone, pause=2.0)


def scenario(desktop, program, screenshot_path):
    window = rw.Window(desktop, desktop.find_window("TCP Server"))
    port = rw.free_port()
    window.open_on(port)

    rss_before = rw.resident_kib(program.pid)
    drops_before = listen_drops()
    sockets_before = sockets_held(program.pid)
    rss_peak = rss_before
    storm = Storm(port)
    started = time.monotonic()
    storm.start()

    seen = []        # box window ids, in the order they opened
    off_centre = []  # how far each box's centre is from the window's
    shot = False
    deadline = started + 300
    quiet_since = None  # the program may still be working through the storm
    # Boxes seen when the program had taken in and closed every connection.
    seen_when_caught_up = None
    while True:
        rss_peak = max(rss_peak, rw.resident_kib(program.pid))
        if time.monotonic() > deadline:
            raise rw.Failure(f"the storm did not end: {storm.done} resets, {len(seen)} boxes")
        if (seen_when_caught_up is None and not storm.running() and rw.accept_queue(port) == 0 and
                sockets_held(program.pid) <= sockets_before):
            seen_when_caught_up = len(seen)
        open_boxes = boxes(desktop)
        if not open_boxes:
            if seen_when_caught_up is None:
                quiet_since = None
            elif quiet_since is None:
                quiet_since = time.monotonic()
            elif time.monotonic() - quiet_since > 2.0:
                break
            time.sleep(0.05)
            continue
        quiet_since = None
        rw.check(len(open_boxes) == 1, f"{len(open_boxes)} boxes open at once")
        box = open_boxes[0]
        if box in seen:  # not dismissed yet
            time.sleep(0.05)
            continue
        seen.append(box)
        x, y, width, height = desktop.geometry(box)
        off_centre.append(abs(x + width / 2 - (window.x + window.width / 2)) +
                          abs(y + height / 2 - (window.y + window.height / 2)))
        time.sleep(READING)
        if not shot:
            desktop.screenshot(screenshot_path, window.x - 20, window.y - 20, window.width + 40, window.height + 40)
            shot = True
        dismiss(desktop, box)
    storm_seconds = storm.seconds
    rss_after = rw.resident_kib(program.pid)
    # A peer whose handshake completes while the accept queue is full is
    # connected on its side only: the kernel drops its last ACK, and its reset
    # then removes the half-open connection before the program could ever
    # accept it. The counter covers every listener here, so it is an upper
    # bound on what this storm lost that way.
    drops_after = listen_drops()
    dropped = drops_after - drops_before if drops_before is not None and drops_after is not None else 0

    # The window answers: Tx with every peer gone logs its line.
    log = None

    def tx_logged():
        nonlocal log
        for box in boxes(desktop):  # a late report is in the way
            dismiss(desktop, box)
        window.click(rw.TX)
        log = window.log_text().split("\n")
        return log[-1:] == ["No IP Connect!!!!!!"]
    rw.until("Tx to answer after the storm", tx_logged, limit=60, pause=0.5)
    disconnects = log.count("Some IP Disonnect!")
    connects = log.count("Some IP Connect!")

    print(f"[ figures  ] reset storm in Xvfb: {storm.done} resets ({storm.failed} failed connects) in "
          f"{storm_seconds:.1f} s, {len(seen)} boxes shown ({len(seen) - (seen_when_caught_up or 0)} after the program "
          f"had handled every connection), each dismissed with Enter after {READING} s, "
          f"box centres at most {max(off_centre, default=0):.0f} px from the window's, "
          f"{connects} connect and {disconnects} disconnect lines, "
          f"{dropped} connections dropped by the kernel's listeners, "
          f"RSS {rss_before} KiB before, {rss_peak} peak, {rss_after} after")
    rw.check(seen, "no box opened")
    rw.check(storm.done >= RESETS * 0.99, f"only {storm.done} resets")
    # A box never waits behind another: once the program has handled every
    # connection, only the box on screen then may still come.
    rw.check(seen_when_caught_up is not None, "the program never caught up with the storm")
    rw.check(len(seen) - seen_when_caught_up <= 1,
             f"{len(seen) - seen_when_caught_up} boxes came after the program had handled every connection")
    rw.check(max(off_centre) <= 4, f"a box was {max(off_centre):.0f} px off the window's centre")
    rw.check(connects == disconnects, f"{connects} connects and {disconnects} disconnects")
    rw.check(storm.done - dropped <= connects <= storm.done,
             f"{connects} connects for {storm.done} resets, of which the kernel dropped at most {dropped}")


def main():
    executable, screenshot_path = sys.argv[1], sys.argv[2]
    missing = rw.missing_tools(rw.TOOLS)
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return rw.SKIPPED

    def run(desktop, program):
        scenario(desktop, program, screenshot_path)
        print(f"ok: screenshot {screenshot_path}")

    return rw.run_in_xvfb(executable, run, prefix="tcp-server-storm-")


if __name__ == "__main__":
    sys.exit(main())
