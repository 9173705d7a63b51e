#!/usr/bin/env python3
"""The log's selections in the real program, read back as other programs do.

Under a private Xvfb: a client sends lines; words (double click), lines
(triple click), Shift+keys, Ctrl+A and a mouse drag each set the X primary
selection, and Ctrl+C the clipboard, read with xclip; a middle click pastes
another program's primary selection into the log. Then a stream of a few
megabytes is copied whole and checked byte for byte against what was sent,
with the time the copy took to arrive. Exits with 77 (SKIPPED) where Xvfb,
xdotool or xclip are missing.

Usage: selection_xvfb_test.py TCP_SERVER_EXECUTABLE
"""

import os
import random
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import real_window as rw  # noqa: E402  (its display, desktop and window helpers)

SKIPPED = 77
STREAM_BYTES = 4 << 20


def primary(desktop):
    return desktop.run("xclip", "-o", "-selection", "primary")


def wait_primary(desktop, expected, what):
    seen = [None]

    def probe():
        seen[0] = primary(desktop)
        return seen[0] == expected
    try:
        rw.until(what, probe, pause=0.1)
    except rw.Failure:
        raise rw.Failure(f"{what}: the primary selection holds {seen[0]!r}, not {expected!r}") from None


def row_centres(desktop, window, count):
    """Where the first `count` rows of the log are: a click at each height
    and Shift+End tells which row it landed in."""
    left, top = window.at(rw.MEMO, dx=4, dy=0)
    rows = []
    last = None
    y = top + 1
    while len(rows) < count + 1 and y < top + 40 * count:
        desktop.click(left, y)
        desktop.keys("shift+End")
        text = primary(desktop)
        if text != last:
            rows.append(y)
            last = text
        y += 2
    if len(rows) < count + 1:
        raise rw.Failure(f"could not find {count} rows in the log")
    # A row runs from where it was first hit to where the next one was.
    return [(rows[i] + rows[i + 1]) // 2 for i in range(count)]


def scenario(desktop, program):
    window = rw.Window(desktop, desktop.find_window("TCP Server"))
    port = rw.free_port()
    window.open_on(port)
    client = rw.connect(port)
    client.sendall(b"hello world\r\nsecond_line here")
    lines = ["Some IP Connect!", "1", "hello world", "second_line here",
             "68 65 6C 6C 6F 20 77 6F 72 6C 64 0D 0A 73 65 63 6F 6E 64 5F 6C 69 6E 65 20 68 65 72 65 "]
    window.wait_log(lines)  # Ctrl+A, Ctrl+C: the clipboard
    wait_primary(desktop, "\n".join(lines), "Ctrl+A")

    # Shift+keys from the start of the log.
    desktop.click(*window.at(rw.MEMO, dy=rw.MEMO[3] - 20))
    desktop.keys("ctrl+Home")
    desktop.keys("shift+Right", "shift+Right", "shift+Right", "shift+Right")
    wait_primary(desktop, "Some", "Shift+Right")
    desktop.keys("shift+Down")
    wait_primary(desktop, "Some IP Connect!\n1", "Shift+Down")

    centres = row_centres(desktop, window, 4)
    x = window.at(rw.MEMO, dx=12)[0]  # inside the first word of a row

    # A middle click pastes another program's primary selection where it is
    # clicked (past the end of the row "1"), control pictures as bytes.
    subprocess.run(["xclip", "-i", "-selection", "primary"], input="mid\u241B".encode(), env=desktop.env,
                   check=True, timeout=10)
    desktop.run("xdotool", "mousemove", str(x + 300), str(centres[1]), "click", "2")
    lines[1] = "1mid\u241B"
    window.wait_log(lines)
    # Double click: a word; triple click: the line, up to the entry's break.
    desktop.run("xdotool", "mousemove", str(x), str(centres[2]), "click", "--repeat", "2", "--delay", "80", "1")
    wait_primary(desktop, "hello", "a double click on hello")
    desktop.run("xdotool", "mousemove", str(x), str(centres[3]), "click", "--repeat", "2", "--delay", "80", "1")
    wait_primary(desktop, "second_line", "a double click on second_line")
    desktop.run("xdotool", "mousemove", str(x), str(centres[2]), "click", "--repeat", "3", "--delay", "80", "1")
    wait_primary(desktop, "hello world", "a triple click on hello world")
    desktop.keys("ctrl+c")
    rw.until("Ctrl+C of the triple-clicked line", lambda: desktop.clipboard() == "hello world")

    # A mouse drag from the first row to the end of the second.
    desktop.run("xdotool", "mousemove", str(x - 8), str(centres[0]), "mousedown", "1",
                "mousemove", str(x + 300), str(centres[1]), "mouseup", "1")
    wait_primary(desktop, "Some IP Connect!\n1mid\u241B", "a mouse drag")

    # A stream of a few megabytes (letters only, so each block is one line)
    # copied whole: every block and hex line as sent.
    # Clear: the selection is gone, so is the primary selection; the
    # clipboard keeps its copy.
    window.click(rw.CLEAR)
    rw.until("the primary selection to go after Clear", lambda: subprocess.run(
        ["xclip", "-o", "-selection", "primary"], env=desktop.env, capture_output=True, timeout=10).returncode != 0)
    rw.check(desktop.clipboard() == "hello world", "Clear changed the clipboard")
    rng = random.Random(7)
    stream = bytes(rng.choice(b"abcdefghijklmnopqrstuvwxyz") for _ in range(STREAM_BYTES))
    client.settimeout(None)  # a sanitized program takes its time over megabytes
    client.sendall(stream)
    desktop.click(*window.at(rw.MEMO, dy=rw.MEMO[3] - 20))
    expected_size = 2 * len(stream) + 3 * len(stream)  # text, hex, at most this many breaks
    deadline = time.monotonic() + 180
    while True:
        desktop.keys("ctrl+a")
        desktop.keys("ctrl+c")
        started = time.monotonic()
        copied = desktop.run("xclip", "-o", "-selection", "clipboard", limit=120).encode()
        took = time.monotonic() - started
        text = copied.split(b"\n")[0::2]
        if sum(len(t) for t in text) >= len(stream) or time.monotonic() > deadline:
            break
        time.sleep(0.5)
    lines_out = copied.split(b"\n")
    rw.check(len(lines_out) % 2 == 0 and len(copied) < expected_size,
             f"the copy has {len(lines_out)} lines and {len(copied)} bytes")
    rw.check(b"".join(lines_out[0::2]) == stream, "the copied blocks are not the stream")
    rw.check(b"".join(lines_out[1::2]) == b"".join(b"%02X " % b for b in stream),
             "the copied hex lines are not the stream's")
    blocks = len(lines_out) // 2
    print(f"[ figures  ] copied {len(copied):,} bytes ({blocks} blocks of at most "
          f"{max(len(t) for t in lines_out[0::2]):,} bytes) in {took:.2f} s through xclip")
    client.close()
    desktop.close_window(window.id)
    program.wait(rw.WAIT)


def main():
    missing = [tool for tool in ("Xvfb", "xdotool", "xclip") if shutil.which(tool) is None]
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed")
        return SKIPPED
    executable = sys.argv[1]

    def run(desktop, program):
        scenario(desktop, program)
        print(f"ok: selections of the log on {desktop.display}")

    return rw.run_in_xvfb(executable, run, prefix="tcp-server-sel-")


if __name__ == "__main__":
    sys.exit(main())
