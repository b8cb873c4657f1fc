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
  behind at the receiver, and the next transfer works; the sharer's
  window shows a row for a file that arrives, and its button cancels it;
- a file each way over plain TCP, TLS, WebSocket and WebSocket in TLS;
- with the file-transfer right off, the viewer cannot send; once it asks for
  the right and the sharer's user accepts the prompt, it can.

Every wait has a deadline; every process is ended by its PID. Each step
of the user waits for its effect (the menu shown, the file dialog shown and
closed, the transfer started) and is made again when lost
(session_two_displays_test.TwoDisplays.step).

Usage: file_transfer_two_displays_test.py QUOR_ORU
"""
import hashlib
import os
import shutil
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
                    # As a tray does: the icon goes back to the root, not
                    # down with the tray, when the tray ends.
                    icon.change_save_set(X.SetModeInsert)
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
        """Ends the tray (its window and selection go with its connection);
        once only, however often it is called."""
        if not self.running:
            return
        self.running = False
        self.thread.join(WAIT)
        self.d.close()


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
        self.port = port = two.free_port()
        self.sharer = self.start(self.home(self.a.name, {
            "SourceHost": "127.0.0.1", "SourcePort": port, "PersonalPassword": two.PASSWORD,
            "PersonalPasswordType": 1, "GeneratedPasswordAutoReset": False,
            "FileDownloadPath": self.downloads["a"], "EncryptionEnabled": encryption,
            "AccessControl": {"FileTransfer": file_transfer_right}}))
        self.expect("the sharer's window",
                    lambda: "Quor Oru" in two.window_names(self.a.name).values(),
                    detail=self.sharer.text)
        # start_viewer's settings: the viewer's own download folder.
        self.viewer, self.title = self.start_viewer(
            port, self.sharer,
            {"FileDownloadPath": self.downloads["b"], "EncryptionEnabled": encryption})

    def logs(self):
        return "\n--- viewer:\n" + self.viewer.text() + "\n--- sharer:\n" + self.sharer.text()

    def send(self, display_name, side, choose, path):
        """Sends path from display_name to the receiver of side: choose(done)
        picks the menu item that opens the file dialog, which then gets the
        path; the transfer must start (a file shows in the receiver's
        folder)."""
        before = two.windows(display_name)
        files = set(os.listdir(self.downloads[side]))
        dialog = {}

        def dialog_shown():
            new = two.windows(display_name) - before
            if new:
                dialog["wid"] = max(new)
            return bool(new)
        choose(dialog_shown)
        self.choose_file(display_name, dialog["wid"], before, path)
        name = os.path.basename(path)
        self.expect(f"the transfer of {name} started (a file in downloads-{side})",
                    lambda: set(os.listdir(self.downloads[side])) != files, detail=self.logs)

    def choose_file(self, display_name, dialog, before, path):
        """Types path into the file dialog's name field (which has the
        dialog's focus) and accepts it: the dialog must close. A try whose
        keys were lost starts over on the field selected; a message box that
        a mangled name brought is answered first."""
        def act():
            if not two.focus(display_name, dialog):
                return False
            two.xdotool(display_name, "key", "ctrl+a")
            two.xdotool(display_name, "type", "--delay", "10", path)
            two.xdotool(display_name, "key", "Return")

        def undo():
            for box in two.windows(display_name) - before - {dialog}:
                two.press(display_name, box, "Return")
        self.step(f"choose {os.path.basename(path)} in the file dialog", act,
                  lambda: dialog not in two.windows(display_name), undo)

    def send_from_viewer(self, path, side="a"):
        # Session, then Actions; from its top, Up wraps to its last item
        # (Show Chat) and once more reaches File Transfer; its first item is
        # Send File.
        self.send(self.b.name, side, lambda done: self.session_menu(
            self.title, "the session window's Actions > File Transfer > Send File",
            ("Right", "Up", "Up", "Right", "Return"), done), path)

    def viewer_transfers(self):
        """The viewer's file-transfer window; it hides while another
        application is active, so it is shown again with Actions > File
        Transfer > Show File Transfers when it is not on the screen."""
        wid = None

        def shown():
            nonlocal wid
            wid = two.window_named(self.b.name, FT_TITLE)
            return wid is not None
        if not wait_for(shown, 2 * app_instance_test.SLOWDOWN):
            self.session_menu(self.title, "the session window's Actions > File Transfer > "
                              "Show File Transfers",
                              ("Right", "Up", "Up", "Right", "Down", "Return"), shown)
        return wid

    def send_from_tray(self, path, side="b"):
        """The sharer's tray menu: Sharing > File Transfer > Send File."""
        self.expect("the sharer's tray icon", lambda: self.tray.icons, detail=self.logs)
        x, y = self.tray.icon_centre()
        what = "the tray menu's Sharing > File Transfer > Send File"
        # Sharing; in it Display, Access Control, Chat, File Transfer.
        self.send(self.a.name, side, lambda done: self.menu(
            self.a.name, what,
            lambda: two.xdotool(self.a.name, "mousemove", str(x), str(y), "click", "3"),
            ("Down", "Right", "Down", "Down", "Down", "Right", "Return"), done), path)

    def send_from_sharer(self, path, side="b"):
        """Send File of the sharer's file-transfer window's menu, opened on
        the empty part of its list."""
        wid = two.window_named(self.a.name, FT_TITLE)
        self.assertIsNotNone(wid, "the sharer's file-transfer window is not shown")

        def open_menu():
            x, y, width, height = two.geometry(self.a.name, wid)
            two.xdotool(self.a.name, "windowraise", str(wid))
            two.xdotool(self.a.name, "mousemove", str(x + width // 2), str(y + height - 30),
                        "click", "3")
        what = "Send File of the sharer's file-transfer window's menu"
        self.send(self.a.name, side,
                  lambda done: self.menu(self.a.name, what, open_menu, ("Down", "Return"), done),
                  path)

    def received(self, side, name, digest, size):
        """The file arrived whole and its partial file is gone."""
        target = os.path.join(self.downloads[side], name)

        def done():
            names = os.listdir(self.downloads[side])
            return (os.path.exists(target) and os.path.getsize(target) == size and
                    not any(n.endswith(".part") for n in names))
        self.expect(f"{name} arriving whole in downloads-{side}", done, TRANSFER_WAIT,
                    lambda: f"downloads-{side}: {os.listdir(self.downloads[side])}" +
                    self.logs())
        self.assertEqual(sha256(target), digest, name)

    def send_huge_from_viewer(self, source):
        """Sends an 8 GiB sparse file from the viewer and waits until data of
        it reaches the sharer's folder: the folder's names before it."""
        huge = os.path.join(source, "huge.img")
        with open(huge, "wb") as f:
            f.truncate(8 << 30)
        before = set(os.listdir(self.downloads["a"]))
        self.send_from_viewer(huge)

        def partial():
            return [n for n in os.listdir(self.downloads["a"])
                    if n.startswith("huge.img") and n.endswith(".part") and
                    os.path.getsize(os.path.join(self.downloads["a"], n)) > 0]
        self.expect("data of huge.img arriving", partial, detail=self.logs)
        return before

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
        self.session_menu(self.title, "open the session window's menu", ())
        self.close_menus(self.b.name)
        self.assertFalse(wait_for(lambda: two.window_named(self.b.name, FT_TITLE) is None,
                                  1.0 * app_instance_test.SLOWDOWN),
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
        before = self.send_huge_from_viewer(source)
        wid = self.viewer_transfers()
        x, y, width, _ = two.geometry(self.b.name, wid)
        # Once the cancel took, nothing of it stays at the receiver.
        self.click_step(self.b.name, "cancel huge.img with its row's button", x + width - 34,
                        y + 51, lambda: set(os.listdir(self.downloads["a"])) == before,
                        raise_wid=wid)

        # The channel goes on: one more file after the cancel.
        small = os.path.join(source, "after cancel.txt")
        digest = random_file(small, 4096)
        self.send_from_viewer(small)
        self.received("a", "after cancel.txt", digest, 4096)

        self.assertEqual(self.viewer.stop(), 0, self.viewer.text())
        self.assertEqual(self.sharer.stop(), 0, self.sharer.text())

    def test_sharer_cancels_incoming(self):
        # The sharer's file-transfer window comes up with a row for a file
        # that arrives; its button cancels it while it moves. So again in
        # the next session of the same sharer, whose window is made anew;
        # with tesseract at hand the row is read: its name and size.
        self.connect()
        source = os.path.join(self.folder, "out")
        os.mkdir(source)
        for session in (1, 2):
            if session == 2:
                self.assertEqual(self.viewer.stop(), 0, self.viewer.text())
                self.expect("the sharer's title without the session",
                            lambda: not self.sharing_shown(), detail=self.logs)
                self.viewer, self.title = self.start_viewer(
                    self.port, self.sharer, {"FileDownloadPath": self.downloads["b"]})
            before = self.send_huge_from_viewer(source)
            found = {}

            def shown():
                found["wid"] = two.window_named(self.a.name, FT_TITLE)
                return found["wid"] is not None
            self.expect(f"the sharer's file-transfer window (session {session})", shown,
                        detail=self.logs)
            if shutil.which("tesseract"):
                self.expect(f"the sharer's row of huge.img read (session {session})",
                            lambda: self.row_read(found["wid"], "huge.img", "GiB"),
                            detail=self.logs)
            x, y, width, _ = two.geometry(self.a.name, found["wid"])
            self.click_step(self.a.name, "cancel huge.img with the sharer's row's button "
                            f"(session {session})", x + width - 34, y + 51,
                            lambda: set(os.listdir(self.downloads["a"])) == before,
                            raise_wid=found["wid"])
        self.assertEqual(self.viewer.stop(), 0, self.viewer.text())
        self.assertEqual(self.sharer.stop(), 0, self.sharer.text())

    def row_read(self, wid, *words):
        """Whether the first row of a file-transfer window reads as holding
        each of words (its top 90 pixels read by tesseract)."""
        import main_window_two_displays_test as reader
        read = [w[0] for w in reader.read_words(self.a.name, wid)
                if w[2] < two.geometry(self.a.name, wid)[1] + 90]
        return all(any(word in r for r in read) for word in words)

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

        # Send File is disabled: no dialog opens and nothing arrives (Return
        # in the open File Transfer menu, watched for a while).
        before = two.windows(self.b.name)
        self.session_menu(self.title, "the session window's Actions > File Transfer",
                          ("Right", "Up", "Up", "Right"))
        two.xdotool(self.b.name, "key", "Return")
        self.assertFalse(wait_for(lambda: two.windows(self.b.name) - before,
                                  2.0 * app_instance_test.SLOWDOWN),
                         "a dialog opened without the right")
        self.close_menus(self.b.name)
        self.assertEqual(os.listdir(self.downloads["a"]), [])

        # Actions > Access Control > File Transfer asks the sharer's user,
        # who accepts (the prompt's right button).
        prompt = "Quor Oru Access Request"
        self.session_menu(self.title,
                          "the session window's Actions > Access Control > File Transfer",
                          ("Right", "Up", "Up", "Up", "Right", "Down", "Down", "Down", "Down",
                           "Return"), lambda: two.window_named(self.a.name, prompt))
        wid = two.window_named(self.a.name, prompt)
        x, y, width, height = two.geometry(self.a.name, wid)
        self.click_step(self.a.name, "accept the sharer's access prompt", x + width - 50,
                        y + height - 22, lambda: not two.window_named(self.a.name, prompt),
                        raise_wid=wid)

        self.send_from_viewer(path)
        self.received("a", "asked for.txt", digest, 10000)
        self.assertEqual(self.viewer.stop(), 0, self.viewer.text())
        self.assertEqual(self.sharer.stop(), 0, self.sharer.text())


if __name__ == "__main__":
    two.APP = app_instance_test.APP = sys.argv.pop(1)
    unittest.main(defaultTest="FileTransferBetweenTwoDisplays")
