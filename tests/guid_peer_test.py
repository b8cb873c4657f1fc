#!/usr/bin/env python3
"""Checks the GUID text conversions of guid_tool against Python's uuid module.

The 16 bytes of a GUID lie in memory with Data1, Data2 and Data3 in
little-endian order, which is uuid.UUID's bytes_le layout; the text form is
str(uuid.UUID(bytes_le=...)). Usage: guid_peer_test.py <path to guid_tool>.
Prints "N passed, M failed" last and exits non-zero on any failure.
"""

import os
import random
import sys
import uuid

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import sanitizer_report  # noqa: E402

RANDOM_CASES = 200
BATCH = 50  # values per guid_tool run; the tool prints one line per value
TIMEOUT_SECONDS = 60


def run_lines(tool, *args):
    """Runs guid_tool; returns (exit status, output lines)."""
    completed = sanitizer_report.run(
        [tool, *args],
        capture_output=True,
        text=True,
        timeout=TIMEOUT_SECONDS,
        check=False,
    )
    return completed.returncode, completed.stdout.splitlines()


def run(tool, *args):
    """Runs guid_tool on one value; returns (exit status, its output line)."""
    status, lines = run_lines(tool, *args)
    return status, "\n".join(lines)


class Tally:
    def __init__(self):
        self.passed = 0
        self.failed = 0

    def check(self, condition, description):
        if condition:
            self.passed += 1
        else:
            self.failed += 1
            print("FAIL: " + description)


def check_bytes(tool, tally, data):
    """Both directions, both cases, for one 16-byte value."""
    expected = str(uuid.UUID(bytes_le=data))
    hex_bytes = data.hex()

    status, text = run(tool, "tostr", hex_bytes)
    tally.check(status == 0 and text == expected,
                f"tostr {hex_bytes}: got {text!r} ({status}), want {expected!r}")

    status, text = run(tool, "tostr", "--upper", hex_bytes)
    tally.check(status == 0 and text == expected.upper(),
                f"tostr --upper {hex_bytes}: got {text!r} ({status}), want {expected.upper()!r}")

    for form in (expected, expected.upper()):
        status, text = run(tool, "tobin", form)
        tally.check(status == 0 and text == hex_bytes,
                    f"tobin {form}: got {text!r} ({status}), want {hex_bytes!r}")


def check_batch(tool, tally, values):
    """The same checks as check_bytes, with many values per guid_tool run."""
    hexes = [data.hex() for data in values]
    texts = [str(uuid.UUID(bytes_le=data)) for data in values]
    runs = [
        (("tostr", *hexes), texts),
        (("tostr", "--upper", *hexes), [t.upper() for t in texts]),
        (("tobin", *texts), hexes),
        (("tobin", *[t.upper() for t in texts]), hexes),
    ]
    for args, expected in runs:
        status, lines = run_lines(tool, *args)
        tally.check(status == 0 and len(lines) == len(expected),
                    f"{args[0]} batch: status {status}, {len(lines)} lines for {len(expected)}")
        for value, got, want in zip(args[-len(expected):], lines, expected):
            tally.check(got == want, f"{args[0]} {value}: got {got!r}, want {want!r}")


def check_refused(tool, tally, text, why):
    status, output = run(tool, "tobin", text)
    tally.check(status == 1 and output == "invalid",
                f"tobin {text!r} ({why}): got {output!r} ({status}), want 'invalid' (1)")


def main():
    if len(sys.argv) != 2:
        print("usage: guid_peer_test.py <guid_tool>", file=sys.stderr)
        return 2
    tool = sys.argv[1]
    tally = Tally()

    fixed = [
        bytes(16),
        b"\xff" * 16,
        bytes.fromhex("00112233445566778899aabbccddeeff"),
        bytes.fromhex("80000000000000000000000000000000"),
        bytes.fromhex("0123456789abcdef0123456789abcdef"),
    ]
    for data in fixed:
        check_bytes(tool, tally, data)

    # The known vector: bytes 00 11 .. ff in memory order.
    status, text = run(tool, "tostr", "00112233445566778899aabbccddeeff")
    tally.check(text == "33221100-5544-7766-8899-aabbccddeeff",
                f"known vector: got {text!r} ({status})")

    # A fixed seed keeps a failure reproducible.
    generator = random.Random(0x6A1D)
    values = [generator.randbytes(16) for _ in range(RANDOM_CASES)]
    for start in range(0, len(values), BATCH):
        check_batch(tool, tally, values[start:start + BATCH])

    good = "33221100-5544-7766-8899-aabbccddeeff"
    refused = [
        ("{" + good + "}", "braces"),
        (good[:8] + "0" + good[9:], "hyphen replaced by a digit"),
        (good[:13] + good[14:], "hyphen missing"),
        (good + "0", "37 characters"),
        (good[:35] + "g", "non-hex character"),
        (good[:4] + "x" + good[5:], "non-hex character in Data1"),
        ("urn:uuid:" + good, "urn prefix"),
        (good.replace("-", ""), "no hyphens"),
        ("", "empty"),
    ]
    for text, why in refused:
        check_refused(tool, tally, text, why)

    print(f"{tally.passed} passed, {tally.failed} failed")
    return 1 if tally.failed else 0


if __name__ == "__main__":
    sys.exit(main())
