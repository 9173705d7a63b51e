"""The real tcp-server's window in an X server, as the drills drive it.

What the window drills, the package check, the benchmarks of the real
window and the screenshot script share: an Xvfb of their own, the desktop's
mouse, keyboard, clipboard and screen (xdotool, xclip, import), the window's
controls at their designed places, loopback clients, and a run of the
program in its own Xvfb that reports failures with the end of its output.
"""

import ctypes
import os
import random
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import time

# The window's outer place and size, and the controls' places, at 96 dpi.
WINDOW = (386, 192, 468, 458)
OPEN_CLOSE = (24, 392, 75, 25)
TX = (160, 392, 75, 25)
CLEAR = (296, 392, 75, 25)
MEMO = (0, 8, 457, 345)
PORT_BOX = (24, 360, 81, 21)

TEST_FRAME = (b"$$J\x15" b"9DO\xff" b"U050256.502,V,2232.6551,N,11404.9562,E,,0.00,210807,")
assert len(TEST_FRAME) == 60

WAIT = 60.0  # seconds for anything to happen (a sanitized build on a busy machine is slow)


class Failure(Exception):
    pass


def until(what, probe, limit=WAIT, pause=0.05):
    """Calls probe until it returns something true; fails after limit."""
    deadline = time.monotonic() + limit
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure(f"timed out waiting for {what}")
        time.sleep(pause)


class Display:
    """An Xvfb server on a display number that it picks itself."""

    def __init__(self, workdir, screen="1280x1024x24", limit=WAIT):
        read_end, write_end = os.pipe()
        self.log = open(os.path.join(workdir, "xvfb.log"), "wb")
        self.process = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-dpi", "96",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_end,), stdout=self.log, stderr=subprocess.STDOUT)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + limit
        try:
            while not number.endswith(b"\n"):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([read_end], [], [], left)[0]:
                    raise Failure("Xvfb did not start")
                chunk = os.read(read_end, 16)
                if not chunk:
                    raise Failure("Xvfb exited at start")
                number += chunk
        except Failure:
            self.close()
            raise
        finally:
            os.close(read_end)
        self.name = ":" + number.decode().strip()

    def close(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(5)
        self.log.close()


class Desktop:
    """Mouse, keyboard, clipboard and screen of one display."""

    def __init__(self, display, env):
        self.display = display
        self.env = env

    def run(self, *args, limit=10):
        result = subprocess.run(args, env=self.env, capture_output=True, timeout=limit)
        if result.returncode != 0:
            raise Failure(f"{' '.join(args)} failed: {result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode("utf-8", errors="replace")

    def find_window(self, title):
        def probe():
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                                   env=self.env, capture_output=True, timeout=10)
            return found.stdout.split()[0].decode() if found.returncode == 0 and found.stdout else None
        return until(f"the window '{title}'", probe, pause=0.2)

    def geometry(self, window):
        values = {}
        for line in self.run("xdotool", "getwindowgeometry", "--shell", window).splitlines():
            key, _, value = line.partition("=")
            values[key] = int(value) if value.isdigit() else value
        return values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]

    def click(self, x, y):
        # No --sync: it waits forever when the pointer is already there.
        self.run("xdotool", "mousemove", str(x), str(y), "click", "1")

    def keys(self, *keys):
        self.run("xdotool", "key", "--clearmodifiers", *keys)

    def type(self, text):
        self.run("xdotool", "type", "--delay", "30", text)

    def clipboard(self):
        return self.run("xclip", "-o", "-selection", "clipboard")

    def screenshot(self, path, x, y, width, height):
        self.run("import", "-window", "root", "-crop", f"{width}x{height}+{x}+{y}", "+repage", path, limit=30)

    def close_window(self, window):
        """Asks the window to close, as a window manager's close button does."""
        send_client_messages(self.display, window, [("WM_PROTOCOLS", [b"WM_DELETE_WINDOW"])])


def send_client_messages(display, window, messages):
    """Sends the window X ClientMessage events of format 32, in order: each
    (message type, up to five longs), the type and any bytes among the
    longs being atom names."""
    xlib = ctypes.cdll.LoadLibrary("libX11.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    xlib.XOpenDisplay.argtypes = [ctypes.c_char_p]
    xlib.XInternAtom.restype = ctypes.c_ulong
    xlib.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    xlib.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    xlib.XFlush.argtypes = [ctypes.c_void_p]
    xlib.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                    ("message_type", ctypes.c_ulong), ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    connection = xlib.XOpenDisplay(display.encode())
    if not connection:
        raise Failure(f"cannot open the display {display} to send the window a message")
    try:
        for message, data in messages:
            event = Event()
            event.xclient.type = 33  # ClientMessage
            event.xclient.window = int(window)
            event.xclient.message_type = xlib.XInternAtom(connection, message.encode(), 0)
            event.xclient.format = 32
            for i, value in enumerate(data):
                event.xclient.data[i] = xlib.XInternAtom(connection, value, 0) if isinstance(value, bytes) else value
            xlib.XSendEvent(connection, int(window), 0, 0, ctypes.byref(event))
        xlib.XFlush(connection)
    finally:
        xlib.XCloseDisplay(connection)


def status_kib(pid, field):
    """A size in KiB from the process's status ("VmRSS", "VmHWM", ...), 0
    where the process has no such line."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def cpu_ticks(pid):
    """The process's user and system CPU time so far, in clock ticks."""
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_idle(pid, limit):
    """Until the program has used no CPU for half a second."""
    deadline = time.monotonic() + limit
    last = cpu_ticks(pid)
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = cpu_ticks(pid)
        if now - last <= 1:
            return
        last = now
    raise Failure("the program did not go idle")


def resident_kib(pid):
    """The process's resident set in KiB, -1 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


class Window:
    """The program's window, its controls found at their designed places."""

    def __init__(self, desktop, window_id):
        self.desktop = desktop
        self.id = window_id
        self.x, self.y, self.width, self.height = desktop.geometry(window_id)
        self.scale = self.width / WINDOW[2]  # Qt's high-DPI scaling, if any

    def at(self, control, dx=None, dy=None):
        left, top, width, height = control
        dx = width / 2 if dx is None else dx
        dy = height / 2 if dy is None else dy
        return self.x + round((left + dx) * self.scale), self.y + round((top + dy) * self.scale)

    def click(self, control):
        self.desktop.click(*self.at(control))

    def set_port(self, port):
        self.click(PORT_BOX)
        self.desktop.keys("ctrl+a")
        self.desktop.type(str(port))

    def open_on(self, port):
        """Sets the port, clicks Open and waits until the listener is there."""
        self.set_port(port)
        self.click(OPEN_CLOSE)
        until(f"the listener on port {port}", lambda: listening(port))

    def log_text(self):
        # Into the empty part of the log, then select all and copy.
        self.desktop.click(*self.at(MEMO, dy=MEMO[3] - 20))
        self.desktop.keys("ctrl+a")
        self.desktop.keys("ctrl+c")
        return self.desktop.clipboard()

    def wait_log(self, lines):
        expected = "\n".join(lines)
        seen = [None]

        def probe():
            seen[0] = self.log_text()
            return seen[0] == expected
        try:
            until("the log to read as expected", probe, pause=0.2)
        except Failure:
            raise Failure("the log reads\n" + repr(seen[0]) + "\ninstead of\n" + repr(expected)) from None


def accept_queue(port):
    """The connections waiting to be accepted by the socket listening on
    port, or None when none listens there (read from the kernel, so that no
    probing connection shows up in the log)."""
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            if int(fields[1].split(":")[1], 16) == port and fields[3] == "0A":
                return int(fields[4].split(":")[1], 16)
    return None


def listening(port):
    """Whether some socket listens on port."""
    return accept_queue(port) is not None


def free_port():
    """A port nobody holds now, below the range the kernel hands out to
    clients' sockets: the program binds it seconds later, and meanwhile the
    thousands of clients of a test running beside this one could otherwise
    take it."""
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as ports:
            first_ephemeral = int(ports.read().split()[0])
    except (OSError, ValueError, IndexError):
        first_ephemeral = 32768
    choice = random.Random()
    for _ in range(100):
        port = choice.randrange(10000, max(first_ephemeral, 10001))
        with socket.socket() as probe:
            try:
                probe.bind(("0.0.0.0", port))
                return port
            except OSError:
                continue
    with socket.socket() as probe:
        probe.bind(("0.0.0.0", 0))
        return probe.getsockname()[1]


def usual_port_if_free(usual=8051):
    """The port the window starts with, unless something here holds it (the
    screenshot then shows the box as a user sees it at first)."""
    with socket.socket() as probe:
        try:
            probe.bind(("0.0.0.0", usual))
            return usual
        except OSError:
            return free_port()


def connect(port):
    client = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
    client.settimeout(WAIT)
    return client


def receive(client, count, limit=WAIT):
    data = b""
    deadline = time.monotonic() + limit
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([client], [], [], left)[0]:
            break
        chunk = client.recv(count - len(data))
        if not chunk:
            break
        data += chunk
    return data


def quiet(client, span):
    """What arrives within span (nothing, if all is well)."""
    return client.recv(4096) if select.select([client], [], [], span)[0] else b""


def sees_end_of_stream(client, limit=WAIT):
    deadline = time.monotonic() + limit
    while time.monotonic() < deadline:
        if select.select([client], [], [], deadline - time.monotonic())[0]:
            try:
                if client.recv(4096) == b"":
                    return True
            except ConnectionResetError:
                return True
    return False


def check(condition, message):
    if not condition:
        raise Failure(message)


# What the test drives the window with; ctest reports the test as skipped
# (SKIP_RETURN_CODE) where one of them is missing.
TOOLS = {"Xvfb": "xvfb", "xdotool": "xdotool", "xclip": "xclip", "import": "imagemagick"}
SKIPPED = 77


def missing_tools(tools):
    """The tools of a {tool: Debian package} table that are not installed."""
    return [f"{tool} (Debian package {package})" for tool, package in tools.items() if not shutil.which(tool)]


def run_in_xvfb(executable, run, prefix="tcp-server-x-", screen="1280x1024x24", env=None, preexec_fn=None,
                failed="FAILED"):
    """Starts the program in an Xvfb of its own and calls run(desktop, program).

    env adds to the program's environment, preexec_fn runs in its process
    before it starts. Returns 0 when run returns, 1 when it fails (saying
    why after `failed`, with the end of the program's output); the program
    and the X server are stopped either way."""
    with tempfile.TemporaryDirectory(prefix=prefix) as workdir:
        display = Display(workdir, screen)
        runtime = os.path.join(workdir, "runtime")
        os.mkdir(runtime, 0o700)
        program_env = dict(os.environ, DISPLAY=display.name, QT_QPA_PLATFORM="xcb", XDG_RUNTIME_DIR=runtime,
                           **(env or {}))
        program_env.pop("WAYLAND_DISPLAY", None)
        program_log = os.path.join(workdir, "tcp-server.log")
        try:
            with open(program_log, "wb") as log:
                program = subprocess.Popen([executable], env=program_env, stdout=log, stderr=subprocess.STDOUT,
                                           preexec_fn=preexec_fn)
        except BaseException:
            display.close()
            raise
        try:
            run(Desktop(display.name, program_env), program)
            return 0
        except (Failure, subprocess.SubprocessError, OSError) as failure:
            print(f"{failed}: {failure}", file=sys.stderr)
            with open(program_log, "rb") as log:
                output = log.read().decode(errors="replace").strip()
            if output:
                print("tcp-server said:\n" + output[-4000:], file=sys.stderr)
            return 1
        finally:
            if program.poll() is None:
                program.kill()
                program.wait(5)
            display.close()
