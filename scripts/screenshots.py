#!/usr/bin/env python3
"""Pictures of every window and dialog of the application, for people to
look at: on an Xvfb display of its own, the window checks (window_fit_test)
open each window and dialog and save it as a PNG; then quor-oru itself is
started with an empty home and its main window is saved too.

Usage: screenshots.py BUILD_FOLDER OUTPUT_FOLDER
"""
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "platform", "linux", "app"))
from session_two_displays_test import Xvfb  # noqa: E402

SCREEN = (1600, 1200)
WAIT = 20


def private_env(display, home):
    env = dict(os.environ)
    env.update({
        "DISPLAY": display,
        "QT_QPA_PLATFORM": "xcb",
        "HOME": home,
        "TMPDIR": os.path.join(home, "tmp"),
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "XDG_RUNTIME_DIR": os.path.join(home, "run"),
        "QUOR_DATA_DIR": os.path.join(home, "data"),
        # libxkbcommon under the xcb platform reads keymap names that are
        # not NUL-terminated: the sanitizer's strict string check stays off.
        "ASAN_OPTIONS": "detect_leaks=0:strict_string_checks=0",
    })
    env.pop("WAYLAND_DISPLAY", None)
    for key in ("TMPDIR", "XDG_RUNTIME_DIR"):
        os.makedirs(env[key], mode=0o700, exist_ok=True)
    return env


def window_checks(build, display, output, home):
    """Every window and dialog the window checks open, one PNG each."""
    env = private_env(display, home)
    env["ORU_SCREENSHOT_DIR"] = output
    binary = os.path.join(build, "platform", "linux", "app", "window_fit_test")
    result = subprocess.run([binary], env=env, capture_output=True, text=True, timeout=300)
    # Clipped windows fail the checks; their pictures are still taken.
    for line in result.stdout.splitlines():
        if "needs" in line:
            print("clipped:", line.strip())


def main_window(build, display, output, home):
    """The main window of quor-oru as a new user first sees it."""
    env = private_env(display, home)
    process = subprocess.Popen([os.path.join(build, "quor-oru")], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        window = None
        deadline = time.monotonic() + WAIT
        while window is None and time.monotonic() < deadline:
            found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                    str(process.pid)], env=env, capture_output=True, text=True)
            ids = found.stdout.split()
            window = ids[0] if ids else None
            if window is None:
                time.sleep(0.2)
        if window is None:
            print("the main window did not show")
            return
        time.sleep(1)  # the first paint
        subprocess.run(["import", "-display", display, "-window", window,
                        os.path.join(output, "main_window.png")], env=env, check=True, timeout=WAIT)
    finally:
        process.terminate()
        try:
            process.wait(5)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    build, output = (os.path.abspath(a) for a in sys.argv[1:])
    os.makedirs(output, exist_ok=True)
    xvfb = Xvfb(*SCREEN)
    if not xvfb.name:
        sys.exit("Xvfb did not start")
    try:
        with tempfile.TemporaryDirectory(prefix="shots.") as home:
            window_checks(build, xvfb.name, output, home)
            main_window(build, xvfb.name, output, home)
    finally:
        xvfb.stop()
    shots = sorted(name for name in os.listdir(output) if name.endswith(".png"))
    print("%d pictures in %s" % (len(shots), output))


if __name__ == "__main__":
    main()
