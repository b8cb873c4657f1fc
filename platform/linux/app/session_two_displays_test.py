#!/usr/bin/env python3
"""A viewer session between two quor-oru processes on two Xvfb displays.

The sharer runs on display A (its own home, a known personal password in its
settings file, the X11 back end capturing A); the viewer runs on display B
with "--control-mode client --target-host 127.0.0.1 --target-port P
--target-pass ... --auto". The test trusts the viewer's certificate prompt
with a click (xdotool, XTest), waits for the session window
"Quor Oru - 127.0.0.1:P", and reads B's screen with ImageMagick's import:

- a full-screen green window on A shows in the session window, one to one;
- a small red rectangle drawn on A follows there;
- a pointer move and a click made on B with xdotool land on A where the
  mapping says (the pointer's place, the button event of A's window);
- closing the session window (WM_DELETE_WINDOW, its question answered with
  Return) ends the session: the sharer's title loses "[Sharing Active]",
  and its log names the viewer's address as it connects, authenticates and
  leaves (its user closed the session); neither side warns about the tool
  repository out of reach or makes a folder for a chat nobody had.

With "keys" in place of the renderer it checks the keyboard instead
(KeysBetweenTwoDisplays): a python3-xlib window on A holds the input focus
and logs the keysyms of the key events it gets;

- keys typed on B through XTest into the focused session window arrive
  at the logger on A as keysyms;
- with the session shortcuts on and key combinations on the sharer only in
  full screen (the defaults), Super+Tab stays on B in the window;
  Super+Shift+F performs the full-screen item and the F stays on B; from
  then on Super+Tab goes to A (without a window manager the window's
  size does not change: its state does, which this shows);
- with the shortcuts off and key combinations on the sharer, the same keys
  go to A and the window stays as it was;
- after the viewer quits while a key is held, A's XQueryKeymap is empty.

With "certificate" it checks the certificate prompt instead
(CertificatePromptBetweenTwoDisplays): the viewer's user trusts the
sharer's certificate only 30 s after the prompt shows, long after the
sharer has dropped the silent connection, and the session still opens and
shows A's screen; a user who cancels the prompt instead (Escape) gets no
error box, and no session opens.

With "late_password" it checks the credentials prompt instead
(LatePasswordBetweenTwoDisplays): the viewer is given no password, and its
user types one at the "Quor Oru Security" prompt only after the sharer's
log (its server's debug lines) told that it dropped the pending session,
silent while the prompt was open. The viewer connects once more with the
typed password and the session shows A's screen; so too with a wrong
password typed there and the right one at the prompt that follows, and
with the right one typed late after a wrong one; neither these nor a
prompt the user cancels (Escape) leave a warning in the viewer's log.

With "xserver_lost" it checks the loss of the sharer's X server instead
(XServerLostBetweenTwoDisplays): A's Xvfb is killed while a session shows
its screen and A keeps changing; the sharer, whose window and capture both
lived on A, ends within the wait, with status 0 or 1 and the reason in its
log and the session's end line once, without a crash or a sanitizer
report; the viewer tells its user that
the session ended and closes the session window, and goes on running.

With "exec" it checks the cancel of a remote command instead
(RemoteExecBetweenTwoDisplays): the viewer's user starts
"sleep 1000; echo after > $HOME/after-N" with Remote Execution > Command...
and presses the Cancel button of its row in the execution sessions window
as soon as the row shows; on the sharer the command's shell and its sleep
end, and the file after the sleep is never written. Three times in one
session.

Every wait has a deadline; every process is ended by its PID. Every step
of the user (TwoDisplays.step) waits for its effect and is made again when
a loaded machine lost it; a step or wait that fails for good names itself
and keeps screenshots of both displays and the programs' logs in the
test's output folder (ORU_TEST_OUTPUT_DIR).

Usage: session_two_displays_test.py QUOR_ORU
       [raster|opengl|keys|certificate|late_password|xserver_lost|exec]
"""
import json
import re
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_instance_test  # noqa: E402
from app_instance_test import Instance, make_home, wait_for  # noqa: E402

try:
    import Xlib.error  # noqa: E402
    from Xlib import X, XK, display  # noqa: E402
    from Xlib.protocol import event as xevent  # noqa: E402
except ImportError:  # python3-xlib missing: the test skips
    display = None

APP = None
RENDERER = "raster"
WAIT = 20.0 * app_instance_test.SLOWDOWN
# How long the effect of one step of the user (a click, keys) may take
# before the step counts as lost and is made again, and how often.
STEP_WAIT = 10.0 * app_instance_test.SLOWDOWN
STEP_TRIES = 3
PASSWORD = "Green-Pass-4711"
WRONG_PASSWORD = "Red-Pass-0815"
CREDENTIALS_TITLE = "Quor Oru Security"
SHARER_SIZE = (800, 600)
VIEWER_SIZE = (1024, 768)
GREEN = (0x20, 0xC0, 0x40)
RED = (0xE0, 0x20, 0x20)
# A lossy codec may move a channel a little: a solid colour stays close.
TOLERANCE = 40
FUZZ_PERCENT = 15
PATCH = (620, 440, 100, 80)  # x, y, width, height on A
POINT = (600, 500)           # where the pointer goes on A
CLICK = (300, 200)           # where the click lands on A


class Xvfb:
    """An Xvfb on a free display number (-displayfd), ended by its PID."""

    def __init__(self, width, height):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{width}x{height}x24",
             "-nolisten", "tcp", "-br", "-noreset"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 10 * app_instance_test.SLOWDOWN
        while time.monotonic() < deadline and not number.endswith(b"\n"):
            readable, _, _ = select.select([read_end], [], [], 0.1)
            if readable:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        self.name = ":" + number.decode().strip() if number.endswith(b"\n") else None

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5 * app_instance_test.SLOWDOWN)
        except subprocess.TimeoutExpired:
            self.kill()

    def kill(self):
        """Ends the server at once (SIGKILL), then removes what it had no
        chance to remove: its socket, when nothing listens there any more
        (a server started since on the same number keeps its own), and its
        lock file, when that still names it."""
        self.proc.kill()
        self.proc.wait()
        if not self.name:
            return
        number = self.name[1:]
        path = f"/tmp/.X11-unix/X{number}"
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.connect(path)
        except ConnectionRefusedError:
            try:
                os.unlink(path)
            except FileNotFoundError:
                pass
        except OSError:
            pass
        finally:
            probe.close()
        lock = f"/tmp/.X{number}-lock"
        try:
            with open(lock) as f:
                if int(f.read().strip() or 0) == self.proc.pid:
                    os.unlink(lock)
        except (OSError, ValueError):
            pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def display_home(display_name, settings):
    """A fresh home folder for quor-oru on an X display (make_home, with the
    xcb platform), settings in its settings file: (home, env)."""
    home, env = make_home()
    env.pop("QT_QPA_PLATFORM")
    env.update({"DISPLAY": display_name, "QT_QPA_PLATFORM": "xcb",
                "DBUS_SESSION_BUS_ADDRESS": "disabled:", "WLOG_LEVEL": "INFO",
                "QUOR_IPC_DIR": os.path.join(home, "ipc")})
    if "ORU_RESOLVER_NO_MULTICAST" in os.environ:
        env["ORU_RESOLVER_NO_MULTICAST"] = os.environ["ORU_RESOLVER_NO_MULTICAST"]
    # libxkbcommon-x11, under Qt's xcb platform, strndup()s keymap names
    # that are not NUL-terminated, which the strict string check refuses.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":strict_string_checks=0"
    # The sharer's exec channel fetches its tool from a content server:
    # from nowhere here (nothing listens on port 1).
    with open(os.path.join(env["QUOR_DATA_DIR"], "QuorOru.cfg"), "w") as f:
        json.dump({"VersionCheck": False, "KilnEnabled": False,
                   "PackageBaseUrl": "https://127.0.0.1:1/packages", **settings}, f)
    return home, env


def screen_rgb(name, size):
    """B's whole screen as rows of RGB bytes, through ImageMagick's import."""
    out = subprocess.run(["import", "-display", name, "-window", "root", "-depth", "8", "rgb:-"],
                         capture_output=True, timeout=WAIT, check=True).stdout
    width, height = size
    assert len(out) == width * height * 3, len(out)
    return out


def close(a, b):
    return all(abs(x - y) <= TOLERANCE for x, y in zip(a, b))


def pixel(shot, size, x, y):
    i = (y * size[0] + x) * 3
    return tuple(shot[i:i + 3])


def bounding_box(shot, size, colour):
    """The smallest box (x, y, width, height) holding every pixel close to
    colour, or None, computed by ImageMagick."""
    width, height = size
    out = subprocess.run(
        ["convert", "-size", f"{width}x{height}", "-depth", "8", "rgb:-",
         "-fuzz", f"{FUZZ_PERCENT}%", "-fill", "black", "+opaque", "#%02x%02x%02x" % colour,
         "-format", "%@", "info:-"],
        input=shot, capture_output=True, timeout=WAIT, check=True).stdout.decode()
    # "WxH+X+Y"; "0x0+..." when no pixel has the colour.
    dims, _, offset = out.partition("+")
    w, h = (int(v) for v in dims.split("x"))
    x, y = (int(v) for v in offset.split("+"))
    return (x, y, w, h) if w and h else None


def window_names(name):
    """The mapped windows of a display whose title holds "Quor Oru"."""
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "Quor Oru"],
                         capture_output=True, timeout=WAIT,
                         env={**os.environ, "DISPLAY": name}).stdout
    names = {}
    for wid in out.split():
        got = subprocess.run(["xdotool", "getwindowname", wid], capture_output=True,
                             timeout=WAIT, env={**os.environ, "DISPLAY": name})
        names[int(wid)] = got.stdout.decode("utf-8", "replace").strip()
    return names


def window_named(name, title):
    """The mapped window of a display with that title, or None."""
    for wid, got in window_names(name).items():
        if got == title:
            return wid
    return None


def geometry(name, wid):
    """(x, y, width, height) of a window of a display."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(wid)],
                         capture_output=True, timeout=WAIT, check=True,
                         env={**os.environ, "DISPLAY": name}).stdout.decode()
    g = dict(line.split("=", 1) for line in out.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def xdotool(name, *args):
    subprocess.run(["xdotool", *args], check=True, timeout=WAIT,
                   env={**os.environ, "DISPLAY": name})


def top_windows(name):
    """The mapped top-level windows of a display, by id: "menu" for a popup
    of a program (an override-redirect window with a WM_CLASS: a menu, or
    a list that pops up; not a tooltip), "popup" for another
    override-redirect window (a tooltip, the test's own windows), "window"
    for the others (main windows, dialogs). No window manager reparents them
    here: they are the root's children."""
    d = display.Display(name)
    try:
        kind = d.intern_atom("_NET_WM_WINDOW_TYPE")
        tooltip = d.intern_atom("_NET_WM_WINDOW_TYPE_TOOLTIP")
        found = {}
        for child in d.screen().root.query_tree().children:
            try:
                attributes = child.get_attributes()
                if attributes.map_state != X.IsViewable:
                    continue
                if not attributes.override_redirect:
                    found[child.id] = "window"
                    continue
                types = child.get_full_property(kind, X.AnyPropertyType)
                menu = child.get_wm_class() is not None and \
                    not (types and tooltip in types.value)
                found[child.id] = "menu" if menu else "popup"
            except Xlib.error.XError:  # gone meanwhile
                continue
        return found
    finally:
        d.close()


def menus(name):
    """The popup menus shown on a display."""
    return {wid for wid, kind in top_windows(name).items() if kind == "menu"}


def windows(name):
    """The mapped top-level windows that are not popups."""
    return {wid for wid, kind in top_windows(name).items() if kind == "window"}


def focus(name, wid):
    """Gives a window of a display the input focus (there is no window
    manager to do it) and waits until the server says it has it; False when
    it cannot have it (not mapped, gone)."""
    d = display.Display(name)
    d.set_error_handler(lambda *args: None)
    try:
        def has():
            got = d.get_input_focus().focus
            return getattr(got, "id", got) == wid
        if has():
            return True
        d.create_resource_object("window", wid).set_input_focus(X.RevertToParent,
                                                                X.CurrentTime)
        d.sync()
        return wait_for(has, STEP_WAIT)
    except Xlib.error.XError:
        return False
    finally:
        d.close()


def press(name, wid, *keys):
    """Keys typed into a window once it has the input focus; False (nothing
    typed) when it cannot get it."""
    if not focus(name, wid):
        return False
    xdotool(name, "key", "--delay", "20", *keys)
    return True


class SharerScreen:
    """A full-screen green window on A that records button presses."""

    def __init__(self, name):
        self.d = display.Display(name)
        screen = self.d.screen()
        self.window = screen.root.create_window(
            0, 0, screen.width_in_pixels, screen.height_in_pixels, 0, screen.root_depth,
            X.InputOutput, X.CopyFromParent, background_pixel=self.rgb(GREEN),
            override_redirect=True, event_mask=X.ButtonPressMask | X.StructureNotifyMask)
        self.window.map()
        self.d.sync()
        self.presses = []

    @staticmethod
    def rgb(colour):
        return (colour[0] << 16) | (colour[1] << 8) | colour[2]

    def fill(self, rect, colour):
        gc = self.window.create_gc(foreground=self.rgb(colour))
        self.window.fill_rectangle(gc, *rect)
        self.d.sync()

    def poll(self):
        while self.d.pending_events():
            e = self.d.next_event()
            if e.type == X.ButtonPress:
                self.presses.append((e.detail, e.root_x, e.root_y))
        return self.presses

    def pointer(self):
        p = self.d.screen().root.query_pointer()
        return (p.root_x, p.root_y)

    def close(self):
        self.d.close()


# Keysym names ("Return", "Super_L", "a") by value.
KEYSYM_NAMES = {}
if display is not None:
    for _name, _value in vars(XK).items():
        if _name.startswith("XK_"):
            KEYSYM_NAMES.setdefault(_value, _name[3:])


class KeyLogger(SharerScreen):
    """The green window on A, holding the input focus and logging the
    keysyms (of the unshifted level) of its key presses and releases."""

    def __init__(self, name):
        super().__init__(name)
        self.window.change_attributes(
            event_mask=X.KeyPressMask | X.KeyReleaseMask | X.StructureNotifyMask)
        self.window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.d.sync()
        self.keys = []

    def poll(self):
        while self.d.pending_events():
            e = self.d.next_event()
            if e.type in (X.KeyPress, X.KeyRelease):
                keysym = self.d.keycode_to_keysym(e.detail, 0)
                self.keys.append(("down" if e.type == X.KeyPress else "up",
                                  KEYSYM_NAMES.get(keysym, hex(keysym))))
        return self.keys

    def pressed(self):
        return [k for kind, k in self.poll() if kind == "down"]

    def keymap_empty(self):
        return not any(self.d.query_keymap())


def processes_under(pid):
    """The living processes below pid (its children, theirs, ...) read from
    /proc: {pid: command line}. A zombie, ended already, is left out."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                # "pid (name) state ppid ...": the name may hold blanks.
                fields = f.read().rsplit(")", 1)[1].split()
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace").strip()
        except (OSError, IndexError):  # gone meanwhile
            continue
        if fields[0] != "Z":
            children.setdefault(int(fields[1]), []).append((int(entry), command))
    found = {}
    parents = [pid]
    while parents:
        for child, command in children.get(parents.pop(), []):
            if child not in found:
                found[child] = command
                parents.append(child)
    return found


def warnings(text):
    """The WARN and ERROR lines of a log."""
    return [line for line in text.splitlines() if "[WARN]" in line or "[ERROR]" in line]


def ask_to_close(name, wid):
    """WM_DELETE_WINDOW to a window of B, as a window manager sends it."""
    d = display.Display(name)
    try:
        window = d.create_resource_object("window", wid)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        message = xevent.ClientMessage(window=window, client_type=protocols,
                                       data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=0)
        d.sync()
    finally:
        d.close()


class TwoDisplays(unittest.TestCase):
    """Two Xvfb displays and the quor-oru processes started on them."""

    def setUp(self):
        for tool in ("Xvfb", "xdotool", "import"):
            if not shutil.which(tool):
                self.skipTest(f"{tool} is not installed")
        if display is None:
            self.skipTest("python3-xlib is not installed")
        self.cleanups = []
        # What a failure keeps besides the screenshots: (name, text()).
        self.logs = []
        self.kept = None
        app_instance_test.clear_output()
        self.a = Xvfb(*SHARER_SIZE)
        self.cleanups.append(self.a.stop)
        self.b = Xvfb(*VIEWER_SIZE)
        self.cleanups.append(self.b.stop)
        self.assertTrue(self.a.name and self.b.name, "an Xvfb did not start")

    def tearDown(self):
        # A failure that did not keep its evidence yet keeps it now, while
        # the displays and logs are still there.
        outcome = getattr(self, "_outcome", None)
        if self.kept is None and outcome is not None and not outcome.success:
            print(self.keep_evidence("the failure"), file=sys.stderr, flush=True)
        # Every clean-up runs; the first failure (a child's sanitizer
        # report) is raised after them.
        failure = None
        for cleanup in reversed(self.cleanups):
            try:
                cleanup()
            except AssertionError as error:
                failure = failure or error
        if failure:
            raise failure

    def home(self, display_name, settings):
        home, env = display_home(display_name, settings)
        self.cleanups.append(lambda: shutil.rmtree(home, ignore_errors=True))
        return env

    def start(self, env, args=()):
        instance = Instance(env, args)
        self.cleanups.append(instance.stop)
        role = "sharer" if env.get("DISPLAY") == self.a.name else "viewer"
        self.logs.append((f"{role}-{instance.proc.pid}", instance.text))
        return instance

    # ---- the user's steps, and what a failure keeps ----

    def keep_evidence(self, what):
        """Screenshots of both displays and the logs of the programs, kept
        in the test's output folder: the text that names them, for a failure
        message. Once a test: the first failure's picture is the telling
        one."""
        if self.kept is not None:
            return self.kept
        folder = app_instance_test.output_folder(".".join(self.id().split(".")[-2:]))
        paths = []
        with open(os.path.join(folder, "failure.txt"), "w") as f:
            f.write(what + "\n")
        for label, server in (("sharer-display", self.a), ("viewer-display", self.b)):
            path = os.path.join(folder, label + ".png")
            try:
                subprocess.run(["import", "-display", server.name, "-window", "root", path],
                               capture_output=True, timeout=WAIT, check=True)
                paths.append(path)
            except (OSError, subprocess.SubprocessError):  # that X server is gone
                paths.append(f"({label}: no screenshot)")
        for name, text in self.logs:
            path = os.path.join(folder, name + ".log")
            try:
                with open(path, "w") as f:
                    f.write(text())
                paths.append(path)
            except OSError as error:
                paths.append(f"({name}: {error})")
        self.kept = "\nkept: " + "\n      ".join(paths)
        return self.kept

    def expect(self, what, condition, timeout=None, detail=""):
        """Waits for condition; fails naming what did not come, with the
        evidence kept. detail: more text, or a function giving it."""
        timeout = WAIT if timeout is None else timeout
        if not wait_for(condition, timeout):
            more = detail() if callable(detail) else detail
            self.fail(f"{what}: not within {timeout:.0f} s" + (f"\n{more}" if more else "") +
                      self.keep_evidence(what))

    def step(self, what, act, done=None, undo=None, tries=STEP_TRIES, wait=None):
        """One step of the user: act() (a click, keys), then done() awaited.
        A step whose effect does not come (the click came before the window
        could take it, the keys before the menu showed) is made again, after
        undo() (closing what it left half open), at most tries times; act()
        returning False says that it did not get through. A step that never
        takes fails, naming it, with the evidence kept."""
        wait = STEP_WAIT if wait is None else wait
        for attempt in range(tries):
            if attempt:
                print(f"{self.id()}: {what}: no effect, made again ({attempt + 1} of {tries})",
                      file=sys.stderr, flush=True)
                if undo:
                    undo()
            if act() is not False and (done is None or wait_for(done, wait)):
                return
        self.fail(f"{what}: no effect after {tries} tries" + self.keep_evidence(what))

    def focus_step(self, display_name, wid, what):
        """The window has the input focus before keys go to it."""
        self.step(f"give {what} the input focus", lambda: focus(display_name, wid))

    def close_menus(self, display_name, before=frozenset()):
        """Escape until the menus shown since before are closed (each Escape
        closes one level)."""
        for _ in range(6):
            shown = menus(display_name) - before
            if not shown:
                return
            xdotool(display_name, "key", "Escape")
            wait_for(lambda: menus(display_name) - before != shown, STEP_WAIT)
        self.expect(f"menus on {display_name} closed", lambda: not menus(display_name) - before,
                    STEP_WAIT)

    def menu(self, display_name, what, open_menu, keys, done=None):
        """An item chosen in a menu: open_menu() (a click) must show a menu
        before keys go to it; a Right or Left, which opens a submenu or the
        next menu of a menu bar, must show it before the next key. done()
        tells that the chosen item acted. A lost step closes the menus and
        chooses again."""
        before = menus(display_name)

        def act():
            open_menu()
            if not wait_for(lambda: menus(display_name) - before, STEP_WAIT):
                return False
            for key in keys:
                shown = menus(display_name)
                xdotool(display_name, "key", key)
                if key in ("Right", "Left") and \
                        not wait_for(lambda: menus(display_name) != shown, STEP_WAIT):
                    return False
            return True
        self.step(what, act, done, undo=lambda: self.close_menus(display_name, before))

    def session_menu(self, title, what, keys, done=None):
        """An item of the menus of the viewer's session window titled title:
        its first menu opened with a click on its title, then walked with
        keys."""
        wid = window_named(self.b.name, title)
        self.assertIsNotNone(wid, "no session window")

        def open_menu():
            x, y, _, _ = geometry(self.b.name, wid)
            # Above the other windows (file transfers, execution sessions),
            # which may cover the menu bar.
            xdotool(self.b.name, "windowraise", str(wid))
            xdotool(self.b.name, "mousemove", str(x + 20), str(y + 10), "click", "1")
        self.menu(self.b.name, what, open_menu, keys, done)

    def click_step(self, display_name, what, x, y, done, button="1", raise_wid=None):
        """A click at (x, y) of a display (above all, raise_wid raised first)
        until done()."""
        def act():
            if raise_wid is not None:
                xdotool(display_name, "windowraise", str(raise_wid))
            xdotool(display_name, "mousemove", str(x), str(y), "click", button)
        self.step(what, act, done)

    def answer_until(self, what, done, before):
        """Return in each window that shows on B (a question or a note, OK
        its default button) until done(); the titles of the windows
        answered."""
        before = set(before)
        answered = []
        boxes = {}

        def box_or_done():
            if done():
                return True
            names = window_names(self.b.name)
            boxes.clear()
            boxes.update({w: n for w, n in names.items() if w not in before})
            return bool(boxes)
        for _ in range(5):
            self.expect(what, box_or_done)
            if done():
                return answered
            for box, title in boxes.items():
                before.add(box)
                answered.append(title)
                self.step(f"answer {title!r} on B with Return",
                          lambda box=box: press(self.b.name, box, "Return"),
                          lambda box=box: box not in window_names(self.b.name))
        self.expect(what, done)
        return answered

    def close_session(self, title):
        """The session window asked to close as a window manager does, and
        its question answered: the window goes."""
        wid = next(w for w, n in window_names(self.b.name).items() if n == title)
        before = set(window_names(self.b.name))
        self.step("ask the session window to close (WM_DELETE_WINDOW)",
                  lambda: ask_to_close(self.b.name, wid),
                  lambda: set(window_names(self.b.name)) - before or
                  title not in window_names(self.b.name).values())
        self.answer_until("the session window closed",
                          lambda: title not in window_names(self.b.name).values(), before)

    def start_sharer(self, port, settings=None, env=None):
        sharer_env = self.home(self.a.name, {
            "SourceHost": "127.0.0.1", "SourcePort": port, "PersonalPassword": PASSWORD,
            "PersonalPasswordType": 1, "GeneratedPasswordAutoReset": False, **(settings or {})})
        sharer_env.update(env or {})
        sharer = self.start(sharer_env)
        self.expect("the sharer's window", lambda: "[Sharing Active]" not in
                    str(window_names(self.a.name)) and
                    "Quor Oru" in window_names(self.a.name).values(), detail=sharer.text)
        return sharer

    def start_viewer(self, port, sharer, settings=None, target="127.0.0.1", env=None,
                     trust_after=0.0, login=None):
        """A viewer connected to the sharer, its session window shown:
        (viewer, the window's title). Without a port the target is a
        directory id, reached through the directory. The certificate prompt
        is trusted trust_after seconds after it first shows; until then no
        session window may open. With login the viewer is given no password:
        login(viewer) answers its credentials prompts (the certificate
        trusted first) and returns once the last is answered."""
        viewer_env = self.home(self.b.name, {"SourcePort": 0, **(settings or {})})
        viewer_env["ORU_SESSION_RENDERER"] = RENDERER
        viewer_env.update(env or {})
        where = ["--target-host", target] + (["--target-port", str(port)] if port else [])
        password = ["--target-pass", PASSWORD] if login is None else []
        viewer = self.start(viewer_env, [
            "--control-mode", "client", *where, *password, "--auto"])
        # The sharer's certificate is self-signed: trust it once (before the
        # credentials prompt, when there is one).
        if login is not None:
            self.open_session(lambda name: name == CREDENTIALS_TITLE, viewer, sharer,
                              trust_after)
            login(viewer)
        prefix = f"Quor Oru - {target}:{port}" if port else f"Quor Oru - {target}"
        title = self.open_session(
            lambda name: name == prefix or name.startswith(prefix + " ") or
            (not port and name.startswith(prefix + ":")), viewer, sharer,
            0.0 if login else trust_after)
        self.expect("the sharer's title showing the session", self.sharing_shown,
                    detail=sharer.text)
        return viewer, title

    def open_session(self, is_session, viewer, sharer, trust_after=0.0):
        """Trusts each certificate prompt of the viewer, trust_after seconds
        after it shows, until a session window whose title is_session shows:
        its title. Until the prompt is trusted no session window may open."""
        found = {}
        shown = {}
        trusted = {}

        def prompt_or_session():
            found.pop("prompt", None)
            for wid, name in window_names(self.b.name).items():
                if is_session(name):
                    found["title"] = name
                elif name.endswith("Certificate Exceptions") and wid not in trusted:
                    shown.setdefault(wid, time.monotonic())
                    found["prompt"] = wid
            return "title" in found or "prompt" in found
        # A prompt that comes back (a new connection) is trusted again.
        for _ in range(4):
            self.expect("the viewer's certificate prompt or session window", prompt_or_session,
                        WAIT, lambda: viewer.text() + sharer.text())
            if "title" in found:
                break
            wid = found["prompt"]
            # The user takes trust_after seconds to decide.
            time.sleep(max(0.0, shown[wid] + trust_after - time.monotonic()))
            trusted[wid] = time.monotonic()
            self.step("trust the certificate prompt", lambda: self.trust(wid),
                      lambda: wid not in window_names(self.b.name))
        self.assertIn("title", found, "the certificate prompt kept coming back")
        if trust_after:
            self.assertTrue(shown, "no certificate prompt showed")
            self.assertTrue(trusted, "the session window opened before the prompt was trusted")
            self.assertGreaterEqual(min(trusted.values()) - min(shown.values()), trust_after)
        return found["title"]

    def screen_shown(self, viewer):
        """Waits until A's green screen shows one to one on B: its box."""
        found = {}

        def green_shown():
            shot = screen_rgb(self.b.name, VIEWER_SIZE)
            found["box"] = bounding_box(shot, VIEWER_SIZE, GREEN)
            return found["box"] and found["box"][2:] == SHARER_SIZE
        self.expect("A's screen shown one to one on B", green_shown,
                    detail=lambda: f"the green box on B: {found.get('box')}\n" + viewer.text())
        return found["box"]

    def sharing_shown(self):
        """The sharer's window title shows the session."""
        return "[Sharing Active]" in str(window_names(self.a.name))

    def trust(self, wid):
        """Clicks the prompt's Trust button, the last one at its bottom right
        (the prompt raised above the other windows first)."""
        try:
            x, y, width, height = geometry(self.b.name, wid)
        except subprocess.CalledProcessError:  # gone meanwhile
            return
        xdotool(self.b.name, "windowraise", str(wid))
        xdotool(self.b.name, "mousemove", str(x + width - 25), str(y + height - 22), "click", "1")


class SessionBetweenTwoDisplays(TwoDisplays):
    def test_screen_pointer_and_close(self):
        port = free_port()
        sharer = self.start_sharer(port)
        screen = SharerScreen(self.a.name)
        self.cleanups.append(screen.close)
        # The renderer in use is told at debug level.
        viewer, title = self.start_viewer(port, sharer,
                                          env={"WLOG_FILTER": "OruSessionView:DEBUG"})

        # A's green screen shows one to one in the session window.
        found = {"box": self.screen_shown(viewer)}
        left, top = found["box"][:2]

        # A small change follows.
        screen.fill(PATCH, RED)
        x, y, w, h = PATCH

        def patch_shown():
            shot = screen_rgb(self.b.name, VIEWER_SIZE)
            found["patch"] = bounding_box(shot, VIEWER_SIZE, RED)
            return found["patch"] == (left + x, top + y, w, h)
        self.expect("the red patch on B", patch_shown, detail=lambda: f"at {found.get('patch')}")
        shot = screen_rgb(self.b.name, VIEWER_SIZE)
        self.assertTrue(close(pixel(shot, VIEWER_SIZE, left + x - 5, top + y - 5), GREEN))

        # The pointer moved on B lands on A at the same place of the screen.
        self.step(f"move B's pointer to A's {POINT} (A's pointer there)",
                  lambda: xdotool(self.b.name, "mousemove", str(left + POINT[0]),
                                  str(top + POINT[1])),
                  lambda: screen.pointer() == POINT)
        self.step(f"click on B at A's {CLICK} (A's window pressed there)",
                  lambda: xdotool(self.b.name, "mousemove", str(left + CLICK[0]),
                                  str(top + CLICK[1]), "click", "1"),
                  lambda: (1, *CLICK) in screen.poll())

        # Closing the session window ends the session on both sides (the
        # viewer asks whether to disconnect: OK is its default button).
        self.close_session(title)
        self.expect("the sharer's title without the session",
                    lambda: not self.sharing_shown(), detail=sharer.text)
        # The sharer's log tells who connected from where, that it
        # authenticated, and when its session ended.
        self.expect("the end of the session in the sharer's log",
                    lambda: "the session with the viewer from 127.0.0.1 ended" in sharer.text(),
                    detail=sharer.text)
        for line in ("a viewer connects from 127.0.0.1 over TLS\n",
                     "the viewer from 127.0.0.1 is authenticated: its session starts\n",
                     " s: the viewer ended it (its user closed the session)\n"):
            self.assertIn(line, sharer.text())
        # The viewer's log tells whom it connected to, that the session
        # started, and when and how it ended.
        self.expect("the end of the session in the viewer's log",
                    lambda: f"the session with 127.0.0.1:{port} ended after " in viewer.text(),
                    detail=viewer.text)
        for line in (f"connecting to 127.0.0.1:{port}\n",
                     f"the session with 127.0.0.1:{port} started\n",
                     " s: this side closed it\n"):
            self.assertIn(line, viewer.text())
        # Nothing went wrong: no warning from the tool repository (its
        # server is out of reach here), no folder for a chat nobody had.
        for side in (sharer, viewer):
            self.assertNotIn("[WARN][OruBinaryRepo]", side.text())
            self.assertNotIn("[WARN][OruCurl]", side.text())
            logs = os.path.join(side.env["QUOR_DATA_DIR"], "logs")
            self.assertEqual([name for name in os.listdir(logs) if name.startswith("ChatHistory")]
                             if os.path.isdir(logs) else [], [])
        self.assertNotIn("ended before its session started", sharer.text())
        self.assertNotIn("OnDisplayChange", sharer.text())
        self.assertIn("[DEBUG][OruSessionView] - using OpenGL renderer" if RENDERER == "opengl"
                      else "[DEBUG][OruSessionView] - using raster renderer", viewer.text())
        # Both go on running, and end cleanly on SIGTERM.
        self.assertIsNone(sharer.proc.poll())
        self.assertIsNone(viewer.proc.poll())
        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())


class CertificatePromptBetweenTwoDisplays(TwoDisplays):
    def test_slow_trust_still_reaches_the_session(self):
        """The viewer's user trusts the sharer's certificate 30 s after the
        prompt shows (the sharer drops a silent connection long before):
        the session still opens and shows A's screen."""
        port = free_port()
        sharer = self.start_sharer(port)
        screen = SharerScreen(self.a.name)
        self.cleanups.append(screen.close)
        viewer, _ = self.start_viewer(port, sharer, trust_after=30.0)
        self.screen_shown(viewer)
        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())


    def test_cancelled_prompt_ends_quietly(self):
        """The viewer's user cancels the certificate prompt (Escape): the
        attempt ends as a cancel, with no error box on B, and no session
        opens on either side."""
        port = free_port()
        sharer = self.start_sharer(port)
        viewer_env = self.home(self.b.name, {"SourcePort": 0})
        viewer = self.start(viewer_env, [
            "--control-mode", "client", "--target-host", "127.0.0.1", "--target-port", str(port),
            "--target-pass", PASSWORD, "--auto"])
        found = {}

        def prompt():
            found.update({n: w for w, n in window_names(self.b.name).items()
                          if n.endswith("Certificate Exceptions")})
            return bool(found)
        self.expect("the viewer's certificate prompt", prompt, detail=viewer.text)
        wid = next(iter(found.values()))
        before = set(window_names(self.b.name)) - {wid}
        self.step("cancel the certificate prompt with Escape",
                  lambda: press(self.b.name, wid, "Escape"),
                  lambda: wid not in window_names(self.b.name))
        shown = lambda: set(window_names(self.b.name)) - before
        self.expect("the attempt ended (a cancel, or an error box on B)",
                    lambda: (re.search(r"the connection to \S+ was cancelled", viewer.text())
                             or shown()),
                    detail=viewer.text)
        self.assertFalse(shown(), f"a window showed on B: {window_names(self.b.name)}")
        self.assertIn("the user declined the sharer's certificate", viewer.text())
        # An error box would be on its way by now: none comes.
        self.assertFalse(wait_for(shown, STEP_WAIT),
                         f"a window showed on B: {window_names(self.b.name)}")
        self.assertFalse(self.sharing_shown())
        self.assertIsNone(viewer.proc.poll())
        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())


class LatePasswordBetweenTwoDisplays(TwoDisplays):
    """The viewer is given no password: its user types one at the
    credentials prompt, some of them only after the sharer dropped the
    pending session that waited for it."""
    DROPPED = "pending session from 127.0.0.1 dropped: nothing from its peer in time"
    AGAIN = "the sharer ended the connection while the login was being typed: connecting again"
    # The passwords typed at the prompts in turn, each (typed after the
    # drop, password); the last one logs in.
    CASES = (
        ("the right password after the drop", ((True, PASSWORD),)),
        ("a wrong password after the drop, then the right one",
         ((True, WRONG_PASSWORD), (False, PASSWORD))),
        ("a wrong password, then the right one after the drop",
         ((False, WRONG_PASSWORD), (True, PASSWORD))),
    )

    def answer(self, sharer, typed):
        """A login(viewer) for start_viewer: each password of typed at a
        credentials prompt of its own, after the sharer's log told that it
        dropped the pending session when asked to wait for that."""
        def answer(viewer):
            answered = set()
            for late, password in typed:
                found = {}

                def prompt():
                    found["wid"] = next((w for w, n in window_names(self.b.name).items()
                                         if n == CREDENTIALS_TITLE and w not in answered), None)
                    return found["wid"] is not None
                self.expect("the viewer's credentials prompt", prompt,
                            detail=lambda: viewer.text() + sharer.text())
                wid = found["wid"]
                answered.add(wid)
                if late:
                    # Nothing comes from the viewer while the prompt is open:
                    # the sharer drops the session at its idle limit (10 s).
                    drops = sharer.text().count(self.DROPPED)
                    self.expect("the sharer dropping the pending session",
                                lambda: sharer.text().count(self.DROPPED) > drops,
                                timeout=10.0 + WAIT, detail=sharer.text)

                def login():
                    if not focus(self.b.name, wid):
                        return False
                    # The password field has the focus: what a lost try
                    # typed is typed over.
                    xdotool(self.b.name, "key", "ctrl+a")
                    xdotool(self.b.name, "type", "--delay", "10", password)
                    xdotool(self.b.name, "key", "Return")
                self.step(f"type {password!r} at the credentials prompt", login,
                          lambda: wid not in window_names(self.b.name))
        return answer

    def test_late_passwords_start_the_session(self):
        port = free_port()
        # The sharer's log tells when it drops a pending session.
        sharer = self.start_sharer(port, env={"WLOG_FILTER": "OruServer:DEBUG"})
        screen = SharerScreen(self.a.name)
        self.cleanups.append(screen.close)
        # One viewer after the other; the first case that fails ends the
        # test (what it left on B would spoil the next).
        for what, typed in self.CASES:
            print(f"{self.id()}: {what}", file=sys.stderr, flush=True)
            started = sharer.text().count("is authenticated: its session starts")
            viewer, _ = self.start_viewer(port, sharer, login=self.answer(sharer, typed))
            self.screen_shown(viewer)
            self.assertEqual(sharer.text().count("is authenticated: its session starts"),
                             started + 1, what)
            # A drop while a login was typed makes the viewer connect once
            # more with it; a refused login does not.
            late = sum(1 for after_drop, _ in typed if after_drop)
            self.assertEqual(viewer.text().count(self.AGAIN), late, f"{what}\n{viewer.text()}")
            # A password typed slowly is no fault: nothing is warned of.
            self.assertEqual(warnings(viewer.text()), [], what)
            self.assertEqual(viewer.stop(), 0, viewer.text())
            self.expect("the sharer's title without the session",
                        lambda: not self.sharing_shown(), detail=sharer.text)
        self.assertEqual(sharer.stop(), 0, sharer.text())


    def test_cancelled_password_prompt_leaves_no_warning(self):
        """The viewer's user cancels the credentials prompt (Escape): the
        attempt ends, no session opens, and the viewer's log warns of
        nothing."""
        port = free_port()
        sharer = self.start_sharer(port)

        def cancel(viewer):
            wid = next(w for w, n in window_names(self.b.name).items() if n == CREDENTIALS_TITLE)
            self.step("cancel the credentials prompt with Escape",
                      lambda: press(self.b.name, wid, "Escape"),
                      lambda: wid not in window_names(self.b.name))
            self.expect("the viewer's attempt ended as a cancel",
                        lambda: re.search(r"the connection to \S+ was cancelled", viewer.text()),
                        detail=viewer.text)
        viewer_env = self.home(self.b.name, {"SourcePort": 0})
        viewer = self.start(viewer_env, ["--control-mode", "client", "--target-host",
                                         "127.0.0.1", "--target-port", str(port), "--auto"])
        self.open_session(lambda name: name == CREDENTIALS_TITLE, viewer, sharer)
        cancel(viewer)
        self.assertFalse(self.sharing_shown())
        self.assertEqual(warnings(viewer.text()), [])
        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())


class KeysBetweenTwoDisplays(TwoDisplays):
    def session_window(self, title):
        return next(w for w, n in window_names(self.b.name).items() if n == title)

    def type_keys(self, wid, *keys):
        self.focus_step(self.b.name, wid, "the session window")
        xdotool(self.b.name, "key", "--delay", "20", *keys)

    def test_keys_shortcuts_and_release(self):
        port = free_port()
        sharer = self.start_sharer(port)
        logger = KeyLogger(self.a.name)
        self.cleanups.append(logger.close)

        # Defaults: session shortcuts on, combinations remote in full screen.
        viewer, title = self.start_viewer(port, sharer)
        wid = self.session_window(title)

        got = lambda: f"A got {logger.poll()}"  # noqa: E731
        self.type_keys(wid, "h", "i", "Return")
        self.expect("h, i, Return typed on B reaching A",
                    lambda: logger.pressed()[-3:] == ["h", "i", "Return"], detail=got)
        # A key-up for every key-down.
        self.expect("the key-ups of h, i, Return on A",
                    lambda: [k for kind, k in logger.poll() if kind == "up"][-3:]
                    == ["h", "i", "Return"], detail=got)

        # Super+Tab in the window stays here.
        logger.keys.clear()
        self.type_keys(wid, "super+Tab", "x")
        self.expect("the x after Super+Tab on A", lambda: "x" in logger.pressed(), detail=got)
        self.assertNotIn("Tab", logger.pressed())

        # Super+Shift+F performs the full-screen item; the F stays here.
        logger.keys.clear()
        self.type_keys(wid, "super+shift+f", "y")
        self.expect("the y after Super+Shift+F on A", lambda: "y" in logger.pressed(),
                    detail=got)
        self.assertNotIn("f", logger.pressed())
        self.assertIn("Super_L", logger.pressed())

        # Full screen now: the combination goes to the sharer.
        logger.keys.clear()
        self.type_keys(wid, "super+Tab")
        self.expect("Super+Tab in full screen on A", lambda: "Tab" in logger.pressed(),
                    detail=got)

        # The viewer quits while Control is held: nothing stays down on A.
        logger.keys.clear()
        self.focus_step(self.b.name, wid, "the session window")
        xdotool(self.b.name, "keydown", "ctrl")
        self.cleanups.append(lambda: xdotool(self.b.name, "keyup", "ctrl"))
        self.expect("Control held on B down on A", lambda: "Control_L" in logger.pressed(),
                    detail=got)
        self.assertFalse(logger.keymap_empty())
        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.expect("no key down on A after the viewer quit", logger.keymap_empty,
                    detail=lambda: f"keys down on A: {logger.d.query_keymap()}\n" + sharer.text())
        xdotool(self.b.name, "keyup", "ctrl")
        self.expect("the sharer's title without the session",
                    lambda: not self.sharing_shown(), detail=sharer.text)

        # Shortcuts off, combinations on the sharer: the keys go there.
        logger.keys.clear()
        viewer, title = self.start_viewer(port, sharer, {"SessionShortcutsEnabled": False,
                                                         "ApplyKeyCombinations": 1})
        wid = self.session_window(title)
        self.type_keys(wid, "super+shift+f", "z")
        self.expect("the z after Super+Shift+F on A", lambda: "z" in logger.pressed(), detail=got)
        self.assertIn("f", logger.pressed())
        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())


class XServerLostBetweenTwoDisplays(TwoDisplays):
    def test_sharer_ends_cleanly_when_its_x_server_goes(self):
        port = free_port()
        sharer = self.start_sharer(port)
        # Closed by hand: once A is gone its connection cannot be closed
        # cleanly.
        screen = SharerScreen(self.a.name)
        viewer, title = self.start_viewer(port, sharer)
        self.screen_shown(viewer)
        # A keeps changing while its server goes, so that the capture and
        # the graphics updates are at work.
        for i in range(10):
            screen.fill((20 * i, 20 * i, 40, 40), RED if i % 2 else GREEN)
        before = set(window_names(self.b.name))
        self.a.kill()
        try:
            screen.close()
        except Exception:  # noqa: BLE001 - the connection is already broken
            pass

        self.expect("the sharer's end without its X server", lambda: sharer.proc.poll() is not None,
                    detail=sharer.text)
        # stop() fails on a sanitizer report; a crash is a negative status.
        status = sharer.stop()
        text = sharer.text()
        self.assertIn(status, (0, 1), text)
        if status:
            self.assertTrue("The X11 connection broke" in text or
                            "connection to the X server" in text, text)
        # However it ended, its log says that the session ended, and once.
        self.assertEqual(text.count("the session with the viewer from 127.0.0.1 ended after "), 1,
                         text)

        # The viewer says that the session ended (a message box); its
        # answer closes the session window.
        boxes = self.answer_until("the viewer's session window closed after the end",
                                  lambda: title not in window_names(self.b.name).values(), before)
        self.assertTrue(boxes, "the session window closed without a word")
        self.assertIn(f"the session with 127.0.0.1:{port} ended after ", viewer.text())
        self.assertIn(" s: the connection was lost\n", viewer.text())
        self.assertIsNone(viewer.proc.poll())
        self.assertEqual(viewer.stop(), 0, viewer.text())


class RemoteExecBetweenTwoDisplays(TwoDisplays):
    EXEC_TITLE = "Quor Oru Remote Execution"
    SESSIONS_TITLE = "Quor Oru Execution Sessions"
    RUNS = 3

    def cancel_enabled(self, wid):
        """Whether the first row of the execution sessions window shows its
        Cancel button enabled: its red cross (a disabled one is grey). The
        button is the row's last but one, 24 pixels wide, right of the
        stretched description."""
        x, y, width, _ = geometry(self.b.name, wid)
        shot = screen_rgb(self.b.name, VIEWER_SIZE)
        red = 0
        for py in range(y + 42, y + 65):
            for px in range(x + width - 62, x + width - 40):
                r, g, b = pixel(shot, VIEWER_SIZE, px, py)
                red += r - g >= 0x30 and r - b >= 0x30
        return red >= 10

    def test_cancel_right_after_start_stops_the_command(self):
        # A command cancelled as soon as its row shows stops on the sharer.
        port = free_port()
        sharer = self.start_sharer(port)
        viewer, title = self.start_viewer(port, sharer)

        # The sharer runs the command as "/bin/sh -c <command>", which runs
        # sleep 1000 (far longer than any wait here, so a command left running
        # fails the wait) and, only if it goes on after the sleep, writes a file
        # into the sharer's home: both processes carry "sleep 1000".
        def left():
            return {pid: command for pid, command in processes_under(sharer.proc.pid).items()
                    if "sleep 1000" in command}

        def end_left():
            for pid in left():
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
        self.cleanups.append(end_left)

        for run in range(1, self.RUNS + 1):
            marker = os.path.join(sharer.env["HOME"], f"after-{run}")
            command = f"sleep 1000; echo after > $HOME/after-{run}"
            found = {}

            def dialog_shown():
                found["dialog"] = window_named(self.b.name, self.EXEC_TITLE)
                return found["dialog"] is not None
            # Remote Execution is the menu bar's last menu (Left from the
            # first wraps to it); its first item, Run..., is active, and
            # Command... follows.
            self.session_menu(title, f"Remote Execution > Command... (run {run})",
                              ("Left", "Down", "Return"), dialog_shown)

            def execute():
                if not focus(self.b.name, found["dialog"]):
                    return False
                xdotool(self.b.name, "key", "ctrl+a")
                xdotool(self.b.name, "type", "--delay", "10", command)
                xdotool(self.b.name, "key", "Return")

            def started():
                found["sessions"] = window_named(self.b.name, self.SESSIONS_TITLE)
                return window_named(self.b.name, self.EXEC_TITLE) is None and \
                    found["sessions"] is not None
            self.step(f"type {command!r} and Execute (run {run})", execute, started)

            # The new command's row is the first; the earlier rows' Cancel
            # buttons are disabled. It is pressed as soon as it shows.
            sessions = found["sessions"]
            self.expect(f"the command's row with its Cancel button (run {run})",
                        lambda: self.cancel_enabled(sessions), detail=viewer.text)
            x, y, width, _ = geometry(self.b.name, sessions)
            self.click_step(self.b.name, f"press the row's Cancel button (run {run})",
                            x + width - 51, y + 53, lambda: not self.cancel_enabled(sessions),
                            raise_wid=sessions)

            self.expect(f"the sharer's sleep 1000 and its shell ended (run {run})",
                        lambda: not left(),
                        detail=lambda: f"still running: {left()}\n" + sharer.text())
            self.assertFalse(os.path.exists(marker),
                             f"run {run}: the command went on after its cancelled sleep")

        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())


if __name__ == "__main__":
    APP = app_instance_test.APP = sys.argv.pop(1)
    suite = "SessionBetweenTwoDisplays"
    if len(sys.argv) > 1 and sys.argv[1] in ("raster", "opengl", "keys", "certificate",
                                             "late_password", "xserver_lost", "exec"):
        RENDERER = sys.argv.pop(1)
        if RENDERER == "keys":
            RENDERER, suite = "raster", "KeysBetweenTwoDisplays"
        elif RENDERER == "certificate":
            RENDERER, suite = "raster", "CertificatePromptBetweenTwoDisplays"
        elif RENDERER == "late_password":
            RENDERER, suite = "raster", "LatePasswordBetweenTwoDisplays"
        elif RENDERER == "xserver_lost":
            RENDERER, suite = "raster", "XServerLostBetweenTwoDisplays"
        elif RENDERER == "exec":
            RENDERER, suite = "raster", "RemoteExecBetweenTwoDisplays"
    unittest.main(defaultTest=suite)
