"""Session protocol wire forms, written independently of the C++ codec.

Frames, the field encodings (variable-length integers, length-prefixed
strings and buffers, fixed-capacity strings, the network address record), the
bodies of the connection-sequence and control messages, and those of the
Active session: UPDATE, INPUT, MOUSE, SYSTEM with the system-information
record, NETWORK, and CAPABILITIES with its named sets. Test peers use it
to build and parse session traffic; session_wire_peer_test.py checks that it
and the C++ codec agree byte for byte. Standard library only.

Encoders return bytes, or None where the C++ writers refuse (a value beyond a
writer's range, a body beyond the frame limit). Decoders take bytes starting
at the item and return (value, consumed), or None where a reader refuses
(too few bytes, a length at or above a capacity, a malformed record).
"""

import struct

# ---- Frames -----------------------------------------------------------------

SHORT_LIMIT = 65536
SHORT_MARKER = 0x80
MAX_BODY_LENGTH = 64 * 1024 * 1024
KIND_MESSAGE = 0
KIND_CHANNEL = 1

MESSAGE_NAMES = {
    0: "ORU_STATUS_MSG",
    1: "ORU_HANDSHAKE_MSG",
    2: "ORU_NEGOTIATE_MSG",
    3: "ORU_AUTHENTICATE_MSG",
    4: "ORU_ASSOCIATE_MSG",
    5: "ORU_CAPABILITIES_MSG",
    6: "ORU_CHANNEL_MSG",
    7: "ORU_ACTIVATE_MSG",
    8: "ORU_TERMINATE_MSG",
    64: "ORU_CONTROL_MSG",
    65: "ORU_SURFACE_MSG",
    66: "ORU_UPDATE_MSG",
    67: "ORU_INPUT_MSG",
    68: "ORU_MOUSE_MSG",
    69: "ORU_NETWORK_MSG",
    70: "ORU_ACCESS_MSG",
    71: "ORU_DESKTOP_MSG",
    72: "ORU_SYSTEM_MSG",
    73: "ORU_SESSION_MSG",
    80: "ORU_SHARING_MSG",
}
NAME_TO_TYPE = {name: number for number, name in MESSAGE_NAMES.items()}


def message_name(message_type):
    return MESSAGE_NAMES.get(message_type, "ORU_UNKNOWN")


def encode_header(message_type, flags, body_length):
    """The header a writer puts before a body of body_length bytes."""
    if body_length > MAX_BODY_LENGTH:
        return None
    if body_length < SHORT_LIMIT:
        return struct.pack("<HBB", body_length, message_type, flags | SHORT_MARKER)
    return struct.pack("<IBB", body_length, flags, message_type)


def encode_frame(message_type, flags, body):
    header = encode_header(message_type, flags, len(body))
    return None if header is None else header + body


def decode_frame(data):
    """Cuts one frame from the start of data.

    ("whole", type, flags, header size, body, frame length) when it is all
    there; ("partial", header size, body length) when the header is but the
    body is not; ("partial",) before four bytes; ("refused",) for a body
    beyond MAX_BODY_LENGTH. Either header form is accepted for any length.
    """
    if len(data) < 4:
        return ("partial",)
    (value,) = struct.unpack_from("<I", data)
    if value & 0x80000000:
        header_size, body_length = 4, value & 0xFFFF
    else:
        header_size, body_length = 6, value
        if body_length > MAX_BODY_LENGTH:
            return ("refused",)
    if len(data) < header_size + body_length:
        return ("partial", header_size, body_length)
    if header_size == 4:
        message_type, flags = data[2], data[3]
    else:
        flags, message_type = data[4], data[5]
    body = bytes(data[header_size:header_size + body_length])
    return ("whole", message_type, flags, header_size, body, header_size + body_length)


# ---- Variable-length integers ----------------------------------------------
#
# name: (bits of the count field, has a sign bit, writer steps as
# (largest magnitude, count of following bytes)).

VAR_FORMS = {
    "varu16": (1, False, [(0x7F, 0), (0x7FFF, 1)]),
    "vari16": (1, True, [(0x3F, 0), (0x1FFF, 1)]),
    "varu32": (2, False, [(0x3F, 0), (0x3FFF, 1), (0x3FFFFF, 2)]),
    "vari32": (2, True, [(0x1F, 0), (0x1FFF, 1), (0x1FFFFF, 2)]),
    "varu64": (3, False, [(0x1F, 0), (0x1FFF, 1), (0x1FFFFF, 2), (0x1FFFFFFF, 4),
                          (2**37 - 1, 5), (2**45 - 1, 6), (2**53 - 1, 7)]),
    "vari64": (3, True, [(0xF, 0), (0xFFF, 1), (0xFFFFF, 2), (0xFFFFFFF, 4),
                         (0xFFFFFFFFF, 5), (0xFFFFFFFFFFF, 6), (0xFFFFFFFFFFFFF, 7)]),
}


def _magnitude_bits(count_bits, signed):
    return 8 - count_bits - (1 if signed else 0)


def encode_var(form, value):
    count_bits, signed, steps = VAR_FORMS[form]
    if value < 0 and not signed:
        return None
    negative = value < 0
    magnitude = -value if negative else value
    for maximum, count in steps:
        if magnitude <= maximum:
            break
    else:
        return None
    bits = _magnitude_bits(count_bits, signed)
    first = count << (8 - count_bits)
    if negative:
        first |= 1 << bits
    first |= magnitude >> (8 * count)
    rest = (magnitude & ((1 << (8 * count)) - 1)).to_bytes(count, "big") if count else b""
    return bytes([first]) + rest


def decode_var(form, data):
    count_bits, signed, _ = VAR_FORMS[form]
    if not data:
        return None
    first = data[0]
    count = first >> (8 - count_bits)
    if len(data) < 1 + count:
        return None
    bits = _magnitude_bits(count_bits, signed)
    magnitude = first & ((1 << bits) - 1)
    for byte in data[1:1 + count]:
        magnitude = (magnitude << 8) | byte
    negative = signed and (first >> bits) & 1
    return (-magnitude if negative else magnitude), 1 + count


# ---- Length-prefixed strings and buffers -------------------------------------

def _encode_length(form, length):
    if form in ("string", "buffer"):
        return struct.pack("<H", length) if length <= 0xFFFF else None
    if form in ("lrgstr", "lrgbuf"):
        return struct.pack("<I", length) if length <= 0xFFFFFFFF else None
    return encode_var("varu32", length)


def _decode_length(form, data):
    if form in ("string", "buffer"):
        return (struct.unpack_from("<H", data)[0], 2) if len(data) >= 2 else None
    if form in ("lrgstr", "lrgbuf"):
        return (struct.unpack_from("<I", data)[0], 4) if len(data) >= 4 else None
    return decode_var("varu32", data)


def encode_string(form, text, length=None):
    """String, VarStr or LrgStr. text None is a NULL text (written empty);
    length defaults to len(text); the byte after the text travels as held,
    text being padded with zeros."""
    if text is None:
        text, length = b"", 0
    if length is None:
        length = len(text)
    held = text + bytes(max(0, length + 1 - len(text)))
    prefix = _encode_length(form, length)
    return None if prefix is None else prefix + held[:length + 1]


def decode_string(form, data):
    parsed = _decode_length(form, data)
    if parsed is None:
        return None
    length, start = parsed
    if form == "lrgstr" and length == 0xFFFFFFFF:
        return None
    if len(data) < start + length + 1:
        return None
    return bytes(data[start:start + length]), start + length + 1


def encode_buffer(form, data):
    data = data or b""
    prefix = _encode_length(form, len(data))
    return None if prefix is None else prefix + data


def decode_buffer(form, data):
    """(bytes, consumed); an empty buffer reads as None."""
    parsed = _decode_length(form, data)
    if parsed is None:
        return None
    size, start = parsed
    if len(data) < start + size:
        return None
    return (bytes(data[start:start + size]) if size else None), start + size


# ---- Fixed-capacity strings --------------------------------------------------

FIXED_CAPACITIES = (16, 32, 64, 128, 256)


def encode_fixed(capacity, length, area):
    """(bytes, length after the writer's clamp). area is the record's array,
    padded with zeros to capacity; the byte after the text travels as held."""
    area = area + bytes(capacity - len(area))
    if length >= capacity:
        length = capacity - 1
    return bytes([length]) + area[:length + 1], length


def decode_fixed(capacity, data):
    if not data:
        return None
    length = data[0]
    if length >= capacity or len(data) < length + 2:
        return None
    return bytes(data[1:1 + length]), length + 2


def fixed(capacity, text):
    """A well-formed fixed string of text (clamped like the writer)."""
    return encode_fixed(capacity, len(text), text[:capacity - 1] + b"\0")[0]


# ---- Network address record -------------------------------------------------

ADDRESS_NAME, ADDRESS_IPV4, ADDRESS_IPV6 = 1, 2, 4
FLAG_NAME, FLAG_EXTRA = 0x0001, 0x0104


def encode_address(kind, flags, value, name=b"", ipv4=b"", ipv6=b"", extra=b""):
    """(bytes, size, flags as the writer leaves them in the record)."""
    if kind == ADDRESS_NAME:
        flags |= FLAG_NAME
    body = b""
    if flags & FLAG_NAME:
        body += bytes([len(name)]) + name + b"\0"
    if kind == ADDRESS_IPV6:
        body += ipv6 + bytes(16 - len(ipv6))
    elif kind == ADDRESS_IPV4:
        body += ipv4 + bytes(4 - len(ipv4))
    if flags & FLAG_EXTRA == FLAG_EXTRA:
        body += extra + bytes(16 - len(extra))
    size = 8 + len(body)
    return struct.pack("<HHHH", size, kind, flags, value) + body, size, flags


def decode_address(data):
    """(dict of size, type, flags, value, name, ipv4, ipv6, extra; consumed).
    Parts that are absent read as zeros; everything must lie inside size."""
    if len(data) < 8:
        return None
    size, kind, flags, value = struct.unpack_from("<HHHH", data)
    if size < 8 or len(data) < size:
        return None
    inner = bytes(data[8:size])
    if kind == ADDRESS_NAME and not flags & FLAG_NAME:
        return None
    record = {"size": size, "type": kind, "flags": flags, "value": value, "name": b"",
              "ipv4": bytes(4), "ipv6": bytes(16), "extra": bytes(16)}
    at = 0
    if flags & FLAG_NAME:
        if len(inner) < 1 or len(inner) < inner[0] + 2:
            return None
        record["name"] = inner[1:1 + inner[0]]
        at = inner[0] + 2
    if kind in (ADDRESS_IPV4, ADDRESS_IPV6):
        width = 16 if kind == ADDRESS_IPV6 else 4
        if len(inner) < at + width:
            return None
        record["ipv6" if kind == ADDRESS_IPV6 else "ipv4"] = inner[at:at + width]
        at += width
    if flags & FLAG_EXTRA == FLAG_EXTRA:
        if len(inner) < at + 16:
            return None
        record["extra"] = inner[at:at + 16]
    return record, size


# ---- Message bodies ----------------------------------------------------------

class _Short(Exception):
    pass


class _Reader:
    def __init__(self, data):
        self.data = bytes(data)
        self.at = 0

    def take(self, fmt):
        size = struct.calcsize(fmt)
        if len(self.data) < self.at + size:
            raise _Short()
        values = struct.unpack_from(fmt, self.data, self.at)
        self.at += size
        return values if len(values) > 1 else values[0]

    def raw(self, size):
        if len(self.data) < self.at + size:
            raise _Short()
        self.at += size
        return self.data[self.at - size:self.at]

    def fixed(self, capacity):
        parsed = decode_fixed(capacity, self.data[self.at:])
        if parsed is None:
            raise _Short()
        self.at += parsed[1]
        return parsed[0]


def _decoding(function):
    """Wraps a body decoder: (fields, consumed), or None when it runs short."""
    def decode(data, *args):
        reader = _Reader(data)
        try:
            fields = function(reader, *args)
        except _Short:
            return None
        return fields, reader.at
    decode.__name__ = function.__name__
    decode.__doc__ = function.__doc__
    return decode


def status(code):
    return struct.pack("<I", code)


@_decoding
def decode_status(r):
    return {"status": r.take("<I")}


def handshake(major, minor, patch, flags=0, code=0, build=0):
    return struct.pack("<BBBBII", major, minor, patch, build, flags, code) + bytes(28)


@_decoding
def decode_handshake(r):
    major, minor, patch, build, flags, code = r.take("<BBBBII")
    r.raw(28)
    return {"major": major, "minor": minor, "patch": patch, "build": build, "flags": flags,
            "status": code}


def negotiate(flags, types):
    return struct.pack("<IB", flags, len(types)) + bytes(types)


@_decoding
def decode_negotiate(r):
    flags, count = r.take("<IB")
    return {"flags": flags, "types": list(r.raw(count))}


AUTH_TOKEN, AUTH_SUCCESS, AUTH_FAILURE = 1, 2, 3


def authenticate(subtype, flags=0, auth_type=0, token=b"", code=0):
    if subtype == AUTH_TOKEN:
        return struct.pack("<BBBBH", subtype, flags, auth_type, 0, len(token)) + token
    if subtype == AUTH_SUCCESS:
        return struct.pack("<BB", subtype, flags) + bytes(22)
    if subtype == AUTH_FAILURE:
        return struct.pack("<BBHI", subtype, flags, 0, code)
    return struct.pack("<BB", subtype, flags)


@_decoding
def decode_authenticate(r):
    subtype, flags = r.take("<BB")
    fields = {"subtype": subtype, "flags": flags}
    if subtype == AUTH_TOKEN:
        auth_type, _, length = r.take("<BBH")
        fields.update(auth_type=auth_type, token=r.raw(length))
    elif subtype == AUTH_SUCCESS:
        r.raw(22)
    elif subtype == AUTH_FAILURE:
        fields["status"] = r.take("<HI")[1]
    return fields


def associate(subtype, flags=0, value=0, reserved=0, code=0):
    body = struct.pack("<BBHI", subtype, flags, value, reserved)
    return body + struct.pack("<i", code) if subtype == 3 else body


@_decoding
def decode_associate(r):
    subtype, flags, value, reserved = r.take("<BBHI")
    fields = {"subtype": subtype, "flags": flags, "value": value, "reserved": reserved}
    if subtype == 3:
        fields["status"] = r.take("<i")
    return fields


def channel(subtype, flags=0, channels=()):
    """channels: (channel flags, name bytes) pairs; at most 255 are written."""
    body = struct.pack("<BB", subtype, flags)
    if 1 <= subtype <= 10:
        channels = list(channels)[:255]
        body += bytes([len(channels)])
        for channel_flags, name in channels:
            body += struct.pack("<I", channel_flags) + fixed(64, name)
    return body


@_decoding
def decode_channel(r):
    subtype, flags = r.take("<BB")
    channels = []
    if 1 <= subtype <= 10:
        for _ in range(r.take("<B")):
            channel_flags = r.take("<I")
            channels.append((channel_flags, r.fixed(64)))
    return {"subtype": subtype, "flags": flags, "channels": channels}


def activate(reserved=0):
    return struct.pack("<I", reserved)


@_decoding
def decode_activate(r):
    return {"reserved": r.take("<I")}


def terminate(code, reserved=0):
    return struct.pack("<II", reserved, code)


@_decoding
def decode_terminate(r):
    reserved, code = r.take("<II")
    return {"reserved": reserved, "status": code}


def access(subtype, flags=0, feature=0, value=0):
    if 1 <= subtype <= 3:
        return struct.pack("<BBHH", subtype, flags, feature, value)
    return struct.pack("<BB", subtype, flags)


@_decoding
def decode_access(r):
    subtype, flags = r.take("<BB")
    fields = {"subtype": subtype, "flags": flags}
    if 1 <= subtype <= 3:
        fields["feature"], fields["value"] = r.take("<HH")
    return fields


def surface(subtype, flags=0, sequence_id=0, width=0, height=0, surfaces=(), value=0,
            reserved=0, surface_id=0):
    """surfaces: (flags, surface id, orientation, (left, top, right, bottom))."""
    body = struct.pack("<BBH", subtype, flags, sequence_id)
    if subtype in (1, 3):
        if len(surfaces) > 16:
            return None
        body += struct.pack("<HHB", width, height, len(surfaces))
        for def_flags, def_id, orientation, rect in surfaces:
            body += struct.pack("<HHHHhhhh", 16, def_flags, def_id, orientation, *rect)
    elif subtype in (2, 4):
        body += struct.pack("<I", value)
    elif subtype in (5, 6):
        body += struct.pack("<HH", reserved, surface_id)
    return body


@_decoding
def decode_surface(r, expected=0):
    subtype, flags, sequence_id = r.take("<BBH")
    if expected and subtype != expected:
        raise _Short()
    fields = {"subtype": subtype, "flags": flags, "sequence_id": sequence_id}
    if subtype in (1, 3):
        width, height, count = r.take("<HHB")
        if count > 16:
            raise _Short()
        surfaces = []
        for _ in range(count):
            start = r.at
            size = r.take("<H")
            if size < 2 or len(r.data) < start + size:
                raise _Short()
            if size >= 16:
                def_flags, def_id, orientation = r.take("<HHH")
                surfaces.append((def_flags, def_id, orientation, r.take("<hhhh")))
            else:
                surfaces.append((0, 0, 0, (0, 0, 0, 0)))
            r.at = start + size
        fields.update(width=width, height=height, surfaces=surfaces)
    elif subtype in (2, 4):
        fields["value"] = r.take("<I")
    elif subtype in (5, 6):
        fields["reserved"], fields["surface_id"] = r.take("<HH")
    return fields


def sharing(subtype, flags=0, message=b"", reserved=0):
    body = struct.pack("<BB", subtype, flags)
    if subtype in (1, 2):
        body += struct.pack("<H", reserved)
    if subtype == 1:
        body += fixed(256, message)
    return body


@_decoding
def decode_sharing(r):
    subtype, flags = r.take("<BB")
    fields = {"subtype": subtype, "flags": flags}
    if subtype in (1, 2):
        fields["reserved"] = r.take("<H")
    if subtype == 1:
        fields["message"] = r.fixed(256)
    return fields


def desktop(subtype, flags=0, value1=0, value2=0, text=b""):
    body = struct.pack("<BB", subtype, flags)
    if subtype == 1:
        body += struct.pack("<BB", value1, value2) + fixed(64, text)
    return body


@_decoding
def decode_desktop(r):
    subtype, flags = r.take("<BB")
    fields = {"subtype": subtype, "flags": flags}
    if subtype == 1:
        fields["value1"], fields["value2"] = r.take("<BB")
        fields["text"] = r.fixed(64)
    return fields


def session(subtype, flags=0, value=0):
    if subtype in (1, 2):
        return struct.pack("<BBH", subtype, flags, value)
    return struct.pack("<BB", subtype, flags)


@_decoding
def decode_session(r):
    subtype, flags = r.take("<BB")
    fields = {"subtype": subtype, "flags": flags}
    if subtype in (1, 2):
        fields["value"] = r.take("<H")
    return fields


# ---- Active-session bodies ---------------------------------------------------
#
# For each: an encoder of the wire form, a decoder that refuses what the C++
# reader refuses, and (where the C++ writer normalises what it read) an
# encoder of a decoded record as that writer writes it back.

UPDATE_GRAPHICS, UPDATE_REFRESH, UPDATE_SUPPRESS = 1, 2, 3
MAX_REGIONS = MAX_RECTS = 16


def update_graphics(codec_id, frame, rect, data=b"", flags=0, reserved1=0, reserved2=3):
    """A graphics update: the 24 fields and the data."""
    return (struct.pack("<BBHHHI", UPDATE_GRAPHICS, flags, codec_id, reserved1, frame, reserved2)
            + struct.pack("<hhHH", *rect) + struct.pack("<I", len(data)) + data)


def update_regions(subtype, flags=0, regions=(), reserved=0):
    """A refresh or suppress request; regions are (value, reserved, rects) with
    rects of (left, top, right, bottom). None where the writer refuses."""
    if flags & 1:
        regions = ()
    if len(regions) > MAX_REGIONS or any(len(r[2]) > MAX_RECTS for r in regions):
        return None
    body = struct.pack("<BBBB", subtype, flags, reserved, len(regions))
    for value, region_reserved, rects in regions:
        body += struct.pack("<HBB", value, region_reserved, len(rects))
        for rect in rects:
            body += struct.pack("<HHHH", *rect)
    return body


@_decoding
def decode_update(r):
    subtype, flags = r.take("<BB")
    fields = {"subtype": subtype, "flags": flags}
    if subtype == UPDATE_GRAPHICS:
        codec_id, reserved1, frame, reserved2 = r.take("<HHHI")
        rect = r.take("<hhHH")
        fields.update(codec_id=codec_id, reserved1=reserved1, frame=frame, reserved2=reserved2,
                      rect=rect, data=r.raw(r.take("<I")))
    elif subtype in (UPDATE_REFRESH, UPDATE_SUPPRESS):
        fields["reserved"], count = r.take("<BB")
        if count > MAX_REGIONS:
            raise _Short()
        regions = []
        for _ in range(count):
            value, region_reserved, rect_count = r.take("<HBB")
            if rect_count > MAX_RECTS:
                raise _Short()
            regions.append((value, region_reserved, [r.take("<HHHH") for _ in range(rect_count)]))
        fields["regions"] = regions
    return fields


def rewrite_update(f):
    """What the C++ writer writes for a record it read: graphics without the
    data, requests with the reserved byte 0."""
    if f["subtype"] == UPDATE_GRAPHICS:
        fields = update_graphics(f["codec_id"], f["frame"], f["rect"], b"", f["flags"],
                                 f["reserved1"], f["reserved2"])
        return fields[:20] + struct.pack("<I", len(f["data"]))
    if f["subtype"] in (UPDATE_REFRESH, UPDATE_SUPPRESS):
        return update_regions(f["subtype"], f["flags"], f["regions"])
    return struct.pack("<BB", f["subtype"], f["flags"])


INPUT_FORMS = {1: "<hh", 2: "<hh", 3: "<H", 5: "<H", 6: "<H"}
INPUT_UNICODE = 4


def input_event(subtype, flags, *values):
    """One event: values as the subtype's payload (unicode: the UTF-8 bytes,
    whose count minus one goes into bits 6-7 of flags)."""
    if subtype == INPUT_UNICODE:
        utf8 = values[0]
        return struct.pack("<BB", subtype, (flags & 0x3F) | ((len(utf8) - 1) << 6)) + utf8
    form = INPUT_FORMS.get(subtype)
    return struct.pack("<BB", subtype, flags) + (struct.pack(form, *values) if form else b"")


def encode_input(events):
    return struct.pack("<H", len(events)) + b"".join(events)


@_decoding
def decode_input(r):
    """Events as (subtype, flags, payload bytes); unknown subtypes carry none."""
    events = []
    for _ in range(r.take("<H")):
        subtype, flags = r.take("<BB")
        if subtype == INPUT_UNICODE:
            payload = r.raw((flags >> 6) + 1)
        elif subtype in INPUT_FORMS:
            payload = r.raw(struct.calcsize(INPUT_FORMS[subtype]))
        else:
            payload = b""
        events.append((subtype, flags, payload))
    return {"events": events}


def rewrite_input(f):
    """The events a reader hands on (known subtypes), written as one message."""
    known = [e for e in f["events"] if 1 <= e[0] <= 6]
    return encode_input([struct.pack("<BB", s, fl) + p for s, fl, p in known])


MOUSE_POSITION, MOUSE_CURSOR, MOUSE_MODE, MOUSE_STATE = 1, 2, 3, 4
CURSOR_SHORT_SIDE, CURSOR_MAX_SIDE = 96, 1024
CURSOR_MAX_BLOCK = CURSOR_MAX_SIDE * CURSOR_MAX_SIDE * 4


def mouse(subtype, flags=0, x=0, y=0, value=0, cursor=None):
    """cursor: dict of kind, cursor_flags, reserved, x_hot, y_hot, width,
    height, and_mask, color, image. None where the writer refuses."""
    body = struct.pack("<BB", subtype, flags)
    if subtype == MOUSE_POSITION:
        return body + struct.pack("<hh", x, y)
    if subtype in (MOUSE_MODE, MOUSE_STATE):
        return body + bytes([value])
    if subtype != MOUSE_CURSOR:
        return body
    c = cursor
    if c["width"] > CURSOR_MAX_SIDE or c["height"] > CURSOR_MAX_SIDE:
        return None
    cursor_flags = c["cursor_flags"]
    if c["width"] > CURSOR_SHORT_SIDE or c["height"] > CURSOR_SHORT_SIDE:
        cursor_flags |= 1
    blocks = (c["and_mask"], c["color"], c["image"])
    if any(len(b) > CURSOR_MAX_BLOCK for b in blocks):
        return None
    if not cursor_flags & 1 and any(len(b) > 0xFFFF for b in blocks):
        return None
    body += struct.pack("<BBHHHHH", c["kind"], cursor_flags, c["reserved"], c["x_hot"],
                        c["y_hot"], c["width"], c["height"])
    body += struct.pack("<III" if cursor_flags & 1 else "<HHH", *(len(b) for b in blocks))
    return body + b"".join(blocks)


@_decoding
def decode_mouse(r):
    subtype, flags = r.take("<BB")
    fields = {"subtype": subtype, "flags": flags}
    if subtype == MOUSE_POSITION:
        fields["x"], fields["y"] = r.take("<hh")
    elif subtype in (MOUSE_MODE, MOUSE_STATE):
        fields["value"] = r.take("<B")
    elif subtype == MOUSE_CURSOR:
        kind, cursor_flags, reserved, x_hot, y_hot, width, height = r.take("<BBHHHHH")
        if width > CURSOR_MAX_SIDE or height > CURSOR_MAX_SIDE:
            raise _Short()
        lengths = r.take("<III" if cursor_flags & 1 else "<HHH")
        if any(n > CURSOR_MAX_BLOCK for n in lengths):
            raise _Short()
        and_mask, color, image = (r.raw(n) for n in lengths)
        fields["cursor"] = {"kind": kind, "cursor_flags": cursor_flags, "reserved": reserved,
                            "x_hot": x_hot, "y_hot": y_hot, "width": width, "height": height,
                            "and_mask": and_mask, "color": color, "image": image}
    return fields


def rewrite_mouse(f):
    return mouse(f["subtype"], f["flags"], f.get("x", 0), f.get("y", 0), f.get("value", 0),
                 f.get("cursor"))


# System-information record: typ 1 carries the general fields, flags bit 1
# the kernel block, flags bit 0 the platform block (with extras on platform 1).

def system_info(typ, flags=0, platform=0, detail=0, version=(0, 0, 0), edition=b"",
                display=b"", kernel=(b"", b"", b"", b""), platform_value=0,
                platform_fields=(0, 0, 0, 0, 0), platform_texts=(b"", b"")):
    body = struct.pack("<HH", typ, flags)
    if typ != 1:
        return body
    body += struct.pack("<BBHHH", platform, detail, *version)
    body += fixed(16, edition) + fixed(64, display)
    if flags & 2:
        body += b"".join(fixed(n, t) for n, t in zip((16, 16, 32, 128), kernel))
    if flags & 1:
        body += struct.pack("<H", platform_value)
        if platform == 1:
            body += struct.pack("<HIIHH", *platform_fields)
            body += fixed(32, platform_texts[0]) + fixed(64, platform_texts[1])
    return body


def _read_system_info(r, expected=0):
    typ, flags = r.take("<HH")
    if expected and typ != expected:
        raise _Short()
    info = {"typ": typ, "flags": flags}
    if typ != 1:
        return info
    platform, detail, *version = r.take("<BBHHH")
    info.update(platform=platform, detail=detail, version=tuple(version), edition=r.fixed(16),
                display=r.fixed(64))
    if flags & 2:
        info["kernel"] = tuple(r.fixed(n) for n in (16, 16, 32, 128))
    if flags & 1:
        info["platform_value"] = r.take("<H")
        if platform == 1:
            info["platform_fields"] = r.take("<HIIHH")
            info["platform_texts"] = (r.fixed(32), r.fixed(64))
    return info


def encode_system_info(info):
    extra = {k: info[k] for k in ("platform", "detail", "version", "edition", "display", "kernel",
                                  "platform_value", "platform_fields", "platform_texts")
             if k in info}
    return system_info(info["typ"], info["flags"], **extra)


decode_system_info = _decoding(_read_system_info)


def system(subtype, flags=0, info_type=0, info=None, code=0, value1=0, value2=0, text=b""):
    body = struct.pack("<BB", subtype, flags)
    if subtype == 1:
        return body + struct.pack("<H", info_type)
    if subtype == 2:
        return body + info
    if subtype == 3:
        return body + struct.pack("<HII", code, value1, value2) + fixed(256, text)
    return body


@_decoding
def decode_system(r):
    subtype, flags = r.take("<BB")
    fields = {"subtype": subtype, "flags": flags}
    if subtype == 1:
        fields["info_type"] = r.take("<H")
    elif subtype == 2:
        fields["info"] = _read_system_info(r)
    elif subtype == 3:
        fields["code"], fields["value1"], fields["value2"] = r.take("<HII")
        fields["text"] = r.fixed(256)
    return fields


def rewrite_system(f):
    info = encode_system_info(f["info"]) if "info" in f else None
    return system(f["subtype"], f["flags"], f.get("info_type", 0), info, f.get("code", 0),
                  f.get("value1", 0), f.get("value2", 0), f.get("text", b""))


def network(subtype, flags=0, first=(), second=()):
    """Lists of encoded addresses; None where the writer refuses."""
    body = struct.pack("<BB", subtype, flags)
    if subtype != 1:
        return body
    if len(first) > 16 or len(second) > 4:
        return None
    return body + struct.pack("<BB", len(first), len(second)) + b"".join(first) + b"".join(second)


def _read_network(r, expected=0):
    subtype, flags = r.take("<BB")
    if expected and subtype != expected:
        raise _Short()
    fields = {"subtype": subtype, "flags": flags}
    if subtype == 1:
        first, second = r.take("<BB")
        if first > 16 or second > 4:
            raise _Short()
        lists = []
        for count in (first, second):
            addresses = []
            for _ in range(count):
                parsed = decode_address(r.data[r.at:])
                if parsed is None:
                    raise _Short()
                addresses.append(parsed[0])
                r.at += parsed[1]
            lists.append(addresses)
        fields["first"], fields["second"] = lists
    return fields


decode_network = _decoding(_read_network)


def _rewrite_address(a):
    return encode_address(a["type"], a["flags"], a["value"], a["name"], a["ipv4"], a["ipv6"],
                          a["extra"])[0]


def rewrite_network(f):
    return network(f["subtype"], f["flags"], [_rewrite_address(a) for a in f.get("first", ())],
                   [_rewrite_address(a) for a in f.get("second", ())])


# ---- CAPABILITIES ---------------------------------------------------------------

CAPSET_NAMES = (b"OruTransport", b"OruSurface", b"OruUpdate", b"OruInput", b"OruMouse",
                b"OruAccess", b"OruNetwork", b"OruSystem")


def capset(name, body, size_delta=0):
    """One set: [u16 size][name as a fixed string of 64][body]."""
    head = fixed(64, name)
    return struct.pack("<H", 2 + len(head) + len(body) + size_delta) + head + body


def capabilities(sets, flags=0):
    return struct.pack("<IB", flags, len(sets)) + b"".join(sets)


def codec_def(codec_id, codec_flags, size=8, extra=b""):
    return struct.pack("<HHI", size, codec_id, codec_flags) + extra


def update_set(flags=0, quality=0, reserved=0, codec_id=0, perf=0, codecs=()):
    return (struct.pack("<IBBHIB", flags, quality, reserved, codec_id, perf, len(codecs))
            + b"".join(codecs))


def def_list_set(defs, flags=0, reserved=0):
    return struct.pack("<IIB", flags, reserved, len(defs)) + b"".join(
        struct.pack("<HH", i, f) for i, f in defs)


def _read_set_body(r, name):
    if name == b"OruUpdate":
        flags, quality, reserved, codec_id, perf, count = r.take("<IBBHIB")
        codecs = []
        for _ in range(count):
            size = r.take("<H")
            if size < 8:
                raise _Short()
            codec, codec_flags = r.take("<HI")
            r.raw(size - 8)
            codecs.append((codec, codec_flags))
        return {"flags": flags, "quality": quality, "reserved": reserved, "codec_id": codec_id,
                "perf": perf, "codecs": codecs}
    if name in (b"OruInput", b"OruAccess"):
        flags, reserved, count = r.take("<IIB")
        return {"flags": flags, "reserved": reserved,
                "defs": [r.take("<HH") for _ in range(count)]}
    if name == b"OruMouse":
        return dict(zip(("flags", "v1", "v2", "v3"), r.take("<IBBH")))
    fields = {"flags": r.take("<I")}
    if not fields["flags"] & 1:
        return fields
    if name == b"OruSurface":
        parsed = decode_surface(r.data[r.at:], 1)
        if parsed is None:
            raise _Short()
        fields["surface"] = parsed[0]
        r.at += parsed[1]
    elif name == b"OruNetwork":
        fields["network"] = _read_network(r, 1)
    elif name == b"OruSystem":
        fields["info"] = _read_system_info(r, 1)
    return fields


def decode_capabilities(data, side):
    """The remote list a side (0 viewer, 1 sharer) keeps, as (name, fields)
    in first-arrival order with the last values; None when refused. A sharer
    skips a viewer's "OruAccess" set like an unknown one."""
    r = _Reader(data)
    try:
        r.take("<I")
        remote = {}
        for _ in range(r.take("<B")):
            start = r.at
            size = r.take("<H")
            name = r.fixed(64)
            end = start + size
            if not name or end < r.at or end > len(r.data):
                return None
            if name in CAPSET_NAMES and not (side == 1 and name == b"OruAccess"):
                remote[name] = _read_set_body(r, name)
                if r.at > end:
                    return None
            r.at = end
    except _Short:
        return None
    return list(remote.items())


def _rewrite_set_body(name, f):
    if name == b"OruUpdate":
        return update_set(f["flags"], f["quality"], f["reserved"], f["codec_id"], f["perf"],
                          [codec_def(c, fl) for c, fl in f["codecs"]])
    if name in (b"OruInput", b"OruAccess"):
        return def_list_set(f["defs"], f["flags"], f["reserved"])
    if name == b"OruMouse":
        return struct.pack("<IBBH", f["flags"], f["v1"], f["v2"], f["v3"])
    body = struct.pack("<I", f["flags"])
    if not f["flags"] & 1:
        return body
    if name == b"OruSurface":
        s = f["surface"]
        body += surface(1, s["flags"], s["sequence_id"], s["width"], s["height"], s["surfaces"])
    elif name == b"OruNetwork":
        body += rewrite_network(f["network"])
    elif name == b"OruSystem":
        body += encode_system_info(f["info"])
    return body


def rewrite_capabilities(remote):
    """The remote list written back as a CAPABILITIES body."""
    return capabilities([capset(name, _rewrite_set_body(name, f)) for name, f in remote])


# Body decoders by message type.
DECODERS = {
    0: decode_status,
    1: decode_handshake,
    2: decode_negotiate,
    3: decode_authenticate,
    4: decode_associate,
    6: decode_channel,
    7: decode_activate,
    8: decode_terminate,
    65: decode_surface,
    66: decode_update,
    67: decode_input,
    68: decode_mouse,
    69: decode_network,
    70: decode_access,
    71: decode_desktop,
    72: decode_system,
    73: decode_session,
    80: decode_sharing,
}

# What the C++ codec writes back for a body it read, by message type.
REWRITERS = {
    66: rewrite_update,
    67: rewrite_input,
    68: rewrite_mouse,
    69: rewrite_network,
    72: rewrite_system,
}
