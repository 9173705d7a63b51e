#!/usr/bin/env python3
"""Screenshots of the real tcp-server's log holding control bytes and a
selection, on an Xvfb of its own, at 1x, 2x and under a dark desktop palette.

Usage: scripts/log_screenshots.py TCP_SERVER_EXECUTABLE OUTPUT_DIR
Writes log-1x.png, log-1.5x.png, log-2x.png and log-dark.png. The scale comes
from QT_SCALE_FACTOR; the dark palette from qt6ct's "darker" colour scheme
(package qt6ct), as a desktop that uses it would set it.
"""

import os
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import real_window as rwt  # noqa: E402

BLOCKS = [b"Hello, server", b"ctl \x00\x01\x1b\x7f \x97 \x9c \x9f \x80 end", b"caf\xe9\r\n\x02STX\x03"]


def shoot(executable, out, extra_env):
    """Returns 0 when the screenshot is saved, 1 (saying why) when not."""
    with tempfile.TemporaryDirectory(prefix="tcp-server-shots-") as workdir:
        env = dict(extra_env)
        if "QT_QPA_PLATFORMTHEME" in extra_env:
            config = os.path.join(workdir, "config")
            os.makedirs(os.path.join(config, "qt6ct"))
            with open(os.path.join(config, "qt6ct", "qt6ct.conf"), "w") as f:
                f.write("[Appearance]\ncolor_scheme_path=/usr/share/qt6ct/colors/darker.conf\n"
                        "custom_palette=true\nstyle=Fusion\n")
            env["XDG_CONFIG_HOME"] = config

        def run(desktop, program):
            window = rwt.Window(desktop, desktop.find_window("TCP Server"))
            port = rwt.usual_port_if_free()
            window.open_on(port)
            client = rwt.connect(port)
            for block in BLOCKS:
                client.sendall(block)
                time.sleep(0.3)
            # Select across the control bytes' text row and its hex line.
            x0, y0 = window.at(rwt.MEMO, dx=5, dy=60)
            x1, y1 = window.at(rwt.MEMO, dx=200, dy=75)
            desktop.run("xdotool", "mousemove", str(x0), str(y0), "mousedown", "1",
                        "mousemove", str(x1), str(y1), "mouseup", "1")
            time.sleep(0.5)
            desktop.screenshot(out, window.x, window.y, window.width, window.height)
            client.close()

        # Large enough for the window at 2x.
        return rwt.run_in_xvfb(executable, run, prefix="tcp-server-shots-", screen="2560x2048x24", env=env)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    executable, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    for name, env in [("log-1x.png", {}), ("log-1.5x.png", {"QT_SCALE_FACTOR": "1.5"}),
                      ("log-2x.png", {"QT_SCALE_FACTOR": "2"}), ("log-dark.png", {"QT_QPA_PLATFORMTHEME": "qt6ct"})]:
        if shoot(executable, os.path.join(outdir, name), env) != 0:
            return 1
        print(os.path.join(outdir, name))
    return 0


if __name__ == "__main__":
    sys.exit(main())
