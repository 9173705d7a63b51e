#!/usr/bin/env python3
"""A big paste into the port box, then Open: how long the window stops
answering and how much memory it takes.

For each program given, in an Xvfb of its own and in turn (so that several
rounds alternate the programs): the clipboard gets SIZE bytes of text
("0123456789abcdef" over and over), the port box is clicked, Ctrl+A and
Ctrl+V are pressed, then Open is clicked and the box that follows (if any)
is dismissed with Return. After each step the window is pinged
(_NET_WM_PING, which the toolkit answers from its event loop) until it
answers within 50 ms: the longest round trip is the time it was frozen.
Prints per step the frozen time, the resident and peak memory (VmRSS,
VmHWM), what the port box then holds (its length, read back through the
clipboard) and whether the program is still alive.

Not a test: run by hand on Release builds.

Usage: port_paste_drill.py TCP_SERVER [TCP_SERVER...] [--size=BYTES]
                           [--rounds=N] [--names=A,B...]
"""

import ctypes
import os
import select
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import real_window as rw  # noqa: E402

LIMIT = float(os.environ.get("PASTE_DRILL_LIMIT", "300"))  # seconds a step may take


class Pinger:
    """_NET_WM_PING round trips to one window over an X connection of our own."""

    def __init__(self, display, window):
        x = ctypes.cdll.LoadLibrary("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        x.XConnectionNumber.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.x = x
        self.dpy = x.XOpenDisplay(display.encode())
        self.window = int(window)
        self.root = x.XDefaultRootWindow(self.dpy)
        x.XSelectInput(self.dpy, self.root, 1 << 17)  # StructureNotifyMask: where the toolkit answers
        self.protocols = x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        self.ping_atom = x.XInternAtom(self.dpy, b"_NET_WM_PING", 0)
        self.fd = x.XConnectionNumber(self.dpy)
        self.serial = 0

    def ping(self, limit):
        """Seconds until the window answered, or None after limit."""
        self.serial += 1
        event = (ctypes.c_long * 24)()
        data = ctypes.cast(event, ctypes.POINTER(ctypes.c_long))
        ints = ctypes.cast(event, ctypes.POINTER(ctypes.c_int))
        ints[0] = 33  # ClientMessage
        data[4] = self.window  # window
        data[5] = self.protocols  # message_type
        ints[12] = 32  # format
        data[7] = self.ping_atom
        data[8] = self.serial
        data[9] = self.window
        start = time.monotonic()
        self.x.XSendEvent(self.dpy, self.window, 0, 0, ctypes.byref(event))
        self.x.XFlush(self.dpy)
        while time.monotonic() - start < limit:
            while self.x.XPending(self.dpy):
                got = (ctypes.c_long * 24)()
                self.x.XNextEvent(self.dpy, ctypes.byref(got))
                g = ctypes.cast(got, ctypes.POINTER(ctypes.c_long))
                gi = ctypes.cast(got, ctypes.POINTER(ctypes.c_int))
                if gi[0] == 33 and g[5] == self.protocols and g[7] == self.ping_atom and g[8] == self.serial:
                    return time.monotonic() - start
            select.select([self.fd], [], [], 0.05)
        return None

    def frozen(self, program, limit=LIMIT):
        """The longest round trip until one comes back within 50 ms."""
        worst = 0.0
        deadline = time.monotonic() + limit
        while time.monotonic() < deadline and program.poll() is None:
            took = self.ping(deadline - time.monotonic())
            if took is None:
                return None
            worst = max(worst, took)
            if took < 0.05:
                return worst
            time.sleep(0.01)
        return None

    def close(self):
        self.x.XCloseDisplay(self.dpy)


def step(name, program, pinger, action, out):
    action()
    frozen = pinger.frozen(program)
    alive = program.poll() is None
    rss = rw.status_kib(program.pid, "VmRSS") if alive else -1
    hwm = rw.status_kib(program.pid, "VmHWM") if alive else -1
    out.append((name, frozen, rss, hwm, alive))


def run_one(executable, size, workdir):
    results = []

    def scenario(desktop, program):
        window = rw.Window(desktop, desktop.find_window("TCP Server"))
        pinger = Pinger(desktop.env["DISPLAY"], window.id)
        time.sleep(1.0)
        results.append(("start", 0.0, rw.status_kib(program.pid, "VmRSS"), rw.status_kib(program.pid, "VmHWM"), True))
        big = os.path.join(workdir, "paste.txt")
        with open(big, "wb") as f:
            block = b"0123456789abcdef" * 65536
            left = size
            while left > 0:
                f.write(block[:left])
                left -= len(block)
        with open(big, "rb") as text:
            subprocess.run(["xclip", "-selection", "clipboard", "-i"], stdin=text, env=desktop.env, check=True,
                           timeout=60, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window.click(rw.PORT_BOX)
        desktop.keys("ctrl+a")
        step("paste", program, pinger, lambda: desktop.keys("ctrl+v"), results)
        if program.poll() is None:
            # A refusal's box (ours) is dismissed before Open.
            before = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=desktop.env,
                                    capture_output=True, text=True, timeout=30).stdout.split()
            if len(before) > 1:
                desktop.keys("Return")
                time.sleep(0.5)
            step("Open", program, pinger, lambda: window.click(rw.OPEN_CLOSE), results)
        if program.poll() is None:
            step("dismiss", program, pinger, lambda: desktop.keys("Return"), results)
        pinger.close()

    rw.run_in_xvfb(executable, scenario, prefix="tcp-server-port-paste-")
    return results


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    opts = dict(a[2:].split("=", 1) for a in sys.argv[1:] if a.startswith("--") and "=" in a)
    size = int(opts.get("size", 10_000_000))
    rounds = int(opts.get("rounds", 1))
    names = opts.get("names", ",".join(args)).split(",")
    with tempfile.TemporaryDirectory(prefix="tcp-server-port-paste-") as workdir:
        for r in range(rounds):
            for name, exe in zip(names, args):
                for what, frozen, rss, hwm, alive in run_one(exe, size, workdir):
                    f = "none in %.0f s" % LIMIT if frozen is None else "%.2f s" % frozen
                    print(f"round {r + 1} {name:8s} {size / 1e6:6.1f} MB  {what:8s} frozen {f:>10s}  "
                          f"RSS {rss / 1024:7.1f} MiB  peak {hwm / 1024:7.1f} MiB  {'alive' if alive else 'DEAD'}",
                          flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
