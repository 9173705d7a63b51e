#!/usr/bin/env python3
"""The real tcp-server while its log is full, and with standard error that
nobody reads, in a private Xvfb. Three drills, each printing its figures:

idle   Many idle clients connect (the descriptor limit raised); the CPU
       time the program uses over a span while reading, then over the same
       span while its log is full and reading waits. Figures only: the
       machine is shared, so nothing here passes or fails on a clock.
churn  The log filled (under an 800 MiB address-space limit), then clients
       connect and close as fast as one thread can while reading waits.
       The program must stay alive; its resident memory before and after
       the churn is printed. After Clear the clients that waited come in,
       and the log (small again, so it can be copied) reads back with every
       count line consistent.
stderr Standard error is a pipe that nobody reads. Each of thousands of
       X client messages that the toolkit does not handle makes it write a
       warning; the window must still answer (it hands another program its
       clipboard), and once the
       pipe's reader is gone, the program must still be alive and answer.

Usage: paused_listener_xvfb_test.py TCP_SERVER_EXECUTABLE [idle|churn|stderr ...]
       [--clients N] [--churn-seconds S] [--span S]
Exit code 77 when Xvfb, xdotool or xclip is missing or the program is built
with AddressSanitizer.
"""

import argparse
import ctypes
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from real_window import (CLEAR, MEMO, WAIT, Desktop, Display, Failure, Window, accept_queue,  # noqa: E402
                         check, connect, cpu_ticks, free_port, send_client_messages, status_kib, until)

SKIPPED = 77
ADDRESS_LIMIT = 800 << 20
TICKS = os.sysconf("SC_CLK_TCK")


def visible_windows(desktop):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                           env=desktop.env, capture_output=True, timeout=10)
    return set(found.stdout.decode().split())


def launch(executable, workdir, run, stderr=None, preexec_fn=None):
    """The program in an Xvfb of its own; run(desktop, program, window)."""
    display = Display(workdir)
    runtime = os.path.join(workdir, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime)
    env.pop("WAYLAND_DISPLAY", None)
    log_path = os.path.join(workdir, "tcp-server.log")
    with open(log_path, "wb") as log:
        program = subprocess.Popen([executable], env=env, stdout=log, stderr=stderr if stderr is not None else log,
                                   preexec_fn=preexec_fn)
    try:
        desktop = Desktop(display.name, env)
        window = Window(desktop, desktop.find_window("TCP Server"))
        return run(desktop, program, window)
    finally:
        if program.poll() is None:
            program.kill()
            program.wait(5)
        display.close()


def dismiss_boxes(desktop, window):
    for box in visible_windows(desktop) - {window.id}:
        desktop.run("xdotool", "windowfocus", box)
        desktop.keys("Return")
    until("the boxes to be dismissed", lambda: visible_windows(desktop) <= {window.id})


def fill_log(desktop, program, window, port, limit=300):
    """Floods from one client until the box says the log is full."""
    flood = connect(port)
    flood.setblocking(False)
    block = os.urandom(256 << 10)
    sent = 0
    deadline = time.monotonic() + limit
    while not visible_windows(desktop) - {window.id}:
        check(program.poll() is None, f"the program ended ({program.returncode}) during the flood")
        check(time.monotonic() < deadline, "the log did not fill")
        try:
            sent += flood.send(block)
        except BlockingIOError:
            time.sleep(0.002)
    return flood, sent


def cpu_share(pid, span):
    before = cpu_ticks(pid)
    time.sleep(span)
    return (cpu_ticks(pid) - before) / TICKS / span


# ---------------------------------------------------------------- idle


def raise_descriptor_limit(needed):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < needed:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(needed, soft)), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= needed


def drill_idle(executable, clients, span):
    if not raise_descriptor_limit(clients + 256):
        print(f"skipped the idle drill: the descriptor limit is below {clients + 256}")
        return None

    def run(desktop, program, window):
        port = free_port()
        window.open_on(port)
        idle = []
        for _ in range(clients):
            idle.append(socket.create_connection(("127.0.0.1", port), timeout=WAIT))
        until("every client to be accepted", lambda: accept_queue(port) == 0, limit=120)
        time.sleep(2)  # the lines laid out and painted
        reading = cpu_share(program.pid, span)
        flood, _ = fill_log(desktop, program, window, port)
        dismiss_boxes(desktop, window)
        time.sleep(2)
        paused = cpu_share(program.pid, span)
        check(program.poll() is None, "the program ended")
        print(f"[ figures  ] {clients} idle clients: {reading * 100:.1f} % of a core while reading, "
              f"{paused * 100:.1f} % while the log is full ({span:.0f} s each)")
        flood.close()
        for client in idle:
            client.close()
    with tempfile.TemporaryDirectory(prefix="tcp-server-idle-") as workdir:
        return launch(executable, workdir, run, preexec_fn=lowered_address_space)


# ---------------------------------------------------------------- churn


def lowered_address_space():
    resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_LIMIT, ADDRESS_LIMIT))


def consistent_counts(lines):
    """The first count line that does not follow from the notices before it
    (none open at the start of what is read back after a Clear is not
    assumed: the first count sets the base), or None."""
    open_now = None
    for i, line in enumerate(lines):
        if line == "Some IP Connect!":
            if i + 1 >= len(lines) or not lines[i + 1].isdigit():
                return f"line {i + 1}: a connect without its count"
            count = int(lines[i + 1])
            if open_now is not None and count != open_now + 1:
                return f"line {i + 2} counts {count}, {open_now + 1} expected"
            open_now = count
        elif line == "Some IP Disonnect!" and open_now is not None:
            open_now -= 1
    return None


def drill_churn(executable, seconds):
    def run(desktop, program, window):
        port = free_port()
        window.open_on(port)
        flood, sent = fill_log(desktop, program, window, port)
        dismiss_boxes(desktop, window)
        rss_at_stop = status_kib(program.pid, "VmRSS")
        cycles = waited = 0
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            try:
                client = socket.create_connection(("127.0.0.1", port), timeout=0.5)
                client.close()
                cycles += 1
            except OSError:
                waited += 1  # the listen queue is full: the program has stopped accepting
            if cycles % 1000 == 0:
                check(program.poll() is None, f"the program ended ({program.returncode}) after {cycles} cycles")
        time.sleep(2)
        check(program.poll() is None, f"the program ended ({program.returncode})")
        rss_after = status_kib(program.pid, "VmRSS")
        queued = accept_queue(port)
        check(visible_windows(desktop) == {window.id}, "a box came during the churn")
        # Clear: what waited comes in (the flood's last bytes, then the
        # clients in the listen queue, each connect and disconnect), and the
        # log, small again, can be copied and read back.
        flood.close()
        window.click(CLEAR)
        until("the listen queue to drain", lambda: accept_queue(port) == 0, limit=120)
        time.sleep(2)
        check(program.poll() is None, "the program ended after Clear")
        lines = window.log_text().split("\n")
        connects = lines.count("Some IP Connect!")
        disconnects = lines.count("Some IP Disonnect!")
        fault = consistent_counts(lines)
        check(fault is None, f"the log read back after Clear: {fault}")
        print(f"[ figures  ] churn for {seconds:.0f} s while the log is full ({sent >> 20} MiB of flood sent): "
              f"{cycles} connect+close cycles, {waited} connects that timed out waiting; resident "
              f"{rss_at_stop / 1024:.0f} MiB at the stop, {rss_after / 1024:.0f} MiB after the churn "
              f"({(rss_after - rss_at_stop) / 1024:+.1f} MiB); {queued} waiting in the listen queue; after Clear "
              f"read back {connects} connects and {disconnects} disconnects, every count consistent")

    with tempfile.TemporaryDirectory(prefix="tcp-server-churn-") as workdir:
        return launch(executable, workdir, run, preexec_fn=lowered_address_space)


# ---------------------------------------------------------------- stderr


class Pinger:
    """Asks the window for the clipboard it owns, as another program pastes:
    only the window's thread can answer."""

    def __init__(self, desktop, window):
        self.desktop = desktop
        desktop.click(*window.at(MEMO))
        desktop.type("ping")
        desktop.keys("ctrl+a", "ctrl+c")
        until("the window to own the clipboard", lambda: self.ping(5) is not None)

    def ping(self, limit):
        """Seconds until the answer, or None after limit."""
        started = time.monotonic()
        try:
            got = subprocess.run(["xclip", "-o", "-selection", "clipboard"], env=self.desktop.env,
                                 capture_output=True, timeout=limit)
        except subprocess.TimeoutExpired:
            return None
        return time.monotonic() - started if got.returncode == 0 and got.stdout == b"ping" else None


# A window gone (the program ended) is an X error for whoever sends to it,
# and Xlib's default handler would end this script with it.
_X_ERRORS_IGNORED = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p)(lambda display, error: 0)


def ignore_x_errors():
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XSetErrorHandler.argtypes = [ctypes.c_void_p]
    xlib.XSetErrorHandler(ctypes.cast(_X_ERRORS_IGNORED, ctypes.c_void_p))


def drill_stderr(executable, messages):
    ignore_x_errors()
    read_end, write_end = os.pipe()
    still_open = {read_end, write_end}

    def close(fd):
        os.close(fd)
        still_open.discard(fd)

    def run(desktop, program, window):
        close(write_end)
        pinger = Pinger(desktop, window)
        sent = 0
        for _ in range(messages // 100):
            send_client_messages(desktop.display, window.id, [("TCP_SERVER_DRILL_UNHANDLED", [1])] * 100)
            sent += 100
        answered = [pinger.ping(5) for _ in range(10)]
        full = sum(1 for a in answered if a is not None)
        close(read_end)  # the reader goes
        for _ in range(10):
            if program.poll() is not None:
                break
            send_client_messages(desktop.display, window.id, [("TCP_SERVER_DRILL_UNHANDLED", [2])] * 100)
        time.sleep(1)
        alive = program.poll() is None
        after = [pinger.ping(5) for _ in range(5)] if alive else []
        gone = sum(1 for a in after if a is not None)
        worst = max((a for a in answered + after if a is not None), default=None)
        print(f"[ figures  ] standard error a pipe nobody reads, {sent} unhandled messages sent: "
              f"{full} of 10 pings answered; after the reader went and 1000 more: "
              f"{'alive' if alive else f'ended ({program.returncode})'}, {gone} of 5 pings answered"
              + (f"; slowest answer {worst * 1000:.0f} ms" if worst is not None else ""))
        check(full == 10, f"{10 - full} of 10 pings went unanswered with standard error full")
        check(alive, f"the program ended ({program.returncode}) once the reader went")
        check(gone == 5, f"{5 - gone} of 5 pings went unanswered after the reader went")
    try:
        with tempfile.TemporaryDirectory(prefix="tcp-server-stderr-") as workdir:
            return launch(executable, workdir, run, stderr=write_end)
    finally:
        for fd in list(still_open):
            close(fd)


def sanitized(executable):
    symbols = subprocess.run(["nm", "-D", executable], capture_output=True, text=True)
    return "__asan_init" in symbols.stdout


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("executable")
    parser.add_argument("drills", nargs="*", default=["idle", "churn", "stderr"])
    parser.add_argument("--clients", type=int, default=2000)
    parser.add_argument("--churn-seconds", type=float, default=15)
    parser.add_argument("--span", type=float, default=10)
    parser.add_argument("--messages", type=int, default=3000)
    args = parser.parse_args()
    missing = [tool for tool in ("Xvfb", "xdotool", "xclip") if shutil.which(tool) is None]
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed")
        return SKIPPED
    if sanitized(args.executable):
        print("SKIPPED: the program is built with AddressSanitizer")
        return SKIPPED
    drills = {"idle": lambda: drill_idle(args.executable, args.clients, args.span),
              "churn": lambda: drill_churn(args.executable, args.churn_seconds),
              "stderr": lambda: drill_stderr(args.executable, args.messages)}
    failed = False
    for name in args.drills:
        try:
            drills[name]()
        except (Failure, subprocess.SubprocessError, OSError) as failure:
            print(f"FAILED ({name}): {failure}", file=sys.stderr)
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
