#!/usr/bin/env python3
"""Independent MessagePack peer for the tests of the MessagePack layer and of
the RPC parameter codec, built on python3-msgpack (packb/unpackb with
use_bin_type=True) and an RPC parameter codec written here from the
description of the parameter blocks.

Reads commands from standard input, one per line, and prints one answer line
per command (JSON answers are compact):
  pack DESCRIPTOR            hex of the element DESCRIPTOR describes
  unpack HEX                 DESCRIPTOR of the one element in HEX
  params-write DIR DEFS VALUES   hex of the parameter array of direction DIR
  params-read DIR DEFS HEX       VALUES read from the parameter array in HEX
HEX is "-" when empty. A DESCRIPTOR is JSON: {"nil":null}, {"bool":b},
{"int":n}, {"f32":x}, {"f64":x}, {"str":s}, {"bin":hex}, {"array":[...]},
{"map":[[k,v],...]}, {"ext":[type,hex]}. DEFS lists the parameter records
as type,flags,size,count separated by ";". VALUES is a JSON list with one
value per record (null for records of the other direction): integers for
the numeric, boolean and handle types, numbers for floats, lists for
fixed-length arrays, a text or null for strings, hex for byte blocks. A
failure answers {"error":"..."}.
"""

import json
import sys

try:
    import msgpack
except ImportError:
    print("python3-msgpack is missing")
    sys.exit(1)

# Type codes and flags of the parameter records.
NIL, UINT8, UINT16, UINT32, UINT64, INT8, INT16, INT32, INT64 = range(1, 10)
BOOL, FLOAT, DOUBLE, STRING, BYTES, HANDLE = 10, 11, 12, 13, 14, 16
PARAM_OUT, PARAM_POINTER = 0x2, 0x10
RANGES = {
    UINT8: (0, 2**8 - 1), UINT16: (0, 2**16 - 1), UINT32: (0, 2**32 - 1),
    UINT64: (0, 2**64 - 1), INT8: (-2**7, 2**7 - 1), INT16: (-2**15, 2**15 - 1),
    INT32: (-2**31, 2**31 - 1), INT64: (-2**63, 2**63 - 1), HANDLE: (0, 2**32 - 1),
}
NUMERIC = (set(RANGES) - {HANDLE}) | {BOOL, FLOAT, DOUBLE}
MARSHALLED = NUMERIC | {STRING, BYTES, HANDLE}
STRING_ALLOC_MAX = 65534

PACKER = msgpack.Packer(use_bin_type=True)
PACKER32 = msgpack.Packer(use_bin_type=True, use_single_float=True)


class ParamError(Exception):
    pass


def pack(descriptor):
    ((kind, value),) = descriptor.items()
    if kind == "nil":
        return PACKER.pack(None)
    if kind in ("bool", "int", "str"):
        return PACKER.pack(value)
    if kind == "f32":
        return PACKER32.pack(float(value))
    if kind == "f64":
        return PACKER.pack(float(value))
    if kind == "bin":
        return PACKER.pack(bytes.fromhex(value))
    if kind == "array":
        return PACKER.pack_array_header(len(value)) + b"".join(pack(v) for v in value)
    if kind == "map":
        return PACKER.pack_map_header(len(value)) + b"".join(
            pack(k) + pack(v) for k, v in value)
    if kind == "ext":
        return PACKER.pack(msgpack.ExtType(value[0], bytes.fromhex(value[1])))
    raise ValueError(kind)


def describe(value, first_byte=None):
    if value is None:
        return {"nil": None}
    if isinstance(value, bool):
        return {"bool": value}
    if isinstance(value, int):
        return {"int": value}
    if isinstance(value, float):
        return {"f32" if first_byte == 0xCA else "f64": value}
    if isinstance(value, str):
        return {"str": value}
    if isinstance(value, bytes):
        return {"bin": value.hex()}
    if isinstance(value, list):
        return {"array": [describe(v) for v in value]}
    if isinstance(value, dict):
        return {"map": [[describe(k), describe(v)] for k, v in value.items()]}
    if isinstance(value, msgpack.ExtType):
        return {"ext": [value.code, value.data.hex()]}
    raise ValueError(type(value))


def unpack(data):
    value = msgpack.unpackb(data, raw=False, use_list=True, strict_map_key=False)
    return describe(value, data[0])


def parse_defs(text):
    records = []
    for item in text.split(";"):
        kind, flags, size, count = (int(x) for x in item.split(","))
        records.append((kind, flags, size, count))
    return records


def pack_scalar(kind, value):
    if kind == BOOL:
        return PACKER.pack(value != 0)
    if kind == FLOAT:
        return PACKER32.pack(float(value))
    if kind == DOUBLE:
        return PACKER.pack(float(value))
    return PACKER.pack(int(value))


def write_params(direction, records, values):
    """The parameter array of one direction, element by element."""
    chosen = [(r, v) for r, v in zip(records, values) if r[1] & direction]
    out = PACKER.pack_array_header(len(chosen))
    for (kind, flags, size, count), value in chosen:
        if kind in NUMERIC:
            if count:
                out += PACKER.pack_array_header(count)
                out += b"".join(pack_scalar(kind, v) for v in value)
            else:
                out += pack_scalar(kind, value)
        elif kind == STRING:
            out += PACKER.pack(value)
        elif kind == BYTES:
            data = bytes.fromhex(value)
            if len(data) != size:
                raise ParamError("a byte block travels with exactly its size")
            out += PACKER.pack(data)
        elif kind == HANDLE:
            out += PACKER.pack(value & 0xFFFFFFFF)
        else:  # NIL and types the codec does not marshal
            out += PACKER.pack(None)
    return out


def read_scalar(kind, value):
    if kind == BOOL:
        if not isinstance(value, bool):
            raise ParamError("type")
        return int(value)
    if kind in (FLOAT, DOUBLE):
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise ParamError("type")
        return float(value)
    low, high = RANGES[kind]
    if isinstance(value, bool) or not isinstance(value, int) or not low <= value <= high:
        raise ParamError("type")
    return value


def read_params(direction, records, data):
    unpacker = msgpack.Unpacker(raw=False, use_list=True, strict_map_key=False)
    unpacker.feed(data)
    chosen = [r for r in records if r[1] & direction]
    if unpacker.read_array_header() < len(chosen):
        raise ParamError("type")
    values = []
    for kind, flags, size, count in records:
        if not flags & direction:
            values.append(None)
            continue
        if kind not in MARSHALLED:  # NIL, and nil written for unmarshalled types
            unpacker.skip()
            values.append(None)
        elif kind == STRING:
            text = unpacker.unpack()
            if text is not None:
                if not isinstance(text, str):
                    raise ParamError("type")
                length = len(text.encode())
                limit = STRING_ALLOC_MAX if flags & PARAM_POINTER else size - 1
                if length > limit:
                    raise ParamError("too_big")
                if flags & PARAM_POINTER and "\0" in text:
                    raise ParamError("type")
            values.append(text)
        elif kind == BYTES:
            block = unpacker.unpack()
            if not isinstance(block, bytes):
                raise ParamError("type")
            if len(block) > size:
                raise ParamError("too_big")
            values.append(block.hex())
        elif kind == HANDLE:
            handle = read_scalar(kind, unpacker.unpack())
            # An out handle is the id itself, sign-extended from 32 bits.
            values.append(handle - 2**32 if flags & PARAM_OUT and handle >= 2**31 else handle)
        elif count:
            if unpacker.read_array_header() != count:
                raise ParamError("type")
            values.append([read_scalar(kind, unpacker.unpack()) for _ in range(count)])
        else:
            values.append(read_scalar(kind, unpacker.unpack()))
    return values


def from_hex(text):
    return b"" if text == "-" else bytes.fromhex(text)


def compact(value):
    return json.dumps(value, separators=(",", ":"))


def answer(line):
    command, _, rest = line.partition(" ")
    try:
        if command == "pack":
            return pack(json.loads(rest)).hex() or "-"
        if command == "unpack":
            return compact(unpack(from_hex(rest)))
        if command == "params-write":
            direction, defs, values = rest.split(" ", 2)
            return write_params(int(direction), parse_defs(defs), json.loads(values)).hex()
        if command == "params-read":
            direction, defs, data = rest.split(" ", 2)
            return compact(read_params(int(direction), parse_defs(defs), from_hex(data)))
    except ParamError as error:
        return compact({"error": str(error)})
    except Exception as error:  # malformed input: the peer refuses it
        return compact({"error": type(error).__name__})
    return compact({"error": "unknown command " + command})


def main():
    for line in sys.stdin:
        line = line.rstrip("\n")
        if line:
            print(answer(line), flush=False)
    return 0


if __name__ == "__main__":
    sys.exit(main())
