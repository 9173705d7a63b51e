#!/usr/bin/env python3
"""The real tcp-server in a real X server, used the way an operator would.

Starts Xvfb on a free display, runs the program, clicks its buttons with
xdotool where they are drawn, talks to it with two loopback clients, reads the
log back through the clipboard (click into it, select all, copy) and saves a
screenshot. Every wait is bounded.

Usage: real_window_test.py TCP_SERVER_EXECUTABLE SCREENSHOT_PNG
"""

import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from real_window import (CLEAR, MEMO, OPEN_CLOSE, SKIPPED, TEST_FRAME, TOOLS, TX, WAIT, WINDOW,  # noqa: E402
                         Failure, Window, check, connect, listening, missing_tools, quiet, receive,
                         run_in_xvfb, sees_end_of_stream, until, usual_port_if_free)


def scenario(desktop, program, screenshot_path):
    window = Window(desktop, desktop.find_window("TCP Server"))
    check((window.x, window.y) == WINDOW[:2], f"the window is at {window.x},{window.y}")
    check((window.width, window.height) == (round(WINDOW[2] * window.scale), round(WINDOW[3] * window.scale)),
          f"the window is {window.width}x{window.height}")

    port = usual_port_if_free()
    window.open_on(port)

    window.click(TX)
    lines = ["No IP Connect!!!!!!"]
    window.wait_log(lines)

    first = connect(port)
    lines += ["Some IP Connect!", "1"]
    window.wait_log(lines)
    first.sendall(b"Hello, server")
    lines += ["Hello, server", "48 65 6C 6C 6F 2C 20 73 65 72 76 65 72 "]
    window.wait_log(lines)

    second = connect(port)
    lines += ["Some IP Connect!", "2"]
    window.wait_log(lines)
    second.sendall(b"bytes\x00\xff\r\nmore\x1b\x7f")
    # The log draws control bytes as little hex boxes; copied, they are the
    # control pictures (U+2400 + byte, U+2421 for DEL). Other bytes are Latin-1.
    lines += ["bytes\u2400\u00ff", "more\u241b\u2421", "62 79 74 65 73 00 FF 0D 0A 6D 6F 72 65 1B 7F "]
    window.wait_log(lines)
    second.sendall(b"\x02frame \x97\x9c\x03")  # C1 bytes are boxes too, copied as Braille
    lines += ["\u2402frame \u2897\u289c\u2403", "02 66 72 61 6D 65 20 97 9C 03 "]
    window.wait_log(lines)

    window.click(TX)
    got = receive(first, len(TEST_FRAME))
    check(got == TEST_FRAME, f"the first client received {got!r}")
    check(quiet(first, 0.3) == b"", "the first client received more than the frame")
    check(quiet(second, 0.3) == b"", "the second client received something")
    desktop.click(*window.at(MEMO, dy=MEMO[3] - 20))  # drops the selection made by reading the log
    desktop.screenshot(screenshot_path, window.x, window.y, window.width, window.height)

    # Clear empties the log and keeps the clients; what the operator types
    # into the log stays there beside new entries.
    window.click(CLEAR)
    window.click(MEMO)
    desktop.type("my note")
    lines = ["my note"]
    window.wait_log(lines)
    first.sendall(b"xyz")
    lines += ["xyz", "78 79 7A "]
    window.wait_log(lines)

    window.click(OPEN_CLOSE)
    check(sees_end_of_stream(first), "the first client was not dropped by Close")
    check(sees_end_of_stream(second), "the second client was not dropped by Close")
    until("the listener to close", lambda: not listening(port))
    window.wait_log(lines)  # Close logs nothing
    first.close()
    second.close()

    # Closing the window drops the clients too, logs nothing and exits with 0.
    window.click(OPEN_CLOSE)
    until(f"the listener on port {port} again", lambda: listening(port))
    last = connect(port)
    window.wait_log(lines + ["Some IP Connect!", "1"])
    desktop.close_window(window.id)
    check(sees_end_of_stream(last), "closing the window did not drop the client")
    try:
        code = program.wait(WAIT)
    except subprocess.TimeoutExpired:
        raise Failure("the program did not end when its window was closed") from None
    check(code == 0, f"the program exited with {code}")
    last.close()


def main():
    executable, screenshot_path = sys.argv[1], sys.argv[2]
    missing = missing_tools(TOOLS)
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing))
        return SKIPPED

    def run(desktop, program):
        scenario(desktop, program, screenshot_path)
        print(f"ok: window on {desktop.display}, screenshot {screenshot_path}")

    return run_in_xvfb(executable, run)


if __name__ == "__main__":
    sys.exit(main())
