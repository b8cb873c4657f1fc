#!/usr/bin/env python3
"""Writes small 7z archives whose directory says what a test asks, plainly or
LZMA-compressed, to check the reader's bounds on what a directory declares.

Usage: sevenzip_writer.py OUT FILES [--claim N] [--compress]
                          [--unpack-size N] [--dictionary N]
                          [--link N] [--partial-attributes]
       sevenzip_writer.py OUT FILES --folders [--dictionary N]

The archive holds one stored stream, b"hello", and a directory of FILES
entries (the first, "a.txt", holds the stream; the others are empty
folders named "d1", "d2", ...); --claim states N entries in the directory
while describing only FILES. With --compress the directory is packed with raw
LZMA and the archive's directory is the "encoded header" pointing at it;
--unpack-size states another unpacked size for it and --dictionary another
dictionary size in the LZMA properties. --link N makes "a.txt" a symbolic
link (a POSIX mode in the top half of its attributes) whose stored stream,
the link's target, is N bytes long; every entry then has attributes.
--partial-attributes gives attributes to "a.txt" only, laid out as the 7z
tool lays them out (the bit per file, then the byte saying whether they are
stored elsewhere).

With --folders the archive holds FILES files "f0", "f1", ..., each b"hello"
in a folder of its own packed with raw LZMA whose properties state the
dictionary size --dictionary (the directory is plain).

Layout (little-endian): a 32-byte start header ("7z\\xBC\\xAF\\x27\\x1C",
version 0.4, CRC-32 of the next 20 bytes, directory offset after the start
header (8), directory size (8), CRC-32 of the directory (4)), the packed
streams, then the directory. Numbers in the directory are variable length:
the count of leading one bits of the first byte is the count of
little-endian bytes that follow; the rest of the first byte is the high part.
"""
import argparse
import lzma
import struct
import zlib

SIGNATURE = b"7z\xbc\xaf\x27\x1c"
CONTENT = b"hello"


def number(value):
    """The directory's variable-length number."""
    for extra in range(8):
        if value < (1 << (7 * (extra + 1))):
            high = value >> (8 * extra)
            mask = (0xFF00 >> extra) & 0xFF
            return bytes([mask | high]) + value.to_bytes(8, "little")[:extra]
    return b"\xff" + value.to_bytes(8, "little")


def attributes(files, link, partial):
    """The attributes record (kAttributes), or nothing."""
    if partial:
        bits = bytearray((files + 7) // 8)
        bits[0] = 0x80  # "a.txt" only
        values = struct.pack("<I", 0x20)
        record = b"\x00" + bytes(bits) + b"\x00" + values
    elif link:
        link_mode = 0o120777 << 16 | 0x8000  # POSIX mode present
        folder_mode = 0o040755 << 16 | 0x8000 | 0x10
        values = struct.pack("<I", link_mode) + struct.pack("<I", folder_mode) * (files - 1)
        record = b"\x01\x00" + values
    else:
        return b""
    return b"\x15" + number(len(record)) + record


def plain_directory(files, claimed, content, link=False, partial=False):
    """kHeader with the main streams (one stored stream) and the files."""
    streams = (
        b"\x04"  # main streams info
        + b"\x06" + number(0) + number(1) + b"\x09" + number(len(content)) + b"\x00"
        + b"\x07\x0b" + number(1) + b"\x00"  # one folder, stored here
        + number(1) + b"\x01\x00"  # one simple coder: copy (id 00)
        + b"\x0c" + number(len(content))
        + b"\x0a\x01" + struct.pack("<I", zlib.crc32(content))
        + b"\x00"
        + b"\x08\x00"  # substreams: one per folder
        + b"\x00"
    )
    empty = files - 1
    props = b""
    if empty:
        bits = bytearray((files + 7) // 8)
        for i in range(1, files):
            bits[i // 8] |= 0x80 >> (i % 8)
        props += b"\x0e" + number(len(bits)) + bytes(bits)
    names = b"".join(
        (n.encode("utf-16-le") + b"\x00\x00") for n in ["a.txt"] + ["d%d" % i for i in range(1, files)]
    )
    props += b"\x11" + number(len(names) + 1) + b"\x00" + names
    props += attributes(files, link, partial)
    return b"\x01" + streams + b"\x05" + number(claimed) + props + b"\x00" + b"\x00"


def folders_directory(files, packed, dictionary):
    """kHeader with one LZMA folder per file, each packed as packed."""
    properties = bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack("<I", dictionary)
    folder = number(1) + b"\x23\x03\x01\x01" + number(len(properties)) + properties
    streams = (
        b"\x04"
        + b"\x06" + number(0) + number(files) + b"\x09" + number(len(packed)) * files + b"\x00"
        + b"\x07\x0b" + number(files) + b"\x00" + folder * files
        + b"\x0c" + number(len(CONTENT)) * files
        + b"\x0a\x01" + struct.pack("<I", zlib.crc32(CONTENT)) * files
        + b"\x00"
        + b"\x08\x00"
        + b"\x00"
    )
    names = b"".join(("f%d" % i).encode("utf-16-le") + b"\x00\x00" for i in range(files))
    props = b"\x11" + number(len(names) + 1) + b"\x00" + names
    return b"\x01" + streams + b"\x05" + number(files) + props + b"\x00" + b"\x00"


def archive(packed, directory):
    start = struct.pack("<QQI", len(packed), len(directory), zlib.crc32(directory))
    return SIGNATURE + b"\x00\x04" + struct.pack("<I", zlib.crc32(start)) + start + packed + directory


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("out")
    parser.add_argument("files", type=int)
    parser.add_argument("--claim", type=int)
    parser.add_argument("--compress", action="store_true")
    parser.add_argument("--unpack-size", type=int)
    parser.add_argument("--dictionary", type=int, default=1 << 16)
    parser.add_argument("--link", type=int)
    parser.add_argument("--partial-attributes", action="store_true")
    parser.add_argument("--folders", action="store_true")
    args = parser.parse_args()

    if args.folders:
        packed = lzma.compress(
            CONTENT,
            format=lzma.FORMAT_RAW,
            filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}],
        )
        data = archive(packed * args.files, folders_directory(args.files, packed, args.dictionary))
        with open(args.out, "wb") as out:
            out.write(data)
        return

    content = CONTENT if args.link is None else b"t" * args.link
    directory = plain_directory(
        args.files,
        args.claim if args.claim is not None else args.files,
        content,
        link=args.link is not None,
        partial=args.partial_attributes,
    )
    if not args.compress:
        data = archive(content, directory)
    else:
        packed = lzma.compress(
            directory,
            format=lzma.FORMAT_RAW,
            filters=[{"id": lzma.FILTER_LZMA1, "dict_size": 1 << 16, "lc": 3, "lp": 0, "pb": 2}],
        )
        properties = bytes([(2 * 5 + 0) * 9 + 3]) + struct.pack("<I", args.dictionary)
        unpack_size = args.unpack_size if args.unpack_size is not None else len(directory)
        encoded = (
            b"\x17"
            + b"\x06" + number(len(content)) + number(1) + b"\x09" + number(len(packed)) + b"\x00"
            + b"\x07\x0b" + number(1) + b"\x00"
            + number(1) + b"\x23\x03\x01\x01" + number(len(properties)) + properties
            + b"\x0c" + number(unpack_size)
            + b"\x0a\x01" + struct.pack("<I", zlib.crc32(directory))
            + b"\x00"
            + b"\x00"
        )
        data = archive(content + packed, encoded)
    with open(args.out, "wb") as out:
        out.write(data)


if __name__ == "__main__":
    main()
