#!/usr/bin/env python3
"""quor-oru as processes on the offscreen platform: one instance per data
folder, hand-over of activation and arguments, SIGTERM through the normal
tear-down, and peers that must change nothing (a malformed frame sent with
socat, a peer running as another user).

Usage: app_instance_test.py QUOR_ORU
"""
import glob
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "tests", "support"))
import sanitizer_report  # noqa: E402

APP = None
# How many times longer every wait is (a slower build sets it).
SLOWDOWN = float(os.environ.get("ORU_TEST_SLOWDOWN", "1"))
WAIT = 30.0 * SLOWDOWN
# Where a failing test keeps what shows why (screenshots, logs): CTest names
# a folder for each script test; run by hand, a folder under the current one.
OUTPUT_DIR = os.environ.get("ORU_TEST_OUTPUT_DIR") or os.path.join(
    os.getcwd(), "test-output", os.path.splitext(os.path.basename(sys.argv[0]))[0])
_output_cleared = False


def wait_for(condition, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.05)
    return False


def clear_output():
    """Empties the test's output folder, once a process: what it holds after
    a run is that run's alone, and nothing when the run passed."""
    global _output_cleared
    if not _output_cleared:
        _output_cleared = True
        shutil.rmtree(OUTPUT_DIR, ignore_errors=True)


def output_folder(*parts):
    """A folder under the test's output folder, made when asked for."""
    clear_output()
    path = os.path.join(OUTPUT_DIR, *parts)
    os.makedirs(path, exist_ok=True)
    return path


class Instance:
    """One quor-oru process with its output in a file. Stopping it fails
    (AssertionError) when it reported a sanitizer error."""

    def __init__(self, env, args=()):
        self.env = env
        self.log_path = tempfile.mktemp(prefix="quor-oru-log.", dir=env["HOME"])
        self.log = open(self.log_path, "wb")
        self.proc = subprocess.Popen([APP, *args], env=env, stdout=self.log,
                                     stderr=subprocess.STDOUT)
        self.checked = False

    def text(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
        status = None
        try:
            status = self.proc.wait(WAIT)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        finally:
            self.log.close()
        if not self.checked:
            self.checked = True
            # The log lies in the instance's home folder, which a test may
            # remove: what it said goes into the failure itself.
            sanitizer_report.check(f"quor-oru (pid {self.proc.pid})", self.text(), status)
        return status


def make_home():
    home = tempfile.mkdtemp(prefix="quor-home.")
    run = os.path.join(home, "run")
    os.mkdir(run, 0o700)
    # The XDG folders too: Mesa's shader cache, for one, goes by
    # XDG_CACHE_HOME or else the account's home folder, never by HOME.
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": home,
        "XDG_RUNTIME_DIR": run,
        "XDG_CACHE_HOME": os.path.join(home, ".cache"),
        "XDG_CONFIG_HOME": os.path.join(home, ".config"),
        "XDG_DATA_HOME": os.path.join(home, ".local", "share"),
        "QUOR_DATA_DIR": os.path.join(home, "data"),
        "QUOR_SYSTEM_DIR": os.path.join(home, "system"),
        "QT_QPA_PLATFORM": "offscreen",
        "WLOG_APPENDER": "CONSOLE",
        "WLOG_LEVEL": "INFO",
        # Its "listening for other instances" line, at debug, tells that an
        # instance is ready.
        "WLOG_FILTER": "OruSingleton:DEBUG",
    }
    for name in sanitizer_report.SANITIZER_OPTIONS:
        if name in os.environ:
            env[name] = os.environ[name]
    # The sharing server of each instance listens on loopback only, at a
    # port the system picks.
    os.mkdir(env["QUOR_DATA_DIR"], 0o700)
    with open(os.path.join(env["QUOR_DATA_DIR"], "QuorOru.cfg"), "w") as f:
        json.dump({"SourceHost": "127.0.0.1", "SourcePort": 0, "VersionCheck": False,
                   "KilnEnabled": False}, f)
    return home, env


def socket_of(env):
    found = glob.glob(os.path.join(env["XDG_RUNTIME_DIR"], "quor-oru-*.sock"))
    return found[0] if found else None


class TwoProcesses(unittest.TestCase):
    def setUp(self):
        self.home, self.env = make_home()
        self.instances = []

    def tearDown(self):
        try:
            for instance in self.instances:
                instance.stop()
        finally:
            shutil.rmtree(self.home, ignore_errors=True)

    def start(self, env=None, args=()):
        instance = Instance(env or self.env, args)
        self.instances.append(instance)
        return instance

    def settings_bytes(self):
        with open(os.path.join(self.env["QUOR_DATA_DIR"], "QuorOru.cfg"), "rb") as f:
            return f.read()

    @staticmethod
    def without_volatile(settings):
        """Settings less what each launch or connect request may rewrite:
        the target a connect request stores, and the generated password,
        which is made anew at every launch (GeneratedPasswordAutoReset)."""
        target = settings.pop("TargetId", None)
        for name in ("TargetHost", "TargetPort"):
            settings.pop(name, None)
        password = settings.pop("PersonalPassword", "")
        assert password, "no password is shown"
        return settings, target

    def settings_without_target(self):
        return self.without_volatile(json.loads(self.settings_bytes()))

    def start_first(self, env=None):
        first = self.start(env=env)
        self.assertTrue(wait_for(lambda: "listening for other instances" in first.text()),
                        "the instance never listened:\n" + first.text())
        return first

    def test_second_hands_over_and_settings_stay(self):
        """273 and 274 reach the first instance; SIGTERM writes settings once."""
        first = self.start_first()
        self.assertEqual(first.stop(), 0)
        before = self.settings_bytes()
        self.assertIsNone(socket_of(self.env), "the socket outlived its instance")

        first = self.start_first()
        second = self.start()
        self.assertEqual(second.proc.wait(WAIT), 0)
        self.assertTrue(wait_for(lambda: "activate request received" in first.text()),
                        first.text())
        self.assertNotIn("connect request", first.text())

        third = self.start(args=["quor://connect?id=123"])
        self.assertEqual(third.proc.wait(WAIT), 0)
        self.assertTrue(
            wait_for(lambda: "connect request received with 2 arguments" in first.text()),
            first.text())
        # The URL's target is stored by the first instance; nothing else
        # changes.
        before_settings = self.without_volatile(json.loads(before))[0]
        self.assertTrue(wait_for(lambda: self.settings_without_target()[1] == "connect"),
                        first.text())
        self.assertEqual(self.settings_without_target()[0], before_settings)

        self.assertIsNone(first.proc.poll())
        self.assertEqual(first.stop(), 0)
        self.assertEqual(self.settings_without_target(), (before_settings, "connect"))

    def test_two_homes_run_two(self):
        """Another data folder is another instance."""
        self.start_first()
        other_home, other_env = make_home()
        try:
            other = self.start_first(env=other_env)
            self.assertIsNone(other.proc.poll())
            self.assertEqual(other.stop(), 0)
        finally:
            shutil.rmtree(other_home, ignore_errors=True)

    def test_hostile_peers_change_nothing(self):
        """A malformed frame and a peer of another user start nothing."""
        if not shutil.which("socat"):
            self.skipTest("socat is not installed")
        first = self.start_first()
        path = socket_of(self.env)
        frame = (274).to_bytes(4, "little") + (5).to_bytes(4, "little") + b"[1,2]"
        subprocess.run(["socat", "-u", "-", "UNIX-CONNECT:" + path], input=frame,
                       check=True, timeout=WAIT)
        self.assertTrue(wait_for(lambda: "malformed argument list dropped" in first.text()),
                        first.text())
        if os.geteuid() == 0 and shutil.which("runuser"):
            frame = (273).to_bytes(4, "little") + (0).to_bytes(4, "little")
            result = subprocess.run(
                ["runuser", "-u", "nobody", "--", "socat", "-u", "-", "UNIX-CONNECT:" + path],
                input=frame, timeout=WAIT, capture_output=True)
            self.assertNotEqual(result.returncode, 0, "nobody reached the socket")
        # The instance still answers its own user.
        self.assertEqual(self.start().proc.wait(WAIT), 0)
        self.assertTrue(wait_for(lambda: "activate request received" in first.text()))
        self.assertEqual(first.text().count("activate request received"), 1)
        self.assertNotIn("connect request received", first.text())


if __name__ == "__main__":
    APP = sys.argv.pop(1)
    unittest.main()
