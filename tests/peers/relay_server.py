#!/usr/bin/python3
"""A test relay server: the HTTP association interface, a tcp endpoint that
speaks relay messages and a wss endpoint, splicing each connecting viewer to
the sharer that accepted the same candidate.

  relay_server.py FOLDER [--bind ADDR] [--advertise HOST] [--instance NAME]
                  [--refuse tcp|wss ...] [--record N] [--pki DIR]
                  [--wss-name NAME] [--hold tcp]

Makes a test CA and a server certificate for 127.0.0.1 and "localhost"
(tests/peers/test_pki.py) in FOLDER (FOLDER/ca.pem is the CA to trust), then
listens on ADDR (default 127.0.0.1) at ports of the system's choice and
prints, one line each, flushed: "HTTP <port>", "TCP <port>", "WSS <port>",
"READY". Exits when stdin reaches end of file. With --pki DIR the CA and
certificate are taken from DIR (ca.pem, relay.pem, relay.key) when present
there, made there otherwise, so that several relays share one trusted CA.

HTTP (plain http, bodies ignored):
  POST /zib/association/<id>             200 {"id": <id>}: the association is
                                         created
  POST /zib/association/<id>/candidates  200, a candidate list: {"id": <id>,
                                         "candidates": [{"id", "url":
                                         "tcp://HOST:<tcp>?ctype=relay"}, {"id",
                                         "url": "wss://NAME:<wss>?ctype=relay"}]}
                                         with fresh candidate ids (HOST is
                                         --advertise, default ADDR; NAME is
                                         --wss-name, default "localhost",
                                         the name the certificate holds)
  anything else                          404
Every request is printed as "REQUEST <method> <path>" before the answer.

tcp: each connection starts with one relay message ("ZIB" 0, big-endian u16
size with the header, a reserved byte, the mask, the masked payload; any mask
is read, replies use a random mask) holding a request:
  version 2  "GET /zib/accept/<association>/<candidate> HTTP/1.1" or
             "/zib/connect/..." with a "Zib-Version: 2" field
  version 1  "GET / HTTP/1.1" with "Zib-Method: Accept" or "Connect", the
             connect naming its association in "Zib-Association"
An accept is answered "HTTP/1.1 200 OK" at once (version 1 adds
"Zib-Association" with a fresh association id and "Zib-Instance" with NAME,
default HOST) and parked. A connect for a parked accept is answered 200 and
the two are spliced; otherwise "HTTP/1.1 404 Not Found" and closed. Replies
carry "Zib-Version" with the request's version. Closing one side of a splice
closes the other.

wss: "/zib/accept/<association>/<candidate>" is taken (101) and parked; a
"/zib/connect/..." for a parked accept is taken and spliced, otherwise
answered 404 without switching protocols. The relay terminates every
WebSocket and forwards message payloads as binary frames.

Printed events: "ACCEPT <tcp|wss> <association> <candidate>",
"CONNECT <tcp|wss> <association> <candidate> <status>", "CLOSED
<association> <candidate>" when a splice ends, and with --record N
"FORWARD <association> <candidate> <accept|connect> <hex>": the first N
bytes that side sent through the splice (printed once N bytes came or at the
end).

Switches: --refuse tcp closes every tcp connection before reading; --refuse
wss answers every wss request 503. Both may be given. --hold tcp reads each
tcp connect and never answers it: "HOLD tcp <association> <candidate>", then
"RELEASED tcp <association> <candidate>" once the viewer closed it.
"""

import argparse
import asyncio
import http
import json
import os
import re
import ssl
import struct
import sys
import threading
import uuid

import websockets

import test_pki

PATH_RE = re.compile(r"^/zib/(accept|connect)/([0-9A-Fa-f-]{36})/([0-9A-Fa-f-]{36})/*$")
WAIT = 20  # seconds any single read of a request may take


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def frame(payload):
    mask = os.urandom(1)[0]
    return (b"ZIB\x00" + struct.pack(">HBB", len(payload) + 8, 0, mask) +
            bytes(b ^ mask for b in payload))


def reply_text(status, version, extra=()):
    lines = ["HTTP/1.1 %d %s" % (status, http.HTTPStatus(status).phrase),
             "Zib-Version: %d" % version]
    lines.extend("%s: %s" % pair for pair in extra)
    return ("".join(line + "\r\n" for line in lines) + "\r\n").encode()


class TcpEnd:
    def __init__(self, reader, writer):
        self.reader, self.writer = reader, writer

    async def recv(self):
        try:
            data = await self.reader.read(65536)
        except (ConnectionError, OSError):
            return None
        return data or None

    async def send(self, data):
        self.writer.write(data)
        await self.writer.drain()

    async def close(self):
        self.writer.close()


class WsEnd:
    def __init__(self, ws):
        self.ws = ws

    async def recv(self):
        try:
            message = await self.ws.recv()
        except websockets.ConnectionClosed:
            return None
        return message.encode() if isinstance(message, str) else message

    async def send(self, data):
        await self.ws.send(data)

    async def close(self):
        await self.ws.close()


class Parked:
    """An accepted side waiting for its viewer."""

    def __init__(self, end):
        self.end = end
        self.finished = asyncio.Event()


class Relay:
    def __init__(self, args):
        self.args = args
        self.host = args.advertise or args.bind
        self.instance = args.instance or self.host
        self.parked = {}
        self.ports = {}

    # ---- splicing ----

    async def pump(self, source, sink, label):
        recorded = b""
        printed = self.args.record <= 0
        while True:
            data = await source.recv()
            if data is None:
                break
            if not printed:
                recorded += data
                if len(recorded) >= self.args.record:
                    say("FORWARD %s %s" % (label, recorded[:self.args.record].hex()))
                    printed = True
            try:
                await sink.send(data)
            except (ConnectionError, OSError, websockets.ConnectionClosed):
                break
        if not printed and recorded:
            say("FORWARD %s %s" % (label, recorded.hex()))

    async def splice(self, key, parked, end):
        name = " ".join(key)
        tasks = [asyncio.ensure_future(self.pump(parked.end, end, name + " accept")),
                 asyncio.ensure_future(self.pump(end, parked.end, name + " connect"))]
        await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
        for side in (parked.end, end):
            try:
                await side.close()
            except Exception:
                pass
        await asyncio.wait(tasks)
        say("CLOSED %s" % name)
        parked.finished.set()

    # ---- tcp ----

    async def read_request(self, reader):
        header = await asyncio.wait_for(reader.readexactly(8), WAIT)
        if header[:4] != b"ZIB\x00":
            raise ValueError("signature")
        size, _, mask = struct.unpack(">HBB", header[4:8])
        if size <= 8:
            raise ValueError("size")
        payload = await asyncio.wait_for(reader.readexactly(size - 8), WAIT)
        text = bytes(b ^ mask for b in payload).decode("utf-8")
        lines = text.split("\r\n")
        fields = {}
        for line in lines[1:]:
            if ": " in line:
                name, value = line.split(": ", 1)
                fields.setdefault(name, value)
        return lines[0].split(" "), fields

    async def tcp_client(self, reader, writer):
        end = TcpEnd(reader, writer)
        if "tcp" in self.args.refuse:
            writer.close()
            return
        try:
            request_line, fields = await self.read_request(reader)
            version = int(fields["Zib-Version"])
            if version == 1:
                method = fields["Zib-Method"].lower()
                association = fields.get("Zib-Association", "")
                key = (association, "-")
            else:
                match = PATH_RE.match(request_line[1])
                if not match:
                    raise ValueError("target")
                method = match.group(1)
                key = (match.group(2).lower(), match.group(3).lower())
        except (ValueError, KeyError, IndexError, UnicodeDecodeError, asyncio.TimeoutError,
                asyncio.IncompleteReadError, ConnectionError):
            writer.close()
            return
        if method == "accept":
            extra = ()
            if version == 1:
                key = (str(uuid.uuid4()), "-")
                extra = (("Zib-Association", key[0]), ("Zib-Instance", self.instance))
            parked = Parked(end)
            self.parked[key] = parked
            say("ACCEPT tcp %s %s" % key)
            await end.send(frame(reply_text(200, version, extra)))
            await parked.finished.wait()
            return
        if "tcp" in self.args.hold:
            say("HOLD tcp %s %s" % key)
            try:
                while await reader.read(4096):
                    pass
            except ConnectionError:
                pass
            say("RELEASED tcp %s %s" % key)
            writer.close()
            return
        parked = self.parked.pop(key, None)
        status = 200 if parked else 404
        say("CONNECT tcp %s %s %d" % (key[0], key[1], status))
        await end.send(frame(reply_text(status, version)))
        if not parked:
            writer.close()
            return
        await self.splice(key, parked, end)

    # ---- wss ----

    async def ws_check(self, path, headers):
        if "wss" in self.args.refuse:
            return http.HTTPStatus.SERVICE_UNAVAILABLE, [], b"refused\n"
        match = PATH_RE.match(path)
        if not match:
            return http.HTTPStatus.NOT_FOUND, [], b"unknown path\n"
        key = (match.group(2).lower(), match.group(3).lower())
        if match.group(1) == "connect" and key not in self.parked:
            say("CONNECT wss %s %s 404" % key)
            return http.HTTPStatus.NOT_FOUND, [], b"no accept\n"
        return None

    async def ws_client(self, ws, path=None):
        match = PATH_RE.match(ws.path)
        key = (match.group(2).lower(), match.group(3).lower())
        end = WsEnd(ws)
        if match.group(1) == "accept":
            parked = Parked(end)
            self.parked[key] = parked
            say("ACCEPT wss %s %s" % key)
            await parked.finished.wait()
            return
        parked = self.parked.pop(key, None)
        if not parked:
            await ws.close(1011)
            return
        say("CONNECT wss %s %s 200" % key)
        await self.splice(key, parked, end)

    # ---- HTTP ----

    async def http_client(self, reader, writer):
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), WAIT)
            lines = head.decode("latin-1").split("\r\n")
            method, path, _ = lines[0].split(" ", 2)
            length = 0
            for line in lines[1:]:
                if line.lower().startswith("content-length:"):
                    length = int(line.split(":", 1)[1])
            if length:
                await asyncio.wait_for(reader.readexactly(length), WAIT)
        except (ValueError, asyncio.TimeoutError, asyncio.IncompleteReadError,
                asyncio.LimitOverrunError, ConnectionError):
            writer.close()
            return
        say("REQUEST %s %s" % (method, path))
        status, body = 404, {"error": "not found"}
        parts = path.split("/")
        if method == "POST" and len(parts) in (4, 5) and parts[:3] == ["", "zib", "association"]:
            association = parts[3]
            if len(parts) == 4:
                status, body = 200, {"id": association}
            elif parts[4] == "candidates":
                status, body = 200, {"id": association, "candidates": [
                    {"id": str(uuid.uuid4()),
                     "url": "tcp://%s:%d?ctype=relay" % (self.host, self.ports["tcp"])},
                    {"id": str(uuid.uuid4()),
                     "url": "wss://%s:%d?ctype=relay" % (self.args.wss_name,
                                                         self.ports["wss"])},
                ]}
        data = json.dumps(body).encode()
        writer.write(("HTTP/1.1 %d %s\r\nContent-Type: application/json\r\n"
                      "Content-Length: %d\r\nConnection: close\r\n\r\n"
                      % (status, http.HTTPStatus(status).phrase, len(data))).encode() + data)
        await writer.drain()
        writer.close()

    async def run(self, folder):
        cert, key = os.path.join(folder, "relay.pem"), os.path.join(folder, "relay.key")
        if not (os.path.exists(cert) and os.path.exists(key)):
            _, cert, key = test_pki.make_pki(folder, "Quor Test Relay CA", "relay")
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        web = await asyncio.start_server(self.http_client, self.args.bind, 0)
        tcp = await asyncio.start_server(self.tcp_client, self.args.bind, 0)
        wss = await websockets.serve(self.ws_client, self.args.bind, 0, ssl=context,
                                     process_request=self.ws_check, max_size=None,
                                     compression=None)
        self.ports["http"] = web.sockets[0].getsockname()[1]
        self.ports["tcp"] = tcp.sockets[0].getsockname()[1]
        self.ports["wss"] = list(wss.sockets)[0].getsockname()[1]
        say("HTTP %d" % self.ports["http"])
        say("TCP %d" % self.ports["tcp"])
        say("WSS %d" % self.ports["wss"])
        say("READY")
        await asyncio.Event().wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--advertise")
    parser.add_argument("--instance")
    parser.add_argument("--refuse", action="append", default=[], choices=["tcp", "wss"])
    parser.add_argument("--hold", action="append", default=[], choices=["tcp"])
    parser.add_argument("--record", type=int, default=0)
    parser.add_argument("--pki")
    parser.add_argument("--wss-name", default="localhost")
    args = parser.parse_args()

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    asyncio.run(Relay(args).run(args.pki or args.folder))


if __name__ == "__main__":
    main()
