#!/usr/bin/python3
"""A scripted sharer for the viewer's tests, written from the session
protocol's description (frames and bodies from session_wire.py, SRP from
srp_peer.py), independently of the C++ session engine.

It listens on 127.0.0.1 at a port of the system's choice, prints
"PORT <n>", takes one viewer over the chosen transport and plays the
sharer's side of the connection sequence:

  HANDSHAKE   answered (or refused with --refuse-handshake STATUS)
  NEGOTIATE   answered with flags 1 and the types PFP, SRP
  AUTHENTICATE  a PFP token is granted at once; an SRP token starts an
              exchange against --password (the viewer's user name must be
              --user). The first --fail-rounds rounds are refused with a
              failure message whose retry flag is --retry.
  ASSOCIATE   information sent after success; the viewer's request is
              answered (refused with --refuse-associate)
  CAPABILITIES  sent after the association: transport, a surface list of
              one 1920 x 1080 screen, the update set with JPEG and GFWX,
              and the access set with viewing and interaction enabled
  CHANNEL     the list request answered with the same names, the open
              request with ids from 1

Every received message is printed as "RECV <name>"; INPUT as "INPUT <count>
<ms> #<n>" (milliseconds since the first INPUT, the message's number), STATUS and TERMINATE with their
status in hexadecimal, then "CLOSED" when the viewer goes. Commands on
stdin, one a line: "update" (a graphics update), "terminate <status>",
"status <status>", "close" (drop the connection). Any failure prints
"FAIL <reason>".

Transports: tcp; tls and wss (the --cert and --key files; the tests make a
self-signed pair at run time); ws. WebSocket messages carry the session's
bytes, cut anywhere.
"""

import argparse
import asyncio
import ssl
import struct
import sys
import threading
import time

import session_wire as wire
import srp_peer

import websockets

STATUS_MSG, HANDSHAKE, NEGOTIATE, AUTHENTICATE, ASSOCIATE, CAPABILITIES, CHANNEL, \
    ACTIVATE, TERMINATE = range(9)
UPDATE, INPUT = 66, 67

AUTH_PFP, AUTH_SRP = 1, 2
NSTATUS_AUTH_FAILURE = 0x80170001
VERSION = (20, 1, 7)


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


class Link:
    """The session's byte stream over a socket or a WebSocket."""

    def __init__(self, reader=None, writer=None, ws=None):
        self.reader, self.writer, self.ws = reader, writer, ws
        self.buffer = b""

    async def more(self):
        if self.ws is not None:
            try:
                data = await self.ws.recv()
            except websockets.ConnectionClosed:
                return False
            self.buffer += data if isinstance(data, bytes) else data.encode()
            return True
        data = await self.reader.read(65536)
        self.buffer += data
        return bool(data)

    async def frame(self):
        """(type, flags, body), or None when the viewer has gone."""
        while True:
            cut = wire.decode_frame(self.buffer)
            if cut[0] == "whole":
                _, message_type, flags, _, body, length = cut
                self.buffer = self.buffer[length:]
                return message_type, flags & 0x0F, body
            if cut[0] == "refused":
                raise RuntimeError("frame beyond the limit")
            if not await self.more():
                return None

    async def send(self, message_type, body, flags=0):
        frame = wire.encode_frame(message_type, flags, body)
        if self.ws is not None:
            await self.ws.send(frame)
        else:
            self.writer.write(frame)
            await self.writer.drain()

    async def close(self):
        if self.ws is not None:
            await self.ws.close()
        else:
            self.writer.close()


def capabilities():
    screen = (1, 0, 0, (0, 0, 1920, 1080))
    sets = [
        wire.capset(b"OruTransport", struct.pack("<I", 0)),
        wire.capset(b"OruSurface", struct.pack("<I", 1 | 2) +
                    wire.surface(1, width=1920, height=1080, surfaces=[screen])),
        wire.capset(b"OruUpdate", wire.update_set(quality=2, codec_id=3,
                                                  codecs=[wire.codec_def(2, 1),
                                                          wire.codec_def(3, 0)])),
        wire.capset(b"OruAccess", wire.def_list_set([(1, 3), (2, 3)])),
    ]
    return wire.capabilities(sets)


class Sharer:
    def __init__(self, args, link):
        self.args, self.link = args, link
        self.failures_left = args.fail_rounds
        self.srp = None
        self.first_input = None
        self.inputs = 0

    async def on_auth(self, fields):
        link, args = self.link, self.args
        if fields["subtype"] != wire.AUTH_TOKEN:
            return
        if self.srp is None and self.failures_left > 0:
            self.failures_left -= 1
            say("AUTH REFUSED")
            await link.send(AUTHENTICATE, wire.authenticate(
                wire.AUTH_FAILURE, flags=1 if args.retry else 0, code=NSTATUS_AUTH_FAILURE))
            return
        if fields["auth_type"] == AUTH_PFP:
            await link.send(AUTHENTICATE, wire.authenticate(wire.AUTH_SUCCESS))
            await self.associate_info()
            return
        if fields["auth_type"] != AUTH_SRP:
            raise RuntimeError("auth type %d" % fields["auth_type"])
        try:
            if self.srp is None:
                self.srp = srp_peer.SrpServer(True, args.user, args.password)
                reply = self.srp.step1(fields["token"])
                await link.send(AUTHENTICATE, wire.authenticate(
                    wire.AUTH_TOKEN, auth_type=AUTH_SRP, token=reply))
                return
            reply = self.srp.step2(fields["token"])
        except srp_peer.PeerError as error:
            self.srp = None
            say("AUTH FAILED %s" % error)
            await link.send(AUTHENTICATE, wire.authenticate(
                wire.AUTH_FAILURE, flags=1 if args.retry else 0, code=NSTATUS_AUTH_FAILURE))
            return
        self.srp = None
        await link.send(AUTHENTICATE, wire.authenticate(
            wire.AUTH_TOKEN, auth_type=AUTH_SRP, token=reply))
        await link.send(AUTHENTICATE, wire.authenticate(wire.AUTH_SUCCESS))
        await self.associate_info()

    async def associate_info(self):
        say("AUTH OK")
        await self.link.send(ASSOCIATE, wire.associate(1))

    async def on_message(self, message_type, body):
        link, args = self.link, self.args
        name = wire.message_name(message_type)
        decoder = wire.DECODERS.get(message_type)
        parsed = decoder(body) if decoder else None
        fields = parsed[0] if parsed else {}
        if message_type == INPUT:
            now = time.monotonic()
            if self.first_input is None:
                self.first_input = now
            self.inputs += 1
            say("INPUT %d %.1f #%d" % (len(fields["events"]) if fields else -1,
                                       (now - self.first_input) * 1000, self.inputs))
            return
        say("RECV %s" % name)
        if message_type == HANDSHAKE:
            if args.refuse_handshake is not None:
                await link.send(HANDSHAKE, wire.handshake(*VERSION, flags=1,
                                                          code=args.refuse_handshake))
                return
            await link.send(HANDSHAKE, wire.handshake(*VERSION))
        elif message_type == NEGOTIATE:
            await link.send(NEGOTIATE, wire.negotiate(1, [AUTH_PFP, AUTH_SRP]))
        elif message_type == AUTHENTICATE:
            await self.on_auth(fields)
        elif message_type == ASSOCIATE and fields.get("subtype") == 2:
            say("LOGIN %d" % fields["value"])
            refused = args.refuse_associate is not None
            await link.send(ASSOCIATE, wire.associate(
                3, value=0x8000 if refused else 0,
                code=args.refuse_associate if refused else 0))
            if not refused:
                await link.send(CAPABILITIES, capabilities())
        elif message_type == CAPABILITIES:
            remote = wire.decode_capabilities(body, 1)
            update = dict(remote or []).get(b"OruUpdate")
            say("CODEC %d" % (update["codec_id"] if update else -1))
        elif message_type == CHANNEL:
            names = [n for _, n in fields["channels"]]
            if fields["subtype"] == 1:
                await link.send(CHANNEL, wire.channel(2, channels=[(0, n) for n in names]))
            elif fields["subtype"] == 3:
                await link.send(CHANNEL, wire.channel(
                    4, channels=[(i + 1, n) for i, n in enumerate(names)]))
        elif message_type in (STATUS_MSG, TERMINATE):
            say("%s 0x%08X" % (name, fields.get("status", 0)))

    async def on_command(self, line):
        words = line.split()
        if not words:
            return True
        if words[0] == "update":
            await self.link.send(UPDATE, wire.update_graphics(3, 1, (0, 0, 16, 16), b"\x01" * 32))
        elif words[0] == "terminate":
            await self.link.send(TERMINATE, wire.terminate(int(words[1], 0)))
        elif words[0] == "status":
            await self.link.send(STATUS_MSG, wire.status(int(words[1], 0)))
        elif words[0] == "close":
            await self.link.close()
            return False
        return True

    async def run(self, commands):
        frames = asyncio.ensure_future(self.link.frame())
        command = asyncio.ensure_future(commands.get())
        while True:
            done, _ = await asyncio.wait({frames, command}, return_when=asyncio.FIRST_COMPLETED)
            if command in done:
                if not await self.on_command(command.result()):
                    frames.cancel()
                    say("CLOSED")
                    return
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
                frames = asyncio.ensure_future(self.link.frame())


def read_commands(loop, queue):
    for line in sys.stdin:
        loop.call_soon_threadsafe(queue.put_nowait, line.strip())
    loop.call_soon_threadsafe(queue.put_nowait, "close")


async def main(args):
    loop = asyncio.get_running_loop()
    commands = asyncio.Queue()
    threading.Thread(target=read_commands, args=(loop, commands), daemon=True).start()
    context = None
    if args.transport in ("tls", "wss"):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    done = loop.create_future()

    async def serve(link):
        try:
            await Sharer(args, link).run(commands)
        except Exception as error:  # a test peer reports every failure
            say("FAIL %s" % error)
        if not done.done():
            done.set_result(None)

    if args.transport in ("ws", "wss"):
        async def on_ws(ws, path=None):
            await serve(Link(ws=ws))
        server = await websockets.serve(on_ws, "127.0.0.1", 0, ssl=context, max_size=None,
                                        compression=None)
    else:
        async def on_tcp(reader, writer):
            await serve(Link(reader, writer))
        server = await asyncio.start_server(on_tcp, "127.0.0.1", 0, ssl=context)
    say("PORT %d" % server.sockets[0].getsockname()[1])
    await done
    server.close()


def parse():
    parser = argparse.ArgumentParser()
    parser.add_argument("--transport", choices=("tcp", "tls", "ws", "wss"), default="tcp")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--user", default="quor")
    parser.add_argument("--password", default="secret-pw")
    parser.add_argument("--fail-rounds", type=int, default=0)
    parser.add_argument("--retry", type=int, default=1)
    parser.add_argument("--refuse-handshake", type=lambda v: int(v, 0))
    parser.add_argument("--refuse-associate", type=lambda v: int(v, 0))
    return parser.parse_args()


if __name__ == "__main__":
    asyncio.run(main(parse()))
