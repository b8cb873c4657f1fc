#!/usr/bin/python3
"""Logins close together against quor-headless-sharer: each round opens
stalled connections (tests/peers/churn_peer.py's kinds: nothing, HANDSHAKE,
NEGOTIATE, SRP message 2 received, half a frame header) and resets them,
then starts --logins viewers (tests/peers/viewer_peer.py, right password,
each from an address of its own) at once, so that each new viewer takes
the machine over from the one before while the sharer drops the reset
sessions. The sharer must live through every round and keep answering:
after each round it is asked for its sessions, and after the last a lone
viewer must still reach ACTIVE; then it is told to quit and must end with
status 0 and no sanitizer report.

  login_rounds.py [--rounds 100] [--logins 5] [--stalled 6]
                  [--transport tcp|tls] SHARER

SHARER is the quor-headless-sharer program (for example
build/asan/tests/quor-headless-sharer). Run it through
tests/support/isolated_test.sh to give it folders of its own; its data and
ipc folders are made under TMPDIR and removed at the end (the sharer's
standard error is printed when a round fails). Waits grow with
ORU_TEST_SLOWDOWN. Sanitizer reports are read with scripts/test.sh's
suppressions unless LSAN_OPTIONS or TSAN_OPTIONS are set. Prints "ROUND <n> <active> of <logins> active" per
round and "PASSED <rounds> rounds" at the end, or "FAILED <reason>" and
exits 1.
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

PEERS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers")
SCRIPTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts")
sys.path.insert(0, PEERS)

import churn_peer  # noqa: E402 - found through PEERS

USER, PASSWORD = "quor", "sharer-pw"
SLOWDOWN = churn_peer.SLOWDOWN
STALL_KINDS = ("tcp", "handshake", "negotiate", "srp2", "header")
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                   "WARNING: ThreadSanitizer")


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Lines:
    """A process's standard output, read on a thread of its own."""

    def __init__(self, proc):
        self.proc = proc
        self.lock = threading.Condition()
        self.lines = []
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for raw in self.proc.stdout:
            with self.lock:
                self.lines.append(raw.decode(errors="replace").rstrip("\n"))
                self.lock.notify_all()
        with self.lock:
            self.lines.append(None)  # the end
            self.lock.notify_all()

    def wait_for(self, test, seconds):
        """The first line test() accepts (None at the end of output), or
        False when none came within seconds."""
        deadline = time.monotonic() + seconds
        seen = 0
        with self.lock:
            while True:
                for line in self.lines[seen:]:
                    if line is None or test(line):
                        return line
                seen = len(self.lines)
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.lock.wait(left)

    def text(self):
        with self.lock:
            return "\n".join(line for line in self.lines if line is not None)


def stall_and_reset(port, count, round_number):
    """Opens count connections that stop part way, then resets them all."""
    held = []
    for i in range(count):
        kind = STALL_KINDS[(round_number + i) % len(STALL_KINDS)]
        sock = None
        try:
            sock = socket.create_connection(
                ("127.0.0.1", port), timeout=10 * SLOWDOWN,
                source_address=("127.0.3.%d" % (1 + i % 200), 0))
            kept = churn_peer.stall(kind, sock, None, USER, False)
            held.append(kept if kept is not None else sock)
        except (OSError, ValueError, KeyError):
            if sock is not None:
                held.append(sock)
    for sock in held:
        try:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass
        sock.close()


def viewer(port, transport, source):
    proc = subprocess.Popen(
        [sys.executable, os.path.join(PEERS, "viewer_peer.py"), "--port", str(port),
         "--transport", transport, "--source", source, "--user", USER, "--password", PASSWORD],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return proc, Lines(proc)


def end(proc):
    if proc.poll() is None:
        proc.kill()
    proc.wait()


def ended(line):
    return line.startswith(("ACTIVE", "FAIL", "CLOSED", "TERMINATE"))


def logins(port, transport, count):
    """count viewers at once: how many reached ACTIVE, and their outputs."""
    viewers = [viewer(port, transport, "127.0.4.%d" % (1 + i)) for i in range(count)]
    active = 0
    outputs = []
    try:
        for proc, lines in viewers:
            # ACTIVE, or the end of the attempt (another viewer took over).
            lines.wait_for(ended, 60 * SLOWDOWN)
            active += "\nACTIVE" in "\n" + lines.text()
            outputs.append(lines.text())
    finally:
        for proc, _ in viewers:
            end(proc)
    return active, outputs


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("sharer")
    parser.add_argument("--rounds", type=int, default=100)
    parser.add_argument("--logins", type=int, default=5)
    parser.add_argument("--stalled", type=int, default=6)
    parser.add_argument("--transport", choices=("tcp", "tls"), default="tcp")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="login-rounds.")
    env = dict(os.environ)
    for name in ("data", "ipc", "system"):
        os.mkdir(os.path.join(folder, name))
    env.update(QUOR_DATA_DIR=os.path.join(folder, "data"),
               QUOR_IPC_DIR=os.path.join(folder, "ipc"),
               QUOR_SYSTEM_DIR=os.path.join(folder, "system"),
               WLOG_LEVEL=env.get("WLOG_LEVEL", "WARN"))
    # The leak and race reports are judged as scripts/test.sh judges them:
    # with its suppressions of third-party internals, unless the caller set
    # options of its own.
    env.setdefault("LSAN_OPTIONS", "suppressions=%s:print_suppressions=0" %
                   os.path.join(SCRIPTS, "lsan.supp"))
    env.setdefault("TSAN_OPTIONS", "second_deadlock_stack=1 suppressions=%s" %
                   os.path.join(SCRIPTS, "tsan.supp"))
    errors = open(os.path.join(folder, "sharer.err"), "w+b")
    encryption = "-enable-encryption" if args.transport == "tls" else "-disable-encryption"
    sharer = subprocess.Popen(
        [args.sharer, "-source-host", "127.0.0.1", "-source-port", "0", "-source-user", USER,
         "-source-pass", PASSWORD, encryption],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=errors, env=env)
    out = Lines(sharer)
    failure = None

    def sharer_errors():
        errors.flush()
        errors.seek(0)
        return errors.read().decode(errors="replace")

    try:
        line = out.wait_for(lambda text: text.startswith("PORT "), 60 * SLOWDOWN)
        if not line:
            raise RuntimeError("the sharer did not listen")
        port = int(line.split()[1])
        for round_number in range(1, args.rounds + 1):
            stall_and_reset(port, args.stalled, round_number)
            active, outputs = logins(port, args.transport, args.logins)
            if sharer.poll() is not None:
                raise RuntimeError("the sharer ended in round %d with status %d:\n%s" % (
                    round_number, sharer.returncode, "\n".join(outputs)))
            tag = "r%d" % round_number
            sharer.stdin.write(("sessions %s\n" % tag).encode())
            sharer.stdin.flush()
            if not out.wait_for(lambda text: text.startswith("SESSIONS %s " % tag),
                                30 * SLOWDOWN):
                raise RuntimeError("the sharer did not answer after round %d" % round_number)
            say("ROUND %d %d of %d active" % (round_number, active, args.logins))
        active, outputs = logins(port, args.transport, 1)
        if active != 1:
            raise RuntimeError("a lone viewer did not reach ACTIVE after the rounds:\n%s" %
                               outputs[0])
        sharer.stdin.write(b"quit\n")
        sharer.stdin.flush()
        try:
            sharer.wait(60 * SLOWDOWN)
        except subprocess.TimeoutExpired:
            raise RuntimeError("the sharer did not end when told to quit")
        if sharer.returncode != 0:
            raise RuntimeError("the sharer ended with status %d" % sharer.returncode)
    except (RuntimeError, OSError) as error:
        failure = str(error)
    finally:
        end(sharer)
        report = sharer_errors()
        errors.close()
        shutil.rmtree(folder, ignore_errors=True)
    marks = [mark for mark in SANITIZER_MARKS if mark in report]
    if failure is None and marks:
        failure = "sanitizer report (%s)" % ", ".join(marks)
    if failure is not None:
        say("FAILED %s" % failure)
        say("---- the sharer's standard error (last 200 lines):")
        say("\n".join(report.splitlines()[-200:]))
        sys.exit(1)
    say("PASSED %d rounds" % args.rounds)


if __name__ == "__main__":
    main()
