#!/usr/bin/python3
"""A scripted viewer for the sharer's tests, written from the session
protocol's description (frames and bodies from session_wire.py, SRP from
srp_peer.py over python3-srp), independently of the C++ session engine.

It connects from --source (127.0.0.1 by default for an IPv4 --host, the
system's choice for an IPv6 one) to --host (127.0.0.1 by default; "::1" and
"::ffff:127.0.0.1" reach a sharer listening on IPv6) at --port over
tcp or tls (the certificate is not checked: the test's sharer uses a
self-signed one made at run time) and
plays the viewer's side of the connection sequence:

  HANDSHAKE     version --version (20.1.7); the answer is printed as
                "ACCEPTED <version>" or "REFUSED <status>"
  NEGOTIATE     flags 1 and the one type SRP (extended: both sides set bit 0)
  AUTHENTICATE  SRP with --user and --password, 2048-bit group, --pause
                seconds after the sharer's NEGOTIATE
  ASSOCIATE     the request (login session type --login, 0) after the
                information
  CAPABILITIES  after the sharer's: transport, the update set asking for
                JPEG (codec 2, flags 0), the mouse set
  CHANNEL       a list request, then an open request for every name offered
  ACTIVATE      once the open response came

With --stall the viewer stops after the sharer's ASSOCIATE answer and only
sends a STATUS frame (status 0) every 2 s from then on, never going
Active; with --leave S it closes its connection S seconds after its
ASSOCIATE request (printing "LEFT"), whatever the sharer did meanwhile.

It prints "NEGOTIATE <types>", "ASSOCIATING <login>" (the sharer's list), "ASSOCIATED" (the
sharer's answer), "SURFACE <w> <h>" (the
shared surface from the sharer's capabilities), "ACTIVE", then for each
graphics update "UPDATE <codec> <x> <y> <w> <h> <length> <soi>" (soi 1 when
the data starts a JPEG image), "STATUS 0x..." and "TERMINATE 0x..." with
their status, and "CLOSED" when the sharer goes. Commands on stdin, one a
line: "key <code>", "mouse <x> <y>", "terminate <status>", "raw <hex>" (those
bytes as they are, a frame cut short for instance). Any failure prints
"FAIL <reason>".
"""

import argparse
import asyncio
import ssl
import struct
import sys
import threading

import session_wire as wire
import srp_peer

STATUS_MSG, HANDSHAKE, NEGOTIATE, AUTHENTICATE, ASSOCIATE, CAPABILITIES, CHANNEL, \
    ACTIVATE, TERMINATE = range(9)
UPDATE, INPUT = 66, 67
AUTH_SRP = 2
GROUP = 1  # 2048 bits
VERSION = (20, 1, 7)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class SrpClient:
    """The viewer's side of one extended SRP exchange, step by step."""

    def __init__(self, user, password):
        srp_peer.check_credentials(user, password)
        srp_peer.pysrp.rfc5054_enable(True)
        self.client = srp_peer.make_user(True, GROUP, user, password)
        self.client.ng_type = GROUP
        self.transcript = srp_peer.Transcript()
        self.user = user
        self.hamk = None

    def message1(self):
        msg1 = srp_peer.message1(True, GROUP, self.user, self.client.A)
        self.transcript.append(msg1)
        return msg1

    def message3(self, msg2):
        msg3, self.hamk = srp_peer.message3(True, self.client, msg2, self.transcript)
        return msg3

    def check4(self, msg4):
        reader = srp_peer.Reader(msg4[:-srp_peer.MAC_LENGTH])
        srp_peer.read_header(reader, 4, True)
        self.transcript.verify(msg4, self.client.K)
        if reader.buffer() != self.hamk:
            raise RuntimeError("server proof mismatch")


class Viewer:
    def __init__(self, args, reader, writer):
        self.args, self.reader, self.writer = args, reader, writer
        self.buffer = b""
        self.srp = None
        self.active = False
        self.stalled = False
        self.tasks = []  # kept so that they are not collected while they run

    async def frame(self):
        while True:
            cut = wire.decode_frame(self.buffer)
            if cut[0] == "whole":
                _, message_type, flags, _, body, length = cut
                self.buffer = self.buffer[length:]
                return message_type, flags & 0x0F, body
            if cut[0] == "refused":
                raise RuntimeError("frame beyond the limit")
            data = await self.reader.read(65536)
            if not data:
                return None
            self.buffer += data

    async def send(self, message_type, body):
        self.writer.write(wire.encode_frame(message_type, 0, body))
        await self.writer.drain()

    def capabilities(self):
        sets = [
            wire.capset(b"OruTransport", struct.pack("<I", 0)),
            wire.capset(b"OruUpdate", wire.update_set(quality=2, codec_id=2,
                                                      codecs=[wire.codec_def(2, 0)])),
            wire.capset(b"OruMouse", struct.pack("<I", 1) + bytes([1, 0, 0, 0])),
        ]
        return wire.capabilities(sets)

    async def keep_status(self):
        """A viewer that stays on without going on: a STATUS every 2 s, until
        the sharer closes the connection (at most 10 minutes)."""
        for _ in range(300):
            if self.writer.is_closing():
                return
            await self.send(STATUS_MSG, wire.status(0))
            await asyncio.sleep(2)
        say("STILL ON after 10 minutes of status messages")

    async def leave(self, seconds):
        await asyncio.sleep(seconds)
        say("LEFT")
        self.writer.close()

    async def on_message(self, message_type, body):
        decoder = wire.DECODERS.get(message_type)
        parsed = decoder(body) if decoder else None
        fields = parsed[0] if parsed else {}
        if self.stalled and message_type not in (STATUS_MSG, TERMINATE):
            return
        if message_type == HANDSHAKE:
            if fields["flags"] & 1:
                say("REFUSED 0x%08X" % fields["status"])
                return
            say("ACCEPTED %d.%d.%d" % (fields["major"], fields["minor"], fields["patch"]))
            await self.send(NEGOTIATE, wire.negotiate(1, [AUTH_SRP]))
        elif message_type == NEGOTIATE:
            say("NEGOTIATE %s" % ",".join(str(t) for t in fields["types"]))
            if AUTH_SRP not in fields["types"]:
                raise RuntimeError("no SRP offered")
            self.srp = SrpClient(self.args.user, self.args.password)
            # A user typing the password.
            await asyncio.sleep(self.args.pause)
            await self.send(AUTHENTICATE, wire.authenticate(
                wire.AUTH_TOKEN, auth_type=AUTH_SRP, token=self.srp.message1()))
        elif message_type == AUTHENTICATE:
            if fields["subtype"] == wire.AUTH_TOKEN:
                if self.srp.hamk is None:
                    await self.send(AUTHENTICATE, wire.authenticate(
                        wire.AUTH_TOKEN, auth_type=AUTH_SRP,
                        token=self.srp.message3(fields["token"])))
                else:
                    self.srp.check4(fields["token"])
            elif fields["subtype"] == wire.AUTH_FAILURE:
                raise RuntimeError("authentication refused 0x%08X" % fields["status"])
        elif message_type == ASSOCIATE:
            if fields["subtype"] == 1:
                await self.send(ASSOCIATE, wire.associate(2, value=self.args.login))
                say("ASSOCIATING %d" % self.args.login)
                if self.args.leave is not None:
                    self.tasks.append(asyncio.ensure_future(self.leave(self.args.leave)))
            elif fields["subtype"] == 3 and fields["value"] & 0x8000:
                raise RuntimeError("association refused")
            elif fields["subtype"] == 3:
                say("ASSOCIATED")
                if self.args.stall:
                    self.stalled = True
                    self.tasks.append(asyncio.ensure_future(self.keep_status()))
        elif message_type == CAPABILITIES:
            remote = dict(wire.decode_capabilities(body, 0) or [])
            surface = remote.get(b"OruSurface")
            if surface and "surface" in surface:
                say("SURFACE %d %d" % (surface["surface"]["width"], surface["surface"]["height"]))
            await self.send(CAPABILITIES, self.capabilities())
            await self.send(CHANNEL, wire.channel(1))
        elif message_type == CHANNEL:
            names = [n for _, n in fields["channels"]]
            if fields["subtype"] == 2:
                await self.send(CHANNEL, wire.channel(3, channels=[(0, n) for n in names]))
            elif fields["subtype"] == 4 and not self.active:
                self.active = True
                await self.send(ACTIVATE, wire.activate())
                say("ACTIVE")
        elif message_type == UPDATE and fields.get("subtype") == 1:
            x, y, w, h = fields["rect"]
            data = fields["data"]
            say("UPDATE %d %d %d %d %d %d %d" % (fields["codec_id"], x, y, w, h, len(data),
                                                 1 if data[:2] == b"\xff\xd8" else 0))
        elif message_type in (STATUS_MSG, TERMINATE):
            say("%s 0x%08X" % (wire.message_name(message_type), fields.get("status", 0)))

    async def on_command(self, line):
        words = line.split()
        if not words:
            return
        if words[0] == "key":
            event = wire.input_event(3, 0, int(words[1], 0))
            await self.send(INPUT, wire.encode_input([event]))
        elif words[0] == "mouse":
            event = wire.input_event(1, 1, int(words[1]), int(words[2]))
            await self.send(INPUT, wire.encode_input([event]))
        elif words[0] == "terminate":
            await self.send(TERMINATE, wire.terminate(int(words[1], 0)))
        elif words[0] == "raw":
            self.writer.write(bytes.fromhex(words[1]))
            await self.writer.drain()

    async def run(self, commands):
        await self.send(HANDSHAKE, wire.handshake(*self.args.version))
        frames = asyncio.ensure_future(self.frame())
        command = asyncio.ensure_future(commands.get())
        while True:
            done, _ = await asyncio.wait({frames, command}, return_when=asyncio.FIRST_COMPLETED)
            if command in done:
                await self.on_command(command.result())
                command = asyncio.ensure_future(commands.get())
            if frames in done:
                got = frames.result()
                if got is None:
                    command.cancel()
                    say("CLOSED")
                    return
                message_type, kind, body = got
                if kind == wire.KIND_MESSAGE:
                    await self.on_message(message_type, body)
                frames = asyncio.ensure_future(self.frame())


def read_commands(loop, queue):
    for line in sys.stdin:
        loop.call_soon_threadsafe(queue.put_nowait, line.strip())


async def main(args):
    loop = asyncio.get_running_loop()
    commands = asyncio.Queue()
    threading.Thread(target=read_commands, args=(loop, commands), daemon=True).start()
    context = None
    if args.transport == "tls":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
        context.check_hostname = False
        context.verify_mode = ssl.CERT_NONE
    try:
        source = args.source or (None if ":" in args.host else "127.0.0.1")
        reader, writer = await asyncio.open_connection(
            args.host, args.port, ssl=context, local_addr=(source, 0) if source else None)
        await Viewer(args, reader, writer).run(commands)
    except Exception as error:  # a test peer reports every failure
        say("FAIL %s" % error)


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--transport", choices=("tcp", "tls"), default="tcp")
    parser.add_argument("--user", default="quor")
    parser.add_argument("--password", default="sharer-pw")
    parser.add_argument("--version", type=lambda v: tuple(int(p) for p in v.split(".")),
                        default=VERSION)
    parser.add_argument("--login", type=int, default=0)
    parser.add_argument("--pause", type=float, default=0.0,
                        help="seconds between the sharer's NEGOTIATE and the password")
    parser.add_argument("--host", default="127.0.0.1",
                        help="the loopback address the sharer listens on")
    parser.add_argument("--source", default=None,
                        help="the loopback address to connect from")
    parser.add_argument("--stall", action="store_true",
                        help="after the ASSOCIATE answer only send STATUS every 2 s")
    parser.add_argument("--leave", type=float, default=None,
                        help="close the connection this many seconds after ASSOCIATE")
    return parser.parse_args()


if __name__ == "__main__":
    asyncio.run(main(parse()))
