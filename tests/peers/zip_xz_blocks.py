#!/usr/bin/env python3
"""Writes a zip archive holding one XZ-compressed entry (method 95) whose XZ
stream has two blocks: the first with a 1 MiB dictionary, the second with
the dictionary size code given on the command line (0 to 40; 40 means
4 GiB). Neither block header states its compressed size, as a
single-threaded packer writes them, so a reader finds the second block's
dictionary only by decoding the first block. Both blocks are packed with a
1 MiB dictionary, so the archive reads back whatever the code says when a
reader grants that memory.

    zip_xz_blocks.py OUT.zip DICT_CODE [NAME]

The entry is named NAME (default manifest.json) and holds two halves of a
small JSON document, one per block.
"""
import lzma
import struct
import sys
import zlib


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def block(data, dict_code):
    packed = lzma.compress(data, format=lzma.FORMAT_RAW,
                           filters=[{"id": lzma.FILTER_LZMA2, "dict_size": 1 << 20}])
    # Flags 0: one filter, no compressed or uncompressed size; LZMA2 (0x21)
    # with one byte of properties.
    fields = bytes([0x00]) + varint(0x21) + varint(1) + bytes([dict_code])
    size = len(fields) + 1 + 4
    size += -size % 4
    header = bytes([size // 4 - 1]) + fields
    header += b"\0" * (size - 4 - len(header))
    header += struct.pack("<I", zlib.crc32(header))
    check = struct.pack("<I", zlib.crc32(data))
    unpadded = len(header) + len(packed) + len(check)
    return header + pad4(packed) + check, unpadded


def xz_stream(parts, dict_codes):
    flags = b"\x00\x01"  # CRC32 check
    out = b"\xfd7zXZ\x00" + flags + struct.pack("<I", zlib.crc32(flags))
    records = b""
    for data, code in zip(parts, dict_codes):
        body, unpadded = block(data, code)
        out += body
        records += varint(unpadded) + varint(len(data))
    index = pad4(b"\x00" + varint(len(parts)) + records)
    index += struct.pack("<I", zlib.crc32(index))
    out += index
    tail = struct.pack("<I", len(index) // 4 - 1) + flags
    return out + struct.pack("<I", zlib.crc32(tail)) + tail + b"YZ"


def zip_file(name, data, packed, method):
    name = name.encode()
    crc = zlib.crc32(data)
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 63, 0, method, 0, 0x21, crc,
                        len(packed), len(data), len(name), 0) + name
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 63, 63, 0, method, 0, 0x21, crc,
                          len(packed), len(data), len(name), 0, 0, 0, 0, 0, 0) + name
    offset = len(local) + len(packed)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 1, 1, len(central), offset, 0)
    return local + packed + central + end


def main():
    out = sys.argv[1]
    code = int(sys.argv[2])
    name = sys.argv[3] if len(sys.argv) > 3 else "manifest.json"
    parts = [b'{"colors": {"banner_brush": ', b'"#3D99EB"}}']
    packed = xz_stream(parts, [16, code])
    with open(out, "wb") as f:
        f.write(zip_file(name, b"".join(parts), packed, 95))


if __name__ == "__main__":
    main()
