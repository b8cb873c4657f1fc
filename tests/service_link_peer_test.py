#!/usr/bin/python3
"""The application's link to a background service against independent peers.

1. The Python peer (tests/peers/service_control_peer.py) listens as the
   service; service_link_tool's control client sends every request and
   notification, whose bytes must equal the peer's own encoding (one
   table), and reads the peer's replies: right sizes, the failure reply and
   wrong sizes. The peer pushes directory states (651 bytes reach the
   callback, 650 change nothing) and a permission question whose name is
   not UTF-8.
2. Without a service, IsSharerActive is false after the request time-out.
3. The link (OruService) against quor-fake-service in its own process:
   fetches, registration results, broadcasts, and a service killed with
   SIGKILL and started again.

Usage: service_link_peer_test.py SERVICE_LINK_TOOL QUOR_FAKE_SERVICE
"""

import json
import os
import queue
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))

import sanitizer_report  # noqa: E402
import service_control_peer as sc  # noqa: E402

TOOL, FAKE = sys.argv[1], sys.argv[2]
# Grown by the run's slowdown factor: a loaded machine slows the tool, the
# test service's start and the reconnect alike.
PATIENCE_S = int(20 * float(os.environ.get("ORU_TEST_SLOWDOWN", "1")))


def check(condition, what):
    if not condition:
        raise AssertionError(what)
    print("ok:", what)


class Lines:
    """A program whose JSON output lines wait in a queue."""

    def __init__(self, args, folder):
        env = dict(os.environ, QUOR_IPC_DIR=folder)
        self.proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                                     text=True, errors="replace")
        self.lines = queue.Queue()
        self.backlog = []
        # Every line with its arrival time, for the report of a failed wait.
        self.history = []
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.history.append((time.monotonic(), raw.rstrip()))
            if raw.startswith("{"):
                self.lines.put(json.loads(raw))

    def next(self, match=lambda line: True, timeout=PATIENCE_S):
        for index, line in enumerate(self.backlog):
            if match(line):
                return self.backlog.pop(index)
        while True:
            line = self.lines.get(timeout=timeout)
            if match(line):
                return line
            self.backlog.append(line)

    def send(self, **command):
        self.proc.stdin.write(json.dumps(command) + "\n")
        self.proc.stdin.flush()

    def finish(self):
        """Ends the program through its input; its exit code. A sanitizer's
        exit status fails (its report went to this test's standard error)."""
        try:
            self.proc.stdin.close()
        except BrokenPipeError:
            pass
        try:
            status = self.proc.wait(timeout=PATIENCE_S)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            return self.proc.wait()
        sanitizer_report.check(" ".join(self.proc.args), "", status)
        return status


class Tool(Lines):
    def __init__(self, folder):
        super().__init__([TOOL], folder)
        self.pid = self.next(lambda line: line.get("event") == "ready")["pid"]

    def run(self, **command):
        """Sends a command and returns its result."""
        self.send(**command)
        return self.next(lambda line: "command" in line)["result"]

    def event(self, name, timeout=PATIENCE_S):
        return self.next(lambda line: line.get("event") == name, timeout)

    def reconnected(self, folder):
        """Waits for the link's connect event. Without it, prints the tool's
        last lines, the socket library's statistics (its dial errors by
        kind) and the folder's endpoints, and fails."""
        try:
            return self.event("connect")
        except queue.Empty:
            now = time.monotonic()
            for at, raw in self.history[-20:]:
                print(f"tool, {now - at:6.2f} s ago: {raw}")
            print("tool statistics:", json.dumps(self.run(cmd="nng_stats")))
            with open("/proc/net/unix", encoding="utf-8") as table:
                for row in table:
                    if folder in row:
                        print("endpoint:", row.rstrip())
            raise AssertionError(f"no connect event within {PATIENCE_S} s") from None

    def events(self):
        """The events already printed, in order."""
        found = [line for line in self.backlog if "event" in line]
        self.backlog = [line for line in self.backlog if "event" not in line]
        while True:
            try:
                line = self.lines.get_nowait()
            except queue.Empty:
                return found
            (found if "event" in line else self.backlog).append(line)


# ---- 1. The Python peer as the service ----

REG = dict(device_code="dc", base_url="https://id.example", client_id="client", scope="openid",
           url="https://kiln.example")
REG_BYTES = ("dc", "https://id.example", "client", "openid", "https://kiln.example")

# (command, the request body the peer expects, its reply or None for a
# notification, the tool's result)
REQUESTS = [
    (dict(cmd="get_channel_state", name="OruChat"), sc.get_channel_state("OruChat"),
     struct.pack("<i", 2), 2),
    (dict(cmd="get_channel_state", name="x" * 70), sc.get_channel_state("x" * 64),
     struct.pack("<i", 5), 5),
    (dict(cmd="get_channel_state", name_hex="41ff42"), sc.get_channel_state("A\ufffdB"),
     struct.pack("<i", 1), 1),
    (dict(cmd="get_access_control_state", feature=0x10003), sc.get_access_control_state(3),
     struct.pack("<H", 3), 3),
    (dict(cmd="set_auth_info", no_password=1, personal=0, password="pw"),
     sc.set_auth_info(1, 0, "pw"), None, 1),
    (dict(cmd="set_invitation_password", password="invite"), sc.set_invitation_password("invite"),
     None, 1),
    (dict(cmd="is_sharer_active"), sc.type_only(sc.IS_SHARER_ACTIVE), b"\x01", True),
    (dict(cmd="is_sharer_paused"), sc.type_only(sc.IS_SHARER_PAUSED), b"\x00", False),
    (dict(cmd="reload_settings"), sc.type_only(sc.RELOAD_SETTINGS), None, 1),
    (dict(cmd="disconnect_client"), sc.type_only(sc.DISCONNECT_CLIENT), None, 1),
    (dict(cmd="suspend_client"), sc.type_only(sc.SUSPEND_CLIENT), struct.pack("<i", 7), 7),
    (dict(cmd="resume_client"), sc.type_only(sc.RESUME_CLIENT), struct.pack("<i", 0), 0),
    (dict(cmd="send_access_control_notification", feature=4, kind=2),
     sc.send_access_control_notification(4, 2), struct.pack("<i", 1), 1),
    (dict(cmd="register_machine", **REG), sc.machine_registration(sc.REGISTER_MACHINE, *REG_BYTES),
     sc.registration_status(1, 0), {"result": 1}),
    (dict(cmd="unregister_machine", **REG),
     sc.machine_registration(sc.UNREGISTER_MACHINE, *REG_BYTES), sc.registration_status(1, 0),
     {"result": 1}),
    (dict(cmd="is_machine_registered", url="https://kiln.example"),
     sc.is_machine_registered("https://kiln.example"), sc.registration_status(1, 0), {"result": 1}),
    # Failure replies and wrong sizes.
    (dict(cmd="get_channel_state", name="OruExec"), sc.get_channel_state("OruExec"), sc.FAILURE,
     -1),
    (dict(cmd="get_channel_state", name="OruExec"), sc.get_channel_state("OruExec"), b"\x01\x00",
     -1),
    (dict(cmd="get_access_control_state", feature=1), sc.get_access_control_state(1), sc.FAILURE,
     -1),
    (dict(cmd="is_sharer_active"), sc.type_only(sc.IS_SHARER_ACTIVE), sc.FAILURE, False),
    (dict(cmd="suspend_client"), sc.type_only(sc.SUSPEND_CLIENT), sc.FAILURE, -1),
    (dict(cmd="register_machine", **REG), sc.machine_registration(sc.REGISTER_MACHINE, *REG_BYTES),
     sc.FAILURE, {"result": -1, "code": 0}),
    (dict(cmd="register_machine", **REG), sc.machine_registration(sc.REGISTER_MACHINE, *REG_BYTES),
     sc.registration_status(-1, 401), {"result": -1, "code": 1}),
    (dict(cmd="unregister_machine", **REG),
     sc.machine_registration(sc.UNREGISTER_MACHINE, *REG_BYTES), sc.registration_status(-1, 403),
     {"result": -1, "code": 2}),
    (dict(cmd="register_machine", **REG), sc.machine_registration(sc.REGISTER_MACHINE, *REG_BYTES),
     sc.registration_status(-1, 500), {"result": -1, "code": 0}),
    (dict(cmd="is_machine_registered", url="u"), sc.is_machine_registered("u"),
     sc.registration_status(0, 0), {"result": 0}),
    (dict(cmd="is_machine_registered", url="u"), sc.is_machine_registered("u"),
     sc.registration_status(-1, 0), {"result": -1, "code": 0}),
    # A NULL error pointer with a 401: -1 and nothing allocated (LeakSanitizer
    # checks the tool's exit).
    (dict(cmd="register_machine", no_error=True, **REG),
     sc.machine_registration(sc.REGISTER_MACHINE, *REG_BYTES), sc.registration_status(-1, 401),
     {"result": -1}),
]


def check_requests(tool, service):
    for command, expected, reply, result in REQUESTS:
        tool.send(**command)
        kind, ident, body = service.receive(PATIENCE_S * 1000)
        check(body == expected, f"{command['cmd']} bytes {body[:16].hex()}…")
        check(kind == (sc.NOTIFICATION if reply is None else sc.REQUEST), f"{command['cmd']} kind")
        if reply is not None:
            service.respond(ident, reply)
        got = tool.next(lambda line: "command" in line)["result"]
        check(got == result, f"{command} gives {got}")


def check_pushes(tool, service):
    service.notify(sc.update_kiln_state(2, "123 456 789", "https://kiln.example", "connected"))
    seen = tool.event("kiln")
    check(seen == {"event": "kiln", "state": 2, "local_id": "123 456 789",
                   "url": "https://kiln.example", "info": "connected"}, "651 bytes reach the callback")
    check(tool.run(cmd="kiln_id") == "123 456 789", "the cached id")
    service.notify(sc.update_kiln_state(3, "999", "u", "i")[:650])
    # A later state sent after it proves the short one was read and dropped.
    tool.run(cmd="pfp_answer", answer=3)
    name = b"\xff\xfeAlice"
    body = struct.pack("<I", sc.ON_PFP_NEGOTIATE) + bytes([len(name)]) + name + bytes(256 - len(name))
    body += sc.text("Share?", 256)
    ident = service.send_request(body)
    seen = tool.event("pfp")
    check(seen == {"event": "pfp", "name": "", "text": "Share?"}, "a name not UTF-8 arrives empty")
    kind, got, reply = service.receive(PATIENCE_S * 1000)
    check((kind, got, reply) == (sc.RESPONSE, ident, struct.pack("<i", 3)), "the answer returns")
    check(not [e for e in tool.events() if e["event"] == "kiln"], "650 bytes change nothing")
    check(tool.run(cmd="kiln_id") == "123 456 789", "the cached id stays")


def part_python_service(folder):
    service = sc.Peer().listen(f"ipc://{folder}/quor_service_control")
    tool = Tool(folder)
    try:
        check(tool.run(cmd="client") == 1, "the client connects in the background")
        check_requests(tool, service)
        check_pushes(tool, service)
    finally:
        service.close()
        code = tool.finish()
    check(code == 0, f"the tool ends cleanly (no leak): {code}")


# ---- 2. No service ----

def part_no_service(folder):
    tool = Tool(folder)
    check(tool.run(cmd="client") == 1, "connect succeeds without a service")
    tool.send(cmd="is_sharer_active")
    got = tool.next(lambda line: "command" in line, timeout=PATIENCE_S + 15)["result"]
    check(got is False, "IsSharerActive is false after the request time-out")
    check(tool.finish() == 0, "the tool ends cleanly")


# ---- 3. The link against the test service in its own process ----

class Fake(Lines):
    def __init__(self, folder, *options):
        super().__init__([FAKE, *options], folder)
        self.next(lambda line: line.get("event") == "ready")

    def kill(self):
        os.kill(self.proc.pid, signal.SIGKILL)
        self.proc.wait()


def check_fetches(folder, tool):
    fake = Fake(folder, "--channel-state", "2", "--sharer-active", "1", "--sharer-paused", "1",
                "--access-flags", "3")
    tool.reconnected(folder)
    check(tool.run(cmd="fetch_channels") ==
          {"OruClipboard": 2, "OruFileTransfer": 2, "OruExec": 2, "OruChat": 2}, "channel states")
    asked = [fake.next(lambda line: line.get("call") == "get_channel_state")["channel_name"]
             for _ in range(4)]
    check(asked == ["OruClipboard", "OruFileTransfer", "OruExec", "OruChat"], f"order {asked}")
    check(tool.run(cmd="fetch_sharer") == {"sharing": True, "paused": True}, "sharer state")
    check(tool.run(cmd="fetch_access") ==
          {"set": True, "entries": [[i, 3] for i in range(1, 7)]}, "six access entries")
    check(tool.run(cmd="set_client_settings") == 1, "client settings sent")
    line = fake.next(lambda line: line.get("call") == "set_auth_info")
    check((line["allow_no_password"], line["allow_personal_password"], line["password_length"]) ==
          (1, 1, len("secret-password")), "the settings reach the service")
    # Broadcasts: the directory state for all, the rest addressed to us.
    for command, event in [
            (dict(cmd="broadcast_channel_state", pid=tool.pid, state=3, name="OruChat"),
             {"event": "channel", "state": 3, "name": "OruChat"}),
            (dict(cmd="broadcast_sharer_state", pid=tool.pid, active=1, paused=0),
             {"event": "sharer", "active": 1, "paused": 0}),
            (dict(cmd="broadcast_access_control_state", pid=tool.pid, feature_state=1,
                  feature_id=5), {"event": "access", "feature": 5, "state": 1})]:
        seen = None
        for _ in range(100):
            fake.send(**command)
            try:
                seen = tool.event(event["event"], timeout=0.2)
                break
            except queue.Empty:
                continue
        check(seen == event, f"broadcast {command['cmd']}")
    return fake


def check_states_above_six(folder, tool, fake):
    fake.kill()
    check(tool.event("kiln")["state"] == 5, "a killed service gives state 5")
    tool.event("disconnect")
    events = [e["event"] for e in tool.events()]
    check("kiln" not in events, f"one state update only: {events}")
    fake = Fake(folder, "--channel-state", "9")
    tool.reconnected(folder)
    check(tool.run(cmd="fetch_channels") ==
          {"OruClipboard": 7, "OruFileTransfer": 7, "OruExec": 7, "OruChat": 7},
          "states above 6 are skipped")
    return fake


def check_registration(folder, tool, fake):
    for status, code in [("-1,401", 2), ("-1,403", 3), ("-1,500", 1), ("1,0", 0)]:
        fake.kill()
        tool.event("disconnect")
        fake = Fake(folder, "--register", status, "--unregister", status, "--registered", "0,0")
        tool.reconnected(folder)
        check(tool.run(cmd="service_register") == code, f"register {status} gives {code}")
        check(tool.run(cmd="service_unregister") == code, f"unregister {status} gives {code}")
    check(tool.run(cmd="service_is_registered") == {"code": 0, "registered": False},
          "not registered")
    check(tool.run(cmd="service_register", no_oauth=True) == 1, "no OAuth client gives 1")
    return fake


def part_fake_service(folder):
    tool = Tool(folder)
    fake = None
    try:
        check(tool.run(cmd="fetch_sharer") == {"sharing": False, "paused": False},
              "unconnected: FALSE/FALSE")
        check(tool.run(cmd="service_register") == 1, "a failure without an error object gives 1")
        check(tool.run(cmd="connect") == 1, "connect")
        fake = check_fetches(folder, tool)
        fake = check_states_above_six(folder, tool, fake)
        fake = check_registration(folder, tool, fake)
        check(tool.run(cmd="is_connected") is True, "connected")
    finally:
        if fake:
            fake.finish()
        code = tool.finish()
    check(code == 0, f"the tool ends cleanly: {code}")


def main():
    with tempfile.TemporaryDirectory() as one, tempfile.TemporaryDirectory() as two, \
            tempfile.TemporaryDirectory() as three:
        part_python_service(one)
        part_no_service(two)
        part_fake_service(three)
    print("all passed")


if __name__ == "__main__":
    main()
