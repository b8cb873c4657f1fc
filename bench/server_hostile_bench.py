#!/usr/bin/python3
"""Hostile peers against quor-headless-sharer, a process of its own on
loopback; the attackers come from 127.0.0.2, the users from 127.0.0.3.

  stalled  tests/peers/churn_peer.py holds --hold connections of every
           stalled kind (its "hold" mode: plain TCP, a cut TLS record, TLS
           then nothing, a session stopped after HANDSHAKE, NEGOTIATE or SRP
           message 2, a frame header cut after 3 bytes), each opened again
           once the sharer closes it; after 10 s, 18 logins of
           tests/peers/viewer_peer.py spread over 60 s: how many reach
           Active, how many within 2 s, the slowest; then how long the
           sharer held each kind at most
  websocket  8 connections each streaming one 64-MiB WebSocket frame after
           the upgrade, for 10 s: the sharer's resident memory before and
           at its peak (sampled every 50 ms)
  guess    32 parallel wrong-password guessers (churn_peer.py "wrong")
           for two minutes against a fresh sharer: answered attempts in the
           first minute and in the second, and a login from another address
           during the second
  app      the stalled scenario's logins against quor-oru itself (on an
           Xvfb display of its own, TLS as it is set up by default, a
           personal password) while 32 connections from one address stop
           after HANDSHAKE inside TLS

Run by hand from a build holding the programs (a release build measures
the shipped code; the test build works too):
  bench/server_hostile_bench.py build/bench [stalled[=KIND,...]|websocket|guess|app ...]
Its temporary folders go where TMPDIR says.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PEERS = os.path.join(ROOT, "tests", "peers")
sys.path.insert(0, os.path.join(ROOT, "platform", "linux", "app"))
from session_two_displays_test import Xvfb, display_home, free_port  # noqa: E402
USER, PASSWORD = "quor", "sharer-pw"
KINDS = "tcp,tls-record,tls,handshake,negotiate,srp2,header"


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Sharer:
    def __init__(self, build):
        self.data = tempfile.TemporaryDirectory(prefix="oru-hostile-")
        env = dict(os.environ, QUOR_DATA_DIR=self.data.name, QUOR_IPC_DIR=self.data.name,
                   WLOG_LEVEL="ERROR")
        self.process = subprocess.Popen(
            [os.path.join(build, "tests", "quor-headless-sharer"),
             "-source-host", "127.0.0.1", "-source-port", "0", "-source-user", USER,
             "-source-pass", PASSWORD, "-disable-encryption"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=env, text=True)
        self.pid = self.port = None
        while self.port is None:
            line = self.process.stdout.readline()
            if not line:
                raise SystemExit("the sharer ended before it listened")
            if line.startswith("PID "):
                self.pid = int(line.split()[1])
            elif line.startswith("PORT "):
                self.port = int(line.split()[1])
        # Its later lines are not read: drain them.
        threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True).start()

    def rss_kb(self):
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def close(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        self.data.cleanup()


def churn(port, *args):
    return subprocess.Popen([sys.executable, os.path.join(PEERS, "churn_peer.py"), "--port",
                             str(port), "--source", "127.0.0.2", *args],
                            stdout=subprocess.PIPE, text=True)


def lines_of(peer, prefix):
    out, _ = peer.communicate()
    return [line for line in out.splitlines() if line.startswith(prefix)]


def login(port, limit=20.0, password=PASSWORD, transport="tcp"):
    """Seconds until a viewer from 127.0.0.3 is Active, or None."""
    start = time.monotonic()
    viewer = subprocess.Popen([sys.executable, os.path.join(PEERS, "viewer_peer.py"), "--port",
                               str(port), "--source", "127.0.0.3", "--user", USER,
                               "--password", password, "--transport", transport],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    result = [None]

    def read():
        for line in viewer.stdout:
            if line.startswith("ACTIVE"):
                result[0] = time.monotonic() - start
                return
            if line.startswith(("FAIL", "CLOSED")):
                return

    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    reader.join(limit)
    viewer.kill()
    viewer.wait()
    return result[0]


def logins_under_attack(name, port, peer, what, **how):
    """After 10 s of the attack, 18 logins spread over 60 s; then how long
    the sharer held each kind at most."""
    time.sleep(10)
    times = []
    for i in range(18):
        due = time.monotonic() + 60.0 / 18
        times.append(login(port, **how))
        time.sleep(max(0.0, due - time.monotonic()))
    reached = [t for t in times if t is not None]
    say("  login times: " + " ".join("%.2f" % t if t is not None else "-" for t in times))
    say("%s: %s; logins Active %d of 18, within 2 s %d of 18, slowest %.2f s" %
        (name, what, len(reached), sum(1 for t in reached if t < 2.0),
         max(reached) if reached else float("nan")))
    for line in lines_of(peer, "HELD "):
        _, kind, opened, closed, longest = line.split()
        say("  %-10s opened %6s  closed by the sharer %6s  held at most %6.1f s" %
            (kind, opened, closed, int(longest) / 1000))


def stalled(build, hold, kinds):
    sharer = Sharer(build)
    try:
        peer = churn(sharer.port, "--mode", "hold", "--stall", kinds, "--clients", str(hold),
                     "--seconds", "75")
        logins_under_attack("stalled", sharer.port, peer,
                            "%d connections of each kind from one address" % hold)
    finally:
        sharer.close()


APP_PASSWORD = "Green-Pass-4711"


def app(build):
    port = free_port()
    display = Xvfb(1024, 768)
    if not display.name:
        raise SystemExit("Xvfb did not start")
    home = program = None
    try:
        home, env = display_home(display.name, {
            "SourceHost": "127.0.0.1", "SourcePort": port, "PersonalPassword": APP_PASSWORD,
            "PersonalPasswordType": 1, "GeneratedPasswordAutoReset": False})
        env["WLOG_LEVEL"] = "ERROR"
        program = subprocess.Popen([os.path.join(build, "quor-oru")], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while login(port, limit=10, password=APP_PASSWORD, transport="tls") is None:
            if time.monotonic() > deadline or program.poll() is not None:
                raise SystemExit("quor-oru took no login")
            time.sleep(0.5)
        peer = churn(port, "--mode", "hold", "--stall", "handshake", "--clients", "32",
                     "--transport", "tls", "--seconds", "75")
        logins_under_attack("app", port, peer,
                            "quor-oru, 32 connections from one address silent after HANDSHAKE",
                            password=APP_PASSWORD, transport="tls")
    finally:
        if program is not None:
            program.terminate()
            try:
                program.wait(30)
            except subprocess.TimeoutExpired:
                program.kill()
                program.wait()
        display.stop()
        if home:
            shutil.rmtree(home, ignore_errors=True)


def websocket(build):
    sharer = Sharer(build)
    try:
        if login(sharer.port) is None:
            say("websocket: the first login failed")
        before = peak = sharer.rss_kb()
        peer = churn(sharer.port, "--mode", "hold", "--stall", "ws-big", "--clients", "8",
                     "--seconds", "10")
        while peer.poll() is None:
            peak = max(peak, sharer.rss_kb())
            time.sleep(0.05)
        held = lines_of(peer, "HELD ")
        say("websocket: 8 connections streaming 64-MiB frames: resident %d kB before, peak "
            "%d kB (+%.1f MB); %s" % (before, peak, (peak - before) / 1024,
                                      held[0] if held else "no counts"))
    finally:
        sharer.close()


def guess(build):
    sharer = Sharer(build)
    try:
        for minute in (1, 2):
            peer = churn(sharer.port, "--mode", "wrong", "--clients", "32", "--seconds", "60")
            took = login(sharer.port) if minute == 2 else None
            counts = lines_of(peer, "SESSIONS ")
            answered = counts[0].split()[3] if counts else "?"
            say("guess: minute %d: %s answered wrong passwords for 32 parallel guessers%s" %
                (minute, answered, "" if minute == 1 else
                 "; a login from another address meanwhile: %s" %
                 ("%.2f s" % took if took is not None else "failed")))
    finally:
        sharer.close()


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = sys.argv[1]
    chosen = sys.argv[2:] or ["stalled", "websocket", "guess"]
    for name in chosen:
        if name.startswith("stalled"):
            stalled(build, 200, name.partition("=")[2] or KINDS)
        elif name == "websocket":
            websocket(build)
        elif name == "guess":
            guess(build)
        elif name == "app":
            app(build)
        else:
            raise SystemExit("unknown scenario " + name)


if __name__ == "__main__":
    main()
