#!/usr/bin/env python3
"""Starts a tcp-server executable in an Xvfb server of its own and waits for
its window: the window must be mapped and carry an icon (_NET_WM_ICON) at each
expected size, and no image format plugin of Qt's may have been loaded for it.

Usage: window_probe.py TCP_SERVER_EXECUTABLE [SIZE ...]
Exits 0 when the window is there with its icons, 77 (skipped) when Xvfb,
xdotool or xprop is missing, 1 otherwise.
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from real_window import Display, Failure  # noqa: E402  (the Xvfb helper, shared with the window tests)

WAIT = 60.0  # seconds for the server or the window to appear
SKIPPED = 77
TOOLS = ("Xvfb", "xdotool", "xprop")


def missing_tools():
    return [tool for tool in TOOLS if shutil.which(tool) is None]


def stop(process):
    process.terminate()
    try:
        process.wait(10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def icon_sizes(xprop_output):
    """The (width, height) of every image in xprop's _NET_WM_ICON output."""
    return sorted({(int(w), int(h)) for w, h in re.findall(r"Icon \((\d+) x (\d+)\)", xprop_output)})


def probe_window(executable, sizes):
    """Runs the program until its window is mapped; returns a description of
    the window and its icon sizes, or raises Failure."""
    with tempfile.TemporaryDirectory(prefix="window-probe-") as workdir, \
            open(os.path.join(workdir, "program.log"), "w+b") as program_log:
        xvfb = Display(workdir, "1024x768x24", limit=WAIT)
        env = {k: v for k, v in os.environ.items() if k not in ("QT_QPA_PLATFORM", "WAYLAND_DISPLAY")}
        env["DISPLAY"] = xvfb.name
        program = None
        try:
            program = subprocess.Popen([os.path.abspath(executable)], env=env, stdout=program_log,
                                       stderr=subprocess.STDOUT, cwd=workdir)
            deadline = time.monotonic() + WAIT
            window = ""
            while not window:
                if program.poll() is not None:
                    program_log.seek(0)
                    raise Failure(f"{executable} exited with {program.returncode} before its window "
                                  f"showed:\n{program_log.read().decode(errors='replace')}")
                if time.monotonic() > deadline:
                    raise Failure(f"no window of {executable} was mapped within {WAIT:.0f} s")
                found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(program.pid)],
                                       env=env, capture_output=True, text=True, timeout=10)
                window = found.stdout.split()[0] if found.stdout.split() else ""
                if not window:
                    time.sleep(0.1)
            name = subprocess.run(["xdotool", "getwindowname", window], env=env,
                                  capture_output=True, text=True, timeout=10).stdout.strip()
            icons = subprocess.run(["xprop", "-len", "100000000", "-id", window, "_NET_WM_ICON"], env=env,
                                   capture_output=True, text=True, timeout=10).stdout
            got = icon_sizes(icons)
            wanted = sorted((size, size) for size in sizes)
            if not got:
                raise Failure(f"the window '{name}' has no icon: {icons.strip()[:200]}")
            if wanted and got != wanted:
                raise Failure(f"the window '{name}' has icons {got}, expected {wanted}")
            # The icons are PNGs read as such: none of Qt's image format
            # plugins (gif, ico, jpeg, svg with its library) is loaded to
            # guess what they are.
            with open(f"/proc/{program.pid}/maps") as maps:
                plugins = sorted({os.path.basename(line.split()[-1]) for line in maps if "/imageformats/" in line})
            if plugins:
                raise Failure(f"the window loaded Qt's image format plugins {plugins} on its way to the screen")
            return f"window '{name}' mapped, icons {', '.join(f'{w}x{h}' for w, h in got)}"
        finally:
            if program is not None:
                stop(program)
            xvfb.close()


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    missing = missing_tools()
    if missing:
        print(f"SKIPPED: {' and '.join(missing)} not installed (scripts/packages/test.txt lists them)")
        return SKIPPED
    try:
        print(probe_window(argv[1], [int(size) for size in argv[2:]]))
    except Failure as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
