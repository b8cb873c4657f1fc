#!/usr/bin/env python3
"""Sessions brokered by the directory between two quor-oru processes on two
Xvfb displays.

The test directory (tests/peers/directory_server.py), the test relay
(relay_server.py) and the test link service (link_service.py) run on
loopback; both processes have the directory switched on in their settings
and trust the peers' test CAs. As a user meets it:

- the sharer's directory client registers on its own; its main window's
  directory line turns to "Ready" and the directory knows its id;
- the viewer connects to that id alone ("--target-host <id>", no port):
  its directory client resolves it, the session goes through the relay
  (on one machine the host candidates are this machine's own addresses,
  which a viewer never dials) and A's screen shows in the session window;
- the session ends from the viewer's side (the session window closed) and
  from the sharer's (the tray menu's Disconnect Client); at INFO neither
  log holds the directory protocol's workings (calls, message dumps),
  only sentences about the machine, the session and the directory;
- an invitation created in the sharer's main window (Connection > Create
  Invitation..., Copy Link) carries the sharer's id and the directory's
  URL: the viewer opens it ("--invitation <link>") and reaches the sharer
  with the invitation's own password;
- with the directory switched off, the sharer makes no connection to it.

Every wait has a deadline; every process is ended by its PID. Each step
of the user waits for its effect and is made again when lost
(session_two_displays_test.TwoDisplays.step).

Usage: brokered_two_displays_test.py QUOR_ORU
"""
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import app_instance_test  # noqa: E402
import file_transfer_two_displays_test as ft  # noqa: E402
import session_two_displays_test as two  # noqa: E402
from app_instance_test import wait_for  # noqa: E402

# Each viewer registers with the directory before it resolves the id: under
# a loaded sanitizer build that takes longer than a direct connection.
WAIT = 60.0 * app_instance_test.SLOWDOWN
PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests",
                     "peers")


# The loggers of the directory protocol: debug only.
PROTOCOL_LOGGERS = ("CrakeRpc", "CrakeRpcProto", "CrakeRpcData", "CrakeRpcPeer", "CrakeRpcBind",
                    "CrakeTransport")
INFO_LINE = re.compile(r"\[INFO\]\[([^\]]+)\] - (.*)$")


def protocol_lines(text):
    """The INFO lines of a log that are not sentences in words: those of
    the protocol's loggers, bare brackets and message dumps ("<< ...")."""
    found = []
    for line in text.splitlines():
        m = INFO_LINE.search(line)
        if m and (m.group(1) in PROTOCOL_LOGGERS or len(m.group(2).split()) < 3 or
                  m.group(2).startswith("<<")):
            found.append(line)
    return found


class Peer:
    """A test peer from tests/peers: its output read on a thread, its
    standard input kept open (it ends at end of file)."""

    def __init__(self, script, *args):
        self.proc = subprocess.Popen([sys.executable, os.path.join(PEERS, script), *args],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()

    def read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))

    def text(self):
        with self.lock:
            return "\n".join(self.lines)

    def value(self, key):
        """The number after "KEY " on a line of its own, once printed."""
        found = {}

        def printed():
            with self.lock:
                for line in self.lines:
                    if line.startswith(key + " "):
                        found["v"] = int(line.split()[1])
                        return True
            return False
        return found["v"] if wait_for(printed, WAIT) else 0

    def send(self, line, answer):
        self.proc.stdin.write((line + "\n").encode())
        self.proc.stdin.flush()
        return wait_for(lambda: answer in self.text(), WAIT)

    def stop(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class BrokeredBetweenTwoDisplays(two.TwoDisplays):
    def setUp(self):
        super().setUp()
        self.folder = tempfile.mkdtemp(prefix="brokered.")
        self.cleanups.append(lambda: shutil.rmtree(self.folder, ignore_errors=True))
        for part in ("directory", "relay", "link"):
            os.mkdir(os.path.join(self.folder, part), 0o700)
        self.directory = self.peer("directory_server.py", self.path("directory"),
                                   "--router", "tcp")
        self.port = self.directory.value("PORT")
        self.assertGreater(self.port, 0, self.directory.text())
        self.relay = self.peer("relay_server.py", self.path("relay"))
        self.assertGreater(self.relay.value("HTTP"), 0, self.relay.text())
        self.link = self.peer("link_service.py", self.path("link"))
        self.link_port = self.link.value("PORT")
        self.assertGreater(self.link_port, 0, self.link.text())
        self.assertTrue(self.directory.send(
            f"set relay_url http://127.0.0.1:{self.relay.value('HTTP')}", "OK set relay_url"),
            self.directory.text())
        # One file trusts the three test CAs, in both processes.
        with open(self.path("cas.pem"), "w") as out:
            for part in ("directory", "relay", "link"):
                with open(self.path(part, "ca.pem")) as f:
                    out.write(f.read())
        self.context = ssl.create_default_context(cafile=self.path("cas.pem"))
        self.env = {"QUOR_EXTRA_CA_FILE": self.path("cas.pem"),
                    "QUOR_KILN_RECONNECT_DELAY_MS": "300"}
        self.settings = {"KilnEnabled": True, "KilnUrl": self.url(),
                         "LinkServiceUrl": f"https://127.0.0.1:{self.link_port}"}

    def path(self, *parts):
        return os.path.join(self.folder, *parts)

    def peer(self, script, *args):
        peer = Peer(script, *args)
        self.cleanups.append(peer.stop)
        self.logs.append((os.path.splitext(script)[0], peer.text))
        return peer

    def url(self):
        return f"https://localhost:{self.port}"

    def ids(self):
        """The directory ids given so far, in order."""
        with urllib.request.urlopen(self.url() + "/test/ids", context=self.context,
                                    timeout=WAIT) as answer:
            return json.loads(answer.read())["ids"]

    def start_registered_sharer(self):
        """A sharer with the directory on, registered: (sharer, its id)."""
        sharer = self.start_sharer(two.free_port(), self.settings, self.env)
        self.expect("the sharer registered with the directory", self.ids, detail=sharer.text)
        return sharer, self.ids()[0]

    def green_shown(self):
        box = two.bounding_box(two.screen_rgb(self.b.name, two.VIEWER_SIZE), two.VIEWER_SIZE,
                               two.GREEN)
        return bool(box) and box[2:] == two.SHARER_SIZE

    def test_by_id_and_by_invitation(self):
        # Before the sharer: it looks for a tray when it starts.
        tray = ft.TrayHost(self.a.name)
        self.cleanups.append(tray.stop)
        sharer, sharer_id = self.start_registered_sharer()
        self.assertTrue(sharer_id.startswith("machine-"), sharer_id)
        # Its id and directory are published under its unique id, where a
        # unique link finds them.
        self.expect("the sharer's id published at the link service", lambda: any(
            json.loads(r["body"]) == {"kilnUrl": self.url(), "targetId": sharer_id}
            for r in self.link_records("POST", "/key/")), detail=self.link.text)

        # The invitation, made in the sharer's main window before any session
        # minimises it: Connection > Create Invitation..., then Copy Link.
        link = self.create_invitation()
        self.assertTrue(link.startswith(f"https://127.0.0.1:{self.link_port}/l"), link)
        posted = [json.loads(r["body"]) for r in self.link_records("POST", "/inv")]
        self.assertEqual(len(posted), 1, self.link.text())
        self.assertEqual((posted[0].get("targetId"), posted[0].get("kilnUrl")),
                         (sharer_id, self.url()), posted[0])
        # A's screen: green all over (above the main window).
        screen = two.SharerScreen(self.a.name)
        self.cleanups.append(screen.close)

        # By id: through the directory and the relay.
        viewer, title = self.start_viewer(None, sharer, self.settings, target=sharer_id,
                                          env=self.env)
        self.expect("A's screen shown on B", self.green_shown, detail=viewer.text)
        self.assertIn("REQUEST POST /zib/association", self.relay.text())
        # Ended by the sharer: Sharing > Disconnect Client of its tray menu.
        before = set(two.window_names(self.b.name))
        self.disconnect_from_tray(tray)
        # The viewer says that the remote user ended the session (OK closes
        # the note and the session window).
        self.answer_until("the viewer's session window closed after the sharer's disconnect",
                          lambda: title not in two.window_names(self.b.name).values(), before)
        self.expect("the sharer's title without the session", lambda: not self.sharing_shown(),
                    detail=sharer.text)
        # The sharer's log tells who came (through the relay), that it
        # authenticated, and when and how its session ended, as it does for
        # a direct session.
        who = "the relay at 127.0.0.1"
        self.expect("the end of the brokered session in the sharer's log",
                    lambda: f"the session with the viewer from {who} ended after " in sharer.text(),
                    detail=sharer.text)
        for line in (f"a viewer connects from {who} over TLS\n",
                     f"the viewer from {who} is authenticated: its session starts\n",
                     " s: this side closed it ("):
            self.assertIn(line, sharer.text())
        self.assertEqual(viewer.stop(), 0, viewer.text())
        # A start with the directory on and one brokered session: at INFO
        # both logs hold sentences about the machine, the session and the
        # directory, not the directory protocol's workings.
        for role, text in (("sharer", sharer.text()), ("viewer", viewer.text())):
            internals = protocol_lines(text)
            self.assertEqual(internals, [], f"the {role}'s log at INFO:\n" + "\n".join(internals))

        # By the invitation: the link alone names the sharer and the
        # directory, and holds the password.
        viewer_env = self.home(self.b.name, {"SourcePort": 0, **self.settings})
        viewer_env.update(self.env)
        viewer_env["ORU_SESSION_RENDERER"] = two.RENDERER
        viewer = self.start(viewer_env, ["--control-mode", "client", "--invitation", link,
                                         "--auto"])
        prefix = f"Quor Oru - {sharer_id}"
        found = self.open_session(lambda name: name.startswith(prefix), viewer, sharer)
        self.expect("A's screen shown on B", self.green_shown, detail=viewer.text)
        # Ended by the viewer: its session window closed.
        self.close_session(found)
        self.expect("the sharer's title without the session", lambda: not self.sharing_shown(),
                    detail=sharer.text)
        self.expect("the viewer's end of the second session in the sharer's log",
                    lambda: sharer.text().count(f"the session with the viewer from {who} ended "
                                                "after ") == 2, detail=sharer.text)
        self.assertIn(" s: the viewer ended it", sharer.text())
        self.assertNotIn("ended before its session started", sharer.text())
        self.assertEqual(viewer.stop(), 0, viewer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())

    def test_directory_off_makes_no_connection(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(8)
        listener.settimeout(0.2)
        self.cleanups.append(listener.close)
        off = {"KilnEnabled": False, "KilnUrl": f"https://127.0.0.1:{listener.getsockname()[1]}"}
        sharer = self.start_sharer(two.free_port(), off, self.env)
        # Its Options window too (File > Preferences...), whose sign-in view
        # shows the directory's user.
        self.main_menu("File > Preferences...", 15, ("Down", "Return"))
        deadline = time.monotonic() + 5.0 * app_instance_test.SLOWDOWN
        accepted = 0
        while time.monotonic() < deadline:
            try:
                conn, _ = listener.accept()
                conn.close()
                accepted += 1
            except socket.timeout:
                pass
        self.assertEqual(accepted, 0, sharer.text())
        self.assertEqual(sharer.stop(), 0, sharer.text())

    # ---- helpers ----

    def main_menu(self, what, x, keys):
        """An item of the sharer's main window's menu bar, opened with a
        click x pixels from the window's left; it must open a window: its
        id."""
        names = two.window_names(self.a.name)
        main = next(w for w, n in names.items() if n == "Quor Oru")
        found = {}

        def window_shown():
            for wid in set(two.window_names(self.a.name)) - set(names):
                found["wid"] = wid
            return "wid" in found

        def open_menu():
            left, top, _, _ = two.geometry(self.a.name, main)
            two.xdotool(self.a.name, "mousemove", str(left + x), str(top + 8), "click", "1")
        self.menu(self.a.name, f"the main window's {what}", open_menu, keys, window_shown)
        return found["wid"]

    def link_records(self, method, path):
        """The link service's records of method on path (a prefix when it
        ends with "/")."""
        records = []
        for line in self.link.text().splitlines():
            if line.startswith("RECORD "):
                record = json.loads(line[7:])
                where = record.get("path", "")
                if record.get("method") == method and \
                        (where == path or (path.endswith("/") and where.startswith(path))):
                    records.append(record)
        return records

    def create_invitation(self):
        # The menu bar: File, Connection, Help; Connection's third item.
        wid = self.main_menu("Connection > Create Invitation...", 78,
                             ("Down", "Down", "Down", "Return"))
        # The link is made in the background; Copy Link is the default
        # button, enabled once it is there.
        self.expect("the invitation posted to the link service",
                    lambda: self.link_records("POST", "/inv"), detail=self.link.text)
        clip = {}

        def copied():
            try:
                out = subprocess.run(["xclip", "-o", "-selection", "clipboard"],
                                     capture_output=True, timeout=two.STEP_WAIT,
                                     env={**os.environ, "DISPLAY": self.a.name})
            except subprocess.TimeoutExpired:
                return False
            clip["text"] = out.stdout.decode().strip()
            return clip["text"].startswith("https://")
        self.step("Copy Link (Return) in the invitation window",
                  lambda: two.press(self.a.name, wid, "Return"), copied)
        return clip["text"]

    def disconnect_from_tray(self, tray):
        self.expect("the sharer's tray icon", lambda: tray.icons)
        # Above A's green screen window.
        tray.window.configure(stack_mode=ft.X.Above)
        tray.d.flush()
        x, y = tray.icon_centre()
        # Sharing; in it the last item, Disconnect Client.
        self.menu(self.a.name, "the tray menu's Sharing > Disconnect Client",
                  lambda: two.xdotool(self.a.name, "mousemove", str(x), str(y), "click", "3"),
                  ("Down", "Right", "Up", "Return"), lambda: not self.sharing_shown())

if __name__ == "__main__":
    two.APP = app_instance_test.APP = sys.argv.pop(1)
    two.WAIT = WAIT
    unittest.main(defaultTest="BrokeredBetweenTwoDisplays")
