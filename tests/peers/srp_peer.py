#!/usr/bin/python3
"""Independent SRP peer for the authentication tests, over python3-srp.

The arithmetic (x, v, k, u, S, K) comes from python3-srp (its pure-Python
module, whose intermediate values can be read); its RFC 5054 mode
(numbers padded to the size of N in k and u) matches our extended variant
and its plain mode our legacy variant. Where it hashes differently from our
mechanism (in its RFC 5054 mode it pads g inside M), M and H_AMK are
computed with its plain-mode helpers, which hash N, g, salt, A and B as
minimal bytes as our mechanism does. The message framing, the transcript
and its HMAC are written here from our wire description, independently of
the C++ code.

Modes (hex on stdin and stdout, one message per line):
  groups
      prints "group <index> <N hex> <g>" for the four groups.
  vectors <extended|legacy> <group> <user> <password> <a> <b> <salt>
      with the secret a, b and the salt given in hex, prints name=hex lines
      for A B k u x v S K M HAMK msg1 msg2 msg3 msg4 as our client and
      server must produce them.
  client <extended|legacy> <group> <user> <password>
      writes message 1, reads 2, writes 3, reads 4, then prints OK.
  server <extended|legacy> <user> <password>
      reads message 1, writes 2, reads 3, writes 4, then prints OK.
Any failure prints "FAIL <reason>" and exits with 1; credentials whose
H(user ":" password) starts with a zero byte exit with 3, because
python3-srp drops that byte when it forms x.
"""

import hashlib
import hmac
import struct
import sys


import srp._pysrp as pysrp

SIGNATURE = b"SRP\x00"
VERSION = 6
PARAMETER = 18
FLAG_MAC = 0x0001
MAC_LENGTH = 32
HASH = pysrp.SHA256
HASH_CLASS = hashlib.sha256
N_LENGTH_TO_GROUP = {256: 1, 512: 2, 1024: 3}


class PeerError(Exception):
    pass


def fail(reason):
    raise PeerError(reason)


def to_bytes(n):
    return pysrp.long_to_bytes(n)


def to_int(b):
    return pysrp.bytes_to_long(b)


def n_length(group):
    N, _ = pysrp.get_ng(group, None, None)
    return len(to_bytes(N))


def check_credentials(user, password):
    inner = HASH_CLASS(user.encode() + b":" + password.encode()).digest()
    if inner[0] == 0:
        print("FAIL credentials unusable with python3-srp", flush=True)
        sys.exit(3)


# ---- Wire forms ----

def string_field(text):
    data = text.encode()
    return struct.pack("<H", len(data)) + data + b"\x00"


def buffer_field(data):
    return struct.pack("<H", len(data)) + data


def header(msg_type, flags):
    return SIGNATURE + struct.pack("<BBH", msg_type, VERSION, flags)


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            fail("short message")
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def string(self):
        n = self.u16()
        text = self.take(n)
        self.take(1)
        return text.decode()

    def buffer(self):
        return self.take(self.u16())


class Transcript:
    def __init__(self):
        self.data = b""

    def append(self, message):
        flags = struct.unpack("<H", message[6:8])[0] if len(message) >= 8 else 0
        if flags & FLAG_MAC:
            if len(message) < 40:
                fail("flagged message too short")
            message = message[:-MAC_LENGTH]
        self.data += message

    def mac(self, key):
        return hmac.new(key, self.data, hashlib.sha256).digest()

    def seal(self, body_with_header, key):
        self.data += body_with_header
        return body_with_header + self.mac(key)

    def verify(self, message, key):
        self.append(message)
        if not hmac.compare_digest(self.mac(key), message[-MAC_LENGTH:]):
            fail("MAC mismatch")


def read_header(reader, msg_type, need_mac):
    if reader.take(4) != SIGNATURE:
        fail("bad signature")
    got_type, version, flags = struct.unpack("<BBH", reader.take(4))
    if got_type != msg_type or version != VERSION:
        fail("bad header")
    if need_mac and not flags & FLAG_MAC:
        fail("MAC flag missing")


# ---- Values as our mechanism defines them ----

def proof(group, user, salt, A, B, K):
    """M and H_AMK with N, g, salt, A and B hashed as minimal bytes."""
    pysrp.rfc5054_enable(False)
    N, g = pysrp.get_ng(group, None, None)
    M = pysrp.calculate_M(HASH_CLASS, N, g, user, to_int(salt), A, B, K)
    return M, pysrp.calculate_H_AMK(HASH_CLASS, A, M, K)


def make_user(extended, group, user, password, a=None):
    pysrp.rfc5054_enable(extended)
    client = pysrp.User(user, password, hash_alg=HASH, ng_type=group)
    if a is not None:
        client.a = a
        client.A = pow(client.g, a, client.N)
    return client


def client_values(client, extended, salt, B_bytes):
    """Runs python3-srp's client arithmetic; returns (M, H_AMK) of ours."""
    pysrp.rfc5054_enable(extended)
    if client.process_challenge(salt, B_bytes) is None:
        fail("python3-srp refused the challenge")
    return proof(client.ng_type, client.I, salt, client.A, client.B, client.K)


def message1(extended, group, user, A):
    body = string_field(user) + buffer_field(to_bytes(A))
    if extended:
        return header(1, 0) + struct.pack("<HHI", n_length(group), PARAMETER, 0) + body
    return body


def message2(extended, group, salt, B):
    body = buffer_field(salt) + buffer_field(to_bytes(B))
    if extended:
        return header(2, 0) + struct.pack("<HHI", n_length(group), PARAMETER, 0) + body
    return body


def sealed(extended, msg_type, field, transcript, K):
    if not extended:
        return buffer_field(field)
    return transcript.seal(header(msg_type, FLAG_MAC) + buffer_field(field), K)


def message3(extended, client, msg2, transcript):
    """The client's answer to message 2: (message 3, the H_AMK that message
    4 must carry). msg2 joins the transcript first (extended form)."""
    reader = Reader(msg2)
    if extended:
        read_header(reader, 2, False)
        reader.take(8)
        transcript.append(msg2)
    salt, B = reader.buffer(), reader.buffer()
    M, HAMK = client_values(client, extended, salt, B)
    return sealed(extended, 3, M, transcript, client.K), HAMK


# ---- Modes ----

def mode_groups():
    for index in range(4):
        N, g = pysrp.get_ng(index, None, None)
        print("group %d %s %d" % (index, "%X" % N, g))


def mode_vectors(extended, group, user, password, a_hex, b_hex, salt_hex):
    check_credentials(user, password)
    a, b = int(a_hex, 16), int(b_hex, 16)
    salt = to_bytes(int(salt_hex, 16))
    N, g = pysrp.get_ng(group, None, None)

    # The server's side, with the b given: python3-srp's verifier reduces B;
    # the legacy variant sends k v + (g^b mod N) unreduced.
    pysrp.rfc5054_enable(extended)
    v = pow(g, pysrp.gen_x(HASH_CLASS, salt, user, password), N)
    A = pow(g, a, N)
    server = pysrp.Verifier(user, salt, to_bytes(v), to_bytes(A), hash_alg=HASH, ng_type=group)
    server.b = b
    server.B = (server.k * v + pow(g, b, N)) % N if extended else server.k * v + pow(g, b, N)
    server._derive_H_AMK()

    client = make_user(extended, group, user, password, a)
    client.ng_type = group
    M, HAMK = client_values(client, extended, salt, to_bytes(server.B))
    if client.S != server.S:
        fail("client and server S differ")

    transcript = Transcript()
    msg1 = message1(extended, group, user, A)
    msg2 = message2(extended, group, salt, server.B)
    transcript.data = (msg1 + msg2) if extended else b""
    msg3 = sealed(extended, 3, M, transcript, client.K)
    msg4 = sealed(extended, 4, HAMK, transcript, client.K)
    values = [
        ("A", to_bytes(A)), ("B", to_bytes(server.B)), ("k", to_bytes(client.k)),
        ("u", to_bytes(client.u)), ("x", to_bytes(client.x)), ("v", to_bytes(v)),
        ("S", to_bytes(client.S)), ("K", client.K), ("M", M), ("HAMK", HAMK),
        ("msg1", msg1), ("msg2", msg2), ("msg3", msg3), ("msg4", msg4),
    ]
    for name, value in values:
        print("%s=%s" % (name, value.hex()))


def read_message():
    line = sys.stdin.readline()
    if not line:
        fail("no message")
    return bytes.fromhex(line.strip())


def write_message(data):
    print(data.hex(), flush=True)


def mode_client(extended, group, user, password):
    check_credentials(user, password)
    client = make_user(extended, group, user, password)
    client.ng_type = group
    transcript = Transcript()
    msg1 = message1(extended, group, user, client.A)
    if extended:
        transcript.append(msg1)
    write_message(msg1)

    msg3, HAMK = message3(extended, client, read_message(), transcript)
    write_message(msg3)

    msg4 = read_message()
    reader = Reader(msg4[:-MAC_LENGTH] if extended else msg4)
    if extended:
        read_header(reader, 4, True)
        transcript.verify(msg4, client.K)
    if not hmac.compare_digest(reader.buffer(), HAMK):
        fail("server proof mismatch")


class SrpServer:
    """The sharer's side of one exchange, step by step, for peers that carry
    the messages in their own framing (sharer_peer.py): step1 takes message
    1 and gives message 2, step2 takes message 3 and gives message 4."""

    def __init__(self, extended, user, password):
        check_credentials(user, password)
        self.extended, self.user, self.password = extended, user, password
        self.transcript = Transcript()

    def step1(self, msg1):
        reader = Reader(msg1)
        group = 1
        if self.extended:
            read_header(reader, 1, False)
            length, parameter = struct.unpack("<HH", reader.take(4))
            reader.take(4)
            if parameter != PARAMETER or length not in N_LENGTH_TO_GROUP:
                fail("bad parameters")
            group = N_LENGTH_TO_GROUP[length]
            self.transcript.append(msg1)
        name, A = reader.string(), reader.buffer()
        if name != self.user:
            fail("unexpected user name")
        pysrp.rfc5054_enable(self.extended)
        salt, v = pysrp.create_salted_verification_key(self.user, self.password, hash_alg=HASH,
                                                     ng_type=group, salt_len=16)
        self.server = pysrp.Verifier(self.user, salt, v, A, hash_alg=HASH, ng_type=group)
        self.salt, B = self.server.get_challenge()
        if B is None:
            fail("python3-srp refused A")
        self.group = group
        msg2 = message2(self.extended, group, self.salt, to_int(B))
        if self.extended:
            self.transcript.append(msg2)
        return msg2

    def step2(self, msg3):
        """Message 4, or a PeerError when the client's proof is wrong."""
        reader = Reader(msg3[:-MAC_LENGTH] if self.extended else msg3)
        pysrp.rfc5054_enable(self.extended)
        server = self.server
        server._derive_H_AMK()
        M, HAMK = proof(self.group, self.user, self.salt, server.A, server.B, server.K)
        if self.extended:
            read_header(reader, 3, True)
            self.transcript.verify(msg3, server.K)
        if not hmac.compare_digest(reader.buffer(), M):
            fail("client proof mismatch")
        return sealed(self.extended, 4, HAMK, self.transcript, server.K)


def mode_server(extended, user, password):
    server = SrpServer(extended, user, password)
    write_message(server.step1(read_message()))
    write_message(server.step2(read_message()))


def main(argv):
    if len(argv) < 2:
        fail("usage: srp_peer.py groups|vectors|client|server ...")
    mode = argv[1]
    if mode == "groups":
        mode_groups()
        return
    extended = argv[2] == "extended"
    if mode == "vectors":
        mode_vectors(extended, int(argv[3]), argv[4], argv[5], argv[6], argv[7], argv[8])
    elif mode == "client":
        mode_client(extended, int(argv[3]), argv[4], argv[5])
        print("OK", flush=True)
    elif mode == "server":
        mode_server(extended, argv[3], argv[4])
        print("OK", flush=True)
    else:
        fail("unknown mode " + mode)


if __name__ == "__main__":
    try:
        main(sys.argv)
    except PeerError as error:
        print("FAIL %s" % error, flush=True)
        sys.exit(1)
