#!/usr/bin/env python3
"""Screenshots of the real tcp-server's error box and context menus under a
French and a German locale (the toolkit's translations installed:
qt6-translations-l10n), on an Xvfb of its own.

Usage: scripts/language_screenshots.py TCP_SERVER_EXECUTABLE OUTPUT_DIR
Writes box-fr.png, log-menu-fr.png, port-menu-fr.png and the same for de.
"""

import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "support"))
import real_window as rwt  # noqa: E402


def shoot(executable, out_dir, language):
    def run(desktop, program):
        window = rwt.Window(desktop, desktop.find_window("TCP Server"))

        def shot(name):
            time.sleep(0.8)
            desktop.screenshot(os.path.join(out_dir, f"{name}-{language}.png"), max(0, window.x - 100),
                               max(0, window.y - 50), window.width + 200, window.height + 100)

        # A port text long enough for the box to offer its details.
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=b"x" * 3000, env=desktop.env, check=True,
                       timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        window.click(rwt.PORT_BOX)
        desktop.keys("ctrl+a", "ctrl+v")
        window.click(rwt.OPEN_CLOSE)
        shot("box")
        desktop.keys("Escape")
        time.sleep(0.5)
        window.click(rwt.OPEN_CLOSE)  # back to Open
        desktop.click(*window.at(rwt.MEMO, dx=40, dy=40))
        desktop.type("hello")
        desktop.keys("shift+Home", "shift+F10")
        shot("log-menu")
        desktop.keys("Escape")
        window.click(rwt.PORT_BOX)
        desktop.keys("ctrl+a", "shift+F10")
        shot("port-menu")
        desktop.keys("Escape")

    locale = {"fr": "fr_FR.UTF-8", "de": "de_DE.UTF-8"}[language]
    return rwt.run_in_xvfb(executable, run, prefix="tcp-server-lang-",
                           env={"LANG": locale, "LC_ALL": locale, "LANGUAGE": language})


def main():
    executable, out_dir = sys.argv[1], sys.argv[2]
    os.makedirs(out_dir, exist_ok=True)
    return max(shoot(executable, out_dir, language) for language in ("fr", "de"))


if __name__ == "__main__":
    sys.exit(main())
