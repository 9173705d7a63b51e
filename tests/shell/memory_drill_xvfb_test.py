#!/usr/bin/env python3
"""The real tcp-server flooded past the memory it may use, in a private Xvfb.

Each drill starts the program under a ceiling (a 400 MB memory cgroup, v2
where the machine has the memory controller there, v1 otherwise; then an
address-space limit of 800 MiB), opens the listener and lets four clients
send random bytes as fast as they can. The program must stay alive and
stop reading once its log is full: one box says so, the clients are held
back by TCP (their sends stall, nobody is reset), and no second box comes
while it waits. After Clear the program reads again at once; every byte
that waited is read; markers the clients send afterwards are logged, and
their disconnects too. Prints how far the flood got, the program's memory
at the stop and the time from Clear to the first byte moving again.

The cgroup drill is skipped where no memory cgroup can be made here (not
root, no memory controller mounted) and says what is missing. Exit code 77
when neither drill could run, when the program is built with
AddressSanitizer (whose shadow memory and quarantine are not what the
budget plans for), or when Xvfb, xdotool or xclip is missing.

With --listener the same flood drills run with assistive technology on (a
private session bus and accessibility bus) and an AT-SPI client listening
to the log's text, value and notification events, as a screen reader does:
the program must pause as it does without one. Prints the listener's and
the accessibility bus's memory too. Skipped (77) without the accessibility
bus or python3-pyatspi.

Usage: memory_drill_xvfb_test.py TCP_SERVER_EXECUTABLE [--listener]
"""

import errno
import os
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from real_window import (CLEAR, MEMO, WAIT, Failure, Window, check, connect, free_port, status_kib,  # noqa: E402
                              run_in_xvfb, until)

SKIPPED = 77
CGROUP_LIMIT = 400_000_000
ADDRESS_LIMIT = 800 << 20
CLIENTS = 4
CHUNK = 256 << 10
FLOOD_WAIT = 240.0  # seconds for a flood to fill the log on a slow machine
STALL = 2.0  # seconds without a byte moving that show the clients are held


def missing_tools():
    return [tool for tool in ("Xvfb", "xdotool", "xclip") if shutil.which(tool) is None]


def visible_windows(desktop):
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                           env=desktop.env, capture_output=True, timeout=10)
    return set(found.stdout.decode().split())


def tcp_queues(port):
    """(bytes the program has not read yet, bytes the clients have not got
    out) over every connection to port, from the kernel's table."""
    unread = unsent = 0
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            local = int(fields[1].split(":")[1], 16)
            remote = int(fields[2].split(":")[1], 16)
            tx, rx = (int(v, 16) for v in fields[4].split(":"))
            if fields[3] != "01":  # established only
                continue
            if local == port:
                unread += rx
            elif remote == port:
                unsent += tx
    return unread, unsent


class MemoryCgroup:
    """A memory cgroup of our own below this process's, limited to limit
    bytes: in the unified hierarchy when it has the memory controller, in
    the v1 memory hierarchy otherwise."""

    def __init__(self, limit):
        self.path = None
        self.missing = None
        mounts = {}
        with open("/proc/self/mountinfo") as info:
            for line in info:
                before, _, after = line.partition(" - ")
                fields, tail = before.split(), after.split()
                if tail[0] == "cgroup2":
                    mounts["v2"] = fields[4]
                elif tail[0] == "cgroup" and "memory" in tail[2].split(","):
                    mounts["v1"] = fields[4]
        own = {}
        with open("/proc/self/cgroup") as groups:
            for line in groups:
                hierarchy, controllers, path = line.rstrip("\n").split(":", 2)
                if hierarchy == "0":
                    own["v2"] = path
                elif "memory" in controllers.split(","):
                    own["v1"] = path
        name = f"tcp-server-drill-{os.getpid()}"
        tried = []
        for version, limit_file in (("v2", "memory.max"), ("v1", "memory.limit_in_bytes")):
            if version not in mounts or version not in own:
                tried.append(f"no {version} memory hierarchy")
                continue
            parent = mounts[version] + own[version]
            if version == "v2":
                try:
                    with open(os.path.join(parent, "cgroup.controllers")) as c:
                        if "memory" not in c.read().split():
                            tried.append("v2 without the memory controller")
                            continue
                    with open(os.path.join(parent, "cgroup.subtree_control"), "w") as c:
                        c.write("+memory")
                except OSError as e:
                    tried.append(f"v2: {e.strerror}")
                    continue
            path = os.path.join(parent, name)
            try:
                os.mkdir(path)
                with open(os.path.join(path, limit_file), "w") as f:
                    f.write(str(limit))
            except OSError as e:
                tried.append(f"{version}: cannot make {path}: {e.strerror}")
                try:
                    os.rmdir(path)
                except OSError:
                    pass
                continue
            self.path, self.version = path, version
            return
        self.missing = "; ".join(tried)

    def enter(self):
        """In the program's process, before it starts."""
        with open(os.path.join(self.path, "cgroup.procs"), "w") as procs:
            procs.write(str(os.getpid()))

    def peak(self):
        name = "memory.peak" if self.version == "v2" else "memory.max_usage_in_bytes"
        try:
            with open(os.path.join(self.path, name)) as f:
                return int(f.read())
        except (OSError, ValueError):
            return None

    def remove(self):
        deadline = time.monotonic() + 10
        while True:
            try:
                os.rmdir(self.path)
                return
            except OSError as e:
                if e.errno != errno.EBUSY or time.monotonic() > deadline:
                    print(f"note: could not remove {self.path}: {e.strerror}")
                    return
                time.sleep(0.1)


class Flood:
    """Clients that send as much as the program lets them, never blocking."""

    def __init__(self, port):
        self.pattern = os.urandom(4 << 20)
        self.clients = []
        for _ in range(CLIENTS):
            client = connect(port)
            client.setblocking(False)
            self.clients.append(client)
        self.offsets = [0] * CLIENTS
        self.sent = 0

    def offer(self):
        """Offers every client's next bytes; returns how many went out."""
        moved = 0
        for i, client in enumerate(self.clients):
            at = self.offsets[i] % (len(self.pattern) - CHUNK)
            try:
                n = client.send(self.pattern[at:at + CHUNK])
            except BlockingIOError:
                continue
            except OSError as e:
                raise Failure(f"client {i} could not send: {e}") from None
            self.offsets[i] += n
            moved += n
        self.sent += moved
        return moved

    def run_until(self, what, done, limit):
        deadline = time.monotonic() + limit
        while not done():
            if time.monotonic() > deadline:
                raise Failure(f"timed out waiting for {what} ({self.sent >> 20} MiB sent)")
            if self.offer() == 0:
                time.sleep(0.002)


def scenario(desktop, program, ceiling, cgroup):
    window = Window(desktop, desktop.find_window("TCP Server"))
    port = free_port()
    window.open_on(port)
    flood = Flood(port)
    window.wait_log(sum((["Some IP Connect!", str(n)] for n in range(1, CLIENTS + 1)), []))

    started = time.monotonic()
    boxes = [set()]

    def box_shown():
        check(program.poll() is None, f"the program ended ({program.returncode}) after "
                                      f"{flood.sent >> 20} MiB of flood")
        boxes[0] = visible_windows(desktop) - {window.id}
        return boxes[0]
    flood.run_until("the box saying the log is full", box_shown, FLOOD_WAIT)
    stop_after = time.monotonic() - started
    check(len(boxes[0]) == 1, f"{len(boxes[0])} boxes at once")
    box = next(iter(boxes[0]))

    # Held back: the clients' sends stall for good; no second box.
    last_move = [time.monotonic()]

    def stalled():
        check(program.poll() is None, "the program ended while the log was full")
        if flood.offer() > 0:
            last_move[0] = time.monotonic()
        return time.monotonic() - last_move[0] > STALL
    until("the clients to be held back", stalled, limit=FLOOD_WAIT, pause=0.01)
    unread, unsent = tcp_queues(port)
    taken = flood.sent - unread - unsent
    rss = status_kib(program.pid, "VmRSS") << 10
    vm = status_kib(program.pid, "VmSize") << 10
    check(visible_windows(desktop) - {window.id} == {box}, "another box came while the log was full")

    desktop.run("xdotool", "windowfocus", box)
    desktop.keys("Return")
    until("the box to be dismissed", lambda: box not in visible_windows(desktop))

    # Clear: reading resumes, and the first byte moves again.
    clicked = time.monotonic()
    window.click(CLEAR)
    click_took = time.monotonic() - clicked  # xdotool's own start and run
    until("a client's bytes to move after Clear", lambda: flood.offer() > 0, pause=0.001)
    resumed_in = time.monotonic() - clicked
    # Everything that waited is read (the clients send nothing new now).
    until("every waiting byte to be read", lambda: tcp_queues(port) == (0, 0), limit=FLOOD_WAIT, pause=0.1)
    check(visible_windows(desktop) == {window.id}, "a box came after Clear")
    check(program.poll() is None, "the program ended after Clear")

    # After the flood: each client's marker is logged, then its disconnect.
    # (An empty log copies nothing, so the first marker shows the Clear.)
    window.click(CLEAR)
    lines = []
    for i, client in enumerate(flood.clients):
        client.setblocking(True)
        marker = f"marker {i} after the flood".encode()
        client.sendall(marker)
        lines += [marker.decode(), "".join(f"{b:02X} " for b in marker)]
        window.wait_log(lines)
    for client in flood.clients:
        client.close()
    lines += ["Some IP Disonnect!"] * CLIENTS
    window.wait_log(lines)

    check(program.poll() is None, "the program ended")
    desktop.close_window(window.id)
    check(program.wait(WAIT) == 0, "the program did not exit cleanly")
    peak = cgroup.peak() if cgroup else None
    print(f"[ figures  ] {ceiling}: log full after {stop_after:.1f} s; the program took "
          f"{taken / 1e6:.0f} MB of the flood ({flood.sent / 1e6:.0f} MB sent, the rest waited in the kernel); "
          f"at the stop {rss / 1e6:.0f} MB resident, {vm / 1e6:.0f} MB of address space"
          + (f", cgroup peak {peak / 1e6:.0f} MB" if peak else "")
          + f"; from the Clear click to bytes moving again {resumed_in * 1000:.0f} ms "
          f"(of which {click_took * 1000:.0f} ms running xdotool)")


# An AT-SPI client that hears every text, value and notification event and
# reads what each carries, as a screen reader does.
LISTENER = """
import pyatspi
heard = [0, 0]
def on_event(event):
    heard[0] += 1
    heard[1] += len(str(event.any_data))
for kind in ("object:text-changed:insert", "object:text-changed:delete",
             "object:property-change:accessible-value", "object:state-changed:showing"):
    pyatspi.Registry.registerEventListener(on_event, kind)
print("listening", flush=True)
pyatspi.Registry.start()
"""
SYSTEM_PYTHON = "/usr/bin/python3"  # where Debian's python3-pyatspi installs


class Listener:
    """The accessibility bus with assistive technology on, and LISTENER."""

    def __init__(self):
        import atspi_session
        self.bus = subprocess.Popen([atspi_session.BUS_LAUNCHER, "--launch-immediately", "--a11y=1"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        until("the accessibility bus", lambda: atspi_session.name_has_owner("org.a11y.Bus"), limit=WAIT)
        self.client = subprocess.Popen([SYSTEM_PYTHON, "-c", LISTENER], stdout=subprocess.PIPE,
                                       stderr=subprocess.DEVNULL, text=True)
        line = self.client.stdout.readline()
        check("listening" in line, "the AT-SPI listener did not start")

    def bus_daemon(self):
        """The accessibility bus's dbus-daemon: the launcher's child."""
        try:
            with open(f"/proc/{self.bus.pid}/task/{self.bus.pid}/children") as f:
                return int(f.read().split()[0])
        except (OSError, IndexError, ValueError):
            return None

    def figures(self):
        daemon = self.bus_daemon()
        bus = status_kib(daemon, "VmHWM") if daemon else 0
        client = status_kib(self.client.pid, "VmHWM") if self.client.poll() is None else 0
        return f"accessibility bus peak {bus >> 10} MiB resident, listener peak {client >> 10} MiB"

    def close(self):
        for p in (self.client, self.bus):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(5)


def drill_cgroup(executable):
    cgroup = MemoryCgroup(CGROUP_LIMIT)
    if cgroup.path is None:
        print(f"skipped the cgroup drill: no memory cgroup can be made here ({cgroup.missing})")
        return None
    try:
        name = f"{CGROUP_LIMIT // 1_000_000} MB memory cgroup {cgroup.version}"
        return run_in_xvfb(executable, lambda d, p: scenario(d, p, name, cgroup),
                           prefix="tcp-server-memory-cgroup-", preexec_fn=cgroup.enter,
                           failed=f"FAILED in a {name}") == 0
    finally:
        cgroup.remove()


def sanitized(executable):
    symbols = subprocess.run(["nm", "-D", executable], capture_output=True, text=True)
    return "__asan_init" in symbols.stdout


def drill_address_space(executable):

    def lowered():
        resource.setrlimit(resource.RLIMIT_AS, (ADDRESS_LIMIT, ADDRESS_LIMIT))
    name = f"RLIMIT_AS of {ADDRESS_LIMIT >> 20} MiB"
    return run_in_xvfb(executable, lambda d, p: scenario(d, p, name, None),
                       prefix="tcp-server-memory-as-", preexec_fn=lowered, failed=f"FAILED under {name}") == 0


PASTE_LIMIT = 1 << 30
PASTE_SIZE = 200_000_000


def paste_scenario(desktop, program, workdir):
    """A paste of 200 MB under a 1 GiB address space: one box (the text does
    not fit, or the memory for it could not be had), the log as it was."""
    window = Window(desktop, desktop.find_window("TCP Server"))
    desktop.click(*window.at(MEMO))
    desktop.type("before")
    window.wait_log(["before"])
    big = os.path.join(workdir, "paste.txt")
    with open(big, "wb") as f:
        block = b"0123456789abcdef" * 65536
        for _ in range(PASTE_SIZE // len(block)):
            f.write(block)
    with open(big, "rb") as text:
        # xclip serves the selection from the background until another
        # program takes it over.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], stdin=text, env=desktop.env, check=True,
                       timeout=WAIT, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.unlink(big)
    desktop.click(*window.at(MEMO, dy=MEMO[3] - 20))
    started = time.monotonic()
    desktop.keys("ctrl+End", "ctrl+v")

    def box():
        check(program.poll() is None, f"the program ended ({program.returncode}) on the paste")
        return visible_windows(desktop) - {window.id}
    boxes = until("a box about the paste", box, limit=FLOOD_WAIT, pause=0.1)
    took = time.monotonic() - started
    check(len(boxes) == 1, f"{len(boxes)} boxes for one paste")
    shown = next(iter(boxes))
    desktop.run("xdotool", "windowfocus", shown)
    desktop.keys("Return")
    until("the box to be dismissed", lambda: shown not in visible_windows(desktop))
    window.wait_log(["before"])
    check(program.poll() is None, "the program ended")
    desktop.close_window(window.id)
    check(program.wait(WAIT) == 0, "the program did not exit cleanly")
    print(f"[ figures  ] a {PASTE_SIZE // 1_000_000} MB paste under RLIMIT_AS of {PASTE_LIMIT >> 20} MiB: "
          f"refused with one box after {took:.1f} s, the log unchanged")


def drill_paste(executable):
    def lowered():
        resource.setrlimit(resource.RLIMIT_AS, (PASTE_LIMIT, PASTE_LIMIT))
    with tempfile.TemporaryDirectory(prefix="tcp-server-paste-") as workdir:
        return run_in_xvfb(executable, lambda d, p: paste_scenario(d, p, workdir), prefix="tcp-server-memory-paste-",
                           preexec_fn=lowered, failed="FAILED on a big paste") == 0


def main():
    executable = sys.argv[1]
    missing = missing_tools()
    if missing:
        print(f"SKIPPED: {', '.join(missing)} not installed")
        return SKIPPED
    if sanitized(executable):
        # Its shadow memory takes terabytes of address space, and its
        # quarantine holds freed memory: not what the budget plans for.
        print("SKIPPED: the program is built with AddressSanitizer")
        return SKIPPED
    if "--listener" in sys.argv[2:]:
        import atspi_session
        if not os.environ.get("ATSPI_SESSION_INSIDE"):
            return atspi_session.run_in_session(sys.argv)
        if subprocess.run([SYSTEM_PYTHON, "-c", "import pyatspi"], capture_output=True).returncode != 0:
            print("SKIPPED: no Python AT-SPI client here; install python3-pyatspi")
            return SKIPPED
        listener = Listener()
        try:
            results = [drill_cgroup(executable), drill_address_space(executable)]
            print(f"[ figures  ] with a listener: {listener.figures()}")
        finally:
            listener.close()
    else:
        results = [drill_cgroup(executable), drill_address_space(executable), drill_paste(executable)]
    ran = [r for r in results if r is not None]
    if not ran:
        print("SKIPPED: neither drill could run here")
        return SKIPPED
    return 0 if all(ran) else 1


if __name__ == "__main__":
    sys.exit(main())
