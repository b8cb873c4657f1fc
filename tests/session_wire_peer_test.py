#!/usr/bin/env python3
"""Checks the C++ session wire codec against the independent Python one.

Builds tables of values for every field form, the frame header and the
message bodies (connection sequence, control, graphics, input, mouse,
system, network and capability sets), encodes and decodes them with
tests/peers/session_wire.py,
runs the same commands through proto_tool (one run, one command per line)
and compares every answer. Usage: session_wire_peer_test.py <proto_tool>.
Prints "N passed, M failed" last and exits non-zero on any failure.
"""

import os
import random
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree clean
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import sanitizer_report  # noqa: E402
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "peers"))

import session_wire as wire  # noqa: E402

TIMEOUT_SECONDS = 120
RANDOM_PER_FORM = 200

INT_RANGES = {
    "varu16": (0, 2**16 - 1),
    "vari16": (-2**15, 2**15 - 1),
    "varu32": (0, 2**32 - 1),
    "vari32": (-2**31, 2**31 - 1),
    "varu64": (0, 2**64 - 1),
    "vari64": (-2**63, 2**63 - 1),
}


def hexs(data):
    return data.hex() if data else "-"


class Table:
    """Commands for proto_tool with the answers the Python codec expects."""

    def __init__(self):
        self.commands = []
        self.expected = []

    def add(self, command, answer):
        self.commands.append(command)
        self.expected.append(answer)


def read_answer(decoded, describe):
    return "refused" if decoded is None else describe(*decoded)


def add_truncations(table, form, data, decode, describe):
    """Every proper prefix of data, as the Python reader answers it."""
    for cut in range(len(data)):
        table.add(f"{form} r {hexs(data[:cut])}", read_answer(decode(data[:cut]), describe))


def integer_tables(table, rng):
    for form, (low, high) in INT_RANGES.items():
        count_bits, signed, steps = wire.VAR_FORMS[form]
        values = {low, high, 0, 1, -1 if signed else 2}
        for maximum, _ in steps:
            values.update({maximum, maximum + 1})
            if signed:
                values.update({-maximum, -maximum - 1})
        values.update(rng.randint(low, high) for _ in range(RANDOM_PER_FORM))
        for bits in range(1, 64):
            values.add(rng.randint(0, 2**bits))
            if signed:
                values.add(-rng.randint(0, 2**bits))
        values = sorted(v for v in values if low <= v <= high)
        for value in values:
            encoded = wire.encode_var(form, value)
            table.add(f"{form} w {value}", "refused" if encoded is None else encoded.hex())

        # The reader over every count with random magnitudes: forms the
        # writer never produces included, then every truncation.
        describe = lambda value, consumed: f"{value} {consumed}"  # noqa: E731
        for count in range(2**count_bits):
            for _ in range(20):
                first = (count << (8 - count_bits)) | rng.randint(0, 2**(8 - count_bits) - 1)
                data = bytes([first]) + rng.randbytes(count) + rng.randbytes(rng.randint(0, 2))
                table.add(f"{form} r {data.hex()}",
                          read_answer(wire.decode_var(form, data), describe))
            add_truncations(table, form, bytes([count << (8 - count_bits)]) + bytes(count),
                            lambda d, f=form: wire.decode_var(f, d), describe)


def string_tables(table, rng):
    texts = [None, b"", b"a", b"ab\0cd", bytes(range(1, 200)), rng.randbytes(300),
             rng.randbytes(70000)]
    describe = lambda text, consumed: f"{hexs(text)} {len(text)} {consumed}"  # noqa: E731
    for form in ("string", "varstr", "lrgstr"):
        for text in texts:
            if form == "string" and text is not None and len(text) > 0xFFFF:
                continue
            encoded = wire.encode_string(form, text)
            argument = "null" if text is None else hexs(text)
            table.add(f"{form} w {argument}", "refused" if encoded is None else encoded.hex())
            decode = lambda d, f=form: wire.decode_string(f, d)  # noqa: E731
            table.add(f"{form} r {encoded.hex()}", read_answer(decode(encoded), describe))
            if len(encoded) < 400:
                add_truncations(table, form, encoded, decode, describe)
        # A record length shorter than the bytes: the next byte is the terminator as held.
        for text, length in ((b"abX", 2), (b"xyz", 0)):
            encoded = wire.encode_string(form, text, length)
            table.add(f"{form} w {text.hex()} {length}", encoded.hex())
    # VarStr lengths at the VarU32 writer's edges.
    for length in (63, 64, 0x3FFF, 0x4000, 0x3FFFFF, 0x400000):
        encoded = wire.encode_string("varstr", b"q", length)
        table.add(f"varstr w 71 {length}", "refused" if encoded is None else encoded.hex())
    for bad in ("ffff61", "c0", "bfffff00", "ffffffff00", "00000001"):
        for form in ("string", "varstr", "lrgstr"):
            data = bytes.fromhex(bad)
            table.add(f"{form} r {bad}",
                      read_answer(wire.decode_string(form, data), describe))


def buffer_tables(table, rng):
    describe = lambda data, consumed: (  # noqa: E731
        f"{data.hex() if data else 'null'} {len(data) if data else 0} {consumed}")
    for form in ("buffer", "varbuf", "lrgbuf"):
        for data in (None, b"", b"\0", rng.randbytes(3), rng.randbytes(64), rng.randbytes(20000)):
            encoded = wire.encode_buffer(form, data)
            argument = "null" if data is None else hexs(data)
            table.add(f"{form} w {argument}", encoded.hex())
            decode = lambda d, f=form: wire.decode_buffer(f, d)  # noqa: E731
            table.add(f"{form} r {encoded.hex()}", read_answer(decode(encoded), describe))
            if len(encoded) < 100:
                add_truncations(table, form, encoded, decode, describe)


def fixed_tables(table, rng):
    for capacity in wire.FIXED_CAPACITIES:
        form = f"str{capacity}"
        for length in sorted({0, 1, capacity - 1, min(capacity, 255), 255, rng.randint(0, 255)}):
            area = rng.randbytes(rng.randint(0, capacity))
            encoded, after = wire.encode_fixed(capacity, length, area)
            table.add(f"{form} w {length} {hexs(area)}", f"{encoded.hex()} {after}")
        describe = lambda text, consumed: f"{hexs(text)} {len(text)} {consumed}"  # noqa: E731
        decode = lambda d, c=capacity: wire.decode_fixed(c, d)  # noqa: E731
        for length in sorted({0, 5, capacity - 1, min(capacity, 255)}):
            data = bytes([length]) + rng.randbytes(length + 1) + b"\x7e"
            table.add(f"{form} r {data.hex()}", read_answer(decode(data), describe))
            add_truncations(table, form, data[:length + 2], decode, describe)


def address_tables(table, rng):
    describe = lambda r, consumed: " ".join(  # noqa: E731
        [str(r["size"]), str(r["type"]), str(r["flags"]), str(r["value"]), hexs(r["name"]),
         r["ipv4"].hex(), r["ipv6"].hex(), r["extra"].hex(), str(consumed)])
    names = [b"", b"a", b"host.example", rng.randbytes(255)]
    for kind in (0, 1, 2, 3, 4, 9):
        for flags in (0, 0x1, 0x4, 0x100, 0x104, 0x105, 0xFFFF):
            name = rng.choice(names)
            ipv4, ipv6, extra = rng.randbytes(4), rng.randbytes(16), rng.randbytes(16)
            value = rng.randint(0, 0xFFFF)
            encoded, size, after = wire.encode_address(kind, flags, value, name, ipv4, ipv6, extra)
            table.add(f"address w {kind} {flags} {value} {hexs(name)} {ipv4.hex()} {ipv6.hex()} "
                      f"{extra.hex()}", f"{encoded.hex()} {size} {after}")
            table.add(f"address r {encoded.hex()}",
                      read_answer(wire.decode_address(encoded), describe))
            # A larger declared size is skipped whole; a smaller one is refused.
            grown = (size + 5).to_bytes(2, "little") + encoded[2:] + rng.randbytes(5)
            table.add(f"address r {grown.hex()}", read_answer(wire.decode_address(grown), describe))
            if size > 8:
                shrunk = (size - 1).to_bytes(2, "little") + encoded[2:]
                table.add(f"address r {shrunk.hex()}",
                          read_answer(wire.decode_address(shrunk), describe))
            if len(encoded) < 60:
                add_truncations(table, "address", encoded, wire.decode_address, describe)


def frame_tables(table, rng):
    for length in (0, 1, 4, 65535, 65536, 65537, 200000):
        for message_type, flags in ((0, 0), (66, 0), (17, 1), (255, 0x0F)):
            header = wire.encode_header(message_type, flags, length)
            table.add(f"frame w {message_type} {flags} {length}",
                      f"{header.hex()} {len(header)} {len(header) + length}")

    def describe(result):
        if result[0] == "whole":
            _, message_type, flags, header_size, body, _ = result
            return f"1 {message_type} {flags} {header_size} {len(body)}"
        if result[0] == "partial":
            return "0" if len(result) == 1 else f"0 {result[1]} {result[2]}"
        return "-1"

    samples = [
        wire.encode_frame(7, 0, b""),
        wire.encode_frame(66, 0, rng.randbytes(300)),
        wire.encode_frame(5, 1, rng.randbytes(3)),
        bytes.fromhex("050000000042") + rng.randbytes(5),
        bytes.fromhex("000000000109"),
        bytes.fromhex("0000000400") + b"\x42",
        bytes.fromhex("0100000400") + b"\x42",
        bytes.fromhex("ffffff7f0042"),
        bytes.fromhex("00000582"),
        bytes.fromhex("0100088001ffff"),
    ]
    for data in samples:
        for cut in sorted({0, 3, 4, 5, 6, len(data) - 1, len(data)}):
            if 0 <= cut <= len(data):
                part = data[:cut]
                table.add(f"frame r {hexs(part)}", describe(wire.decode_frame(part)))


def message_tables(table, rng):
    name = lambda n: rng.randbytes(n).replace(b"\0", b"x")  # noqa: E731
    bodies = [
        (0, wire.status(0xC0000000)),
        (1, wire.handshake(20, 1, 7)),
        (1, wire.handshake(20, 1, 7, flags=1, code=0x150001)),
        (2, wire.negotiate(1, [1, 2, 8])),
        (2, wire.negotiate(1, [])),
        (2, wire.negotiate(0xFFFFFFFF, list(rng.randbytes(255)))),
        (3, wire.authenticate(1, auth_type=2, token=rng.randbytes(40))),
        (3, wire.authenticate(1, auth_type=1)),
        (3, wire.authenticate(2)),
        (3, wire.authenticate(3, flags=1, code=0x8017FFFF)),
        (3, wire.authenticate(9, flags=4)),
        (4, wire.associate(1, value=1)),
        (4, wire.associate(2, value=4)),
        (4, wire.associate(3, value=0x8000, code=-5)),
        (4, wire.associate(8)),
        (6, wire.channel(1, 0, [(4, b"clipboard"), (0, b"chat"), (7, name(63))])),
        (6, wire.channel(10, 3, [])),
        (6, wire.channel(11, 1)),
        (6, wire.channel(2, 0, [(i, name(rng.randint(0, 63))) for i in range(255)])),
        (7, wire.activate()),
        (8, wire.terminate(0x80010001)),
        (65, wire.surface(1, 0, 7, 3840, 1080, [(0x19, 1, 0, (0, 0, 1920, 1080)),
                                               (0, 2, 1, (1920, 0, 3840, 1080))])),
        (65, wire.surface(3, 0, 1, 800, 600, [(8, 5, 0, (-800, -600, 0, 0))] * 16)),
        (65, wire.surface(2, 0, 7, value=1)),
        (65, wire.surface(4, 0, 0, value=0xFFFFFFFF)),
        (65, wire.surface(5, 0, 7, surface_id=2)),
        (65, wire.surface(6, 0, 7, reserved=1, surface_id=2)),
        (65, wire.surface(9, 1, 3)),
        (70, wire.access(1, 0, 3, 30)),
        (70, wire.access(2, 0x80, 4, 2)),
        (70, wire.access(3, 0, 6, 1)),
        (70, wire.access(4)),
        (71, wire.desktop(1, 0, 5, 6, b"hi")),
        (71, wire.desktop(2)),
        (73, wire.session(2, 0, 0x1234)),
        (73, wire.session(3)),
        (80, wire.sharing(1, 0, b"back soon")),
        (80, wire.sharing(1, 0, b"")),
        (80, wire.sharing(1, 0, name(255))),
        (80, wire.sharing(2)),
        (80, wire.sharing(3, 1)),
    ]
    for message_type, body in bodies:
        decoded = wire.DECODERS[message_type](body)
        assert decoded is not None and decoded[1] == len(body), (message_type, body.hex())
        table.add(f"msg {message_type} {body.hex()}", body.hex())
        if len(body) < 300:
            for cut in range(len(body)):
                part = body[:cut]
                answer = "refused" if wire.DECODERS[message_type](part) is None else "?"
                table.add(f"msg {message_type} {hexs(part)}", answer)
    # Malformed beyond truncation.
    bad = [
        (6, "01000100000000" + "40" + "6e" * 64 + "00"),
        (65, wire.surface(1, 0, 1, 4, 3, [(0, 1, 0, (0, 0, 4, 3))]).hex()[:16] + "11"
         + ("1000" + "00" * 14) * 17),
        (65, "010001000400030001" + "0100" + "00"),
    ]
    for message_type, body in bad:
        data = bytes.fromhex(body)
        assert wire.DECODERS[message_type](data) is None, body
        table.add(f"msg {message_type} {body}", "refused")


def rewritten(message_type, body):
    """What proto_tool answers for "msg": the body read and written back."""
    decoded = wire.DECODERS[message_type](body)
    if decoded is None:
        return "refused"
    out = wire.REWRITERS[message_type](decoded[0])
    return "refused" if out is None else hexs(out)


def add_bodies(table, message_type, bodies, truncate_below=300):
    for body in bodies:
        table.add(f"msg {message_type} {hexs(body)}", rewritten(message_type, body))
        if len(body) < truncate_below:
            for cut in range(len(body)):
                part = body[:cut]
                table.add(f"msg {message_type} {hexs(part)}", rewritten(message_type, part))


def random_rect(rng):
    return tuple(rng.randint(0, 0xFFFF) for _ in range(4))


def update_tables(table, rng):
    regions = lambda n, m: [(rng.randint(0, 0xFFFF), rng.randint(0, 255),  # noqa: E731
                             [random_rect(rng) for _ in range(m)]) for _ in range(n)]
    bodies = [
        wire.update_graphics(2, 5, (10, -2, 64, 32)),
        wire.update_graphics(3, 0xFFFF, (-8, 8, 2, 2), rng.randbytes(5), flags=1, reserved1=7,
                             reserved2=9),
        wire.update_graphics(2, 1, (0, 0, 1920, 1080), rng.randbytes(300)),
        wire.update_regions(2, 1),
        wire.update_regions(3, 0, regions(2, 1)),
        wire.update_regions(2, 0, regions(16, 16)),
        wire.update_regions(3, 0, regions(rng.randint(1, 16), rng.randint(0, 16))),
        # A whole-surface request that still carries regions is written back without them.
        struct.pack("<BBBB", 2, 1, 0, 1) + struct.pack("<HBB", 1, 0, 1) + bytes(8),
        bytes.fromhex("03000700"),
        bytes.fromhex("0407"),
        bytes.fromhex("0000"),
        bytes.fromhex("ff01"),
    ]
    add_bodies(table, 66, bodies)
    bad = [
        wire.update_graphics(2, 0, (0, 0, 2, 2), b"abcd")[:-1],
        wire.update_graphics(2, 0, (0, 0, 2, 2))[:20] + b"\xff\xff\xff\xff",
        struct.pack("<BBBB", 2, 0, 0, 17) + bytes(4 * 17),
        struct.pack("<BBBB", 3, 0, 0, 1) + struct.pack("<HBB", 0, 0, 17) + bytes(8 * 17),
    ]
    add_bodies(table, 66, bad, truncate_below=0)
    for body in bad:
        assert rewritten(66, body) == "refused", body.hex()


def random_event(rng):
    subtype = rng.choice([1, 2, 3, 4, 5, 6, 0, 7, 99])
    flags = rng.randint(0, 255)
    if subtype in (1, 2):
        return wire.input_event(subtype, flags, rng.randint(-32768, 32767),
                                rng.randint(-32768, 32767))
    if subtype in (3, 5, 6):
        return wire.input_event(subtype, flags, rng.randint(0, 0xFFFF))
    if subtype == 4:
        return wire.input_event(4, flags, rng.randbytes(rng.randint(1, 4)))
    return wire.input_event(subtype, flags)


def input_tables(table, rng):
    bodies = [
        wire.encode_input([]),
        wire.encode_input([wire.input_event(4, 0xC0, b"\xf0\x9f\x98\x80"),
                           wire.input_event(4, 0, b"A")]),
        wire.encode_input([wire.input_event(s, 1, *v) for s, v in
                           ((1, (100, -1)), (2, (0, 120)), (3, (0x1e,)), (5, (1,)), (6, (16,)))]),
    ]
    bodies += [wire.encode_input([random_event(rng) for _ in range(rng.randint(1, 20))])
               for _ in range(40)]
    bodies += [bytes.fromhex("ffff03001e00"), bytes.fromhex("0100")]
    add_bodies(table, 67, bodies, truncate_below=120)


def cursor(rng, width, height, flags=0, blocks=None):
    if blocks is None:
        blocks = [rng.randbytes(rng.choice([0, 1, 7, 200])) for _ in range(3)]
    return {"kind": rng.randint(0, 2), "cursor_flags": flags, "reserved": rng.randint(0, 3),
            "x_hot": rng.randint(0, width), "y_hot": rng.randint(0, height), "width": width,
            "height": height, "and_mask": blocks[0], "color": blocks[1], "image": blocks[2]}


def mouse_tables(table, rng):
    bodies = [
        wire.mouse(1, 3, 10, -10),
        wire.mouse(1, 0, -32768, 32767),
        wire.mouse(3, 0, value=1),
        wire.mouse(3, 0, value=3),
        wire.mouse(4, 0, value=2),
        wire.mouse(0, 1),
        wire.mouse(5, 9),
        wire.mouse(255, 0),
    ]
    for width, height, flags in ((96, 96, 0), (97, 10, 0), (10, 97, 0), (1, 1, 0), (32, 32, 1),
                                 (1024, 1024, 0), (0, 0, 0), (96, 96, 0xFE)):
        bodies.append(wire.mouse(2, rng.randint(0, 255), cursor=cursor(rng, width, height, flags)))
    bodies.append(wire.mouse(2, 0, cursor=cursor(rng, 40, 40, 0, [b"", b"", bytes(40 * 40 * 4)])))
    add_bodies(table, 68, bodies)
    wide = struct.pack("<BBBBHHHHH", 2, 0, 2, 0, 0, 0, 0, 1025, 1) + bytes(6)
    tall = struct.pack("<BBBBHHHHH", 2, 0, 2, 1, 0, 0, 0, 1, 1025) + bytes(12)
    short = struct.pack("<BBBBHHHHH", 2, 0, 0, 0, 0, 0, 0, 1, 1) + struct.pack("<HHH", 2, 1, 1)
    huge = struct.pack("<BBBBHHHHH", 2, 0, 2, 1, 0, 0, 0, 1, 1) + struct.pack("<III", 0, 0,
                                                                             0xFFFFFFFF)
    # A block one byte above the limit, with every byte present.
    limit = wire.CURSOR_MAX_BLOCK + 1
    over = struct.pack("<BBBBHHHHH", 2, 0, 2, 1, 0, 0, 0, 1, 1) + struct.pack("<III", 0, 0, limit)
    bad = [wide, tall, short + b"abc", huge + b"x", over + bytes(limit)]
    add_bodies(table, 68, bad, truncate_below=0)
    for body in bad:
        assert rewritten(68, body) == "refused", body.hex()


def random_text(rng, capacity):
    return rng.randbytes(rng.randint(0, capacity - 1))


def random_info(rng, typ=1, flags=None, platform=None):
    flags = rng.randint(0, 3) if flags is None else flags
    platform = rng.choice([1, 2, 3]) if platform is None else platform
    return wire.system_info(
        typ, flags, platform, rng.randint(0, 255),
        tuple(rng.randint(0, 0xFFFF) for _ in range(3)), random_text(rng, 16),
        random_text(rng, 64), tuple(random_text(rng, n) for n in (16, 16, 32, 128)),
        rng.randint(0, 0xFFFF),
        (rng.randint(0, 0xFFFF), rng.randint(0, 2**32 - 1), rng.randint(0, 2**32 - 1),
         rng.randint(0, 0xFFFF), rng.randint(0, 0xFFFF)),
        (random_text(rng, 32), random_text(rng, 64)))


def system_tables(table, rng):
    bodies = [
        wire.system(1, 0, info_type=1),
        wire.system(2, 0x80, info=wire.system_info(2, 5)),
        wire.system(2, 0, info=wire.system_info(1, 0, 3, 3, (12, 0, 0), b"", b"Debian 12.0.0")),
        wire.system(3, 0, code=5, value1=1, value2=2, text=b"hi"),
        wire.system(3, 0, text=rng.randbytes(255)),
        wire.system(4, 1),
    ]
    for flags in range(4):
        for platform in (1, 3):
            bodies.append(wire.system(2, 0, info=random_info(rng, 1, flags, platform)))
    add_bodies(table, 72, bodies, truncate_below=200)
    head = wire.system(2, 0, info=b"")
    bad = [
        head + struct.pack("<HHBBHHH", 1, 0, 3, 3, 0, 0, 0) + bytes([16]) + bytes(17) + b"\0\0",
        head + struct.pack("<HHBBHHH", 1, 0, 3, 3, 0, 0, 0) + b"\0\0" + bytes([64]) + bytes(65),
        head + struct.pack("<HHBBHHH", 1, 2, 3, 3, 0, 0, 0) + bytes(4) + bytes([16]) + bytes(17),
        head + struct.pack("<HHBBHHH", 1, 1, 1, 0, 0, 0, 0) + bytes(4) + bytes(16) + bytes([32])
        + bytes(33) + bytes(2),
        wire.system(3, 0)[:2] + struct.pack("<HII", 0, 0, 0) + b"\xff" + bytes(100),
    ]
    add_bodies(table, 72, bad, truncate_below=0)
    for body in bad:
        assert rewritten(72, body) == "refused", body.hex()


def random_address(rng):
    kind = rng.choice([1, 2, 4, 9])
    flags = rng.choice([0, 1, 0x104, 0x105])
    name = rng.randbytes(rng.randint(0, 20))
    encoded = wire.encode_address(kind, flags, rng.randint(0, 0xFFFF), name, rng.randbytes(4),
                                  rng.randbytes(16), rng.randbytes(16))[0]
    if rng.random() < 0.3:  # a larger declared size: skipped by the reader, rewritten exactly
        encoded = (len(encoded) + 3).to_bytes(2, "little") + encoded[2:] + rng.randbytes(3)
    return encoded


def network_tables(table, rng):
    bodies = [
        wire.network(1),
        wire.network(1, 0, [random_address(rng) for _ in range(16)],
                     [random_address(rng) for _ in range(4)]),
        wire.network(2, 5),
    ]
    bodies += [wire.network(1, rng.randint(0, 255),
                            [random_address(rng) for _ in range(rng.randint(0, 16))],
                            [random_address(rng) for _ in range(rng.randint(0, 4))])
               for _ in range(20)]
    add_bodies(table, 69, bodies, truncate_below=100)
    bad = [
        struct.pack("<BBBB", 1, 0, 17, 0) + bytes(8) * 17,
        struct.pack("<BBBB", 1, 0, 0, 5) + bytes(8) * 5,
        struct.pack("<BBBB", 1, 0, 1, 0) + struct.pack("<HH", 4, 0),
    ]
    add_bodies(table, 69, bad, truncate_below=0)
    for body in bad:
        assert rewritten(69, body) == "refused", body.hex()


def sharer_sets(rng):
    surface = wire.surface(1, 0, 0, 1920, 1080, [(9, 0, 0, (0, 0, 1920, 1080))])
    return [
        wire.capset(b"OruTransport", bytes(4)),
        wire.capset(b"OruSurface", struct.pack("<I", 3) + surface),
        wire.capset(b"OruUpdate", wire.update_set(codecs=[wire.codec_def(2, 1),
                                                          wire.codec_def(3, 0)])),
        wire.capset(b"OruInput", wire.def_list_set([(a, 0) for a in (16, 17, 18, 20, 21, 22,
                                                                     23)])),
        wire.capset(b"OruMouse", struct.pack("<IBBH", 1, 1, 0, 0)),
        wire.capset(b"OruAccess", wire.def_list_set([(i, rng.randint(1, 4)) for i in range(1,
                                                                                         7)])),
        wire.capset(b"OruNetwork", struct.pack("<I", 1)
                    + wire.network(1, 0, [random_address(rng)], [random_address(rng)])),
        wire.capset(b"OruSystem", struct.pack("<I", 1) + random_info(rng)),
    ]


def capability_tables(table, rng):
    def add(body, truncate=False):
        for side in (0, 1):
            remote = wire.decode_capabilities(body, side)
            answer = "refused" if remote is None else wire.rewrite_capabilities(remote).hex()
            table.add(f"caps {side} {hexs(body)}", answer)
            if truncate:
                for cut in range(0, len(body), 7):
                    part = body[:cut]
                    remote = wire.decode_capabilities(part, side)
                    answer = ("refused" if remote is None
                              else wire.rewrite_capabilities(remote).hex())
                    table.add(f"caps {side} {hexs(part)}", answer)

    sets = sharer_sets(rng)
    add(wire.capabilities([]))
    add(wire.capabilities(sets), truncate=True)
    for _ in range(30):
        chosen = [rng.choice(sets) for _ in range(rng.randint(1, 10))]
        add(wire.capabilities(chosen))
    unknown = wire.capset(b"OruFuture", rng.randbytes(17))
    assert len(unknown) == 30
    update = lambda q, codecs: wire.capset(b"OruUpdate", wire.update_set(  # noqa: E731
        quality=q, codec_id=q, codecs=codecs))
    grab = wire.capset(b"OruAccess", wire.def_list_set([(i, 1) for i in range(1, 7)]))
    cases = [
        [unknown, sets[4]],
        [update(3, [wire.codec_def(3, 0)]), sets[0], update(1, [])],
        [wire.capset(b"OruMouse", struct.pack("<IBBH", 1, 1, 0, 0) + b"\xaa\xbb\xcc\xdd")],
        [update(2, [wire.codec_def(2, 1, 12, b"\xee" * 4), wire.codec_def(3, 0)])],
        [update(2, [wire.codec_def(2, 1, 6)[:6]])],
        [wire.capset(b"", bytes(4))],
        [wire.capset(b"OruTransport", bytes(4), -8)],
        [wire.capset(b"OruMouse", struct.pack("<IBBH", 1, 1, 0, 0), -1)],
        [wire.capset(b"OruTransport", bytes(4), 1)],
        [wire.capset(b"OruOther", b"\0", 200)],
        [wire.capset(b"OruSurface", struct.pack("<I", 1) + wire.surface(2, 0, 0, value=0))],
        [wire.capset(b"OruNetwork", struct.pack("<I", 1) + wire.network(2))],
        [wire.capset(b"OruSystem", struct.pack("<I", 1) + wire.system_info(2))],
        [wire.capset(b"OruSurface", struct.pack("<I", 1))],
        [wire.capset(b"OruSurface", struct.pack("<I", 2)), wire.capset(b"OruSystem", bytes(4))],
        [sets[0], grab],
        [grab, wire.capset(b"OruAccess", wire.def_list_set([(5, 4)]))],
    ]
    for chosen in cases:
        add(wire.capabilities(chosen))
    # More sets counted than present, and no count at all.
    add(struct.pack("<IB", 0, 2) + sets[0])
    add(bytes(4))


def run_tool(tool, commands):
    completed = sanitizer_report.run([tool], input="\n".join(commands) + "\n", text=True,
                                     timeout=TIMEOUT_SECONDS, check=False)
    return completed.returncode, completed.stdout.splitlines(), completed.stderr


def main():
    if len(sys.argv) != 2:
        print("usage: session_wire_peer_test.py <proto_tool>", file=sys.stderr)
        return 2
    # A fixed seed keeps a failure reproducible.
    rng = random.Random(0x5E55)
    table = Table()
    for build in (integer_tables, string_tables, buffer_tables, fixed_tables, address_tables,
                  frame_tables, message_tables, update_tables, input_tables, mouse_tables,
                  system_tables, network_tables, capability_tables):
        build(table, rng)

    status, lines, errors = run_tool(sys.argv[1], table.commands)
    passed = failed = 0
    if status != 0 or len(lines) != len(table.commands):
        print(f"FAIL: proto_tool exited {status} after {len(lines)} of {len(table.commands)} "
              f"answers\n{errors[-2000:]}")
        failed += 1
    for command, want, got in zip(table.commands, table.expected, lines):
        # "?" accepts any answer but a refusal: the C++ side only has to read the body.
        ok = got != "refused" if want == "?" else got == want
        if ok:
            passed += 1
        else:
            failed += 1
            print(f"FAIL: {command[:160]}\n  python: {want[:160]}\n  c++:    {got[:160]}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
