#!/usr/bin/python3
"""The service control and session control protocols, written independently
for the tests, on the pair1 sockets of nng_peer.

Frames of the message-socket channel: [u32 kind][u32 id][u32 length] and the
body, little-endian; kind 0 notification, 1 request, 2 response. Bodies: a
u32 message type, then the fields packed little-endian; a text field is a
length byte and N bytes (N = 64, 128 or 256), zero-padded, the length at
most N (at most 255 for N = 256). Replies carry the result record alone;
the failure reply is the i32 -1.
"""

import os
import struct

from nng_peer import NngError, Pair1, NNG_ETIMEDOUT  # noqa: F401 (re-exported)

NNG_EPERM = 16

NOTIFICATION, REQUEST, RESPONSE = 0, 1, 2
FAILURE = struct.pack("<i", -1)

# Service control message types.
UPDATE_KILN_STATE = 1
GET_CHANNEL_STATE = 2
GET_ACCESS_CONTROL_STATE = 3
SET_AUTH_INFO = 4
SET_INVITATION_PASSWORD = 5
IS_SHARER_ACTIVE = 6
IS_SHARER_PAUSED = 7
RELOAD_SETTINGS = 8
DISCONNECT_CLIENT = 9
SUSPEND_CLIENT = 10
RESUME_CLIENT = 11
SEND_ACCESS_CONTROL_NOTIFICATION = 12
REGISTER_MACHINE = 13
UNREGISTER_MACHINE = 14
IS_MACHINE_REGISTERED = 15
ON_PFP_NEGOTIATE = 16

# Session control message types.
TERMINATE = 1
START_SYSTEM_HOST = 2
STOP_SYSTEM_HOST = 3
SEND_SAS = 4


def frame(kind, ident, body):
    return struct.pack("<III", kind, ident, len(body)) + bytes(body)


def unframe(data):
    """(kind, id, body) of one frame."""
    kind, ident, length = struct.unpack_from("<III", data)
    body = data[12:]
    assert len(body) == length, (len(body), length)
    return kind, ident, body


def text(value, size):
    """A text field of size text bytes: the length byte, the text, zeros."""
    data = value.encode() if isinstance(value, str) else bytes(value)
    data = data[: min(size, 255)]
    return bytes([len(data)]) + data + bytes(size - len(data))


def read_text(field, size):
    """The text of a field, '' when its bytes are not valid UTF-8."""
    count = min(field[0], size)
    try:
        return field[1 : 1 + count].decode("utf-8")
    except UnicodeDecodeError:
        return ""


def type_only(message_type):
    return struct.pack("<I", message_type)


def update_kiln_state(state, local_id, url, info):
    return struct.pack("<II", UPDATE_KILN_STATE, state) + text(local_id, 256) + text(url, 128) + text(info, 256)


def get_channel_state(name):
    return struct.pack("<I", GET_CHANNEL_STATE) + text(name, 64)


def get_access_control_state(feature):
    return struct.pack("<IH", GET_ACCESS_CONTROL_STATE, feature)


def set_auth_info(allow_no_password, allow_personal_password, password):
    return struct.pack("<IBB", SET_AUTH_INFO, allow_no_password, allow_personal_password) + text(password, 64)


def set_invitation_password(password):
    return struct.pack("<I", SET_INVITATION_PASSWORD) + text(password, 64)


def send_access_control_notification(feature, kind):
    return struct.pack("<IHH", SEND_ACCESS_CONTROL_NOTIFICATION, feature, kind)


def machine_registration(message_type, device_code, base_url, client_id, scope, extra):
    return (struct.pack("<I", message_type) + text(device_code, 256) + text(base_url, 128)
            + text(client_id, 256) + text(scope, 256) + text(extra, 128))


def is_machine_registered(value):
    return struct.pack("<I", IS_MACHINE_REGISTERED) + text(value, 128)


def on_pfp_negotiate(friendly_name, value):
    return struct.pack("<I", ON_PFP_NEGOTIATE) + text(friendly_name, 256) + text(value, 256)


def send_sas(value):
    return struct.pack("<II", SEND_SAS, value)


def registration_status(status, http_status):
    return struct.pack("<iH", status, http_status)


# The texts of the protocol's error, by variant.
def error_text(variant, value=None):
    return {
        "Status": lambda: f"The peer returned {value}",
        "InvalidResponse": lambda: "The peer returned an invalid response",
        "Channel": lambda: "A channel error occured: " + {
            "Timeout": "The request timed out", "Channel": "A channel error occured"}[value],
        "InvalidMessageType": lambda: f"Invalid message type {value}",
        "Http": lambda: f"Http error {value}",
    }[variant]()


def read_registration(message_type, reply):
    """The application's reading of a registration status: 'ok' (13, 14),
    'true' or 'false' (15), or ('Http', status) / ('Status', status)."""
    assert len(reply) == 6
    status, http_status = struct.unpack("<iH", reply)
    if status == 1:
        return "true" if message_type == IS_MACHINE_REGISTERED else "ok"
    if message_type == IS_MACHINE_REGISTERED and status == 0:
        return "false"
    if http_status != 0:
        return ("Http", http_status)
    return ("Status", status)


# How long an answer may take: 5 s, longer by the test run's slowdown on a
# loaded machine.
ANSWER_MS = int(5000 * float(os.environ.get("ORU_TEST_SLOWDOWN", "1")))


class Peer:
    """One pair1 peer that speaks frames: requests with their own ids,
    notifications, and answers to what the other side asks."""

    def __init__(self):
        self.sock = Pair1()
        self.next_id = 1

    def dial(self, url):
        self.sock.dial(url)
        return self

    def listen(self, url):
        self.sock.listen(url)
        return self

    def notify(self, body):
        self.sock.send(frame(NOTIFICATION, self._take_id(), body))

    def send_request(self, body):
        ident = self._take_id()
        self.sock.send(frame(REQUEST, ident, body))
        return ident

    def request(self, body, timeout_ms=None):
        """Sends a request and returns the body of its response."""
        ident = self.send_request(body)
        kind, got, reply = unframe(self.sock.recv(timeout_ms or ANSWER_MS))
        assert kind == RESPONSE and got == ident, (kind, got, ident)
        return reply

    def receive(self, timeout_ms=None):
        """(kind, id, body) of the next frame."""
        return unframe(self.sock.recv(timeout_ms or ANSWER_MS))

    def respond(self, ident, body):
        self.sock.send(frame(RESPONSE, ident, body))

    def close(self):
        self.sock.close()

    def _take_id(self):
        ident = self.next_id
        self.next_id += 1
        return ident
