#!/usr/bin/python3
"""Hostile peers against quor-headless-sharer, a process of its own on
loopback; the attackers come from 127.0.0.2 (and on), the users from
127.0.0.1. Attackers run at a lower priority than the sharer and the users'
viewers, standing in for machines of their own; each scenario reports the
machine's load average while it ran.

  stalled  tests/peers/churn_peer.py holds --hold connections of every
           stalled kind (its "hold" mode: plain TCP, a cut TLS record, TLS
           then nothing, a session stopped after HANDSHAKE, NEGOTIATE or SRP
           message 2, a frame header cut after 3 bytes), each opened again
           once the sharer closes it; after 10 s, 18 logins of
           tests/peers/viewer_peer.py spread over 60 s: how many reach
           Active, how many within 2 s, the slowest; then how long the
           sharer held each kind at most
  spread[=N]  the same from N addresses (127.0.0.2 on, 16 by default, at
           most 98), each holding 4 connections of each of the kinds tcp,
           tls, handshake, negotiate and header, every one opened again at
           once when the sharer closes or refuses it: logins within 5 s,
           the median and the slowest
  websocket  8 connections each streaming one 64-MiB WebSocket frame after
           the upgrade, for 10 s: the sharer's resident memory before and
           at its peak (sampled every 50 ms)
  ws-head  64 connections from 8 addresses, each streaming upgrade request
           header lines without end, for 20 s: the sharer's resident memory
           before and at its peak
  guess    32 parallel wrong-password guessers (churn_peer.py "wrong")
           for two minutes against a fresh sharer: answered attempts in the
           first minute and in the second, and a login from another address
           during the second
  guess-spread  for three minutes, one guesser on each of 32 addresses and
           one on a new address every try (127.1.0.0 on): the wrong
           passwords the sharer checked (its log's SRP proof mismatches;
           and what the guessers saw) in each minute; and 18 logins,
           spread over the three minutes, of a user whose address logged
           in before the attack: how many within 2 s;
           then 10 strangers with the right password on new addresses, all
           trying at once (again a second after each refusal) as the
           guessing stops: how many within 15 s
  refused-one  8 addresses failing 4 passwords each, then one address
           opening a wrong-password session every 1.5 s for five minutes;
           every 30 s a stranger with the right password on a new address
           tries (again a second after each refusal): how many within 15 s
  relay-guess[=V[,rotate]]  a guesser reaching the sharer through the test
           directory and relay (tests/peers) at protocol version V (2 by
           default), as bench/relay_viewer processes: one viewer identity
           (sessions of 10 s each), or with rotate a new one (a new viewer
           data folder) every session; for three minutes, the wrong
           passwords the sharer checked in each minute (its log's SRP proof
           mismatches), and every 10 s a viewer that logged in before
           through the relay and a direct login from an address that did
  churn-one  16 clients from one address opening sessions as fast as they
           can (HANDSHAKE, NEGOTIATE, close) for 70 s: 12 logins from
           another address, how many reach Active and how fast
  log      16 addresses each holding 8 silent TCP connections, reopened at
           once, for four minutes against a sharer logging at INFO: the
           bytes of log it wrote
  app      the stalled scenario's logins against quor-oru itself (on an
           Xvfb display of its own, TLS as it is set up by default, a
           personal password) while 32 connections from one address stop
           after HANDSHAKE inside TLS
  app-spread[=N]  the same logins against quor-oru while N addresses (16
           when not given) each hold 4 connections stopped after NEGOTIATE
           inside TLS, reopened at once
  places=KIND:N  N addresses (from 127.0.1.0) each holding one connection of
           the churn peer's hold KIND (keepalive: after NEGOTIATE a STATUS
           every second; tcp; negotiate), reopened at once; after 10 s, 18
           strangers (each from an address never seen before) and 18 logins
           of a user whose address logged in before, in turn over 72 s: how
           many within 10 s each
  app-places=N  the same with N keep-alive sessions inside TLS against
           quor-oru
  evict    31 addresses each holding one keep-alive session, and an address
           that logged in before reopening 4 sessions silent after
           NEGOTIATE; 10 strangers, each pausing 5 s after NEGOTIATE as a
           user typing the password: how many logins were lost
  memory   the sharer's resident memory before and while 128 connections
           of each kind (TLS silent after NEGOTIATE, and holding a frame of
           64 KiB but its last byte: pending places; silent TCP and TLS then
           silent: classifications) are held from 32 addresses: the memory
           per connection
  drain[=N]  five (or N) 30-s attacks 10 s apart, each filling every place: 32
           addresses each holding 4 TLS sessions with a frame of 64 KiB but
           its last byte (the 128 pending places) and 32 others each holding
           8 TLS connections silent after the handshake (the 256
           classifications), all reopened at once; the sharer's resident
           memory and threads at the start, at each attack's peak, after
           each, and 60 s after the last
  log-tls  one address resetting TLS handshakes with 8 workers for 60 s
           against a sharer logging at INFO: the bytes of log it wrote
  log-guess  one wrong-password guesser on each of 32 addresses for 3 min
           against a sharer logging at INFO: the bytes of log it wrote
  proof-stall  64 sessions from 16 addresses (tests/peers/proof_stall_peer.py),
           each stopped after the frame header of its SRP message 3 and
           opened again as the sharer drops it, for 150 s; after 10 s, 10
           strangers with the right password, each on a new address and one
           every 13 s, trying again a second after each refusal: how many
           get in within 15 s; and the wrong passwords the sharer checked
           (its log's SRP proof mismatches)
  app-proof-stall  the same against quor-oru (TLS, a personal password)
  heads=KIND  40 addresses each holding 4 sessions that send only the frame
           header of KIND (negotiate: NEGOTIATE, after HANDSHAKE, churn
           peer kind negotiate-head; auth: the first AUTHENTICATE frame,
           proof_stall_peer.py --first; srp3: SRP message 3,
           proof_stall_peer.py) and then nothing, each opened again as the
           sharer drops it; after 10 s, for 60 s, 30 strangers (each on a
           new address, one every 2 s) and 20 logins of a user whose
           address logged in before (one every 3 s), side by side, each
           trying again a second after a refusal: how many within 10 s
  app-heads=KIND  the same against quor-oru (TLS, a personal password)
  log-heads  against a sharer logging at INFO, for 50 s each: one address
           resetting its connections right after the header of NEGOTIATE
           (8 workers), then one address sending headers that announce a
           65,536-byte body (8 workers): the lines at INFO or above written
           in the 65 s from each start (the minute's summary included), and
           what they say

  part-heads  16 addresses each holding 4 sessions that send HANDSHAKE and
           then 1, 2 or 3 bytes of the next frame's header (churn peer kind
           header-part), reopened as the sharer drops them; after 5 s the
           sharer's CPU time over 10 s, then 10 logins of a user whose
           address logged in before, one every 2 s: how many within 2 s
  app-part-heads  the same against quor-oru (TLS, a personal password)
  active-stall  an Active viewer that sends 2 bytes of a frame header and
           then nothing, and one that sends a whole 4-byte header and no
           body: for each, how long until the sharer ends the session, the
           sharer's CPU time meanwhile, and its log's warnings of the frame
  app-active-stall  the same against quor-oru
  together[=heads]  20 rounds of two viewers from addresses that logged in
           before starting a full login at the same instant (a thread
           barrier), with heads beside them 40 addresses x 4 sessions
           sending only the header of NEGOTIATE: in how many rounds one
           viewer was Active within 3 s and the other Active or ended
           within 3 s; and the ERROR lines of the sharer's log
  app-together[=heads]  the same against quor-oru

Run by hand from a build holding the programs (a release build measures
the shipped code; the test build works too):
  bench/server_hostile_bench.py build/bench [stalled[=KIND,...]|spread[=N]|websocket|ws-head|
      guess|guess-spread|refused-one|relay-guess[=V[,rotate]]|churn-one|log|app|app-spread[=N]|
      places=KIND:N|app-places=N|evict|memory|drain[=N]|log-tls|log-guess|proof-stall|
      app-proof-stall|heads=KIND|app-heads=KIND|log-heads|part-heads|app-part-heads|
      active-stall|app-active-stall|together[=heads]|app-together[=heads] ...]
Its temporary folders go where TMPDIR says.
"""

import contextlib
import os
import shutil
import statistics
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
SPREAD_KINDS = "tcp,tls,handshake,negotiate,header"
USER_ADDRESS = "127.0.0.1"


def attacker(number):
    """The address of the number-th attacking address, from 127.0.0.2."""
    if not 0 <= number < 98:
        raise SystemExit("at most 98 attacking addresses")
    return "127.0.0.%d" % (2 + number)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Sharer:
    """The sharer; with log_level its log (standard error) goes to a file
    whose size log_bytes gives. With kiln_url it registers with that
    directory (encryption on), and kiln_id is its directory id."""

    def __init__(self, build, log_level=None, kiln_url=None):
        self.data = tempfile.TemporaryDirectory(prefix="oru-hostile-")
        # Its home is its data folder too: the sharer also keeps files
        # under the home's configuration folder, never the user's own.
        env = dict(os.environ, HOME=self.data.name, QUOR_DATA_DIR=self.data.name,
                   QUOR_IPC_DIR=self.data.name,
                   WLOG_LEVEL=log_level or "ERROR")
        self.log = None
        if log_level:
            self.log = open(os.path.join(self.data.name, "sharer.log"), "wb")
        self.process = subprocess.Popen(
            [os.path.join(build, "tests", "quor-headless-sharer"),
             "-source-host", "127.0.0.1", "-source-port", "0", "-source-user", USER,
             "-source-pass", PASSWORD] +
            (["-kiln-url", kiln_url] if kiln_url else ["-disable-encryption"]),
            stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=self.log or subprocess.DEVNULL, env=env, text=True)
        self.pid = self.port = self.kiln_id = None
        while self.port is None or (kiln_url and self.kiln_id is None):
            line = self.process.stdout.readline()
            if not line:
                raise SystemExit("the sharer ended before it listened")
            if line.startswith("PID "):
                self.pid = int(line.split()[1])
            elif line.startswith("PORT "):
                self.port = int(line.split()[1])
            elif line.startswith("KILN machine-"):
                self.kiln_id = line.split()[1]
        # Its later lines are not read: drain them.
        threading.Thread(target=lambda: [None for _ in self.process.stdout], daemon=True).start()

    def rss_kb(self):
        with open("/proc/%d/status" % self.pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
        return 0

    def log_bytes(self):
        return os.path.getsize(self.log.name)

    def checked(self):
        """The wrong passwords the sharer checked so far, from its log (at
        WARN or more): one SRP proof mismatch each."""
        with open(self.log.name, "rb") as log:
            return log.read().count(b"SRP MAC mismatch")

    def close(self):
        try:
            self.process.stdin.write("quit\n")
            self.process.stdin.flush()
            self.process.wait(30)
        except (OSError, subprocess.TimeoutExpired):
            self.process.kill()
            self.process.wait()
        if self.log:
            self.log.close()
        self.data.cleanup()


def churn(port, *args, source="127.0.0.2"):
    """An attacker: churn_peer.py from source, at a lower priority."""
    return subprocess.Popen(["nice", "-n", "5", sys.executable,
                             os.path.join(PEERS, "churn_peer.py"), "--port", str(port),
                             "--source", source, *args], stdout=subprocess.PIPE, text=True)


def churns(port, addresses, *args):
    """One attacker on each of the first addresses attacking addresses."""
    return [churn(port, *args, source=attacker(i)) for i in range(addresses)]


def end_all(peers):
    """Waits for the attackers' ends (each runs for a bounded time), killing
    any that outlast it."""
    for peer in peers:
        try:
            peer.wait(60)
        except subprocess.TimeoutExpired:
            peer.kill()
            peer.wait()


class Load:
    """The machine's 1-minute load average, sampled every 5 s while a
    scenario runs."""

    def __init__(self):
        self.samples = []
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while True:
            self.samples.append(os.getloadavg()[0])
            if self.stop.wait(5):
                return

    def end(self):
        self.stop.set()
        self.thread.join()
        say("  machine load (1-min average) during the run: mean %.1f, max %.1f, on %d cores" %
            (statistics.mean(self.samples), max(self.samples), os.cpu_count()))


def summary(times, bound):
    """"N of M within bound s, median, slowest" of login times (None:
    failed)."""
    reached = sorted(t for t in times if t is not None)
    say("  login times: " + " ".join("%.2f" % t if t is not None else "-" for t in times))
    return ("logins Active %d of %d, within %g s %d of %d, median %s, slowest %s" %
            (len(reached), len(times), bound, sum(1 for t in reached if t < bound), len(times),
             "%.2f s" % statistics.median(reached) if reached else "-",
             "%.2f s" % reached[-1] if reached else "-"))


def spaced_logins(port, count, seconds, **how):
    """count logins, one every seconds / count."""
    times = []
    for _ in range(count):
        due = time.monotonic() + seconds / count
        times.append(login(port, **how))
        time.sleep(max(0.0, due - time.monotonic()))
    return times


def lines_of(peer, prefix):
    out, _ = peer.communicate()
    return [line for line in out.splitlines() if line.startswith(prefix)]


def login(port, limit=20.0, password=PASSWORD, transport="tcp", source=USER_ADDRESS, pause=0.0):
    """Seconds until a viewer from source (the users' address) is Active, or
    None; it waits pause seconds after the sharer's NEGOTIATE."""
    start = time.monotonic()
    viewer = subprocess.Popen([sys.executable, os.path.join(PEERS, "viewer_peer.py"), "--port",
                               str(port), "--source", source, "--user", USER,
                               "--password", password, "--transport", transport,
                               "--pause", str(pause)],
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
    times = spaced_logins(port, 18, 60.0, **how)
    say("%s: %s; %s" % (name, what, summary(times, 2.0)))
    for line in lines_of(peer, "HELD "):
        _, kind, opened, closed, longest = line.split()
        say("  %-10s opened %6s  closed by the sharer %6s  held at most %6.1f s" %
            (kind, opened, closed, int(longest) / 1000))


def stalled(build, hold, kinds):
    sharer = Sharer(build)
    load = Load()
    try:
        peer = churn(sharer.port, "--mode", "hold", "--stall", kinds, "--clients", str(hold),
                     "--seconds", "75")
        logins_under_attack("stalled", sharer.port, peer,
                            "%d connections of each kind from one address" % hold)
    finally:
        load.end()
        sharer.close()


def held_counts(peers):
    """The attackers' HELD lines summed by kind: opened, closed, longest."""
    kinds = {}
    for peer in peers:
        for line in lines_of(peer, "HELD "):
            _, kind, opened, closed, longest = line.split()
            c = kinds.setdefault(kind, [0, 0, 0])
            c[0] += int(opened)
            c[1] += int(closed)
            c[2] = max(c[2], int(longest))
    return kinds


def spread(build, addresses):
    sharer = Sharer(build)
    load = Load()
    peers = []
    try:
        peers = churns(sharer.port, addresses, "--mode", "hold", "--stall", SPREAD_KINDS,
                       "--clients", "4", "--pause", "0", "--seconds", "75")
        time.sleep(10)
        times = spaced_logins(sharer.port, 18, 60.0)
        say("spread: %d addresses, each 4 connections of each kind %s, reopened at once; %s" %
            (addresses, SPREAD_KINDS, summary(times, 5.0)))
        for kind, (opened, closed, longest) in held_counts(peers).items():
            say("  %-10s opened %7d  closed by the sharer %7d  held at most %6.1f s" %
                (kind, opened, closed, longest / 1000))
    finally:
        end_all(peers)
        load.end()
        sharer.close()


@contextlib.contextmanager
def running_sharer(build, first_login=None, log_level=None):
    """A sharer for one scenario, with the machine's load sampled while it
    runs; with first_login a user from the users' address logs in first
    (the scenario's name in the complaint when that fails)."""
    sharer = Sharer(build, log_level=log_level)
    load = Load()
    try:
        if first_login and login(sharer.port) is None:
            say("%s: the first login failed" % first_login)
        yield sharer
    finally:
        load.end()
        sharer.close()


STRANGERS = [0]


def new_address():
    """An address that no login came from before."""
    STRANGERS[0] += 1
    return "127.3.%d.%d" % divmod(STRANGERS[0], 256)


def mixed_logins(port, seconds, **how):
    """18 strangers and 18 logins from the users' address, in turn, one
    every seconds / 36: the strangers' times and the others'."""
    strangers, known = [], []
    for i in range(36):
        due = time.monotonic() + seconds / 36
        if i % 2:
            known.append(login(port, limit=12.0, **how))
        else:
            strangers.append(login(port, limit=12.0, source=new_address(), **how))
        time.sleep(max(0.0, due - time.monotonic()))
    return strangers, known


def one_place_each(port, kind, addresses, transport="tcp"):
    """addresses addresses (from 127.0.1.1) each holding one connection of
    kind, reopened at once, until it is killed."""
    return churn(port, "--mode", "hold", "--stall", kind, "--clients", "1", "--addresses",
                 str(addresses), "--pause", "0", "--transport", transport, "--seconds", "600",
                 source="127.0.1.1")


def say_mixed(name, what, strangers, known):
    say("%s: %s" % (name, what))
    say("  strangers: " + summary(strangers, 10.0))
    say("  a user whose address logged in before: " + summary(known, 10.0))


def places(build, kind, addresses):
    with running_sharer(build, "places") as sharer:
        peer = one_place_each(sharer.port, kind, addresses)
        try:
            time.sleep(10)
            strangers, known = mixed_logins(sharer.port, 72.0)
            say_mixed("places", "%d addresses each holding one %s connection, reopened at once" %
                      (addresses, kind), strangers, known)
        finally:
            peer.kill()
            end_all([peer])


def evict(build):
    with running_sharer(build, "evict") as sharer:
        peers = [one_place_each(sharer.port, "keepalive", 31)]
        peers.append(churn(sharer.port, "--mode", "hold", "--stall", "negotiate", "--clients",
                           "4", "--pause", "0", "--seconds", "600", source=USER_ADDRESS))
        try:
            time.sleep(10)
            times = [login(sharer.port, limit=20.0, source=new_address(), pause=5.0)
                     for _ in range(10)]
            say("evict: 31 addresses each holding one keep-alive session, an address that logged "
                "in before reopening 4 silent sessions; strangers pausing 5 s after NEGOTIATE: %d "
                "of 10 logins lost; %s" % (sum(1 for t in times if t is None),
                                          summary(times, 10.0)))
        finally:
            for peer in peers:
                peer.kill()
            end_all(peers)


def memory(build):
    with running_sharer(build, "memory") as sharer:
        for kind, transport, what in (("negotiate", "tls", "TLS sessions silent after NEGOTIATE"),
                                      ("frame", "tls", "TLS sessions holding all but a byte of "
                                       "a 64-KiB frame"),
                                      ("tcp", "tcp", "silent TCP connections"),
                                      ("tls", "tcp", "TLS connections silent after the "
                                       "handshake")):
            time.sleep(3)
            before = peak = sharer.rss_kb()
            peer = churn(sharer.port, "--mode", "hold", "--stall", kind, "--clients", "4",
                         "--addresses", "32", "--transport", transport, "--pause", "0",
                         "--seconds", "8", source="127.0.1.1")
            while peer.poll() is None:
                peak = max(peak, sharer.rss_kb())
                time.sleep(0.05)
            counts = held_counts([peer]).get(kind, [0, 0, 0])
            say("memory: 128 %s from 32 addresses: resident %d kB before, peak %d kB: %.1f kB "
                "each for 128 (%.1f kB each for 64, %.1f for 32); opened %d, closed by the "
                "sharer %d" % (what, before, peak, (peak - before) / 128, (peak - before) / 64,
                               (peak - before) / 32, counts[0], counts[1]))


def threads_of(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


DRAIN_ROUNDS, DRAIN_ATTACK, DRAIN_GAP, DRAIN_SETTLE = 5, 30, 10, 60


def drain(build, rounds=DRAIN_ROUNDS):
    with running_sharer(build, "drain") as sharer:
        time.sleep(3)
        start = sharer.rss_kb()
        say("drain: resident %d kB at the start, %d threads" % (start, threads_of(sharer.pid)))
        for round_ in range(rounds):
            peak, threads = start, 0
            peers = [churn(sharer.port, "--mode", "hold", "--stall", "frame", "--clients", "4",
                           "--addresses", "32", "--transport", "tls", "--pause", "0",
                           "--seconds", str(DRAIN_ATTACK), source="127.0.1.1"),
                     churn(sharer.port, "--mode", "hold", "--stall", "tls", "--clients", "8",
                           "--addresses", "32", "--pause", "0", "--seconds", str(DRAIN_ATTACK),
                           source="127.0.2.1")]
            while any(peer.poll() is None for peer in peers):
                peak = max(peak, sharer.rss_kb())
                threads = max(threads, threads_of(sharer.pid))
                time.sleep(0.1)
            counts = held_counts(peers)
            time.sleep(DRAIN_GAP)
            say("  attack %d: peak %d kB (+%d kB), %d threads at most; %d kB %d s after it "
                "(+%d kB); frames opened %d, TLS opened %d" %
                (round_ + 1, peak, peak - start, threads, sharer.rss_kb(), DRAIN_GAP,
                 sharer.rss_kb() - start, counts.get("frame", [0])[0],
                 counts.get("tls", [0])[0]))
        time.sleep(DRAIN_SETTLE - DRAIN_GAP)
        end = sharer.rss_kb()
        say("drain: resident %d kB %d s after the last attack (%+d kB against the start), "
            "%d threads" % (end, DRAIN_SETTLE, end - start, threads_of(sharer.pid)))


def log_tls(build):
    with running_sharer(build, log_level="INFO") as sharer:
        before = sharer.log_bytes()
        peer = churn(sharer.port, "--mode", "tls-reset", "--clients", "8", "--seconds", "60")
        counts = lines_of(peer, "SESSIONS ")
        say("log-tls: one address resetting TLS handshakes with 8 workers for 60 s: %d bytes of "
            "log at INFO (%d before); %s" % (sharer.log_bytes() - before, before,
                                            counts[0] if counts else "no counts"))


def log_guess(build):
    with running_sharer(build, log_level="INFO") as sharer:
        before = sharer.log_bytes()
        peers = churns(sharer.port, 32, "--mode", "wrong", "--clients", "1", "--seconds", "180")
        sessions = 0
        for peer in peers:
            for line in lines_of(peer, "SESSIONS "):
                sessions += int(line.split()[1])
        say("log-guess: 32 addresses with one wrong-password guesser each for 180 s: %d bytes of "
            "log at INFO (%d before); %d sessions opened" %
            (sharer.log_bytes() - before, before, sessions))


APP_PASSWORD = "Green-Pass-4711"


def app(build, addresses=0, places=0, proof=False, head_kind=None, run=None):
    """The scenarios against quor-oru; run, when given, is called with the
    port, the program's process id and its log (at WARN) instead."""
    port = free_port()
    display = Xvfb(1024, 768)
    if not display.name:
        raise SystemExit("Xvfb did not start")
    home = program = None
    try:
        home, env = display_home(display.name, {
            "SourceHost": "127.0.0.1", "SourcePort": port, "PersonalPassword": APP_PASSWORD,
            "PersonalPasswordType": 1, "GeneratedPasswordAutoReset": False})
        logged = proof or run is not None
        env["WLOG_LEVEL"] = "WARN" if logged else "ERROR"
        log_name = os.path.join(home, "quor-oru.log")
        with open(log_name, "wb") as log:
            program = subprocess.Popen([os.path.join(build, "quor-oru")], env=env,
                                       stdout=subprocess.DEVNULL,
                                       stderr=log if logged else subprocess.DEVNULL)
        deadline = time.monotonic() + 60
        while login(port, limit=10, password=APP_PASSWORD, transport="tls") is None:
            if time.monotonic() > deadline or program.poll() is not None:
                raise SystemExit("quor-oru took no login")
            time.sleep(0.5)
        if run is not None:
            run(port, program.pid, log_name)
        elif proof:
            def checked():
                with open(log_name, "rb") as log:
                    return log.read().count(b"SRP MAC mismatch")
            peer = proof_stall_peer(port, transport="tls")
            proof_stall_strangers("app-proof-stall", port, peer, checked, password=APP_PASSWORD,
                                  transport="tls")
            end_all([peer])
        elif head_kind:
            peer = head_peer(port, head_kind, transport="tls")
            head_logins("app-heads", port, peer, head_kind, password=APP_PASSWORD,
                        transport="tls")
            end_all([peer])
        elif places:
            peer = one_place_each(port, "keepalive", places, transport="tls")
            time.sleep(10)
            strangers, known = mixed_logins(port, 72.0, password=APP_PASSWORD, transport="tls")
            say_mixed("app-places", "quor-oru, %d addresses each holding one keep-alive session "
                      "after NEGOTIATE inside TLS" % places, strangers, known)
            peer.kill()
            end_all([peer])
        elif addresses:
            peers = churns(port, addresses, "--mode", "hold", "--stall", "negotiate", "--clients",
                           "4", "--pause", "0", "--transport", "tls", "--seconds", "75")
            time.sleep(10)
            times = spaced_logins(port, 18, 60.0, password=APP_PASSWORD, transport="tls")
            say("app-spread: quor-oru, %d addresses each holding 4 connections silent after "
                "NEGOTIATE inside TLS, reopened at once; %s" % (addresses, summary(times, 5.0)))
            end_all(peers)
        else:
            peer = churn(port, "--mode", "hold", "--stall", "handshake", "--clients", "32",
                         "--transport", "tls", "--seconds", "75")
            logins_under_attack("app", port, peer,
                                "quor-oru, 32 connections from one address silent after "
                                "HANDSHAKE", password=APP_PASSWORD, transport="tls")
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
    load = Load()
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
        load.end()
        sharer.close()


def ws_head(build):
    sharer = Sharer(build)
    load = Load()
    peers = []
    try:
        if login(sharer.port) is None:
            say("ws-head: the first login failed")
        before = peak = sharer.rss_kb()
        peers = churns(sharer.port, 8, "--mode", "hold", "--stall", "ws-head", "--clients", "8",
                       "--pause", "0", "--seconds", "20")
        while any(peer.poll() is None for peer in peers):
            peak = max(peak, sharer.rss_kb())
            time.sleep(0.05)
        counts = held_counts(peers).get("ws-head", [0, 0, 0])
        say("ws-head: 64 connections from 8 addresses streaming upgrade header lines: resident "
            "%d kB before, peak %d kB (+%.1f MB); opened %d, closed by the sharer %d" %
            (before, peak, (peak - before) / 1024, counts[0], counts[1]))
    finally:
        end_all(peers)
        load.end()
        sharer.close()


def guess(build):
    sharer = Sharer(build)
    load = Load()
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
        load.end()
        sharer.close()


def stranger(port, source, limit=60.0, **how):
    """Seconds until a viewer with the right password from source, an address
    never seen before, is Active, trying again a second after each refusal;
    None when not within limit."""
    start = time.monotonic()
    while time.monotonic() - start < limit:
        left = limit - (time.monotonic() - start)
        if login(port, limit=min(10.0, left), source=source, **how) is not None:
            return time.monotonic() - start
        time.sleep(1.0)
    return None


def proof_stall_peer(port, transport="tcp"):
    """64 sessions from 16 attacking addresses stalled after the header of
    SRP message 3, reopened as dropped, for 150 s."""
    return subprocess.Popen(["nice", "-n", "5", sys.executable,
                             os.path.join(PEERS, "proof_stall_peer.py"), "--port", str(port),
                             "--source", attacker(0), "--addresses", "16", "--sessions", "64",
                             "--seconds", "150", "--transport", transport],
                            stdout=subprocess.PIPE, text=True)


def proof_stall_strangers(name, port, peer, checked, **how):
    """After 10 s of the stall, 10 strangers one every 13 s; then what the
    sharer checked (checked() gives its count) and what the peer held."""
    time.sleep(10)
    times = []
    for _ in range(10):
        due = time.monotonic() + 13.0
        times.append(stranger(port, new_address(), 15.0, **how))
        time.sleep(max(0.0, due - time.monotonic()))
    stalled = lines_of(peer, "STALLED ")
    say("%s: 64 sessions from 16 addresses stalled after the header of SRP message 3, "
        "reopened as dropped, for 150 s; strangers with the right password, one every 13 s: "
        "%s; wrong passwords checked (the sharer's log): %d" %
        (name, summary(times, 15.0), checked()))
    if stalled:
        _, reached, opened, closed, longest = stalled[0].split()
        say("  sessions stalled %s, opened %s, closed by the sharer %s, held at most %.1f s" %
            (reached, opened, closed, int(longest) / 1000))


def proof_stall(build):
    sharer = Sharer(build, log_level="WARN")
    load = Load()
    peer = None
    try:
        peer = proof_stall_peer(sharer.port)
        proof_stall_strangers("proof-stall", sharer.port, peer, sharer.checked)
    finally:
        if peer is not None:
            end_all([peer])
        load.end()
        sharer.close()


HEAD_KINDS = {"negotiate": "NEGOTIATE", "auth": "the first AUTHENTICATE frame",
              "srp3": "SRP message 3"}


def head_peer(port, kind, transport="tcp", seconds=75):
    """40 attacking addresses each holding 4 sessions that send only the
    header of kind's frame, reopened as the sharer drops them."""
    if kind == "negotiate":
        return churn(port, "--mode", "hold", "--stall", "negotiate-head", "--clients", "4",
                     "--addresses", "40", "--pause", "0", "--transport", transport,
                     "--seconds", str(seconds), source=attacker(0))
    return subprocess.Popen(["nice", "-n", "5", sys.executable,
                             os.path.join(PEERS, "proof_stall_peer.py"), "--port", str(port),
                             "--source", attacker(0), "--addresses", "40", "--sessions", "160",
                             "--seconds", str(seconds), "--transport", transport] +
                            (["--first"] if kind == "auth" else []),
                            stdout=subprocess.PIPE, text=True)


def head_logins(name, port, peer, kind, **how):
    """After 10 s of the attack, 30 strangers and 20 logins from the users'
    address side by side over 60 s, each trying again for 10 s; then what
    the attacker held."""
    time.sleep(10)
    strangers, known = [], []

    def spaced(times, count, source_of):
        for _ in range(count):
            due = time.monotonic() + 60.0 / count
            times.append(stranger(port, source_of(), 10.0, **how))
            time.sleep(max(0.0, due - time.monotonic()))

    threads = [threading.Thread(target=spaced, args=(strangers, 30, new_address)),
               threading.Thread(target=spaced, args=(known, 20, lambda: USER_ADDRESS))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    say_mixed(name, "40 addresses x 4 sessions sending only the header of %s, reopened as "
              "dropped" % HEAD_KINDS[kind], strangers, known)
    for line in lines_of(peer, ("HELD ", "STALLED ")):
        say("  attacker: " + line)


def heads(build, kind):
    with running_sharer(build, "heads", log_level="WARN") as sharer:
        peer = head_peer(sharer.port, kind)
        try:
            head_logins("heads", sharer.port, peer, kind)
        finally:
            peer.kill()
            end_all([peer])
        full = [line for line in log_lines(sharer, 0) if "too many pending sessions" in line]
        say("  the sharer's warnings of refusals for full places: %d%s" %
            (len(full), ", the last: " + full[-1].split(" - ", 1)[-1] if full else ""))


def log_lines(sharer, start):
    """The lines at INFO or above of the sharer's log from byte start on."""
    with open(sharer.log.name, "rb") as log:
        log.seek(start)
        text = log.read().decode(errors="replace")
    return [line for line in text.splitlines()
            if any(level in line for level in ("[INFO]", "[WARN]", "[ERROR]", "[FATAL]"))]


def log_heads(build):
    with running_sharer(build, log_level="INFO") as sharer:
        for kind, what, extra in (("negotiate-head", "resetting its connections right after "
                                   "the header of NEGOTIATE", ["--reset"]),
                                  ("big-head", "sending headers that announce a 65,536-byte "
                                   "body", [])):
            start = sharer.log_bytes()
            began = time.monotonic()
            peer = churn(sharer.port, "--mode", "hold", "--stall", kind, "--clients", "8",
                         "--pause", "0", "--seconds", "50", *extra)
            counts = held_counts([peer]).get(kind, [0, 0, 0])
            # The summary of the minute is written a minute after its first
            # connection ended.
            time.sleep(max(0.0, began + 65 - time.monotonic()))
            lines = log_lines(sharer, start)
            say("log-heads: one address %s, 8 workers for 50 s: %d connections; %d lines at INFO "
                "or above in the %.0f s from its start (%d bytes of log)" %
                (what, counts[0], len(lines), time.monotonic() - began,
                 sharer.log_bytes() - start))
            for line in lines[:6]:
                say("  " + line)


def strangers_at_once(port, first, count=10):
    """count strangers (on addresses from 127.2.0.first on) trying at once:
    their times to Active."""
    times = [None] * count

    def one(i):
        times[i] = stranger(port, "127.2.%d.%d" % divmod(first + i, 256))

    threads = [threading.Thread(target=one, args=(i,), daemon=True) for i in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return times


def checked_rounds(peers, rotating=None):
    """Checked wrong passwords and refused rounds of churn peers that ended,
    and the sessions of the rotating one."""
    checked = refused = sessions = 0
    for peer in peers:
        out, _ = peer.communicate()
        for line in out.splitlines():
            words = line.split() or [""]
            if words[0] == "SESSIONS":
                refused += int(words[3])
                checked += int(words[6])
                if peer is rotating:
                    sessions += int(words[1])
    return checked, refused, sessions


def guess_spread(build):
    sharer = Sharer(build, log_level="WARN")
    load = Load()
    peers = []
    try:
        if login(sharer.port) is None:
            say("guess-spread: the first login failed")
        times = []
        user = threading.Thread(target=lambda: times.extend(spaced_logins(sharer.port, 18, 180.0)),
                                daemon=True)
        user.start()
        rotation = 1
        before = sharer.checked()
        for minute in (1, 2, 3):
            peers = churns(sharer.port, 32, "--mode", "wrong", "--clients", "1", "--seconds",
                           "60")
            # The rotating guesser goes on where it ended the minute before.
            source = "127.1.%d.%d" % divmod(rotation, 256)
            peers.append(churn(sharer.port, "--mode", "wrong", "--clients", "1", "--rotate",
                               "--seconds", "60", source=source))
            checked, refused, sessions = checked_rounds(peers, peers[-1])
            rotation += sessions
            now = sharer.checked()
            say("guess-spread: minute %d: %d wrong passwords checked (the sharer's log; the "
                "guessers saw %d proofs answered and %d rounds refused) for 32 addresses with "
                "one guesser each and one guesser on a new address every try" %
                (minute, now - before, checked, refused))
            before = now
        user.join()
        say("guess-spread: a user whose address logged in before, during the three minutes: " +
            summary(times, 2.0))
        say("guess-spread: strangers with the right password, 10 new addresses trying at once "
            "as the guessing stops, from its end: " + summary(strangers_at_once(sharer.port, 0),
                                                              15.0))
    finally:
        end_all(peers)
        load.end()
        sharer.close()


def refused_one(build):
    """After a lock-down (8 addresses failing 4 passwords each), one address
    opens a session with a wrong password every 1.5 s for five minutes;
    meanwhile a stranger on a new address tries every 30 s."""
    sharer = Sharer(build, log_level="WARN")
    load = Load()
    peer = None
    try:
        for i in range(8):
            churn(sharer.port, "--mode", "refused", source="127.0.1.%d" % (10 + i)).communicate()
        spent = sharer.checked()
        peer = churn(sharer.port, "--mode", "wrong", "--clients", "1", "--every", "1.5",
                     "--seconds", "300", source=attacker(0))
        times = []
        for i in range(10):
            due = time.monotonic() + 30.0
            times.append(stranger(sharer.port, "127.2.1.%d" % i))
            time.sleep(max(0.0, due - time.monotonic()))
        _, refused, _ = checked_rounds([peer])
        say("refused-one: after a lock-down (%d wrong passwords checked), one address opening a "
            "wrong-password session every 1.5 s for 300 s (%d of its passwords checked, %d "
            "rounds refused); strangers meanwhile, each from its first try: %s" %
            (spent, sharer.checked() - spent, refused, summary(times, 15.0)))
    finally:
        end_all([peer] if peer else [])
        load.end()
        sharer.close()


class Brokering:
    """The test directory and relay (tests/peers) in folder, their CAs
    trusted through QUOR_EXTRA_CA_FILE, protocol version 3 when asked
    (KILN_VERSION) for the sharer and relay_viewer alike."""

    def __init__(self, folder, version):
        for part in ("directory", "relay"):
            os.mkdir(os.path.join(folder, part))
        self.directory = subprocess.Popen(
            [sys.executable, os.path.join(PEERS, "directory_server.py"),
             os.path.join(folder, "directory"), "--router", "tcp"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        port = self.read(self.directory, "PORT ")
        self.relay = subprocess.Popen(
            [sys.executable, os.path.join(PEERS, "relay_server.py"), os.path.join(folder, "relay")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        http = self.read(self.relay, "HTTP ")
        self.read(self.relay, "READY")
        self.directory.stdin.write("set relay_url http://127.0.0.1:%s\n" % http)
        self.directory.stdin.flush()
        self.read(self.directory, "OK set relay_url")
        for peer in (self.directory, self.relay):
            threading.Thread(target=lambda p=peer: [None for _ in p.stdout], daemon=True).start()
        cas = os.path.join(folder, "cas.pem")
        with open(cas, "w") as both:
            for part in ("directory", "relay"):
                with open(os.path.join(folder, part, "ca.pem")) as pem:
                    both.write(pem.read())
        os.environ["QUOR_EXTRA_CA_FILE"] = cas
        os.environ["QUOR_KILN_RECONNECT_DELAY_MS"] = "300"
        os.environ.pop("KILN_VERSION", None)
        if version == 3:
            os.environ["KILN_VERSION"] = "3"
        self.url = "https://localhost:%s" % port

    @staticmethod
    def read(peer, prefix):
        """The rest of the first line of peer's output that starts with
        prefix."""
        for line in peer.stdout:
            if line.startswith(prefix):
                return line[len(prefix):].strip()
        raise SystemExit("a test peer ended before it said " + prefix)

    def close(self):
        for peer in (self.directory, self.relay):
            peer.stdin.close()
            try:
                peer.wait(30)
            except subprocess.TimeoutExpired:
                peer.kill()
                peer.wait()


def relay_viewer(build, url, target, password, seconds, data):
    """bench/relay_viewer from the viewer data folder data (a new folder
    registers a new viewer): its sessions as (ms, Active) once it ends."""
    os.makedirs(data, exist_ok=True)
    out = subprocess.run([os.path.join(build, "bench", "relay_viewer"), url, target, password,
                          str(seconds)], env=dict(os.environ, HOME=data, QUOR_DATA_DIR=data),
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
                         timeout=seconds + 120).stdout
    return [(int(w[1]), w[2] == "1") for w in (line.split() for line in out.splitlines())
            if w and w[0] == "SESSION"]


def relay_guess(build, version, rotate):
    """A guesser through the directory and relay at protocol version, with
    one viewer identity or (rotate) a new one every session, for three
    minutes: the wrong passwords the sharer checked each minute; every 10 s
    a viewer that logged in before through the relay, and a direct login
    from an address that logged in before."""
    folder = tempfile.mkdtemp(prefix="oru-relay-")
    brokering = Brokering(folder, version)
    sharer = Sharer(build, log_level="WARN", kiln_url=brokering.url)
    load = Load()
    stop = threading.Event()
    sessions = [0]
    try:
        known = os.path.join(folder, "known")
        first = relay_viewer(build, brokering.url, sharer.kiln_id, PASSWORD, 0, known)
        if login(sharer.port, transport="tls") is None or not first or not first[0][1]:
            say("relay-guess: a first login failed")

        def guesser():
            n = 0
            while not stop.is_set():
                n += 1
                data = os.path.join(folder, "guesser-%d" % (n if rotate else 0))
                sessions[0] += len(relay_viewer(build, brokering.url, sharer.kiln_id, "wrong-pw",
                                                0 if rotate else 10, data))
                if rotate:
                    shutil.rmtree(data, ignore_errors=True)

        thread = threading.Thread(target=guesser, daemon=True)
        thread.start()
        relayed, direct = [], []
        counts = [sharer.checked()]
        start = time.monotonic()
        for minute in (1, 2, 3):
            while time.monotonic() - start < 60 * minute:
                due = time.monotonic() + 10
                got = relay_viewer(build, brokering.url, sharer.kiln_id, PASSWORD, 0, known)
                relayed.append(got[0][0] / 1000 if got and got[0][1] else None)
                direct.append(login(sharer.port, transport="tls"))
                time.sleep(max(0.0, min(due, start + 60 * minute) - time.monotonic()))
            counts.append(sharer.checked())
        stop.set()
        thread.join(180)
        say("relay-guess v%d (%s): wrong passwords checked in minutes 1/2/3: %s (%d guessing "
            "sessions)" % (version, "a new viewer every session" if rotate else "one viewer",
                           " / ".join(str(b - a) for a, b in zip(counts, counts[1:])),
                           sessions[0]))
        say("relay-guess v%d: a viewer that logged in before, through the relay: %s" %
            (version, summary(relayed, 2.0)))
        say("relay-guess v%d: a direct login from an address that logged in before: %s" %
            (version, summary(direct, 2.0)))
    finally:
        stop.set()
        load.end()
        sharer.close()
        brokering.close()
        shutil.rmtree(folder, ignore_errors=True)


def churn_one(build):
    sharer = Sharer(build)
    load = Load()
    peer = None
    try:
        peer = churn(sharer.port, "--mode", "negotiate", "--clients", "16", "--seconds", "70")
        time.sleep(5)
        times = spaced_logins(sharer.port, 12, 60.0)
        counts = lines_of(peer, "SESSIONS ")
        say("churn-one: 16 churn clients from one address (%s); logins from another: %s" %
            (counts[0] if counts else "no counts", summary(times, 2.0)))
    finally:
        end_all([peer] if peer else [])
        load.end()
        sharer.close()


def log_volume(build):
    sharer = Sharer(build, log_level="INFO")
    load = Load()
    peers = []
    try:
        before = sharer.log_bytes()
        peers = churns(sharer.port, 16, "--mode", "hold", "--stall", "tcp", "--clients", "8",
                       "--pause", "0", "--seconds", "240")
        end_all(peers)
        counts = held_counts(peers).get("tcp", [0, 0, 0])
        say("log: 16 addresses x 8 silent TCP connections, reopened at once, for 240 s: %d "
            "bytes of log at INFO (%d before); opened %d, closed by the sharer %d" %
            (sharer.log_bytes() - before, before, counts[0], counts[1]))
    finally:
        end_all(peers)
        load.end()
        sharer.close()

def cpu_seconds(pid):
    """The CPU time (user and system) process pid has used so far, in s."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def log_count(name, text):
    with open(name, "rb") as log:
        return log.read().count(text.encode())


def part_heads_run(name, port, pid, **how):
    """16 addresses x 4 sessions stopped after 1-3 header bytes: the
    sharer's CPU over 10 s after 5 s of it (and over 10 s before, the
    control), then 10 logins, one every 2 s."""
    before, start = cpu_seconds(pid), time.monotonic()
    time.sleep(10)
    idle = (cpu_seconds(pid) - before) / (time.monotonic() - start)
    peer = churn(port, "--mode", "hold", "--stall", "header-part", "--clients", "4",
                 "--addresses", "16", "--pause", "0", "--transport", how.get("transport", "tcp"),
                 "--seconds", "45", source=attacker(0))
    try:
        time.sleep(5)
        before, start = cpu_seconds(pid), time.monotonic()
        time.sleep(10)
        used, spent = cpu_seconds(pid) - before, time.monotonic() - start
        times = spaced_logins(port, 10, 20.0, **how)
        say("%s: 16 addresses x 4 sessions stopped after 1, 2 or 3 bytes of a frame header, "
            "reopened as dropped: the sharer's CPU %.2f s in %.1f s (%.1f %% of a core; "
            "%.1f %% before the attack); %s" %
            (name, used, spent, 100.0 * used / spent, 100.0 * idle, summary(times, 2.0)))
    finally:
        peer.kill()
        end_all([peer])
    for line in lines_of(peer, "HELD "):
        say("  attacker: " + line)


def part_heads(build):
    with running_sharer(build, "part-heads") as sharer:
        part_heads_run("part-heads", sharer.port, sharer.pid)


class LiveViewer:
    """tests/peers/viewer_peer.py kept running; its lines with their times
    (from start) as they come."""

    def __init__(self, port, source=USER_ADDRESS, password=PASSWORD, transport="tcp"):
        self.start = time.monotonic()
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(PEERS, "viewer_peer.py"), "--port", str(port),
             "--source", source, "--user", USER, "--password", password,
             "--transport", transport], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.lines = []
        self.changed = threading.Condition()
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            with self.changed:
                self.lines.append((time.monotonic() - self.start, line.strip()))
                self.changed.notify_all()

    def first(self, prefixes, limit):
        """The time of the first line starting with one of prefixes, or
        None when none came within limit s of the start."""
        deadline = self.start + limit
        with self.changed:
            while True:
                for at, line in self.lines:
                    if line.startswith(prefixes):
                        return at
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def send(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()

    def end(self):
        self.process.kill()
        self.process.wait()
        # The reader stops at the end of the output; then both pipes go.
        self.reader.join(10)
        for pipe in (self.process.stdin, self.process.stdout):
            try:
                pipe.close()
            except OSError:
                pass


def active_stall_run(name, port, pid, log_name, **how):
    """An Active viewer stalled inside a frame, after 2 header bytes and
    after a whole header: until the sharer ends it, its CPU, its warnings."""
    for sent, what in (("0800", "2 bytes of a frame header"),
                       ("08000080", "a whole 4-byte header")):
        warnings = log_count(log_name, "incomplete frame")
        viewer = LiveViewer(port, **how)
        try:
            if viewer.first(("ACTIVE",), 20.0) is None:
                say("%s: the viewer did not reach Active" % name)
                continue
            before, start = cpu_seconds(pid), time.monotonic()
            viewer.send("raw " + sent)
            ended = viewer.first(("CLOSED", "TERMINATE", "FAIL"), 40.0 + start - viewer.start)
            used = cpu_seconds(pid) - before
            say("%s: an Active viewer sent %s and then nothing: the session ended after %s, "
                "the sharer's CPU meanwhile %.2f s; warnings of the frame: %d" %
                (name, what, "%.1f s" % (ended + viewer.start - start) if ended else "no end",
                 used, log_count(log_name, "incomplete frame") - warnings))
        finally:
            viewer.end()


def active_stall(build):
    with running_sharer(build, log_level="WARN") as sharer:
        active_stall_run("active-stall", sharer.port, sharer.pid, sharer.log.name)


TOGETHER_ROUNDS = 20
SECOND_USER_ADDRESS = "127.0.2.1"


def together_run(name, port, log_name, with_heads, **how):
    """Rounds of two known viewers starting together: one Active within 3 s,
    the other Active or ended within 3 s."""
    sources = (USER_ADDRESS, SECOND_USER_ADDRESS)
    # Each address logs in once alone first: on a loaded machine a lone
    # login's time is the yardstick of the rounds' times.
    alone = [login(port, source=source, **how) for source in sources]
    peer = head_peer(port, "negotiate", transport=how.get("transport", "tcp"),
                     seconds=TOGETHER_ROUNDS * 8 + 20) if with_heads else None
    if peer:
        time.sleep(10)
    errors = log_count(log_name, "[ERROR]")
    good, worst = 0, []
    try:
        for _ in range(TOGETHER_ROUNDS):
            barrier = threading.Barrier(2)
            viewers = [None, None]

            def one(i):
                barrier.wait()
                viewers[i] = LiveViewer(port, source=sources[i], **how)

            threads = [threading.Thread(target=one, args=(i,)) for i in range(2)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            active = [v.first(("ACTIVE",), 15.0) for v in viewers]
            settled = [a if a is not None else v.first(("TERMINATE", "CLOSED", "FAIL"), 15.0)
                       for a, v in zip(active, viewers)]
            if (any(a is not None and a < 3.0 for a in active) and
                    all(t is not None and t < 3.0 for t in settled)):
                good += 1
            worst.append(None if None in settled or all(a is None for a in active)
                         else max(settled))
            for viewer in viewers:
                viewer.end()
            time.sleep(0.5)
    finally:
        if peer:
            peer.kill()
            end_all([peer])
    say("%s: %d rounds of two known viewers at the same instant%s: %d rounds with one Active "
        "and the other Active or ended within 3 s; per round, when both had settled (-: one "
        "viewer neither Active nor ended within 15 s): %s; a lone login before: %s; ERROR "
        "lines in the sharer's log: %d" %
        (name, TOGETHER_ROUNDS, " beside 40 x 4 header-only attackers" if with_heads else "",
         good, " ".join("%.2f" % t if t is not None else "-" for t in worst),
         " ".join("%.2f s" % t if t is not None else "failed" for t in alone),
         log_count(log_name, "[ERROR]") - errors))


def together(build, with_heads):
    with running_sharer(build, log_level="WARN") as sharer:
        together_run("together", sharer.port, sharer.log.name, with_heads)


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    build = sys.argv[1]
    chosen = sys.argv[2:] or ["stalled", "websocket", "guess"]
    # The scenarios without a parameter.
    plain = {"websocket": websocket, "ws-head": ws_head, "guess": guess,
             "guess-spread": guess_spread, "churn-one": churn_one, "log": log_volume, "app": app,
             "evict": evict, "memory": memory, "log-tls": log_tls, "log-guess": log_guess,
             "refused-one": refused_one, "proof-stall": proof_stall,
             "app-proof-stall": lambda build: app(build, proof=True), "log-heads": log_heads}
    for name in chosen:
        if name in plain:
            plain[name](build)
        elif name.startswith("stalled"):
            stalled(build, 200, name.partition("=")[2] or KINDS)
        elif name.startswith("spread"):
            spread(build, int(name.partition("=")[2] or 16))
        elif name.startswith("relay-guess"):
            version, _, how = name.partition("=")[2].partition(",")
            relay_guess(build, int(version or 2), how == "rotate")
        elif name.startswith("app-spread"):
            app(build, int(name.partition("=")[2] or 16))
        elif name.startswith("drain"):
            drain(build, int(name.partition("=")[2] or DRAIN_ROUNDS))
        elif name == "part-heads":
            part_heads(build)
        elif name == "app-part-heads":
            app(build, run=lambda port, pid, log: part_heads_run(
                "app-part-heads", port, pid, password=APP_PASSWORD, transport="tls"))
        elif name == "active-stall":
            active_stall(build)
        elif name == "app-active-stall":
            app(build, run=lambda port, pid, log: active_stall_run(
                "app-active-stall", port, pid, log, password=APP_PASSWORD, transport="tls"))
        elif name.startswith("together"):
            together(build, name.partition("=")[2] == "heads")
        elif name.startswith("app-together"):
            app(build, run=lambda port, pid, log: together_run(
                "app-together", port, log, name.partition("=")[2] == "heads",
                password=APP_PASSWORD, transport="tls"))
        elif name.startswith("app-heads="):
            app(build, head_kind=name.partition("=")[2])
        elif name.startswith("heads="):
            heads(build, name.partition("=")[2])
        elif name.startswith("app-places"):
            app(build, places=int(name.partition("=")[2] or 32))
        elif name.startswith("places"):
            kind, _, count = (name.partition("=")[2] or "keepalive:32").partition(":")
            places(build, kind, int(count or 32))
        else:
            raise SystemExit("unknown scenario " + name)


if __name__ == "__main__":
    main()
