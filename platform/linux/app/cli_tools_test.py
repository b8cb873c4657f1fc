#!/usr/bin/env python3
"""quor-oru's command-line tools as processes, without a display, and its
desktop entry.

Usage: cli_tools_test.py QUOR_ORU DESKTOP_FILE PEERS_DIR

1. "config --help" exits 0 with the usage; "config" runs before any
   QApplication (no DISPLAY, no platform plug-in) and exits 1 when the
   command line is refused or the operation fails; a set writes the user
   file, and a set made while quor-oru runs is still there after it quits.
2. "config --listen <GUID>": nngcat listens and sends one request frame;
   the tool answers "OK" to a valid request and "ERR" to help inside a
   request; a Python peer (nng_peer.Pair1) keeps one session for several
   requests, nothing is written before the empty request.
3. "install" links the executable in the folder of QUOR_CLI_LINK_DIR and
   exits 0, also when the link cannot be made; "install --help" only
   prints its usage.
5. "--help", "-h", "-?", "--version" and "-v" print the usage or the
   version and exit 0 without a display, writing nothing; an unknown option
   or a value option without its value prints the usage and exits 2.
4. desktop-file-validate accepts the desktop entry; with it as the handler
   of x-scheme-handler/quor in a temporary XDG_DATA_HOME, xdg-open of a
   quor link reaches the running instance.
"""
import json
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import unittest
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tests", "support"))
import sanitizer_report  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from app_instance_test import SLOWDOWN, WAIT, wait_for  # noqa: E402

APP = DESKTOP = PEERS = None
REQUEST, RESPONSE = 1, 2


def frame(kind, ident, body):
    return struct.pack("<III", kind, ident, len(body)) + body


def stop(process):
    """Ends a running quor-oru with SIGTERM (SIGKILL when it does not go):
    its exit status, or None when it had to be killed."""
    if process.poll() is None:
        process.send_signal(signal.SIGTERM)
    try:
        return process.wait(WAIT)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def unframe(data):
    kind, ident, length = struct.unpack_from("<III", data)
    assert len(data) - 12 == length
    return kind, ident, data[12:]


class Tools(unittest.TestCase):
    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="quor-cli.")
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": self.home,
            "XDG_CACHE_HOME": os.path.join(self.home, ".cache"),
            "QUOR_DATA_DIR": os.path.join(self.home, "data"),
            "QUOR_SYSTEM_DIR": os.path.join(self.home, "system"),
            "QUOR_IPC_DIR": os.path.join(self.home, "ipc"),
        }
        for name in sanitizer_report.SANITIZER_OPTIONS:
            if name in os.environ:
                self.env[name] = os.environ[name]
        os.mkdir(self.env["QUOR_IPC_DIR"], 0o700)

    def tearDown(self):
        shutil.rmtree(self.home, ignore_errors=True)

    def run_app(self, *args, env=None, timeout=WAIT):
        return sanitizer_report.run([APP, *args], env=env or self.env, text=True,
                                    timeout=timeout)

    def test_config_without_display(self):
        done = self.run_app("config", "--help")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Usage: quor-oru config [options] propertyName [propertyValue]", done.stdout)
        self.assertIn("--listen <NAMED_PIPE_NAME>", done.stdout)
        self.assertNotIn("QuorOru", done.stdout)
        # A refused command line and a failed operation end non-zero.
        for args, printed in ((("config",), "No operation has to be processed."),
                              (("config", "--type"), "Type is missing."),
                              (("config", "list"), "Unknown property: list.")):
            with self.subTest(args=args):
                done = self.run_app(*args)
                self.assertEqual(done.returncode, 1, done.stdout + done.stderr)
                self.assertIn(printed, done.stdout)
        done = self.run_app("config", "qualitymode", "3")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(os.path.join(self.env["QUOR_DATA_DIR"], "QuorOru.cfg")) as f:
            self.assertEqual(json.load(f)["QualityMode"], 3)
        self.assertEqual(self.run_app("config", "QualityMode").stdout, "3\n")

    def test_config_while_running_is_kept(self):
        """A property set with "config" while quor-oru runs is still in the
        file after it quits; the program writes back only what it changed,
        and none of the defaults it runs with."""
        run = os.path.join(self.home, "run")
        os.mkdir(run, 0o700)
        env = dict(self.env, XDG_RUNTIME_DIR=run, QT_QPA_PLATFORM="offscreen",
                   WLOG_APPENDER="CONSOLE", WLOG_LEVEL="INFO",
                   WLOG_FILTER="OruSingleton:DEBUG")
        os.makedirs(env["QUOR_DATA_DIR"], 0o700)
        config = os.path.join(env["QUOR_DATA_DIR"], "QuorOru.cfg")
        stored = {"SourceHost": "127.0.0.1", "SourcePort": 0, "VersionCheck": False,
                  "KilnEnabled": False}
        with open(config, "w") as f:
            json.dump(stored, f)
        log_path = os.path.join(self.home, "app.log")
        with open(log_path, "wb") as log:
            app = subprocess.Popen([APP, "--control-mode", "server"], env=env, stdout=log,
                                   stderr=subprocess.STDOUT)
        text = lambda: open(log_path, "rb").read().decode("utf-8", "replace")
        try:
            self.assertTrue(wait_for(lambda: "listening for other instances" in text()), text())
            done = self.run_app("config", "LinkServiceUrl", "https://links.example", env=env)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        finally:
            status = stop(app)
            sanitizer_report.check("quor-oru", text(), status, log_path)
        self.assertEqual(status, 0, text())
        with open(config) as f:
            written = json.load(f)
        # The generated password is the program's own: it keeps it for the
        # next start.
        written.pop("PersonalPassword", None)
        self.assertEqual(written, dict(stored, LinkServiceUrl="https://links.example"))

    def listen_url(self, pipe):
        return "ipc://" + os.path.join(self.env["QUOR_IPC_DIR"], str(pipe).upper())

    def nngcat_session(self, body):
        """One request sent by nngcat as the listener; the reply's body."""
        pipe = uuid.uuid4()
        path = os.path.join(self.home, "frame.bin")
        with open(path, "wb") as out:
            out.write(frame(REQUEST, 7, body))
        # nngcat waits for the tool for its send time-out, then for more
        # replies for its receive time-out, and ends.
        cat = subprocess.Popen(["nngcat", "--pair1", "--listen", self.listen_url(pipe),
                                "--file", path, "--hex",
                                "--recv-timeout", str(round(3 * SLOWDOWN)),
                                "--send-timeout", str(round(10 * SLOWDOWN))],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            socket_file = self.listen_url(pipe)[len("ipc://"):]
            self.assertTrue(wait_for(lambda: os.path.exists(socket_file)), "nngcat never listened")
            tool = self.run_app("config", "--listen", str(pipe))
            self.assertEqual(tool.returncode, 0, tool.stdout)
            printed = cat.communicate(timeout=WAIT)[0].strip()
        finally:
            if cat.poll() is None:
                cat.kill()
                cat.wait()
        data = bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-fA-F]{2})", printed))
        kind, ident, reply = unframe(data)
        self.assertEqual((kind, ident), (RESPONSE, 7))
        return reply

    @unittest.skipUnless(shutil.which("nngcat"), "nngcat (nng-utils) is not installed")
    def test_listen_with_nngcat(self):
        self.assertEqual(self.nngcat_session(b"--type int Depth 4\0"), b"OK\0")
        self.assertEqual(self.nngcat_session(b"--help\0"), b"ERR\0")
        # Without the empty request nothing was written.
        self.assertFalse(os.path.exists(os.path.join(self.env["QUOR_DATA_DIR"], "QuorOru.cfg")))

    def test_listen_session_with_python_peer(self):
        sys.path.insert(0, PEERS)
        from nng_peer import Pair1
        pipe = uuid.uuid4()
        global_file = os.path.join(self.env["QUOR_SYSTEM_DIR"], "QuorOru.cfg")
        with Pair1() as sock:
            sock.listen(self.listen_url(pipe))
            # Its output goes to a file: a pipe read only at the end could fill
            # and stop it mid-session.
            out_path = os.path.join(self.home, "tool.out")
            with open(out_path, "wb") as out:
                tool = subprocess.Popen([APP, "config", "--listen", str(pipe)], env=self.env,
                                        stdout=out, stderr=subprocess.STDOUT)
            try:
                answers = []
                for ident, body in enumerate([b"--global VersionCheck false\0",
                                              b"--global QualityMode high\0",
                                              b"--global --listen " + str(pipe).encode() + b"\0",
                                              b"PersonalPassword s3cret\0"], start=1):
                    sock.send(frame(REQUEST, ident, body), timeout_ms=int(WAIT * 1000))
                    kind, got, reply = unframe(sock.recv(timeout_ms=int(WAIT * 1000)))
                    self.assertEqual((kind, got), (RESPONSE, ident))
                    answers.append(reply)
                self.assertEqual(answers, [b"OK\0", b"ERR\0", b"ERR\0", b"OK\0"])
                self.assertFalse(os.path.exists(global_file))
                sock.send(frame(REQUEST, 9, b""), timeout_ms=int(WAIT * 1000))
                self.assertEqual(unframe(sock.recv(timeout_ms=int(WAIT * 1000)))[2], b"OK\0")
            finally:
                sock.close()
                tool.wait(timeout=WAIT)
        with open(out_path, encoding="utf-8", errors="replace") as f:
            output = f.read()
        sanitizer_report.check("quor-oru config --listen", output, tool.returncode)
        self.assertEqual(tool.returncode, 0)
        with open(global_file) as f:
            self.assertEqual(json.load(f), {"VersionCheck": False})
        self.assertIn("received: PersonalPassword ***", output)
        self.assertNotIn("s3cret", output)

    def test_help_and_version_without_display(self):
        """They answer before any window system starts and change nothing."""
        links = os.path.join(self.home, "bin")
        os.mkdir(links)
        env = dict(self.env, QUOR_CLI_LINK_DIR=links)
        before = sorted(os.listdir(self.home))
        cases = (
            (("--help",), "Usage: quor-oru [options]"),
            (("-h",), "Usage: quor-oru [options]"),
            (("-?",), "Usage: quor-oru [options]"),
            (("help",), "Usage: quor-oru [options]"),
            (("--target-host", "example.invalid", "--help"), "--target-pass <password>"),
            (("--version",), "quor-oru 2020.1.7\n"),
            (("-v",), "quor-oru 2020.1.7\n"),
            (("install", "--help"), "Usage: quor-oru install\nLinks this program as " + links),
        )
        for args, expected in cases:
            with self.subTest(args=args):
                done = self.run_app(*args, env=env)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertIn(expected, done.stdout)
                self.assertEqual(sorted(os.listdir(self.home)), before)
                self.assertEqual(os.listdir(links), [])

    def test_unknown_options_without_display(self):
        """A mistyped option gets the usage and status 2 before any window
        system starts."""
        cases = (
            (("--helpx",), 'unknown option "--helpx"'),
            (("hepl",), 'unknown option "hepl"'),
            (("--control-mode", "client", "--autoo"), 'unknown option "--autoo"'),
            (("--target-host",), 'the option "--target-host" needs a value'),
        )
        for args, expected in cases:
            with self.subTest(args=args):
                done = self.run_app(*args)
                self.assertEqual(done.returncode, 2, done.stdout + done.stderr)
                self.assertIn("quor-oru: " + expected, done.stderr)
                self.assertIn("Usage: quor-oru [options]", done.stderr)
                self.assertNotIn("plugin", done.stdout + done.stderr)
                self.assertFalse(os.path.exists(self.env["QUOR_DATA_DIR"]))

    def test_install(self):
        links = os.path.join(self.home, "bin")
        os.mkdir(links)
        env = dict(self.env, QUOR_CLI_LINK_DIR=links)
        done = self.run_app("install", env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn("Command line tools installed.", done.stderr)
        self.assertEqual(os.readlink(os.path.join(links, "quor-oru")), os.path.realpath(APP))
        done = self.run_app("install", env=dict(env, QUOR_CLI_LINK_DIR=os.path.join(links, "no")))
        self.assertEqual(done.returncode, 0)
        self.assertIn("Failed to install command line tools. Try running:", done.stderr)

    @unittest.skipUnless(shutil.which("desktop-file-validate"), "desktop-file-utils missing")
    def test_desktop_entry_validates(self):
        done = subprocess.run(["desktop-file-validate", DESKTOP], capture_output=True, text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        with open(DESKTOP) as f:
            text = f.read()
        self.assertIn("MimeType=x-scheme-handler/quor;", text)
        self.assertRegex(text, r"\nExec=.*quor-oru\"? %u\n")

    @unittest.skipUnless(shutil.which("xdg-open") and shutil.which("xdg-mime"),
                         "xdg-utils missing")
    def test_xdg_open_reaches_running_instance(self):
        run = os.path.join(self.home, "run")
        os.mkdir(run, 0o700)
        env = dict(self.env, XDG_RUNTIME_DIR=run, QT_QPA_PLATFORM="offscreen",
                   WLOG_APPENDER="CONSOLE", WLOG_LEVEL="INFO",
                   WLOG_FILTER="OruSingleton:DEBUG",
                   XDG_DATA_HOME=os.path.join(self.home, "share"),
                   XDG_CONFIG_HOME=os.path.join(self.home, "config"),
                   XDG_DATA_DIRS=os.path.join(self.home, "none"))
        os.makedirs(env["QUOR_DATA_DIR"], 0o700)
        with open(os.path.join(env["QUOR_DATA_DIR"], "QuorOru.cfg"), "w") as f:
            json.dump({"SourceHost": "127.0.0.1", "SourcePort": 0, "VersionCheck": False,
                   "KilnEnabled": False}, f)
        apps = os.path.join(env["XDG_DATA_HOME"], "applications")
        os.makedirs(apps)
        with open(DESKTOP) as f:
            entry = re.sub(r"\nExec=.*\n", "\nExec=%s %%u\n" % APP, f.read())
        with open(os.path.join(apps, "quor-oru.desktop"), "w") as f:
            f.write(entry)
        subprocess.run(["xdg-mime", "default", "quor-oru.desktop", "x-scheme-handler/quor"],
                       env=env, check=True, timeout=WAIT)
        query = subprocess.run(["xdg-mime", "query", "default", "x-scheme-handler/quor"],
                               env=env, capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(query.stdout.strip(), "quor-oru.desktop")

        log_path = os.path.join(self.home, "first.log")
        with open(log_path, "wb") as log:
            first = subprocess.Popen([APP], env=env, stdout=log, stderr=subprocess.STDOUT)
        text = lambda: open(log_path, "rb").read().decode("utf-8", "replace")
        try:
            self.assertTrue(wait_for(lambda: "listening for other instances" in text()), text())
            # xdg-open asks the scheme's handler only when a display is named;
            # the instance it starts stays on the offscreen platform.
            opened = subprocess.run(["xdg-open", "quor://123456789"], env=dict(env, DISPLAY=":99"),
                                    capture_output=True, text=True, timeout=WAIT)
            self.assertEqual(opened.returncode, 0, opened.stdout + opened.stderr)
            self.assertTrue(
                wait_for(lambda: "connect request received with 2 arguments" in text()), text())
        finally:
            status = stop(first)
            sanitizer_report.check("quor-oru", text(), status, log_path)


if __name__ == "__main__":
    APP, DESKTOP, PEERS = sys.argv[1], sys.argv[2], sys.argv[3]
    unittest.main(argv=sys.argv[:1], verbosity=2)
