#!/usr/bin/python3
"""The service control and session control ends of the service layer
against independent peers: the Python protocol of
tests/peers/service_control_peer.py and nngcat.

Usage: service_control_peer_test.py QUOR_FAKE_SERVICE SERVICE_CONTROL_TOOL

1. Records and readings: every record the protocol module builds (printed by
   the tool) equals the Python encoding; registration statuses and error
   texts read the same.
2. Through quor-fake-service: every request and notification of an
   application, two applications at once, the directory state and the
   permission prompt sent to one of them (answered in time, with 3 bytes,
   and not at all), raw frames from nngcat, and session control with a
   session process, a second dialer and malformed requests.
3. As root: peers running as nobody read but do not change state, and reach
   session control only when the service names them.
"""

import json
import os
import queue
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import sanitizer_report  # noqa: E402

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import service_control_peer as sc  # noqa: E402

FAKE, TOOL = sys.argv[1], sys.argv[2]  # or --other-user-peer SERVICE_URL SESSION_URL
# Grown by the run's slowdown factor, as every wait of the tests.
PATIENCE_S = int(10 * float(os.environ.get("ORU_TEST_SLOWDOWN", "1")))
NOBODY = 65534
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, flush=True)


def i32(value):
    return struct.pack("<i", value)


# ---- 1. Records and readings ----

def tool(*args):
    return sanitizer_report.run([TOOL, *args], check=True, timeout=PATIENCE_S).stdout


def check_records():
    long_name = "n" * 70
    cases = [
        (["update_kiln_state", "3", "1" * 300, "https://kiln.example/" + "u" * 200, "relay ok"],
         sc.update_kiln_state(3, "1" * 300, "https://kiln.example/" + "u" * 200, "relay ok")),
        (["get_channel_state", "OruClipboard"], sc.get_channel_state("OruClipboard")),
        (["get_channel_state", long_name], sc.get_channel_state(long_name)),
        (["get_access_control_state", "65535"], sc.get_access_control_state(65535)),
        (["set_auth_info", "1", "0", "p" * 64], sc.set_auth_info(1, 0, "p" * 64)),
        (["set_invitation_password", "héllo"], sc.set_invitation_password("héllo")),
        (["send_access_control_notification", "6", "258"], sc.send_access_control_notification(6, 258)),
        (["register_machine", "dc", "https://id", "client", "scope", "x" * 129],
         sc.machine_registration(sc.REGISTER_MACHINE, "dc", "https://id", "client", "scope", "x" * 129)),
        (["unregister_machine", "d" * 256, "", "c", "s", "e"],
         sc.machine_registration(sc.UNREGISTER_MACHINE, "d" * 256, "", "c", "s", "e")),
        (["is_machine_registered", "m" * 128], sc.is_machine_registered("m" * 128)),
        (["on_pfp_negotiate", "Friendly", "May I?"], sc.on_pfp_negotiate("Friendly", "May I?")),
    ] + [(["type", str(t)], sc.type_only(t)) for t in range(6, 12)]
    for args, expected in cases:
        got = bytes.fromhex(tool("record", *args).decode().strip())
        check(got == expected, f"record {args[0]} {len(got)} bytes")
    check(sc.get_channel_state(long_name)[4] == 64, "a 70-byte name keeps 64 bytes")

    readings = [
        ("13", (1, 0), "ok"),
        ("15", (1, 0), "true"),
        ("15", (0, 0), "false"),
        ("13", (-1, 403), ("Http", 403)),
        ("14", (-1, 401), ("Http", 401)),
        ("15", (-1, 0), ("Status", -1)),
        ("13", (0, 0), ("Status", 0)),
    ]
    for message_type, status, expected in readings:
        body = sc.registration_status(*status)
        check(sc.read_registration(int(message_type), body) == expected, f"python reading {status}")
        printed = tool("registration", message_type, body.hex()).decode().strip()
        if isinstance(expected, tuple):
            want = f"error: {sc.error_text(*expected)} | {expected[0]}({expected[1]})"
        else:
            want = expected
        check(printed == want, f"reading of {message_type} {status}: {printed}")

    texts = [line.split(" | ")[0] for line in tool("errors").decode().splitlines()]
    check(texts == [sc.error_text("Status", -1), sc.error_text("InvalidResponse"),
                    sc.error_text("Channel", "Timeout"), sc.error_text("Channel", "Channel"),
                    sc.error_text("InvalidMessageType", 99), sc.error_text("Http", 403)],
          f"error texts {texts}")


# ---- 2. Through the fake service ----

class Fake:
    """quor-fake-service with its JSON lines in a queue."""

    def __init__(self, folder, *options):
        env = dict(os.environ, QUOR_IPC_DIR=folder)
        self.proc = subprocess.Popen([FAKE, *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True)
        self.lines = queue.Queue()
        self.backlog = []
        threading.Thread(target=self._read, daemon=True).start()
        ready = self.next(lambda line: line.get("event") == "ready")
        self.service_url, self.session_url = ready["service_url"], ready["session_url"]

    def _read(self):
        for raw in self.proc.stdout:
            if raw.startswith("{"):
                self.lines.put(json.loads(raw))

    def next(self, match=lambda line: True):
        """The first line that matches; the others stay for later searches."""
        for index, line in enumerate(self.backlog):
            if match(line):
                return self.backlog.pop(index)
        while True:
            line = self.lines.get(timeout=PATIENCE_S)
            if match(line):
                return line
            self.backlog.append(line)

    def call(self):
        """The next handler call other than pipe events."""
        return self.next(lambda line: "call" in line and not line["call"].startswith("on_pipe"))

    def command(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()

    def result(self):
        return self.next(lambda line: "command" in line)

    def stop(self):
        """A sanitizer's exit status fails (its report went to this test's
        standard error)."""
        self.command(cmd="quit")
        try:
            status = self.proc.wait(timeout=PATIENCE_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return
        sanitizer_report.check(" ".join(self.proc.args), "", status)


def connect_app(fake):
    """An application peer and its pipe id, told by the fake's pipe event."""
    app = sc.Peer().dial(fake.service_url)
    line = fake.next(lambda line: line.get("call") == "on_pipe_connected")
    check(line["pid"] == os.getpid(), "pipe carries the peer's process id")
    return app, line["pipe"]


def sync(fake, app):
    """A marker request: every call before it has been printed."""
    check(app.request(sc.type_only(sc.IS_SHARER_PAUSED)) == b"\x00", "marker answered")
    return fake.call()


def check_service_requests(fake, app, pipe):
    registration = ("dc", "https://id.example", "client", "scope", "extra")
    cases = [
        (sc.get_channel_state("OruClipboard"), i32(2),
         {"call": "get_channel_state", "channel_name": "OruClipboard"}),
        (sc.get_channel_state("c" * 70), i32(2), {"call": "get_channel_state", "channel_name": "c" * 64}),
        (sc.get_access_control_state(4), struct.pack("<H", 3), {"call": "get_access_control_state", "feature_id": 4}),
        (sc.type_only(sc.IS_SHARER_ACTIVE), b"\x01", {"call": "is_sharer_active"}),
        (sc.type_only(sc.IS_SHARER_ACTIVE) + bytes(4), b"\x01", {"call": "is_sharer_active"}),
        (sc.type_only(sc.IS_SHARER_PAUSED), b"\x00", {"call": "is_sharer_paused"}),
        (sc.type_only(sc.SUSPEND_CLIENT), i32(5), {"call": "suspend_client"}),
        (sc.type_only(sc.RESUME_CLIENT), i32(6), {"call": "resume_client"}),
        (sc.send_access_control_notification(2, 1), i32(7),
         {"call": "send_access_control_notification", "feature_id": 2, "kind": 1}),
        (sc.machine_registration(sc.REGISTER_MACHINE, *registration), sc.registration_status(-1, 403),
         {"call": "register_machine", "device_code_length": 2, "base_url_length": 18, "extra_length": 5}),
        (sc.machine_registration(sc.UNREGISTER_MACHINE, *registration), sc.registration_status(1, 0),
         {"call": "unregister_machine", "scope_length": 5}),
        (sc.is_machine_registered("machine"), sc.registration_status(0, 0),
         {"call": "is_machine_registered", "text_length": 7}),
        # Refused without a handler call: wrong lengths, types only the service sends or that are
        # notifications, unknown types and short bodies.
        (sc.get_channel_state("x")[:68], sc.FAILURE, None),
        (sc.get_access_control_state(1) + b"\x00", sc.FAILURE, None),
        (sc.machine_registration(sc.REGISTER_MACHINE, *registration)[:-1], sc.FAILURE, None),
        (sc.type_only(sc.RELOAD_SETTINGS), sc.FAILURE, None),
        (sc.on_pfp_negotiate("a", "b"), sc.FAILURE, None),
        (sc.type_only(99), sc.FAILURE, None),
        (b"\x06\x00", sc.FAILURE, None),
    ]
    for body, reply, call in cases:
        got = app.request(body)
        check(got == reply, f"reply to type {body[:4].hex()} ({len(body)} bytes): {got.hex()}")
        seen = sync(fake, app) if call is None else fake.call()
        expected = call or {"call": "is_sharer_paused"}
        check(all(seen.get(k) == v for k, v in expected.items()) and seen.get("pipe", pipe) == pipe,
              f"call for type {body[:4].hex()}: {seen}")


def check_service_notifications(fake, app, pipe):
    cases = [
        (sc.set_auth_info(1, 0, "secret"),
         {"call": "set_auth_info", "allow_no_password": 1, "allow_personal_password": 0, "password_length": 6}),
        (sc.set_invitation_password("p" * 80), {"call": "set_invitation_password", "password_length": 64}),
        (sc.type_only(sc.RELOAD_SETTINGS), {"call": "reload_settings"}),
        (sc.type_only(sc.DISCONNECT_CLIENT), {"call": "disconnect_client", "pipe": pipe}),
        (sc.set_auth_info(1, 1, "x")[:70], None),
        (sc.type_only(sc.IS_SHARER_ACTIVE), None),
    ]
    for body, call in cases:
        app.notify(body)
        seen = sync(fake, app) if call is None else fake.call()
        expected = call or {"call": "is_sharer_paused"}
        check(all(seen.get(k) == v for k, v in expected.items()), f"notification {body[:4].hex()}: {seen}")


def check_two_applications(fake, first, first_pipe):
    second, second_pipe = connect_app(fake)
    check(second_pipe != first_pipe, "two pipes")
    # Both ask before either reads: each reply goes back to its own pipe.
    first.send_request(sc.get_channel_state("OruExec"))
    ident = second.send_request(sc.type_only(sc.SUSPEND_CLIENT))
    kind, got, body = second.receive()
    check((kind, got, body) == (sc.RESPONSE, ident, i32(5)), "second application's own reply")
    kind, _, body = first.receive()
    check((kind, body) == (sc.RESPONSE, i32(2)), "first application's own reply")
    pipes = {}
    for _ in range(2):
        line = fake.call()
        pipes[line["call"]] = line["pipe"]
    check(pipes == {"get_channel_state": first_pipe, "suspend_client": second_pipe}, f"pipes {pipes}")

    # The directory state reaches the one application it is addressed to.
    fake.command(cmd="update_kiln_state", pipe=second_pipe, state=2, local_id="123 456 789",
                 url="https://kiln.example", info="i" * 300)
    check(fake.result() == {"command": "update_kiln_state", "result": "ok"}, "update sent")
    kind, _, body = second.receive()
    check(kind == sc.NOTIFICATION and body == sc.update_kiln_state(2, "123 456 789", "https://kiln.example", "i" * 300),
          "directory state record")
    check(sc.read_text(body[394:], 256) == "i" * 255, "connection information cut to 255 bytes")
    return second, second_pipe


def check_pfp(fake, app, pipe):
    for answer, expected in [(i32(1), {"result": 1}), (b"\x01\x02\x03", {"error": "InvalidMessage"})]:
        fake.command(cmd="on_pfp_negotiate", pipe=pipe, friendly_name="Alice's laptop", text="Share?")
        kind, ident, body = app.receive()
        check(kind == sc.REQUEST and body == sc.on_pfp_negotiate("Alice's laptop", "Share?"), "prompt record")
        app.respond(ident, answer)
        result = fake.result()
        check(all(result.get(k) == v for k, v in expected.items()), f"prompt answered {answer.hex()}: {result}")
    # No answer before the application goes away: the wait ends as a time-out at once.
    fake.command(cmd="on_pfp_negotiate", pipe=pipe, friendly_name="Bob", text="Share?")
    kind, _, _ = app.receive()
    check(kind == sc.REQUEST, "prompt asked")
    app.close()
    check(fake.result().get("error") == "Timeout", "unanswered prompt times out")
    fake.next(lambda line: line.get("call") == "on_pipe_disconnected" and line["pipe"] == pipe)
    fake.command(cmd="update_kiln_state", pipe=pipe, state=1)
    check(fake.result().get("error") == "Channel", "no directory state for a pipe that has gone")
    fake.command(cmd="on_pfp_negotiate", pipe=pipe, friendly_name="Bob", text="Share?")
    check(fake.result().get("error") == "Channel", "no prompt for a pipe that has gone")


def nngcat(url, body, folder):
    """Sends one request with nngcat and returns the body of the reply it printed, or None."""
    path = os.path.join(folder, "frame.bin")
    with open(path, "wb") as out:
        out.write(sc.frame(sc.REQUEST, 7, body))
    os.chmod(path, 0o644)
    command = ["nngcat", "--pair1", "--dial", url, "--file", path, "--hex", "--recv-timeout", "1"]
    printed = subprocess.run(command, capture_output=True, text=True, timeout=PATIENCE_S).stdout.strip()
    if not printed.startswith('"'):
        return None
    data = bytes(int(h, 16) for h in re.findall(r"\\x([0-9a-fA-F]{2})", printed))
    kind, ident, reply = sc.unframe(data)
    check(kind == sc.RESPONSE and ident == 7, "nngcat's reply frame")
    return reply


def check_nngcat(fake, app, folder):
    cases = [
        (sc.type_only(sc.IS_SHARER_ACTIVE) + bytes(4), b"\x01", "is_sharer_active"),
        (sc.type_only(sc.RELOAD_SETTINGS), sc.FAILURE, None),
        (sc.get_channel_state("OruChat")[:68], sc.FAILURE, None),
    ]
    for body, reply, call in cases:
        check(nngcat(fake.service_url, body, folder) == reply, f"nngcat {body.hex()[:16]}")
        seen = fake.call() if call else sync(fake, app)
        check(seen["call"] == (call or "is_sharer_paused"), f"nngcat call {seen}")


def check_session(fake, folder):
    session = sc.Peer().dial(fake.session_url)
    check(session.request(sc.send_sas(3)) == i32(11), "SendSas answered")
    check(fake.call() == {"call": "send_sas", "value": 3}, "send_sas call")
    check(session.request(sc.send_sas(3) + bytes(4)) == sc.FAILURE, "12-byte SendSas refused")
    check(session.request(sc.type_only(sc.START_SYSTEM_HOST)) == sc.FAILURE, "StartSystemHost request refused")

    fake.command(cmd="start")
    kind, ident, body = session.receive()
    check((kind, body) == (sc.REQUEST, sc.type_only(sc.START_SYSTEM_HOST)), "StartSystemHost request")
    session.respond(ident, i32(42))
    check(fake.result() == {"command": "start", "result": 42}, "start result")
    for command, message_type in [("stop", sc.STOP_SYSTEM_HOST), ("terminate", sc.TERMINATE)]:
        fake.command(cmd=command)
        check(fake.result() == {"command": command, "result": "ok"}, f"{command} sent")
        check(session.receive()[::2] == (sc.NOTIFICATION, sc.type_only(message_type)), f"{command} notification")

    # One session process at a time: a second dialer is never answered.
    second = sc.Peer().dial(fake.session_url)
    second.send_request(sc.send_sas(5))
    try:
        second.receive(timeout_ms=300)
        check(False, "second dialer answered")
    except sc.NngError:
        pass
    second.close()
    check(session.request(sc.send_sas(6)) == i32(11), "first session process still served")
    check(fake.call() == {"call": "send_sas", "value": 6}, "only the first dialer's SendSas")
    session.close()


def other_user_peer(service_url, session_url):
    """Run as another user: reads, a state change and a notification on service control (the
    last read tells that the notification has been handled), then SendSas on session control."""
    app = sc.Peer().dial(service_url)
    results = {
        "active": app.request(sc.type_only(sc.IS_SHARER_ACTIVE)).hex(),
        "suspend": app.request(sc.type_only(sc.SUSPEND_CLIENT)).hex(),
    }
    app.notify(sc.set_auth_info(0, 1, "pw"))
    results["paused"] = app.request(sc.type_only(sc.IS_SHARER_PAUSED)).hex()
    try:
        session = sc.Peer().dial(session_url)
        # Unanswered (refused) in a second, scaled as every wait is.
        results["sas"] = session.request(sc.send_sas(1), timeout_ms=sc.ANSWER_MS // 5).hex()
    except sc.NngError as error:
        results["sas"] = "refused" if error.code in (sc.NNG_ETIMEDOUT, sc.NNG_EPERM) else str(error)
    print(json.dumps(results))


def readable_copy(folder):
    """This script and the modules it loads, copied into the test's folder:
    the checkout can lie where only its owner may enter (root's home), and
    the peer running as nobody has to read them."""
    here = os.path.dirname(os.path.abspath(__file__))
    copy = os.path.join(folder, "other-user-peer")
    os.mkdir(copy)
    shutil.copy(os.path.abspath(__file__), copy)
    for sub in ("support", "peers"):
        shutil.copytree(os.path.join(here, sub), os.path.join(copy, sub),
                        ignore=shutil.ignore_patterns("__pycache__"))
    for place, _, files in os.walk(copy):
        os.chmod(place, 0o755)
        for name in files:
            os.chmod(os.path.join(place, name), 0o644)
    return os.path.join(copy, os.path.basename(__file__))


def check_other_user(folder):
    """Peers running as nobody: reads only, and session control only when named."""
    script = readable_copy(folder)
    cases = [
        ((), {"active": "01", "suspend": "ffffffff", "paused": "00", "sas": "refused"},
         ["is_sharer_active", "is_sharer_paused"]),
        (("--control-group", str(NOBODY), "--session-user", str(NOBODY)),
         {"active": "01", "suspend": "05000000", "paused": "00", "sas": "0b000000"},
         ["is_sharer_active", "suspend_client", "set_auth_info", "is_sharer_paused", "send_sas"]),
    ]
    for options, replies, calls in cases:
        fake = Fake(folder, "--sharer-active", "1", "--suspend-status", "5", "--sas-status", "11", *options)
        try:
            command = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups", sys.executable,
                       script, "--other-user-peer", fake.service_url, fake.session_url]
            done = subprocess.run(command, capture_output=True, text=True, timeout=PATIENCE_S)
            printed = done.stdout
            check(json.loads(printed or "{}") == replies,
                  f"nobody's replies {options}: {printed} (exit {done.returncode}: {done.stderr})")
            seen = [fake.call()["call"] for _ in calls]
            check(seen == calls, f"nobody's calls {options}: {seen}")
        finally:
            fake.stop()


def main():
    check_records()
    folder = tempfile.mkdtemp(prefix="quor-service-control-")
    os.chmod(folder, 0o755)
    fake = None
    try:
        fake = Fake(folder, "--channel-state", "2", "--access-flags", "3", "--sharer-active", "1",
                    "--suspend-status", "5", "--resume-status", "6", "--notification-status", "7",
                    "--register", "-1,403", "--unregister", "1,0", "--registered", "0,0",
                    "--sas-status", "11")
        app, pipe = connect_app(fake)
        check_service_requests(fake, app, pipe)
        check_service_notifications(fake, app, pipe)
        second, second_pipe = check_two_applications(fake, app, pipe)
        if shutil.which("nngcat"):
            check_nngcat(fake, second, folder)
        else:
            print("SKIP: nngcat (nng-utils) is not installed")
        check_pfp(fake, app, pipe)
        check_session(fake, folder)
        second.close()
        fake.stop()
        fake = None
        if os.geteuid() == 0 and shutil.which("setpriv") and shutil.which("nngcat"):
            check_other_user(folder)
        else:
            print("SKIP: peers of another user need root, setpriv and nngcat")
    finally:
        if fake:
            fake.stop()
        shutil.rmtree(folder, ignore_errors=True)
    print(f"{len(failures)} failures")
    return 1 if failures else 0


if __name__ == "__main__":
    if sys.argv[1] == "--other-user-peer":
        other_user_peer(sys.argv[2], sys.argv[3])
        sys.exit(0)
    sys.exit(main())
