#!/usr/bin/python3
"""Asks a pair1 socket once: dials URL, sends the bytes of FILE as one message
and prints the first reply the way nngcat --hex prints a message ("\\x02\\x00..."
in quotes), then ends. Nothing is printed when no reply comes within
TIMEOUT_MS (10000 unless given); the exit status is then 1.

Usage: nng_ask.py URL FILE [TIMEOUT_MS]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nng_peer import NngError, Pair1  # noqa: E402


def main():
    url, path = sys.argv[1], sys.argv[2]
    timeout_ms = int(sys.argv[3]) if len(sys.argv) > 3 else 10000
    with open(path, "rb") as f:
        request = f.read()
    with Pair1() as sock:
        try:
            sock.dial(url)
            sock.send(request, timeout_ms)
            reply = sock.recv(timeout_ms)
        except NngError as error:
            print(error, file=sys.stderr)
            return 1
    print('"' + "".join(f"\\x{b:02x}" for b in reply) + '"')
    return 0


if __name__ == "__main__":
    sys.exit(main())
