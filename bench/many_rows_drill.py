#!/usr/bin/env python3
"""The end of a log of more rows than a 32-bit row number holds, drawn.

For each program given, in an Xvfb of its own:
1. a small log (the reference): one client sends SMALL bytes of line feeds
   and, once they are read, 16 blocks "END-MARKER nn" one at a time; the
   log area is grabbed as it is, then after a click into the log and
   Ctrl+Home, after Ctrl+End, after typing "TYPED" and after
   Ctrl+Shift+Left (a selection at the end);
2. the big log: the same with BYTES line feeds (2.2*10^9 by default: each
   is a row of its block's text, so the log has more than 2^31 rows), sent
   in 64 KiB writes; every received block also gets its hex line.
Each grab of the big log is compared with the same grab of the reference:
the last rows are the same rows in both (the markers end both logs), so a
log that draws its end shows the same pixels. Prints the line feeds sent,
the time the program took to read them and to go idle, its peak RSS, for
each step the dark (text) and selection pixels in the log area and how
many pixels differ from the reference, and how long Ctrl+End took to
change the screen. Screenshots (PNG) go to --shots.

Not a test: run by hand on a Release build (about 3 GB of memory and a few
minutes per program at the default size).

Usage: many_rows_drill.py TCP_SERVER [TCP_SERVER...] [--bytes=N] [--small=N]
                          [--names=A,B...] [--shots=DIR] [--limit=SECONDS]
"""

import ctypes
import os
import socket
import struct
import fcntl
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import real_window as rw  # noqa: E402

BLOCK = 64 * 1024
SCROLL_BAR = 20  # right of the log area, left out of every comparison
END_ROWS = 60  # pixels at the bottom of the log area: its last few rows
TIOCOUTQ = 0x5411
MARKERS = 16  # blocks "END-MARKER nn" after the line feeds: two rows each


def unsent(sock):
    return struct.unpack("i", fcntl.ioctl(sock.fileno(), TIOCOUTQ, b"\0\0\0\0"))[0]


def unread(port, client):
    """Bytes waiting in the program's end of the client's connection (the
    kernel's receive queue, from /proc/net/tcp): 0 once the program has
    read everything sent to it."""
    peer = client.getsockname()[1]
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if int(fields[1].split(":")[1], 16) == port and int(fields[2].split(":")[1], 16) == peer:
                return int(fields[4].split(":")[1], 16)
    return 0


def taken_in(port, client):
    return unsent(client) == 0 and unread(port, client) == 0


class Screen:
    """Grabs parts of the root window as 32-bit pixels (XGetImage)."""

    class XImage(ctypes.Structure):
        pass

    def __init__(self, display):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        destroy = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.POINTER(Screen.XImage))
        if not hasattr(Screen.XImage, "_fields_"):
            Screen.XImage._fields_ = [
                ("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.POINTER(ctypes.c_ubyte)),
                ("byte_order", ctypes.c_int), ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int),
                ("bitmap_pad", ctypes.c_int), ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int),
                ("bits_per_pixel", ctypes.c_int), ("red_mask", ctypes.c_ulong), ("green_mask", ctypes.c_ulong),
                ("blue_mask", ctypes.c_ulong), ("obdata", ctypes.c_void_p), ("create_image", ctypes.c_void_p),
                ("destroy_image", destroy)]
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XGetImage.restype = ctypes.POINTER(Screen.XImage)
        x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.connection = x.XOpenDisplay(display.encode())
        if not self.connection:
            raise rw.Failure(f"cannot open {display}")
        self.root = x.XDefaultRootWindow(self.connection)

    def grab(self, left, top, width, height):
        """Rows of (r, g, b) tuples."""
        image = self.x.XGetImage(self.connection, self.root, left, top, width, height, 0xFFFFFFFF, 2)
        if not image:
            raise rw.Failure("XGetImage failed")
        try:
            info = image.contents
            raw = ctypes.string_at(info.data, info.bytes_per_line * height)
            rows = []
            for y in range(height):
                line = raw[y * info.bytes_per_line:y * info.bytes_per_line + 4 * width]
                rows.append([(line[i + 2], line[i + 1], line[i]) for i in range(0, 4 * width, 4)])
            return rows
        finally:
            info.destroy_image(image)

    def close(self):
        self.x.XCloseDisplay(self.connection)


def dark(pixel):
    r, g, b = pixel
    return r + g + b < 3 * 110


def highlight(pixel):
    r, g, b = pixel
    return b > r + 60  # the palette's selection blue


def count(rows, test):
    return sum(1 for row in rows for pixel in row if test(pixel))


def differing(a, b):
    return sum(1 for row_a, row_b in zip(a, b) for pa, pb in zip(row_a, row_b) if pa != pb)


class Run:
    """One program with one log: the grabs of its log area, step by step."""

    def __init__(self, desktop, program, limit, shots, label):
        self.desktop = desktop
        self.pid = program.pid
        self.limit = limit
        self.shots = shots
        self.label = label
        self.window = rw.Window(desktop, desktop.find_window("TCP Server"))
        left, top = self.window.at(rw.MEMO, 0, 0)
        right, bottom = self.window.at(rw.MEMO, rw.MEMO[2], rw.MEMO[3])
        self.area = (left + 2, top + 2, right - left - 4 - SCROLL_BAR, bottom - top - 4)
        self.screen = Screen(desktop.display)
        self.grabs = {}

    def grab(self, step):
        """The log area now, kept under step and saved as a PNG."""
        rows = self.screen.grab(*self.area)
        self.grabs[step] = rows
        if self.shots:
            left, top, _, _ = self.area
            right, bottom = self.window.at(rw.MEMO, rw.MEMO[2], rw.MEMO[3])
            self.desktop.screenshot(os.path.join(self.shots, f"{self.label}-{step}.png"), left - 2, top - 2,
                                    right - left, bottom - top)
        return rows

    def settle(self):
        rw.wait_idle(self.pid, self.limit)
        time.sleep(0.6)  # a frame, and past the caret's blink phase

    def fill(self, line_feeds):
        port = rw.free_port()
        self.window.open_on(port)
        client = socket.create_connection(("127.0.0.1", port))
        block = b"\n" * BLOCK
        started = time.monotonic()
        sent = 0
        while sent < line_feeds:
            piece = block if line_feeds - sent >= BLOCK else block[:line_feeds - sent]
            client.sendall(piece)
            sent += len(piece)
        rw.until("the program to read every byte", lambda: taken_in(port, client), limit=self.limit, pause=0.1)
        read = time.monotonic() - started
        rw.wait_idle(self.pid, self.limit)
        idle = time.monotonic() - started
        # The markers, each a block of its own: enough rows to fill the log
        # area, the same in every log whatever blocks came before.
        client.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for i in range(MARKERS):
            client.sendall(b"END-MARKER %02d" % i)
            rw.until("the marker to be read", lambda: taken_in(port, client), limit=self.limit, pause=0.005)
        self.client = client
        time.sleep(0.6)
        return sent, read, idle

    def steps(self):
        """Grabs the end of the log, then goes about it as an operator."""
        timings = {}
        self.grab("end")
        self.desktop.click(*self.window.at(rw.MEMO, dx=100, dy=rw.MEMO[3] // 2))
        self.desktop.keys("ctrl+Home")
        self.settle()
        top = self.grab("home")
        started = time.monotonic()
        self.desktop.keys("ctrl+End")
        changed = None
        while time.monotonic() - started < self.limit:
            if differing(self.screen.grab(*self.area), top) > 0:
                changed = time.monotonic() - started
                break
            time.sleep(0.005)
        timings["ctrl+End"] = changed
        self.settle()
        self.grab("ctrl-end")
        self.desktop.type("TYPED")
        self.settle()
        self.grab("typed")
        self.desktop.keys("ctrl+shift+Left")
        self.settle()
        self.grab("selected")
        return timings


def drive(desktop, program, line_feeds, limit, shots, label):
    run = Run(desktop, program, limit, shots, label)
    try:
        figures = run.fill(line_feeds)
        run.settle()
        figures += (rw.status_kib(run.pid, "VmHWM"),)
        timings = run.steps()
        return figures, timings, run.grabs
    finally:
        run.screen.close()


def measure(executable, line_feeds, small, limit, shots, name):
    results = {}

    def once(label, count):
        def scenario(desktop, program):
            results[label] = drive(desktop, program, count, limit, shots, f"{name}-{label}")
            desktop.close_window(desktop.find_window("TCP Server"))
            program.wait(rw.WAIT)
        if rw.run_in_xvfb(executable, scenario, prefix="tcp-server-rows-") != 0:
            raise rw.Failure(f"the {label} run of {executable} failed")

    once("reference", small)
    once("big", line_feeds)
    return results


def report(name, results):
    (sent, read, idle, peak), timings, grabs = results["big"]
    _, ref_timings, ref_grabs = results["reference"]
    print(f"[ {name} ] {sent:,} line feeds ({sent / 2**30:.2f} GiB) read in {read:.1f} s "
          f"({sent / 2**20 / read:.0f} MiB/s), idle after {idle:.1f} s; peak RSS {peak / 2**20:.2f} GiB")
    print(f"[ {name} ] rows: more than the line feeds, {'above' if sent > 2**31 else 'below'} 2^31 = {2**31:,}")
    def ms(seconds):
        return f"{seconds * 1000:.0f} ms" if seconds is not None else "never (within the limit)"
    print(f"[ {name} ] Ctrl+End changed the screen after {ms(timings['ctrl+End'])}"
          f" (small log: {ms(ref_timings['ctrl+End'])})")
    print(f"[ {name} ] step      | dark px in last rows (ref) | highlight px (ref) | px differing from ref")
    for step in ("end", "home", "ctrl-end", "typed", "selected"):
        rows, ref = grabs[step], ref_grabs[step]
        last, ref_last = rows[-END_ROWS:], ref[-END_ROWS:]
        print(f"[ {name} ] {step:9} | {count(last, dark):7} ({count(ref_last, dark):7})        "
              f"| {count(rows, highlight):6} ({count(ref, highlight):6})    | {differing(rows, ref):7}")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    options = dict(a[2:].split("=", 1) if "=" in a else (a[2:], "1") for a in sys.argv[1:] if a.startswith("--"))
    line_feeds = int(float(options.get("bytes", "2.2e9")))
    small = int(float(options.get("small", str(4 * BLOCK))))
    limit = float(options.get("limit", "900"))
    shots = options.get("shots", "")
    if shots:
        os.makedirs(shots, exist_ok=True)
    missing = rw.missing_tools(rw.TOOLS)
    if missing:
        print("needs " + ", ".join(missing), file=sys.stderr)
        return rw.SKIPPED
    for i, executable in enumerate(args):
        name = options.get("names", ",".join(f"p{k}" for k in range(len(args)))).split(",")[i]
        try:
            report(name, measure(executable, line_feeds, small, limit, shots, name))
        except rw.Failure as failure:
            print(f"[ {name} ] FAILED: {failure}", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
