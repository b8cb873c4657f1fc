#!/usr/bin/env python3
"""Files between two quor-oru processes on two Xvfb displays.

The sharer runs on display A, the viewer on display B, connected as in
session_two_displays_test.py; each has a download folder of its own. A user
is played with xdotool (XTest):

- the viewer sends with Actions > File Transfer > Send File of its session
  window, choosing the file in the file dialog; the sharer sends with the
  tray icon's Sharing > File Transfer > Send File (a small system tray of
  the test's own runs on A) and with Send File of its file-transfer
  window's menu;
- 50 MB of random bytes go each way, under a name with spaces and
  non-ASCII letters, and arrive with the same SHA-256;
- a file that the receiver already has under the name is kept, and the new
  one is saved as "name - 2.ext";
- the viewer's file-transfer window stays on the screen while the user
  works in the session window;
- a transfer cancelled in the middle with its row's button leaves nothing
  behind at the receiver, and the next transfer works;
- a file each way over plain TCP, TLS, WebSocket and WebSocket in TLS;
- with the file-transfer right off, the viewer cannot send; once it asks for
  the right and the sharer's user accepts the prompt, it can.

Every wait has a deadline; every process is ended by its PID.

Usage: file_transfer_two_displays_test.py QUOR_ORU
"""
import hashlib
import os
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_instance_test  # noqa: E402
import session_two_displays_test as two  # noqa: E402
from app_instance_test import wait_for  # noqa: E402

try:
    from Xlib import X, display  # noqa: E402
    from Xlib.protocol import event as xevent  # noqa: E402
except ImportError:  # python3-xlib missing: TwoDisplays skips
    display = None

WAIT = two.WAIT
# Sanitizer builds move a few megabytes a second.
TRANSFER_WAIT = 180.0 * app_instance_test.SLOWDOWN
BIG = 50 * 1000 * 1000
NAME = "Grüße aus Köln – report.bin"
# The keysyms of NAME's letters that the displays' keymaps lack.
KEYSYMS = {"ü": "udiaeresis", "ß": "ssharp", "ö": "odiaeresis", "–": "endash"}
FT_TITLE = "Quor Oru File Transfers"


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def random_file(path, size):
    with open(path, "wb") as f:
        left = size
        while left:
            chunk = os.urandom(min(left, 1 << 20))
            f.write(chunk)
            left -= len(chunk)
    return sha256(path)


def geometry(display_name, wid):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(wid)],
                         capture_output=True, timeout=WAIT, check=True,
                         env={**os.environ, "DISPLAY": display_name}).stdout.decode()
    g = dict(line.split("=", 1) for line in out.split())
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def visible_windows(display_name):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", ""],
                         capture_output=True, timeout=WAIT,
                         env={**os.environ, "DISPLAY": display_name}).stdout
    return {int(w) for w in out.split()}


def add_keysyms(display_name, keysyms):
    """Puts keysyms on keycodes that have none, so that xdotool types those
    letters with a plain key press (a keymap changed while it types is not
    picked up by every client)."""
    env = {**os.environ, "DISPLAY": display_name}
    table = subprocess.run(["xmodmap", "-pke"], capture_output=True, timeout=WAIT, check=True,
                           env=env).stdout.decode().splitlines()
    free = [line.split()[1] for line in table
            if len(line.split()) == 3 and int(line.split()[1]) > 8]
    assert len(free) >= len(keysyms), "no free keycodes"
    expressions = []
    for keycode, keysym in zip(free, keysyms):
        expressions += ["-e", f"keycode {keycode} = {keysym}"]
    subprocess.run(["xmodmap", *expressions], timeout=WAIT, check=True, env=env)


class TrayHost:
    """A system tray in a window at the bottom right of a display: it owns
    the _NET_SYSTEM_TRAY_S0 selection, announces itself with MANAGER and
    docks each icon window that asks (SYSTEM_TRAY_REQUEST_DOCK), side by
    side. Its events are read on a thread of its own until stop()."""

    SIZE = (200, 40)
    ICON = 24

    def __init__(self, name):
        self.d = display.Display(name)
        screen = self.d.screen()
        self.origin = (screen.width_in_pixels - self.SIZE[0],
                       screen.height_in_pixels - self.SIZE[1])
        self.window = screen.root.create_window(
            *self.origin, *self.SIZE, 0, screen.root_depth, X.InputOutput, X.CopyFromParent,
            background_pixel=screen.white_pixel, override_redirect=True,
            event_mask=X.StructureNotifyMask)
        self.window.map()
        selection = self.d.intern_atom("_NET_SYSTEM_TRAY_S0")
        self.opcode = self.d.intern_atom("_NET_SYSTEM_TRAY_OPCODE")
        self.window.set_selection_owner(selection, X.CurrentTime)
        screen.root.send_event(
            xevent.ClientMessage(window=screen.root, client_type=self.d.intern_atom("MANAGER"),
                                 data=(32, [X.CurrentTime, selection, self.window.id, 0, 0])),
            event_mask=X.StructureNotifyMask)
        self.d.flush()
        self.icons = []
        self.running = True
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while self.running:
            while self.d.pending_events():
                e = self.d.next_event()
                if e.type == X.ClientMessage and e.client_type == self.opcode and \
                        e.data[1][1] == 0:
                    icon = self.d.create_resource_object("window", e.data[1][2])
                    icon.reparent(self.window, 4 + (self.ICON + 4) * len(self.icons), 8)
                    icon.configure(width=self.ICON, height=self.ICON)
                    icon.map()
                    self.icons.append(icon)
                    self.d.flush()
            time.sleep(0.05)

    def icon_centre(self, index=0):
        return (self.origin[0] + 4 + (self.ICON + 4) * index + self.ICON // 2,
                self.origin[1] + 8 + self.ICON // 2)

    def stop(self):
        self.running = False
        self.thread.join(WAIT)
        self.d.close()


def window_named(display_name, title):
    for wid, name in two.window_names(display_name).items():
        if name == title:
            return wid
    return None


class FileTransferBetweenTwoDisplays(two.TwoDisplays):
    def setUp(self):
        super().setUp()
        for display_name in (self.a.name, self.b.name):
            add_keysyms(display_name, KEYSYMS.values())
        # Before the sharer starts: it looks for a tray when it starts.
        self.tray = TrayHost(self.a.name)
        self.cleanups.append(self.tray.stop)
        self.folder = tempfile.mkdtemp(prefix="ft-e2e.")
        self.cleanups.append(lambda: subprocess.run(["rm", "-rf", self.folder]))
        self.downloads = {}
        for side in ("a", "b"):
            self.downloads[side] = os.path.join(self.folder, "downloads-" + side)
            os.mkdir(self.downloads[side])

    def home(self, display_name, settings):
        env = super().home(display_name, settings)
        env.update(self.extra_env.get(display_name, {}))
        return env

    def connect(self, file_transfer_right=1, encryption=True, websocket=False):
        """A sharer on A and a viewer on B in a session; with websocket the
        viewer speaks WebSocket to the sharer's listening port."""
        self.extra_env = {self.b.name: {"ORU_WEBSOCKET_TRANSPORT": "1"}} if websocket else {}
        port = two.free_port()
        self.sharer = self.start(self.home(self.a.name, {
            "SourceHost": "127.0.0.1", "SourcePort": port, "PersonalPassword": two.PASSWORD,
            "PersonalPasswordType": 1, "GeneratedPasswordAutoReset": False,
            "FileDownloadPath": self.downloads["a"], "EncryptionEnabled": encryption,
            "AccessControl": {"FileTransfer": file_transfer_right}}))
        self.assertTrue(wait_for(lambda: "Quor Oru" in two.window_names(self.a.name).values(),
                                 WAIT), "the sharer's window did not show:\n" + self.sharer.text())
        # start_viewer's settings: the viewer's own download folder.
        self.viewer, self.title = self.start_viewer(
            port, self.sharer,
            {"FileDownloadPath": self.downloads["b"], "EncryptionEnabled": encryption})

    def logs(self):
        return "\n--- viewer:\n" + self.viewer.text() + "\n--- sharer:\n" + self.sharer.text()

    def session_menu(self, *keys):
        """Opens the session window's first menu with a click on its title,
        then walks the menus with keys."""
        wid = window_named(self.b.name, self.title)
        self.assertIsNotNone(wid, "no session window")
        x, y, _, _ = geometry(self.b.name, wid)
        # Above the file-transfer window, which may cover the menu bar.
        two.xdotool(self.b.name, "windowraise", str(wid))
        two.xdotool(self.b.name, "mousemove", str(x + 20), str(y + 10), "click", "1")
        time.sleep(0.5)
        for key in keys:
            two.xdotool(self.b.name, "key", key)
            time.sleep(0.3)

    def choose_file(self, display_name, before, path):
        """Waits for the file dialog that opened after `before` and picks
        path by typing it into the dialog's name field."""
        self.assertTrue(wait_for(lambda: visible_windows(display_name) - before, WAIT),
                        "no file dialog" + self.logs())
        time.sleep(0.5)
        two.xdotool(display_name, "type", "--delay", "10", path)
        two.xdotool(display_name, "key", "Return")

    def send_from_viewer(self, path):
        before = visible_windows(self.b.name)
        # Session, then Actions; from its top, Up wraps to its last item
        # (Show Chat) and once more reaches File Transfer; its first item is
        # Send File.
        self.session_menu("Right", "Up", "Up", "Right", "Return")
        self.choose_file(self.b.name, before, path)

    def viewer_transfers(self):
        """The viewer's file-transfer window; it hides while another
        application is active, so it is shown again with Actions > File
        Transfer > Show File Transfers when it is not on the screen."""
        wid = None

        def shown():
            nonlocal wid
            wid = window_named(self.b.name, FT_TITLE)
            return wid is not None
        if not wait_for(shown, 2):
            self.session_menu("Right", "Up", "Up", "Right", "Down", "Return")
            self.assertTrue(wait_for(shown, WAIT),
                            "the viewer's file-transfer window does not show" + self.logs())
        return wid

    def send_from_tray(self, path):
        """The sharer's tray menu: Sharing > File Transfer > Send File."""
        self.assertTrue(wait_for(lambda: self.tray.icons, WAIT), "no tray icon" + self.logs())
        before = visible_windows(self.a.name)
        x, y = self.tray.icon_centre()
        two.xdotool(self.a.name, "mousemove", str(x), str(y), "click", "3")
        time.sleep(0.5)
        # Sharing; in it Display, Access Control, Chat, File Transfer.
        for key in ("Down", "Right", "Down", "Down", "Down", "Right", "Return"):
            two.xdotool(self.a.name, "key", key)
            time.sleep(0.3)
        self.choose_file(self.a.name, before, path)

    def send_from_sharer(self, path):
        """Send File of the sharer's file-transfer window's menu, opened on
        the empty part of its list."""
        wid = window_named(self.a.name, FT_TITLE)
        self.assertIsNotNone(wid, "the sharer's file-transfer window is not shown")
        x, y, width, height = geometry(self.a.name, wid)
        two.xdotool(self.a.name, "windowraise", str(wid))
        before = visible_windows(self.a.name)
        two.xdotool(self.a.name, "mousemove", str(x + width // 2), str(y + height - 30),
                    "click", "3")
        time.sleep(0.5)
        two.xdotool(self.a.name, "key", "Down", "Return")
        self.choose_file(self.a.name, before, path)

    def received(self, side, name, digest, size):
        """The file arrived whole and its partial file is gone."""
        target = os.path.join(self.downloads[side], name)

        def done():
            names = os.listdir(self.downloads[side])
            return (os.path.exists(target) and os.path.getsize(target) == size and
                    not any(n.endswith(".part") for n in names))
        self.assertTrue(wait_for(done, TRANSFER_WAIT),
                        f"{name} did not arrive: {os.listdir(self.downloads[side])}" +
                        self.logs())
        self.assertEqual(sha256(target), digest, name)

    def test_both_ways_existing_name_and_cancel(self):
        self.connect()
        source = os.path.join(self.folder, "out")
        os.mkdir(source)

        # Viewer to sharer, 50 MB under a name with spaces and umlauts.
        path = os.path.join(source, NAME)
        digest = random_file(path, BIG)
        self.send_from_viewer(path)
        self.received("a", NAME, digest, BIG)
        # The viewer's transfers window stays while the session window,
        # another window of the same application, has the focus.
        self.session_menu("Escape")
        time.sleep(0.5)
        self.assertIsNotNone(window_named(self.b.name, FT_TITLE),
                             "the viewer's file-transfer window hid")

        # The same name again: the first file stays, the new one is "- 2".
        first = digest
        digest = random_file(path, 1000)
        self.send_from_viewer(path)
        stem, ext = os.path.splitext(NAME)
        self.received("a", f"{stem} - 2{ext}", digest, 1000)
        self.assertEqual(sha256(os.path.join(self.downloads["a"], NAME)), first)

        # Sharer to viewer: 50 MB, and a name the viewer already has.
        back = os.path.join(source, "back to the viewer.dat")
        digest = random_file(back, BIG)
        with open(os.path.join(self.downloads["b"], "back to the viewer.dat"), "wb") as f:
            f.write(b"kept")
        self.send_from_tray(back)
        self.received("b", "back to the viewer - 2.dat", digest, BIG)
        with open(os.path.join(self.downloads["b"], "back to the viewer.dat"), "rb") as f:
            self.assertEqual(f.read(), b"kept")

        # A large sparse file, cancelled with its row's button (the newest
        # row is the first) once data has arrived.
        huge = os.path.join(source, "huge.img")
        with open(huge, "wb") as f:
            f.truncate(8 << 30)
        before = set(os.listdir(self.downloads["a"]))
        self.send_from_viewer(huge)

        def partial():
            return [n for n in os.listdir(self.downloads["a"])
                    if n.startswith("huge.img") and n.endswith(".part") and
                    os.path.getsize(os.path.join(self.downloads["a"], n)) > 0]
        self.assertTrue(wait_for(partial, WAIT), "no data of huge.img arrived" + self.logs())
        wid = self.viewer_transfers()
        x, y, width, _ = geometry(self.b.name, wid)
        two.xdotool(self.b.name, "windowraise", str(wid))
        two.xdotool(self.b.name, "mousemove", str(x + width - 34), str(y + 51), "click", "1")
        self.assertTrue(wait_for(lambda: set(os.listdir(self.downloads["a"])) == before, WAIT),
                        f"left behind: {set(os.listdir(self.downloads['a'])) - before}" +
                        self.logs())

        # The channel goes on: one more file after the cancel.
        small = os.path.join(source, "after cancel.txt")
        digest = random_file(small, 4096)
        self.send_from_viewer(small)
        self.received("a", "after cancel.txt", digest, 4096)

        self.assertEqual(self.viewer.stop(), 0, self.viewer.text())
        self.assertEqual(self.sharer.stop(), 0, self.sharer.text())

    def test_every_transport(self):
        """A file each way over plain TCP, TLS, WebSocket and WebSocket in TLS."""
        cases = (("tcp", False, False), ("tls", True, False), ("ws", False, True),
                 ("wss", True, True))
        for name, encryption, websocket in cases:
            with self.subTest(name):
                self.connect(encryption=encryption, websocket=websocket)
                path = os.path.join(self.folder, f"to the sharer over {name}.bin")
                digest = random_file(path, 3 * 1000 * 1000)
                self.send_from_viewer(path)
                self.received("a", os.path.basename(path), digest, 3 * 1000 * 1000)
                path = os.path.join(self.folder, f"to the viewer over {name}.bin")
                digest = random_file(path, 3 * 1000 * 1000)
                self.send_from_sharer(path)
                self.received("b", os.path.basename(path), digest, 3 * 1000 * 1000)
                self.assertEqual(self.viewer.stop(), 0, self.viewer.text())
                self.assertEqual(self.sharer.stop(), 0, self.sharer.text())

    def test_right_refused_then_granted(self):
        # 2: the right is off and the viewer may ask for it.
        self.connect(file_transfer_right=2)
        path = os.path.join(self.folder, "asked for.txt")
        digest = random_file(path, 10000)

        # Send File is disabled: no dialog opens and nothing arrives.
        before = visible_windows(self.b.name)
        self.session_menu("Right", "Up", "Up", "Right", "Return")
        time.sleep(2)
        two.xdotool(self.b.name, "key", "Escape", "Escape", "Escape")
        self.assertEqual(visible_windows(self.b.name) - before, set(),
                         "a dialog opened without the right")
        self.assertEqual(os.listdir(self.downloads["a"]), [])

        # Actions > Access Control > File Transfer asks the sharer's user,
        # who accepts (the prompt's right button).
        self.session_menu("Right", "Up", "Up", "Up", "Right", "Down", "Down", "Down", "Down",
                          "Return")
        prompt = "Quor Oru Access Request"
        self.assertTrue(wait_for(lambda: window_named(self.a.name, prompt), WAIT),
                        "no access prompt on the sharer" + self.logs())
        x, y, width, height = geometry(self.a.name, window_named(self.a.name, prompt))
        two.xdotool(self.a.name, "mousemove", str(x + width - 50), str(y + height - 22),
                    "click", "1")
        self.assertTrue(wait_for(lambda: not window_named(self.a.name, prompt), WAIT),
                        "the prompt stayed" + self.logs())

        self.send_from_viewer(path)
        self.received("a", "asked for.txt", digest, 10000)
        self.assertEqual(self.viewer.stop(), 0, self.viewer.text())
        self.assertEqual(self.sharer.stop(), 0, self.sharer.text())


if __name__ == "__main__":
    two.APP = app_instance_test.APP = sys.argv.pop(1)
    unittest.main(defaultTest="FileTransferBetweenTwoDisplays")
