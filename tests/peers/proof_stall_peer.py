#!/usr/bin/python3
"""A hostile viewer that stops just before its password could be checked:
each session goes through HANDSHAKE, NEGOTIATE and SRP message 1, reads the
sharer's message 2, then sends only the 4-byte frame header of its SRP
message 3 (the proof) and nothing more. Every session is opened again, from
the same address, once the sharer has closed it. Written from the session
protocol's description (frames and bodies from session_wire.py, SRP from
srp_peer.py, the session's start from churn_peer.py), independently of
the C++ session engine.

  --addresses N   the addresses sessions come from, counting up from
                  --source
  --sessions M    sessions held at once, spread over the addresses
  --seconds S     how long the sessions are held and reopened
  --transport     tcp, or tls (the session inside TLS)
  --first         send the bare header as the first AUTHENTICATE frame
                  instead (no SRP message 1)

Prints "HOLDING" once the workers run, then at the end "STALLED <sessions
that reached the stall> <opened> <closed by the sharer> <longest held, ms>"
and "DONE". Every wait is bounded by the run's end.
"""

import argparse
import random
import resource
import socket
import ssl
import sys
import threading
import time

import session_wire as wire
import srp_peer
from churn_peer import read_frame, session_start

AUTHENTICATE = 3
AUTH_SRP = 2
GROUP = 1  # 2048 bits
USER = "quor"


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def token_frame(token):
    return wire.encode_frame(AUTHENTICATE, 0, wire.authenticate(
        wire.AUTH_TOKEN, auth_type=AUTH_SRP, token=token))


def proof_header(sock, pending):
    """SRP message 1 sent and message 2 read: the first 4 bytes of the
    frame of message 3 (a wrong password's proof); None when the sharer
    closed or answered otherwise."""
    srp_peer.pysrp.rfc5054_enable(True)
    client = srp_peer.make_user(True, GROUP, USER, "not-the-password")
    client.ng_type = GROUP
    transcript = srp_peer.Transcript()
    msg1 = srp_peer.message1(True, GROUP, USER, client.A)
    transcript.append(msg1)
    sock.sendall(token_frame(msg1))
    got = read_frame(sock, pending)
    if got is None or got[0] != AUTHENTICATE:
        return None
    fields = wire.DECODERS[AUTHENTICATE](got[1])[0]
    if fields["subtype"] != wire.AUTH_TOKEN:
        return None
    msg3, _ = srp_peer.message3(True, client, fields["token"], transcript)
    return token_frame(msg3)[:4]


def stall(sock, first):
    """Takes a session to its stall: True once the header is out."""
    pending = [b""]
    if not session_start(sock, pending, True):
        return False
    header = token_frame(bytes(200))[:4] if first else proof_header(sock, pending)
    if header is None:
        return False
    sock.sendall(header)
    return True


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.stalled = self.opened = self.closed = 0
        self.longest = 0.0


def holder(args, context, source, counts, deadline):
    while time.monotonic() < deadline:
        sock = None
        start = None
        try:
            sock = socket.create_connection(("127.0.0.1", args.port), timeout=5,
                                            source_address=(source, 0))
            with counts.lock:
                counts.opened += 1
            start = time.monotonic()
            sock.settimeout(max(0.5, deadline - start))
            if context:
                sock = context.wrap_socket(sock)
            if stall(sock, args.first):
                with counts.lock:
                    counts.stalled += 1
                sock.settimeout(max(0.1, deadline - time.monotonic()))
                while sock.recv(65536):
                    pass
        except (OSError, ssl.SSLError, ValueError, KeyError):
            pass  # a reset, a refused connection or the run's end
        finally:
            if sock is not None:
                sock.close()
        if start is not None and time.monotonic() < deadline:
            with counts.lock:
                counts.closed += 1
                counts.longest = max(counts.longest, time.monotonic() - start)
        # Jittered, so that the sessions do not come back in step.
        time.sleep(0.05 * random.uniform(0.5, 1.5))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--source", default="127.0.0.2")
    parser.add_argument("--addresses", type=int, default=1)
    parser.add_argument("--sessions", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--transport", choices=("tcp", "tls"), default="tcp")
    parser.add_argument("--first", action="store_true")
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    context = None
    if args.transport == "tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    first = int.from_bytes(socket.inet_aton(args.source), "big")
    sources = [socket.inet_ntoa((first + i).to_bytes(4, "big"))
               for i in range(max(1, args.addresses))]
    counts = Counts()
    deadline = time.monotonic() + args.seconds
    threads = [threading.Thread(target=holder, daemon=True,
                                args=(args, context, sources[i % len(sources)], counts, deadline))
               for i in range(max(1, args.sessions))]
    for thread in threads:
        thread.start()
    say("HOLDING")
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()) + 10)
    say("STALLED %d %d %d %d" % (counts.stalled, counts.opened, counts.closed,
                                 counts.longest * 1000))
    say("DONE")


if __name__ == "__main__":
    main()
