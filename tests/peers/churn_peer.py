#!/usr/bin/python3
"""A hostile viewer for the sharer's tests and benchmark: --clients workers
open sessions as fast as they can for --seconds and close them again, each
written from the session protocol's description (frames and bodies from
session_wire.py, SRP from srp_peer.py), independently of the C++ session
engine.

Modes (--mode):
  negotiate  TLS or TCP, HANDSHAKE, NEGOTIATE, close (no password at all)
  wrong      as negotiate, then one SRP round with a wrong password, close
             after the sharer's answer or when it closes
  connect    connect and close at once
  reset      the WebSocket upgrade (plain), then a reset as soon as the
             sharer's answer is in (counted as negotiated)
  refused    one connection (no churn): wrong SRP passwords until the sharer
             ends the tries: a refusal that allows no retry (flags 0), its
             TERMINATE, or the connection's end, whichever comes first;
             then "CLOSED <ms>" with the time from its last refusal until
             it closed the connection, or "OPEN" when it had not closed 10 s
             (times ORU_TEST_SLOWDOWN) later
  hold       --clients connections of each --stall kind that go so far and
             then send nothing more, each opened again (after --pause,
             give or take half of it) once the sharer has closed it, for
             --seconds; the workers start in a random order; prints "HELD <kind>
             <opened> <closed by the sharer> <longest held, ms>" per kind.
             Kinds: tcp (nothing at all), tls-record (5 bytes of a TLS
             record), tls (the TLS handshake, then nothing), handshake,
             negotiate, keepalive (as negotiate, then a STATUS message every
             second: never idle, never going on), srp2 (the sharer's SRP
             message 2 received), header (HANDSHAKE, then 3 bytes of the
             next frame's header), header-part (the same with 1, 2 or 3
             bytes, chosen anew for each connection), negotiate-head (HANDSHAKE answered, then
             only the 4-byte header of NEGOTIATE), big-head (HANDSHAKE
             answered, then a header announcing a body of 65,536 bytes,
             more than a sharer takes before Active), frame (as negotiate, then a STATUS frame
             of the largest body allowed before Active, all but its last
             byte: a pending session buffering a whole frame), ws-big
             (the WebSocket upgrade, then a frame announcing 64 MiB whose
             payload is streamed until the sharer closes); with --transport
             tls the session kinds run inside TLS; with --addresses N
             there are --clients connections of each kind from each of N
             addresses counting up from --source; with --reset each
             connection is reset (RST) as soon as it got so far, instead
             of being held
  tls-reset  a TLS ClientHello, the sharer's first answer read, then the
             connection reset (RST)

At the end it prints "SESSIONS <opened> <negotiated> <refused> <errors>
<seconds> <checked>": connections opened, those that got the sharer's
NEGOTIATE, wrong-password rounds that the sharer refused, connections that
failed otherwise (refused connects, resets), and of the refused rounds those
whose proof (SRP message 3) the sharer answered, that is passwords it
checked rather than rounds refused at their first message; then "DONE". --source picks the loopback address the connections come from
(127.0.0.1 by default); with --rotate every session comes from a new one,
counting up from --source. --every paces each worker to one session per so
many seconds.
"""

import argparse
import base64
import os
import random
import resource
import socket
import ssl
import struct
import sys
import threading
import time

import session_wire as wire
import srp_peer

HANDSHAKE, NEGOTIATE, AUTHENTICATE, TERMINATE = 1, 2, 3, 8
# AUTHENTICATE failure flags: bit 0, the peer may try again.
AUTH_RETRY = 0x01
# How many times longer than on a quiet machine the sharer may take.
SLOWDOWN = max(1.0, float(os.environ.get("ORU_TEST_SLOWDOWN", "1") or 1))
AUTH_SRP = 2
GROUP = 1  # 2048 bits


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Counts:
    def __init__(self):
        self.lock = threading.Lock()
        self.opened = self.negotiated = self.refused = self.errors = self.checked = 0
        self.next_source = None

    def add(self, name):
        with self.lock:
            setattr(self, name, getattr(self, name) + 1)


def read_frame(sock, pending):
    """The next whole message frame (type, body) or None when closed."""
    while True:
        cut = wire.decode_frame(pending[0])
        if cut[0] == "whole":
            _, message_type, _, _, body, length = cut
            pending[0] = pending[0][length:]
            return message_type, body
        if cut[0] == "refused":
            return None
        data = sock.recv(65536)
        if not data:
            return None
        pending[0] += data


def wrong_round(sock, pending, user, checked=None, answer=None):
    """One SRP round with a wrong password; True when the sharer refused.
    checked (a list) gets True appended when the refusal answered the
    proof; answer (a dict) gets the sharer's last frame as "frame", (type,
    body) or None when it closed."""
    srp_peer.pysrp.rfc5054_enable(True)
    client = srp_peer.make_user(True, GROUP, user, "not-the-password")
    client.ng_type = GROUP
    transcript = srp_peer.Transcript()
    msg1 = srp_peer.message1(True, GROUP, user, client.A)
    transcript.append(msg1)
    sock.sendall(wire.encode_frame(AUTHENTICATE, 0, wire.authenticate(
        wire.AUTH_TOKEN, auth_type=AUTH_SRP, token=msg1)))
    got = read_frame(sock, pending)
    if answer is not None:
        answer["frame"] = got
    if got is None or got[0] != AUTHENTICATE:
        return got is None
    fields = wire.DECODERS[AUTHENTICATE](got[1])[0]
    if fields["subtype"] != wire.AUTH_TOKEN:
        return True
    msg3, _ = srp_peer.message3(True, client, fields["token"], transcript)
    sock.sendall(wire.encode_frame(AUTHENTICATE, 0, wire.authenticate(
        wire.AUTH_TOKEN, auth_type=AUTH_SRP, token=msg3)))
    got = read_frame(sock, pending)
    if answer is not None:
        answer["frame"] = got
    if got is None:
        return True
    fields = wire.DECODERS[AUTHENTICATE](got[1])[0] if got[0] == AUTHENTICATE else {}
    refused = fields.get("subtype") == wire.AUTH_FAILURE
    if refused and checked is not None:
        checked.append(True)
    return refused


def srp_message2(sock, pending, user):
    """Sends SRP message 1 and reads the sharer's message 2; True when it
    came."""
    srp_peer.pysrp.rfc5054_enable(True)
    client = srp_peer.make_user(True, GROUP, user, "not-the-password")
    msg1 = srp_peer.message1(True, GROUP, user, client.A)
    sock.sendall(wire.encode_frame(AUTHENTICATE, 0, wire.authenticate(
        wire.AUTH_TOKEN, auth_type=AUTH_SRP, token=msg1)))
    got = read_frame(sock, pending)
    return got is not None and got[0] == AUTHENTICATE


def session_start(sock, pending, negotiate):
    """HANDSHAKE (and NEGOTIATE) answered; False when the sharer closed."""
    sock.sendall(wire.encode_frame(HANDSHAKE, 0, wire.handshake(20, 1, 7)))
    got = read_frame(sock, pending)
    if got is None or not negotiate:
        return got is not None
    sock.sendall(wire.encode_frame(NEGOTIATE, 0, wire.negotiate(1, [AUTH_SRP])))
    return read_frame(sock, pending) is not None


# The largest body a sharer takes before Active: one below the short
# header's limit.
FRAME_BODY = wire.SHORT_LIMIT - 1
WS_BIG = 64 * 1024 * 1024
# A body one above the largest a sharer takes before Active.
BIG_HEAD_BODY = wire.SHORT_LIMIT
WS_HEAD = 8 * 1024 * 1024


def ws_upgrade(sock):
    """The WebSocket upgrade: True once the sharer's answer head is in."""
    key = base64.b64encode(os.urandom(16)).decode()
    sock.sendall(("GET / HTTP/1.1\r\nHost: sharer\r\nUpgrade: websocket\r\n"
                  "Connection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                  "Sec-WebSocket-Version: 13\r\n\r\n" % key).encode())
    head = b""
    while b"\r\n\r\n" not in head:
        data = sock.recv(4096)
        if not data:
            return False
        head += data
    return True


def stall(kind, sock, context, user, session_tls):
    """Takes a fresh connection as far as kind goes; the socket to hold
    (None when the sharer closed on the way). With session_tls the session
    kinds run inside TLS, as a sharer that requires it needs."""
    pending = [b""]
    if session_tls and kind in ("handshake", "header", "header-part", "negotiate", "keepalive",
                                "srp2", "frame", "negotiate-head", "big-head"):
        sock = context.wrap_socket(sock)
    if kind == "tls-record":
        sock.sendall(bytes([0x16, 0x03, 0x01, 0x02, 0x00]))
    elif kind == "tls":
        sock = context.wrap_socket(sock)
    elif kind in ("handshake", "header", "header-part"):
        sock.sendall(wire.encode_frame(HANDSHAKE, 0, wire.handshake(20, 1, 7)))
        if kind != "handshake":
            cut = 3 if kind == "header" else random.randint(1, 3)
            sock.sendall(wire.encode_frame(NEGOTIATE, 0, wire.negotiate(1, [AUTH_SRP]))[:cut])
    elif kind in ("negotiate", "keepalive"):
        if not session_start(sock, pending, True):
            return None
    elif kind == "negotiate-head":
        if not session_start(sock, pending, False):
            return None
        sock.sendall(wire.encode_frame(NEGOTIATE, 0, wire.negotiate(1, [AUTH_SRP]))[:4])
    elif kind == "big-head":
        if not session_start(sock, pending, False):
            return None
        sock.sendall(wire.encode_header(0, 0, BIG_HEAD_BODY))
    elif kind == "frame":
        if not session_start(sock, pending, True):
            return None
        sock.sendall(wire.encode_frame(0, 0, bytes(FRAME_BODY))[:-1])
    elif kind == "srp2":
        if not session_start(sock, pending, True) or not srp_message2(sock, pending, user):
            return None
    elif kind == "ws-big":
        if not ws_upgrade(sock):
            return None
        # FIN, binary; masked, 64-bit length; the mask; then the payload.
        sock.sendall(bytes([0x82, 0xFF]) + WS_BIG.to_bytes(8, "big") + os.urandom(4))
        chunk = bytes(65536)
        for _ in range(WS_BIG // len(chunk)):
            sock.sendall(chunk)  # fails once the sharer has closed
    elif kind == "ws-head":
        sock.sendall(b"GET / HTTP/1.1\r\nHost: sharer\r\nUpgrade: websocket\r\n")
        lines = b"X-Pad: " + b"p" * 4087 + b"\r\n"
        for _ in range(WS_HEAD // len(lines)):
            sock.sendall(lines)  # fails once the sharer has closed
    return sock


def reset(sock):
    """Ends the connection with a reset (RST) instead of a close."""
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))


def held(sock, keepalive_until=None):
    """Waits until the sharer closes the connection; with keepalive_until
    sends a STATUS message every second meanwhile, until then."""
    sock.settimeout(1.0 if keepalive_until else None)
    while keepalive_until is None or time.monotonic() < keepalive_until:
        try:
            if not sock.recv(65536):
                return
        except socket.timeout:
            try:
                sock.sendall(wire.encode_frame(0, 0, wire.status(0)))
            except OSError:
                return
        except OSError:
            return


class HoldCounts:
    def __init__(self):
        self.lock = threading.Lock()
        self.opened = self.closed = 0
        self.longest = 0.0


def holder(args, kind, context, counts, deadline, source):
    while time.monotonic() < deadline:
        sock = None
        start = None
        try:
            sock = socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout,
                                            source_address=(source, 0))
            with counts.lock:
                counts.opened += 1
            start = time.monotonic()
            sock.settimeout(max(1.0, deadline - start))
            kept = stall(kind, sock, context, args.user, args.transport == "tls")
            if kept is not None:
                sock = kept
                if args.reset:
                    reset(kept)
                elif kind == "keepalive":
                    held(kept, deadline)
                else:
                    kept.settimeout(max(0.1, deadline - time.monotonic()))
                    held(kept)
        except (OSError, ssl.SSLError, ValueError, KeyError):
            pass  # a reset or a failed send: the sharer closed too
        finally:
            if sock is not None:
                sock.close()
        # Ended before the run did: the sharer closed it.
        if start is not None and time.monotonic() < deadline:
            with counts.lock:
                counts.closed += 1
                counts.longest = max(counts.longest, time.monotonic() - start)
        # Workers that ran in step would reach the sharer in the same order
        # every round, so the first kinds would always take the places that
        # come free: a jittered pause mixes them as independent peers are.
        time.sleep(args.pause * random.uniform(0.5, 1.5))


def hold(args, context):
    # Every connection is a descriptor of this process.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    deadline = time.monotonic() + args.seconds
    kinds = args.stall.split(",")
    counts = {kind: HoldCounts() for kind in kinds}
    first = int.from_bytes(socket.inet_aton(args.source), "big")
    sources = [socket.inet_ntoa((first + i).to_bytes(4, "big"))
               for i in range(max(1, args.addresses))]
    threads = [threading.Thread(target=holder, daemon=True,
                                args=(args, kind, context, counts[kind], deadline,
                                      sources[i % len(sources)]))
               for kind in kinds for i in range(max(1, args.clients) * len(sources))]
    random.shuffle(threads)
    for thread in threads:
        thread.start()
    say("HOLDING")
    for thread in threads:
        thread.join(max(0.0, deadline - time.monotonic()) + 5)
    for kind in kinds:
        c = counts[kind]
        say("HELD %s %d %d %d" % (kind, c.opened, c.closed, c.longest * 1000))


def closed_within(sock, seconds):
    """Reads (and drops) what the sharer still sends until it closes the
    connection: True then, False when it is still open after seconds."""
    deadline = time.monotonic() + seconds
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        sock.settimeout(left)
        try:
            if not sock.recv(65536):
                return True
        except socket.timeout:
            return False
        except OSError:
            return True  # reset: closed as well


def final_answer(frame):
    """Whether the sharer's answer to a round ends the tries: the
    connection's end (None), its TERMINATE, or a refusal that allows no
    retry. None for an answer that is no refusal at all."""
    if frame is None or frame[0] == TERMINATE:
        return True
    if frame[0] != AUTHENTICATE:
        return None
    fields = wire.DECODERS[AUTHENTICATE](frame[1])[0]
    if fields.get("subtype") != wire.AUTH_FAILURE:
        return None
    return not fields["flags"] & AUTH_RETRY


def refused(args, context):
    """Wrong passwords on one connection until the sharer says the tries
    are over; how long it then keeps the connection open."""
    raw = socket.create_connection(("127.0.0.1", args.port), timeout=10 * SLOWDOWN,
                                   source_address=(args.source, 0))
    sock = context.wrap_socket(raw) if context else raw
    pending = [b""]
    sock.sendall(wire.encode_frame(HANDSHAKE, 0, wire.handshake(20, 1, 7)))
    read_frame(sock, pending)
    sock.sendall(wire.encode_frame(NEGOTIATE, 0, wire.negotiate(1, [AUTH_SRP])))
    read_frame(sock, pending)
    last = time.monotonic()
    for _ in range(16):  # the sharer allows a few tries
        answer = {}
        try:
            wrong_round(sock, pending, args.user, answer=answer)
        except OSError:
            answer["frame"] = None  # reset: the end as well
        final = final_answer(answer.get("frame"))
        if final is None:
            say("FAIL no refusal: %r" % (answer.get("frame"),))
            return
        if answer.get("frame") is not None and answer["frame"][0] == AUTHENTICATE:
            last = time.monotonic()
        if final:
            if answer["frame"] is None or closed_within(sock, 10 * SLOWDOWN):
                say("CLOSED %d" % ((time.monotonic() - last) * 1000))
            else:
                say("OPEN")
            return
    say("FAIL still allowed to try")


def next_source(args, counts):
    """The address of the next session: --source, or with --rotate one not
    used before."""
    if not args.rotate:
        return args.source
    with counts.lock:
        if counts.next_source is None:
            counts.next_source = int.from_bytes(socket.inet_aton(args.source), "big")
        address = counts.next_source
        counts.next_source += 1
    return socket.inet_ntoa(address.to_bytes(4, "big"))


def one_session(args, context, counts):
    raw = socket.create_connection(("127.0.0.1", args.port), timeout=args.timeout,
                                   source_address=(next_source(args, counts), 0))
    counts.add("opened")
    try:
        if args.mode == "connect":
            return
        if args.mode == "reset":
            # Reset (not closed) as soon as the upgrade is answered: the
            # sharer may not have read the peer's address yet.
            if ws_upgrade(raw):
                counts.add("negotiated")
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if args.mode == "tls-reset":
            hello = ssl.MemoryBIO()
            tls = context.wrap_bio(ssl.MemoryBIO(), hello)
            try:
                tls.do_handshake()
            except ssl.SSLWantReadError:
                pass
            raw.sendall(hello.read())
            raw.recv(65536)
            raw.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        sock = context.wrap_socket(raw) if context else raw
        pending = [b""]
        sock.sendall(wire.encode_frame(HANDSHAKE, 0, wire.handshake(20, 1, 7)))
        got = read_frame(sock, pending)
        if got is None or got[0] != HANDSHAKE:
            counts.add("errors")
            return
        sock.sendall(wire.encode_frame(NEGOTIATE, 0, wire.negotiate(1, [AUTH_SRP])))
        got = read_frame(sock, pending)
        if got is None or got[0] != NEGOTIATE:
            counts.add("errors")
            return
        counts.add("negotiated")
        checked = []
        if args.mode == "wrong" and wrong_round(sock, pending, args.user, checked):
            counts.add("refused")
        if checked:
            counts.add("checked")
    finally:
        raw.close()


def worker(args, context, counts, deadline):
    while time.monotonic() < deadline:
        due = time.monotonic() + args.every
        try:
            one_session(args, context, counts)
        except (OSError, ssl.SSLError, ValueError, KeyError):
            counts.add("errors")
            time.sleep(0.01)
        time.sleep(max(0.0, min(due, deadline) - time.monotonic()))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--transport", choices=("tcp", "tls"), default="tcp")
    parser.add_argument("--mode",
                        choices=("negotiate", "wrong", "connect", "reset", "refused", "hold",
                                 "tls-reset"),
                        default="negotiate")
    parser.add_argument("--stall", default="handshake",
                        help="hold: the kinds of stalled connection, separated by commas")
    parser.add_argument("--pause", type=float, default=0.1,
                        help="hold: the pause before a closed connection is opened again")
    parser.add_argument("--clients", type=int, default=8)
    parser.add_argument("--every", type=float, default=0.0,
                        help="each worker opens a session at most this often, in seconds")
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--timeout", type=float, default=5.0)
    parser.add_argument("--user", default="quor")
    parser.add_argument("--source", default="127.0.0.1",
                        help="the loopback address to connect from")
    parser.add_argument("--addresses", type=int, default=1,
                        help="hold: the number of addresses from --source on")
    parser.add_argument("--reset", action="store_true",
                        help="hold: reset each connection once it got so far")
    parser.add_argument("--rotate", action="store_true",
                        help="each session from the address after the last one's")
    args = parser.parse_args()
    context = None
    if args.transport == "tls" or args.mode == "tls-reset":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    if args.mode == "refused":
        refused(args, context)
        say("DONE")
        return
    if args.mode == "hold":
        tls = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        tls.check_hostname = False
        tls.verify_mode = ssl.CERT_NONE
        hold(args, tls)
        say("DONE")
        return
    counts = Counts()
    start = time.monotonic()
    deadline = start + args.seconds
    threads = [threading.Thread(target=worker, args=(args, context, counts, deadline))
               for _ in range(max(1, args.clients))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    say("SESSIONS %d %d %d %d %.2f %d" % (counts.opened, counts.negotiated, counts.refused,
                                         counts.errors, time.monotonic() - start, counts.checked))
    say("DONE")


if __name__ == "__main__":
    main()
