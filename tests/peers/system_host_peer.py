#!/usr/bin/python3
"""An independent system-host peer for the tests, over nng_peer's pair1 sockets.

Every record is written here from the protocol's byte layout (little-endian,
packed, a u32 message type first), not from our C++ code. A channel message
is [u32 kind][u32 id][u32 length][payload] with kinds 0 notification,
1 request, 2 response.

Modes (the ipc folder is the one QUOR_IPC_DIR names for the C++ side):
  client <ipc folder>
      dials the control and graphics endpoints of our server (which serves the
      headless back end), sends every client-to-server request and
      notification plus malformed ones, and checks every reply byte for byte.
  server <ipc folder>
      listens on both endpoints, prints READY, checks every message our
      client sends against its own encoding (ids included), answers the
      requests, then sends the server-to-client notifications (and malformed
      ones) and waits for the ReadyForSurfaceUpdate that a DisplayChange asks for.
Prints OK at the end; any failure prints "FAIL <reason>" and exits with 1.
"""

import struct
import sys
import threading

sys.path.insert(0, __import__("os").path.dirname(__file__))
from nng_peer import Pair1  # noqa: E402

NOTIFICATION, REQUEST, RESPONSE = 0, 1, 2
FAIL_REPLY = struct.pack("<i", -1)

# Message types.
(ENUM_SURFACES, GET_SYSTEM_INFO, MOUSE_EVENT, SCROLL_EVENT, KEYBOARD_EVENT, UNICODE_EVENT,
 TOGGLE_EVENT, ACTION_EVENT, MOUSE_STATE, SET_SURFACE_ID, SET_CAPTURE_SURFACE_ID,
 MOUSE_POSITION, SURFACE_CHANGE, GET_GRAPHICS_UPDATE, IS_CODEC_SUPPORTED,
 SET_CODEC_QUALITY_MODE, SET_CODEC_DEF, SET_SURFACE_DIMENSIONS, SET_CODEC_ID,
 SET_PERFORMANCE_FLAGS, GET_CAPTURE_SURFACE_ID, MOUSE_CURSOR, READY_FOR_SURFACE_UPDATE,
 UPDATE_DESKTOP, DISPLAY_CHANGE, SESSION_CHANGE) = range(1, 27)


class Fail(Exception):
    pass


def expect(what, got, want):
    if got != want:
        raise Fail(f"{what}: got {got.hex() if isinstance(got, bytes) else got}, "
                   f"want {want.hex() if isinstance(want, bytes) else want}")


def frame(kind, ident, payload):
    return struct.pack("<III", kind, ident, len(payload)) + payload


def unframe(data):
    if len(data) < 12:
        raise Fail(f"short frame {data.hex()}")
    kind, ident, length = struct.unpack_from("<III", data)
    if length != len(data) - 12:
        raise Fail(f"frame length {length} for {len(data) - 12} payload bytes")
    return kind, ident, data[12:]


# ---- Records -------------------------------------------------------------

def fixed_string(text, capacity):
    raw = text.encode()
    return struct.pack("<B", len(raw)) + raw.ljust(capacity, b"\0")


def system_info(typ=0, flags=0, platform=0, major=0, minor=0, patch=0, edition="",
                display="", platform_value=0):
    record = struct.pack("<HHBBHHH", typ, flags, platform, 0, major, minor, patch)
    record += fixed_string(edition, 16) + fixed_string(display, 64)
    record += fixed_string("", 16) + fixed_string("", 16) + fixed_string("", 32)
    record += fixed_string("", 128)
    record += struct.pack("<HHIIHH", platform_value, 0, 0, 0, 0, 0)
    record += fixed_string("", 32) + fixed_string("", 64)
    assert len(record) == 404
    return record


def surface_def(ident, flags, left, top, right, bottom, dpi=96, scale=100):
    rect = struct.pack("<hhhh", left, top, right, bottom)
    return struct.pack("<HHHH", 32, flags, ident, 0) + rect + \
        struct.pack("<HHHH", dpi, dpi, scale, scale) + rect


def surface_list(defs):
    # [u32 msg_size][u8 msg_flags][u8 msg_type][u8 subtype][u8 flags][u16 sequence]
    # [u16 desktop width][u16 desktop height][u8 count], then 16 definitions.
    body = struct.pack("<IBBBBHHHB", 0, 0, 65, 1, 0, 7, 160, 64, len(defs))
    body += b"".join(defs) + b"\0" * (32 * (16 - len(defs)))
    assert len(body) == 527
    return body


def msg(kind_type, fmt="", *fields):
    return struct.pack("<I" + fmt, kind_type, *fields)


# The headless back end's two surfaces (tests/headless).
HEADLESS_SURFACES = [surface_def(0, 1, 0, 0, 96, 64), surface_def(1, 0, 96, 0, 160, 48)]


# ---- Client mode: our server with the headless back end ----------------

class Link:
    def __init__(self, sock):
        self.sock = sock
        self.next_id = 100

    def request(self, payload):
        self.next_id += 1
        self.sock.send(frame(REQUEST, self.next_id, payload))
        kind, ident, body = unframe(self.sock.recv())
        expect("reply kind", kind, RESPONSE)
        expect("reply id", ident, self.next_id)
        return body

    def notify(self, payload):
        self.next_id += 1
        self.sock.send(frame(NOTIFICATION, self.next_id, payload))


def run_client(folder):
    control_sock, graphics_sock = Pair1(), Pair1()
    control_sock.dial(f"ipc://{folder}/quor_control_system_global")
    graphics_sock.dial(f"ipc://{folder}/quor_control_system_gfx_global")
    control, graphics = Link(control_sock), Link(graphics_sock)

    # Control requests.
    sent = system_info(edition="kept edition")
    want = system_info(typ=1, flags=1, platform=3, major=1, minor=2, patch=3,
                       edition="kept edition", display="Headless 1.2.3", platform_value=3)
    expect("GetSystemInfo", control.request(msg(GET_SYSTEM_INFO) + sent), msg(1) + want)
    expect("IsCodecSupported 2", control.request(msg(IS_CODEC_SUPPORTED, "H", 2)), msg(1, "B", 1))
    expect("IsCodecSupported 9", control.request(msg(IS_CODEC_SUPPORTED, "H", 9)), msg(1, "B", 0))
    expect("SetCodecDef", control.request(msg(SET_CODEC_DEF, "HHI", 0, 2, 1)), msg(1, "B", 1))

    # Control notifications: codec settings and every input event.
    control.notify(msg(SET_CODEC_QUALITY_MODE, "I", 4))
    control.notify(msg(SET_CODEC_ID, "H", 2))
    control.notify(msg(SET_PERFORMANCE_FLAGS, "I", 0x1234))
    control.notify(msg(MOUSE_EVENT, "Bhh", 0x81, -1, 300))
    control.notify(msg(SCROLL_EVENT, "Bhh", 0x02, 0, -120))
    control.notify(msg(KEYBOARD_EVENT, "BH", 0x80, 0x1E))
    control.notify(msg(UNICODE_EVENT, "B4s", 0x80, "€".encode() + b"\0"))
    control.notify(msg(TOGGLE_EVENT, "BH", 0x00, 0x0005))
    control.notify(msg(ACTION_EVENT, "BH", 0x00, 0x0009))

    # Malformed control messages: dropped or answered with the failure reply.
    control.notify(msg(MOUSE_EVENT, "Bh", 0x01, 7))           # one byte short
    control.notify(msg(MOUSE_EVENT, "BhhB", 0x01, 7, 7, 0))   # one byte long
    control.notify(msg(SESSION_CHANGE))                       # unhandled
    control.notify(b"\x03\0\0")                               # 3 bytes
    for bad in (b"\x01\0\0", msg(0), msg(27), msg(SESSION_CHANGE), msg(GET_GRAPHICS_UPDATE),
                msg(GET_SYSTEM_INFO) + sent[:-1], msg(IS_CODEC_SUPPORTED, "HB", 2, 0)):
        expect(f"control failure reply to {bad[:8].hex()}", control.request(bad), FAIL_REPLY)

    # Graphics requests.
    enum_reply = msg(1, "H", 2) + b"".join(HEADLESS_SURFACES)
    expect("EnumSurfaces", graphics.request(msg(ENUM_SURFACES)), enum_reply)
    expect("EnumSurfaces, longer request", graphics.request(msg(ENUM_SURFACES, "I", 5)), enum_reply)
    expect("GetCaptureSurfaceId", graphics.request(msg(GET_CAPTURE_SURFACE_ID)), msg(1, "H", 0))
    expect("SetSurfaceDimensions",
           graphics.request(msg(SET_SURFACE_DIMENSIONS, "II", 80, 48)), msg(1))
    check_update(graphics.request(msg(GET_GRAPHICS_UPDATE)), 0, 80, 48)
    expect("GetGraphicsUpdate, nothing changed", graphics.request(msg(GET_GRAPHICS_UPDATE)),
           msg(1, "i", 1))
    graphics.notify(msg(SET_SURFACE_ID, "H", 1))
    graphics.notify(msg(READY_FOR_SURFACE_UPDATE))
    graphics.notify(msg(UPDATE_DESKTOP))
    graphics.notify(msg(SET_SURFACE_ID, "HB", 1, 0))            # one byte long
    graphics.notify(msg(MOUSE_EVENT, "Bhh", 0, 1, 1))           # not a graphics message
    for bad in (msg(GET_CAPTURE_SURFACE_ID, "B", 0), msg(SET_SURFACE_DIMENSIONS, "IH", 1, 1),
                msg(GET_SYSTEM_INFO) + sent, msg(SESSION_CHANGE)):
        expect(f"graphics failure reply to {bad[:8].hex()}", graphics.request(bad), FAIL_REPLY)
    graphics.notify(msg(SET_CAPTURE_SURFACE_ID, "H", 1))
    expect("GetCaptureSurfaceId after set", graphics.request(msg(GET_CAPTURE_SURFACE_ID)),
           msg(1, "H", 1))
    # Settles the control channel: everything before it has been handled.
    expect("IsCodecSupported last", control.request(msg(IS_CODEC_SUPPORTED, "H", 3)),
           msg(1, "B", 1))
    graphics_sock.close()
    control_sock.close()


def check_update(reply, frame_number, width, height):
    if len(reply) < 8 + 6 + 24:
        raise Fail(f"graphics update of {len(reply)} bytes")
    status, n = struct.unpack_from("<Ii", reply)
    expect("update status", status, 1)
    if n <= 0:
        raise Fail(f"update result {n}")
    expect("update length", len(reply), 8 + 6 + 24 + n)
    body_length, frame_flags, frame_type = struct.unpack_from("<IBB", reply, 8)
    expect("frame head", (body_length, frame_flags, frame_type), (24 + n, 0, 66))
    fields = struct.unpack_from("<BBHHHIhhHHI", reply, 14)
    expect("UPDATE fields", fields, (1, 0, 2, 0, frame_number, 3, 0, 0, width, height, n))
    data = reply[38:]
    expect("JPEG start", data[:2], b"\xff\xd8")
    expect("JPEG end", data[-2:], b"\xff\xd9")


# ---- Server mode: our client ----------------------------------------------

class Served:
    """One listening endpoint; checks each arriving message against a script."""

    def __init__(self, url):
        self.sock = Pair1()
        self.sock.listen(url)
        self.next_id = 0
        self.error = None

    def receive(self, kind, payload, reply=None, what=""):
        got_kind, ident, body = unframe(self.sock.recv(timeout_ms=10000))
        self.next_id += 1
        expect(f"{what} kind", got_kind, kind)
        expect(f"{what} id", ident, self.next_id)
        expect(what, body, payload)
        if reply is not None:
            self.sock.send(frame(RESPONSE, ident, reply))

    def notify(self, payload):
        self.sock.send(frame(NOTIFICATION, 9000 + len(payload), payload))

    def run(self, script):
        try:
            for step in script:
                self.receive(*step)
        except Exception as error:  # reported by the main thread
            self.error = f"{error}"


THREE_SURFACES = [surface_def(0, 1, 0, 0, 1920, 1080), surface_def(1, 0, 1920, 0, 3200, 1024),
                  surface_def(2, 0, -1280, 0, 0, 720)]
INFO_REPLY = system_info(typ=1, flags=3, platform=3, major=12, minor=4, patch=0,
                         edition="peer", display="Peer 12.4.0", platform_value=3)
INFO_SENT = system_info(typ=1, edition="from client")


def run_server(folder):
    control = Served(f"ipc://{folder}/quor_control_system_global")
    graphics = Served(f"ipc://{folder}/quor_control_system_gfx_global")
    print("READY", flush=True)
    # Each endpoint's first request confirms that the server kept the
    # connection; any answer will do.
    control_script = [
        (REQUEST, msg(IS_CODEC_SUPPORTED, "H", 2), FAIL_REPLY, "IsCodecSupported, confirming"),
        (REQUEST, msg(IS_CODEC_SUPPORTED, "H", 2), msg(1, "B", 1), "IsCodecSupported"),
        (REQUEST, msg(SET_CODEC_DEF, "HHI", 0, 2, 1), msg(1, "B", 0), "SetCodecDef"),
        (REQUEST, msg(GET_SYSTEM_INFO) + INFO_SENT, msg(1) + INFO_REPLY, "GetSystemInfo"),
        (NOTIFICATION, msg(SET_CODEC_QUALITY_MODE, "I", 3), None, "SetCodecQualityMode"),
        (NOTIFICATION, msg(SET_CODEC_ID, "H", 2), None, "SetCodecId"),
        (NOTIFICATION, msg(SET_PERFORMANCE_FLAGS, "I", 0xA5), None, "SetPerformanceFlags"),
        (NOTIFICATION, msg(MOUSE_EVENT, "Bhh", 0x81, -1, 300), None, "MouseEvent"),
        (NOTIFICATION, msg(SCROLL_EVENT, "Bhh", 0x02, 4464, -120), None, "ScrollEvent"),
        (NOTIFICATION, msg(KEYBOARD_EVENT, "BH", 0x80, 0x1E), None, "KeyboardEvent"),
        (NOTIFICATION, msg(UNICODE_EVENT, "B4s", 0x80, "€".encode() + b"\0"), None,
         "UnicodeEvent"),
        (NOTIFICATION, msg(TOGGLE_EVENT, "BH", 0x00, 0x0005), None, "ToggleEvent"),
        (NOTIFICATION, msg(ACTION_EVENT, "BH", 0x34, 0x5678), None, "ActionEvent"),
    ]
    graphics_script = [
        (REQUEST, msg(GET_CAPTURE_SURFACE_ID), FAIL_REPLY, "GetCaptureSurfaceId, confirming"),
        (REQUEST, msg(ENUM_SURFACES), msg(1, "H", 3) + b"".join(THREE_SURFACES), "EnumSurfaces"),
        (REQUEST, msg(ENUM_SURFACES), msg(1, "H", 3) + b"".join(THREE_SURFACES),
         "EnumSurfaces, capacity 2"),
        (REQUEST, msg(GET_CAPTURE_SURFACE_ID), msg(1, "H", 0x1234), "GetCaptureSurfaceId"),
        (NOTIFICATION, msg(SET_CAPTURE_SURFACE_ID, "H", 2), None, "SetCaptureSurfaceId"),
        (NOTIFICATION, msg(SET_SURFACE_ID, "H", 1), None, "SetSurfaceId"),
        (REQUEST, msg(SET_SURFACE_DIMENSIONS, "II", 1920, 1080), msg(1), "SetSurfaceDimensions"),
        (REQUEST, msg(SET_SURFACE_DIMENSIONS, "II", 640, 480), FAIL_REPLY,
         "SetSurfaceDimensions refused"),
        (REQUEST, msg(GET_GRAPHICS_UPDATE), msg(1, "i", 1), "GetGraphicsUpdate"),
        (REQUEST, msg(GET_GRAPHICS_UPDATE), FAIL_REPLY, "GetGraphicsUpdate refused"),
        (NOTIFICATION, msg(READY_FOR_SURFACE_UPDATE), None, "ReadyForSurfaceUpdate"),
    ]
    threads = [threading.Thread(target=control.run, args=(control_script,)),
               threading.Thread(target=graphics.run, args=(graphics_script,))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for served in (control, graphics):
        if served.error:
            raise Fail(served.error)

    # Server-to-client notifications, malformed ones between them.
    cursor_head = struct.pack("<BBHHHHHIII", 1, 0, 0, 3, 4, 2, 2, 1, 2, 3)
    control.notify(msg(MOUSE_STATE, "B", 3))
    control.notify(msg(MOUSE_POSITION, "Bhh", 0x01, -2, 5))
    control.notify(msg(MOUSE_CURSOR) + cursor_head[:23])                  # 27 bytes
    control.notify(msg(MOUSE_CURSOR) + cursor_head + b"\xaa\xbb\xcc")     # blocks cut short
    control.notify(msg(27))
    control.notify(msg(KEYBOARD_EVENT, "BH", 0, 1))
    control.notify(msg(MOUSE_CURSOR) + cursor_head + b"\x11\x22\x22\x33\x33\x33")
    graphics.notify(msg(SURFACE_CHANGE) + surface_list(THREE_SURFACES)[:-1])
    graphics.notify(msg(SURFACE_CHANGE) + surface_list(THREE_SURFACES))
    graphics.notify(msg(DISPLAY_CHANGE))
    graphics.receive(NOTIFICATION, msg(READY_FOR_SURFACE_UPDATE), None,
                     "ReadyForSurfaceUpdate after DisplayChange")


def main():
    if len(sys.argv) != 3 or sys.argv[1] not in ("client", "server"):
        print("FAIL usage: system_host_peer.py client|server <ipc folder>")
        return 1
    try:
        (run_client if sys.argv[1] == "client" else run_server)(sys.argv[2])
    except Exception as error:
        print(f"FAIL {error}", flush=True)
        return 1
    print("OK", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
