#!/usr/bin/env python3
"""Select all + Copy, and Clear, on a big log of the real program.

Starts tcp-server in a private Xvfb, streams MIB mebibytes of random bytes
into it from one loopback client, waits until the log has taken all of it
and the program is idle, then presses Ctrl+A and Ctrl+C and prints:
- how long the window was blocked at Ctrl+C (until it answers a request for
  the clipboard's targets, or shows its "too large" box),
- how long `xclip -o -selection clipboard | wc -c` takes, and the bytes,
- the peak RSS during the copy, the RSS before it, after Clear and at idle.
Every wait is bounded (--limit seconds).

Usage: big_log_copy.py TCP_SERVER_EXECUTABLE [--mib=N] [--limit=SECONDS] [--skip-copy]
"""

import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
import real_window as rw  # noqa: E402


def connections(port):
    count = 0
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] != "0A":
                count += 1
    return count


def owns_clipboard(desktop):
    result = subprocess.run(["xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"], env=desktop.env,
                            capture_output=True, timeout=600)
    return result.returncode == 0 and (b"UTF8_STRING" in result.stdout or b"text/plain" in result.stdout)


def box_shown(desktop):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=desktop.env,
                           capture_output=True, timeout=60)
    return len(found.stdout.split()) > 1  # the main window and the box


def mb(kib):
    return f"{kib / 1024:,.0f} MB"


def scenario(desktop, program, mib, limit, skip_copy):
    pid = program.pid
    window = rw.Window(desktop, desktop.find_window("TCP Server"))
    port = rw.free_port()
    window.set_port(port)
    window.click(rw.OPEN_CLOSE)
    rw.until(f"the listener on port {port}", lambda: rw.listening(port))
    rw.wait_idle(pid, limit)
    idle = rw.status_kib(pid, "VmRSS")

    client = socket.create_connection(("127.0.0.1", port))
    chunk = os.urandom(1 << 20)
    started = time.monotonic()
    for i in range(mib):
        client.sendall(chunk[i % 7:] + chunk[:i % 7])
    client.close()
    rw.until("the log to take the stream", lambda: connections(port) == 0, limit=limit, pause=0.2)
    rw.wait_idle(pid, limit)
    print(f"[ figures  ] {mib} MiB logged in {time.monotonic() - started:.1f} s; RSS {mb(rw.status_kib(pid, 'VmRSS'))}"
          f" (idle {mb(idle)}), peak so far {mb(rw.status_kib(pid, 'VmHWM'))}")

    if not skip_copy:
        desktop.click(*window.at(rw.MEMO, dy=rw.MEMO[3] - 20))
        desktop.keys("ctrl+a")
        rw.wait_idle(pid, limit)
        before = rw.status_kib(pid, "VmRSS")
        with open(f"/proc/{pid}/clear_refs", "w") as refs:
            refs.write("5")  # the peak starts again from here
        started = time.monotonic()
        desktop.keys("ctrl+c")
        outcome = rw.until("the copy or its box",
                           lambda: "copied" if owns_clipboard(desktop) else "box" if box_shown(desktop) else None,
                           limit=limit, pause=0.01)
        blocked = time.monotonic() - started
        print(f"[ figures  ] Ctrl+C: window answered after {blocked:.2f} s ({outcome})")
        started = time.monotonic()
        owns_clipboard(desktop) or box_shown(desktop)
        print(f"[ figures  ] (one probe of the window alone, idle: {time.monotonic() - started:.2f} s)")
        if outcome == "copied":
            started = time.monotonic()
            wc = subprocess.run("xclip -o -selection clipboard | wc -c", shell=True, env=desktop.env,
                                capture_output=True, timeout=limit)
            took = time.monotonic() - started
            print(f"[ figures  ] xclip -o | wc -c: {int(wc.stdout):,} bytes in {took:.1f} s")
        else:
            desktop.keys("Return")
            rw.until("the box to go", lambda: not box_shown(desktop), limit=limit)
        print(f"[ figures  ] RSS before the copy {mb(before)}, peak during it {mb(rw.status_kib(pid, 'VmHWM'))}")
        desktop.click(*window.at(rw.MEMO, dy=rw.MEMO[3] - 20))  # drops the selection

    window.click(rw.CLEAR)
    rw.wait_idle(pid, limit)
    print(f"[ figures  ] after Clear: RSS {mb(rw.status_kib(pid, 'VmRSS'))} (idle {mb(idle)})")
    desktop.close_window(window.id)
    program.wait(rw.WAIT)


def main():
    executable = sys.argv[1]
    options = dict(arg[2:].split("=", 1) if "=" in arg else (arg[2:], "1") for arg in sys.argv[2:])
    mib = int(options.get("mib", "100"))
    limit = float(options.get("limit", "900"))
    return rw.run_in_xvfb(executable, lambda desktop, program: scenario(desktop, program, mib, limit,
                                                                          "skip-copy" in options),
                          prefix="tcp-server-copy-")


if __name__ == "__main__":
    sys.exit(main())
