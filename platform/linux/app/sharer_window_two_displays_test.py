#!/usr/bin/env python3
"""The sharer's main window on its display, as a new user meets it.

With two Xvfb displays as in session_two_displays_test.py, and on the
sharer's display A a small window manager of the test's own (it iconifies
and maps windows as ICCCM asks) and the system tray of
file_transfer_two_displays_test.py:

- when a viewer's session starts, the sharer's main window minimises
  itself (unmapped, WM_STATE Iconic); a click on the tray icon brings it
  back (mapped, WM_STATE Normal); minimised again, starting quor-oru a
  second time brings it back (the second process hands over and ends
  with 0); minimised again, the tray menu's Show Main Window does;
- its log says at INFO where it listens ("Listening on 127.0.0.1:P/TCP");
- with its port already taken by a listening socket of the test on
  loopback, the sharer still shows its window, and its log says that it
  cannot listen there and why (once, however often it tries again), and
  that nothing listens; once the test lets the port go, the sharer listens
  there by itself and says so, with the address;
- with "Show the main window when the application starts" off, the
  sharer starts with its tray icon only; when the tray goes, the main
  window comes on screen, and a tray that comes back gets the icon;
- when the tray goes during a session, the minimised main window comes
  back on screen;
- on a display without a tray (NoTrayMainWindow), the main window shows at
  start although "Show the main window when the application starts" is
  off: nothing else would let the user reach the program; and, under a
  window manager that minimises, a main window its user minimised comes
  back on screen (mapped, WM_STATE Normal) as a viewer's session starts and
  stays there until it ends: the sign that the screen is shared;
- under openbox, started by the test on display A without a tray
  (NoTrayUnderOpenbox; openbox activates a window restored from
  minimised): the user types in a window of its own; the main window,
  minimised before a session, comes back as the session starts, and
  minimised during the session it comes back each time, while that
  window keeps the keyboard focus and the viewer's keys reach it; the
  sharer's user ends the session with the main window's Disconnect Client
  (Alt+D); the notification after each end (received by
  tests/peers/notification_daemon.py on a private bus) names who ended
  it: this computer, the viewer closing its session, the connection lost
  with the viewer killed, another viewer (tests/peers/viewer_peer.py)
  taking the place.

Every wait has a deadline; every process is ended by its PID. Each step
of the user waits for its effect and is made again when lost
(session_two_displays_test.TwoDisplays.step).

Usage: sharer_window_two_displays_test.py QUOR_ORU [TEST...]
"""
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_instance_test  # noqa: E402
import file_transfer_two_displays_test as ft  # noqa: E402
import session_two_displays_test as two  # noqa: E402

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests",
                     "peers")

try:
    import Xlib.error  # noqa: E402
    from Xlib import X, display  # noqa: E402
except ImportError:  # python3-xlib missing: TwoDisplays skips
    display = None

WAIT = two.WAIT
NORMAL, ICONIC = 1, 3


class IconifyingWindowManager:
    """What minimising needs of a window manager (ICCCM 4.1.4): it holds the
    root's substructure redirect, maps a window that asks to be mapped and
    marks it WM_STATE Normal, unmaps a window that asks with WM_CHANGE_STATE
    to be iconic and marks it Iconic, and passes configure requests on as
    asked. Its events are read on a thread of its own until stop()."""

    CONFIGURE = ((X.CWX, "x"), (X.CWY, "y"), (X.CWWidth, "width"), (X.CWHeight, "height"),
                 (X.CWBorderWidth, "border_width"), (X.CWSibling, "sibling"),
                 (X.CWStackMode, "stack_mode")) if display else ()

    def __init__(self, name):
        self.d = display.Display(name)
        # A window may go before its request is served.
        self.d.set_error_handler(lambda *args: None)
        self.d.screen().root.change_attributes(
            event_mask=X.SubstructureRedirectMask | X.SubstructureNotifyMask)
        self.d.sync()
        self.wm_state = self.d.intern_atom("WM_STATE")
        self.change_state = self.d.intern_atom("WM_CHANGE_STATE")
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def mark(self, window, state):
        window.change_property(self.wm_state, self.wm_state, 32, [state, X.NONE])

    def run(self):
        while self.running:
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == X.MapRequest:
                    e.window.map()
                    self.mark(e.window, NORMAL)
                elif e.type == X.ConfigureRequest:
                    e.window.configure(**{name: getattr(e, name) for bit, name in self.CONFIGURE
                                          if e.value_mask & bit})
                elif e.type == X.ClientMessage and e.client_type == self.change_state and \
                        e.data[1][0] == ICONIC:
                    e.window.unmap()
                    self.mark(e.window, ICONIC)
                self.d.flush()
            time.sleep(0.02)

    def stop(self):
        self.running = False
        self.thread.join(WAIT)
        self.d.close()


def window_state(display_name, wid):
    """(mapped, the WM_STATE state or None) of a window; (None, None) once
    it is gone."""
    d = display.Display(display_name)
    try:
        window = d.create_resource_object("window", wid)
        mapped = window.get_attributes().map_state == X.IsViewable
        atom = d.intern_atom("WM_STATE")
        prop = window.get_full_property(atom, atom)
        return mapped, (prop.value[0] if prop else None)
    except Xlib.error.XError:
        return None, None
    finally:
        d.close()


def main_window(display_name):
    """The main window: the window named "Quor Oru" that is larger than the
    1 x 1 helper windows of the same name; None while there is none."""
    d = display.Display(display_name)
    try:
        for wid, name in two.window_names(display_name).items():
            if name != "Quor Oru":
                continue
            try:
                g = d.create_resource_object("window", wid).get_geometry()
            except Xlib.error.XError:
                continue
            if g.width > 1 and g.height > 1:
                return wid
        return None
    finally:
        d.close()


def shown_main_window(display_name):
    """The main window while it is mapped, else None."""
    wid = main_window(display_name)
    return wid if wid is not None and window_state(display_name, wid)[0] else None


def accepts(port):
    """Whether a connection to port on loopback is taken."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=two.STEP_WAIT):
            return True
    except OSError:
        return False


class SharerMainWindow(two.TwoDisplays):
    def setUp(self):
        super().setUp()
        # Before the sharer starts: it looks for both when it starts.
        self.wm = IconifyingWindowManager(self.a.name)
        self.cleanups.append(self.wm.stop)
        self.tray = ft.TrayHost(self.a.name)
        self.cleanups.append(self.tray.stop)

    def sharing_shown(self):
        # The window may be minimised by then: every window, mapped or not.
        out = subprocess.run(["xdotool", "search", "--name", r"\[Sharing Active\]"],
                             capture_output=True, timeout=WAIT,
                             env={**os.environ, "DISPLAY": self.a.name}).stdout
        return bool(out.split())

    @staticmethod
    def state(shown):
        return (True, NORMAL) if shown else (False, ICONIC)

    def in_state(self, wid, shown):
        return lambda: window_state(self.a.name, wid) == self.state(shown)

    def expect_state(self, wid, shown, how):
        self.expect(f"{how}: the main window {'shown' if shown else 'minimised'}",
                    self.in_state(wid, shown),
                    detail=lambda: f"it is {window_state(self.a.name, wid)}, "
                    f"not {self.state(shown)}\n" + self.sharer.text())

    def minimise(self, wid):
        self.step("minimise the main window (WM_CHANGE_STATE)",
                  lambda: two.xdotool(self.a.name, "windowminimize", str(wid)),
                  self.in_state(wid, False))

    def test_minimised_window_comes_back(self):
        port = two.free_port()
        self.sharer = self.start_sharer(port)
        self.expect("the sharer's log saying where it listens",
                    lambda: f"[INFO][OruListener] - Listening on 127.0.0.1:{port}/TCP\n" in
                    self.sharer.text(), detail=self.sharer.text)
        found = {}

        def shown():
            found["wid"] = main_window(self.a.name)
            return found["wid"] is not None
        self.expect("the sharer's main window", shown)
        wid = found["wid"]
        self.expect_state(wid, True, "at start")
        self.start_viewer(port, self.sharer)
        self.expect_state(wid, False, "once the session started")

        self.expect("the sharer's tray icon", lambda: self.tray.icons)
        x, y = self.tray.icon_centre()
        self.click_step(self.a.name, "click the tray icon (the main window shown again)", x, y,
                        self.in_state(wid, True))

        self.minimise(wid)
        again = self.start(self.sharer.env)
        self.assertEqual(again.proc.wait(WAIT), 0, again.text())
        self.expect_state(wid, True, "after starting quor-oru again")
        self.assertIn("activate request received", self.sharer.text())

        self.minimise(wid)
        # Sharing, then Show Main Window.
        self.menu(self.a.name, "the tray menu's Show Main Window",
                  lambda: two.xdotool(self.a.name, "mousemove", str(x), str(y), "click", "3"),
                  ("Down", "Down", "Return"), self.in_state(wid, True))

    def test_tray_gone_during_a_session_shows_the_window(self):
        # Minimised as the session started, the window is the only sign of
        # the session once the tray goes: it comes back on screen.
        port = two.free_port()
        self.sharer = self.start_sharer(port)
        self.expect("the sharer's main window", lambda: main_window(self.a.name))
        wid = main_window(self.a.name)
        self.start_viewer(port, self.sharer)
        self.expect_state(wid, False, "once the session started")
        self.expect("the sharer's tray icon", lambda: self.tray.icons)
        self.tray.stop()
        self.expect_state(wid, True, "once the tray went during the session")

    def test_tray_gone_while_hidden_shows_the_window(self):
        # Hidden at start, the tray icon its only way in: when the tray
        # goes, the main window comes on screen; a tray that comes back
        # gets the icon again.
        env = self.home(self.a.name, {"ShowMainWindowOnLaunch": False})
        self.sharer = self.start(env)
        self.expect("the sharer's tray icon", lambda: self.tray.icons, detail=self.sharer.text)
        self.assertIsNone(shown_main_window(self.a.name), "the main window showed at start")
        self.tray.stop()
        self.expect("the main window on screen once the tray went",
                    lambda: shown_main_window(self.a.name), detail=self.sharer.text)
        self.tray = ft.TrayHost(self.a.name)
        self.cleanups.append(self.tray.stop)
        self.expect("the tray icon in the tray that came back", lambda: self.tray.icons,
                    detail=self.sharer.text)
        self.assertTrue(shown_main_window(self.a.name), "the main window went")
        self.assertEqual(self.sharer.stop(), 0, self.sharer.text())

    def test_port_taken(self):
        with socket.socket() as taken:
            taken.bind(("127.0.0.1", 0))
            taken.listen()
            port = taken.getsockname()[1]
            self.sharer = self.start_sharer(port)
            self.expect("the sharer's log saying that nothing listens",
                        lambda: f"nothing listens at port {port}" in self.sharer.text(),
                        detail=self.sharer.text)
            self.assertIn(f"cannot listen on 127.0.0.1:{port}: Address already in use",
                          self.sharer.text())
        # The other program let the port go: the sharer listens there by
        # itself (it tries again every few seconds) and says so.
        self.expect("the sharer listening once the port is free",
                    lambda: f"listening at port {port}" in self.sharer.text() and
                    accepts(port), detail=self.sharer.text)
        self.assertIn(f"[INFO][OruListener] - Listening on 127.0.0.1:{port}/TCP\n",
                      self.sharer.text())
        # The tries made while the port was taken: one warning, and one line
        # when it was free.
        self.assertEqual(self.sharer.text().count(f"cannot listen on 127.0.0.1:{port}:"), 1,
                         self.sharer.text())
        self.assertIn(f"[INFO][OruListener] - 127.0.0.1:{port} can be listened on again, after ",
                      self.sharer.text())
        self.assertTrue(main_window(self.a.name), "the sharer's main window went")


class NoTrayMainWindow(two.TwoDisplays):
    def test_window_stays_on_screen_during_a_session(self):
        # No tray host on A, a window manager that minimises: the main
        # window, the one sign on A that its screen is shared, is on screen
        # from the session's start to its end.
        wm = IconifyingWindowManager(self.a.name)
        self.cleanups.append(wm.stop)
        port = two.free_port()
        sharer = self.start_sharer(port)
        self.expect("the sharer's main window", lambda: main_window(self.a.name),
                    detail=sharer.text)
        wid = main_window(self.a.name)
        # Minimised by its user before the session: the session's start
        # brings it back.
        self.step("minimise the main window (WM_CHANGE_STATE)",
                  lambda: two.xdotool(self.a.name, "windowminimize", str(wid)),
                  lambda: window_state(self.a.name, wid) == (False, ICONIC))
        screen = two.SharerScreen(self.a.name)
        self.cleanups.append(screen.close)
        viewer, title = self.start_viewer(port, sharer)
        self.screen_shown(viewer)
        self.expect("the main window back on screen once the session started",
                    lambda: window_state(self.a.name, wid) == (True, NORMAL),
                    detail=lambda: f"it is {window_state(self.a.name, wid)}\n" + sharer.text())
        self.assertIn("[Sharing Active]", two.window_names(self.a.name).get(wid, ""))
        self.close_session(title)
        self.expect("the sharer's title without the session",
                    lambda: not self.sharing_shown(), detail=sharer.text)
        self.assertEqual(window_state(self.a.name, wid), (True, NORMAL), sharer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())

    def test_window_shown_without_tray_whatever_the_option(self):
        # No tray host on A: the option that hides the window at start
        # cannot leave the user with nothing to click.
        env = self.home(self.a.name, {"ShowMainWindowOnLaunch": False})
        sharer = self.start(env)
        self.expect("the main window on a display without a tray",
                    lambda: main_window(self.a.name), detail=sharer.text)
        self.assertEqual(sharer.stop(), 0, sharer.text())


class Openbox:
    """openbox on a display, with a home of its own (it reads and writes
    nothing of the account's): a window manager that activates a window
    restored from minimised. Ready once it named itself on the root."""

    def __init__(self, display_name, home):
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "DISPLAY": display_name,
               "HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"),
               "XDG_CACHE_HOME": os.path.join(home, ".cache"),
               "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
               "XDG_RUNTIME_DIR": home}
        self.log_path = os.path.join(home, "openbox.log")
        with open(self.log_path, "wb") as log:
            self.proc = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=log,
                                         stderr=subprocess.STDOUT)
        self.name = display_name

    def ready(self):
        try:
            d = display.Display(self.name)
        except Xlib.error.DisplayError:  # the display refused a client: not yet
            return False
        try:
            check = d.intern_atom("_NET_SUPPORTING_WM_CHECK")
            return d.screen().root.get_full_property(check, X.AnyPropertyType) is not None
        finally:
            d.close()

    def text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(WAIT)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(WAIT)


def first_line(proc, limit):
    """The first line proc writes, stripped, within limit seconds; "" when
    none comes (it ended, or the time ran out)."""
    deadline = time.monotonic() + limit
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([proc.stdout], [], [], left)[0]:
            return ""
        byte = os.read(proc.stdout.fileno(), 1)
        if not byte:
            return ""
        line += byte
    return line.decode(errors="replace").strip()


class Notifications:
    """A private session bus with the test notification daemon on it: the
    bodies of the notifications sent to it, in order."""

    def __init__(self, folder):
        self.record = os.path.join(folder, "notifications")
        self.folder = folder
        self.bus = self.daemon = None
        self.address = ""
        self.ready = False

    def start(self):
        """The bus, then the daemon on it: ready once the daemon says so,
        each within WAIT seconds."""
        self.bus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address",
             f"--address=unix:path={os.path.join(self.folder, 'bus')}"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.address = first_line(self.bus, WAIT)
        if not self.address:
            return
        self.daemon = subprocess.Popen(
            [sys.executable, os.path.join(PEERS, "notification_daemon.py"), self.record],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            env={**os.environ, "DBUS_SESSION_BUS_ADDRESS": self.address})
        self.ready = first_line(self.daemon, WAIT) == "ready"

    def bodies(self):
        try:
            with open(self.record, encoding="utf-8") as f:
                return [json.loads(line)["body"] for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def stop(self):
        for proc in (self.daemon, self.bus):
            if proc is not None and proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(WAIT)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait(WAIT)
            proc.stdout.close()


class TypedInWindow(two.KeyLogger):
    """The window the sharer's user types in: a window the window manager
    manages (not override-redirect), logging its keys like KeyLogger."""

    def __init__(self, name):  # not KeyLogger's override-redirect full-screen window
        self.d = display.Display(name)
        screen = self.d.screen()
        self.window = screen.root.create_window(
            40, 40, 320, 200, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=self.rgb(two.RED),
            event_mask=X.KeyPressMask | X.KeyReleaseMask | X.StructureNotifyMask)
        self.window.set_wm_name("typed in")
        self.window.set_wm_hints(flags=1, input=1)  # InputHint: takes the focus
        self.window.map()
        self.d.sync()
        self.keys = []
        self.presses = []

    def holder(self):
        """The window with the keyboard focus, by id."""
        got = self.d.get_input_focus().focus
        return getattr(got, "id", got)

    def focused(self):
        return self.holder() == self.window.id


# What the notification after a session's end says, by who ended it.
ENDED_HERE = "This computer ended the session: the remote user can no longer access shared " \
    "resources."
ENDED_BY_VIEWER = "The remote user ended the session and can no longer access shared resources."
ENDED_LOST = "The connection to the remote user was lost: the remote user can no longer " \
    "access shared resources."
ENDED_REPLACED = "Another remote user connected and took the place of the previous one, who " \
    "can no longer access shared resources."


class NoTrayUnderOpenbox(two.TwoDisplays):
    def setUp(self):
        super().setUp()
        if not shutil.which("openbox") or not shutil.which("dbus-daemon"):
            self.skipTest("openbox or dbus-daemon is not installed")
        # addCleanup: these end also when the rest of setUp fails, which
        # skips tearDown.
        folder = tempfile.mkdtemp(prefix="quor-openbox.")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        self.wm = Openbox(self.a.name, folder)
        self.addCleanup(self.wm.stop)
        self.notes = Notifications(folder)
        self.addCleanup(self.notes.stop)
        self.notes.start()
        self.expect("openbox running on A", self.wm.ready, detail=self.wm.text)
        self.assertTrue(self.notes.ready, "the notification daemon did not start")

    def typed_in(self, where):
        """The user's window holds the focus: activated by the user first."""
        self.step(f"activate the window typed in ({where})",
                  lambda: two.xdotool(self.a.name, "windowactivate", str(self.typing.window.id)),
                  self.typing.focused)

    def minimise(self, wid):
        self.step("minimise the main window (WM_CHANGE_STATE)",
                  lambda: two.xdotool(self.a.name, "windowminimize", str(wid)),
                  lambda: window_state(self.a.name, wid) != (True, NORMAL))

    def comes_back(self, wid, sharer, how):
        """The main window back on screen without the focus: the time it took."""
        start = time.monotonic()
        self.expect(f"{how}: the main window back on screen",
                    lambda: window_state(self.a.name, wid) == (True, NORMAL),
                    detail=lambda: f"it is {window_state(self.a.name, wid)}\n" + sharer.text())
        took = time.monotonic() - start
        print(f"{how}: the main window came back after {took:.2f} s", file=sys.stderr, flush=True)
        self.assertTrue(self.typing.focused(),
                        f"{how}: the window typed in lost the focus to {self.typing.holder()} "
                        f"(the main window: {wid}, the one typed in: {self.typing.window.id})")
        return took

    def keys_reach(self, title, key):
        wid = two.window_named(self.b.name, title)
        self.typing.keys.clear()
        self.step(f"type {key} into the session window",
                  lambda: two.press(self.b.name, wid, key),
                  lambda: key in self.typing.pressed())

    def ended(self, body, sharer):
        self.expect("the sharer's title without the session", lambda: not self.sharing_shown(),
                    detail=sharer.text)
        self.expect(f"the notification {body!r}", lambda: self.notes.bodies()[-1:] == [body],
                    detail=lambda: f"notifications: {self.notes.bodies()}\n" + sharer.text())

    def test_session_shown_focus_kept_ended_from_the_window(self):
        port = two.free_port()
        sharer = self.start_sharer(port, env={"DBUS_SESSION_BUS_ADDRESS": self.notes.address})
        self.expect("the sharer's main window", lambda: main_window(self.a.name),
                    detail=sharer.text)
        wid = main_window(self.a.name)
        self.typing = TypedInWindow(self.a.name)
        self.cleanups.append(self.typing.close)
        self.typed_in("before the session")
        # Minimised before the session: the session's start brings it back,
        # and the user's window keeps the focus; the viewer's first keys
        # reach it.
        self.minimise(wid)
        self.typed_in("the main window minimised")
        viewer, title = self.start_viewer(port, sharer)
        self.comes_back(wid, sharer, "at the session's start")
        self.keys_reach(title, "a")
        self.assertTrue(self.typing.focused(), "the window typed in lost the focus")
        # Minimised during the session, again and again: it comes back.
        for round in range(3):
            self.typed_in(f"round {round + 1}")
            self.minimise(wid)
            self.comes_back(wid, sharer, f"minimised during the session ({round + 1})")
            self.keys_reach(title, "b")
        self.assertIn("[Sharing Active]", two.window_names(self.a.name).get(wid, ""))
        # Ended by the sharer's user: Alt+D, the main window's Disconnect
        # Client.
        self.step("Disconnect Client in the main window (Alt+D)",
                  lambda: two.xdotool(self.a.name, "windowactivate", "--sync", str(wid),
                                      "key", "alt+d"),
                  lambda: not self.sharing_shown())
        self.ended(ENDED_HERE, sharer)
        self.assertIn("this side closed it (disconnect by remote user)", sharer.text())
        self.assertEqual(viewer.stop(), 0, viewer.text())

        # Ended by the viewer's user closing the session window.
        viewer, title = self.start_viewer(port, sharer)
        self.close_session(title)
        self.ended(ENDED_BY_VIEWER, sharer)
        self.assertEqual(viewer.stop(), 0, viewer.text())

        # The viewer killed: the connection is lost.
        viewer, title = self.start_viewer(port, sharer)
        viewer.proc.kill()
        viewer.proc.wait(WAIT)
        self.ended(ENDED_LOST, sharer)
        self.assertEqual(window_state(self.a.name, wid), (True, NORMAL), sharer.text())

        # Another viewer takes the place (tests/peers/viewer_peer.py with the
        # right password): the notification names it.
        viewer, title = self.start_viewer(port, sharer)
        self.expect("the session's start notified", lambda: not self.notes.bodies() or
                    self.notes.bodies()[-1] not in (ENDED_HERE, ENDED_BY_VIEWER, ENDED_LOST),
                    detail=lambda: f"notifications: {self.notes.bodies()}")
        before = len(self.notes.bodies())
        other = subprocess.Popen(
            [sys.executable, os.path.join(PEERS, "viewer_peer.py"), "--port", str(port),
             "--transport", "tls", "--password", two.PASSWORD],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            self.expect("the notification that another viewer took the place",
                        lambda: ENDED_REPLACED in self.notes.bodies()[before:],
                        detail=lambda: f"notifications: {self.notes.bodies()}\n" + sharer.text())
            self.assertNotIn(ENDED_HERE, self.notes.bodies()[before:])
            self.assertIn("this side closed it (disconnect by other connection)", sharer.text())
        finally:
            other.kill()
            other.wait(WAIT)
            other.stdout.close()
        viewer.proc.kill()
        viewer.proc.wait(WAIT)
        self.assertEqual(sharer.stop(), 0, sharer.text())


if __name__ == "__main__":
    two.APP = app_instance_test.APP = sys.argv.pop(1)
    # The tests named after the program, else all but the one that needs
    # openbox, which runs as a test of its own.
    names = sys.argv[1:]
    del sys.argv[1:]
    unittest.main(defaultTest=names or ["SharerMainWindow", "NoTrayMainWindow"])
