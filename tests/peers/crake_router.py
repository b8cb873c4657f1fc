#!/usr/bin/python3
"""A test router of the binary RPC link, written from the wire tables.

  crake_router.py SCHEME FOLDER [--cert-host NAME]

SCHEME is tcp, tls, ws or wss. For tls and wss a test CA and a server
certificate are made with python3-cryptography (for 127.0.0.1 and
"localhost", or for NAME alone with --cert-host) and the CA is written to
FOLDER/ca.pem. Listens on 127.0.0.1 at a port of the system's choice and
prints "PORT <n>". Exits when stdin reaches end of file.

The router's own id is 0x0001 and the directory's ("kiln") 0x0002; clients
get 0x1001, 0x1002, ... in the Handshake response. It answers Register with
ids of its own, Resolve ("kiln", or a name a client gave in Identify),
Verify (the body with "verified:" before it), Identify and Terminate, Bind and Unbind of the interfaces a client
registered (from the kiln id, with error entries on demand) and Calls of
the KilnServer procedures (MessagePack bodies built with python3-msgpack;
Handshake answers [0, version, capabilities]). HTTP
to the kiln id goes to the handler chosen by "set kiln_http"; other HTTP is
forwarded unchanged to the client it names. It never sends a Register or
Identify request or a second Handshake.

Events (one line each, flushed):
  CONNECTED <id>              a client connected
  MSG <id> <type> <flags> <size> <src> <dst>   a whole message came (hex flags)
  BAD <id> <reason>           a message that does not frame or decode
  HTTPRSP <callId> <hex body> the answer to an injected HTTP request
  REGISTER <id> <json>        the interfaces of a Register request
  BIND <id> <ifaceId> <flags> / UNBIND <id> <ifaceId> <flags>  an answered entry
  CALL <id> <callId> <proc> <json params>  a Call to the kiln id
  CLOSED <id>                 a client's link ended

Commands on stdin:
  http <id> <hex text>        send an HTTP request from the kiln id
  httpfrom <id> <src> <hex>   the same from another source id
  raw <id> <hex bytes>        send bytes as they are
  terminate <id>              send a Terminate request
  set <key> <value>           resolve_delay_ms N; kiln_http echo|empty|error30;
                              answer_terminate 0|1; close_after_terminate 0|1;
                              bind_error N; unbind_error N (entry flags 0x8000|N, 0: none);
                              call_result normal|none|empty; call_flags N (hex, for empty)
"""

import argparse
import asyncio
import ssl
import struct
import sys
import threading

import json

import msgpack
import websockets

import test_pki

ROUTER_ID = 0x0001
KILN_ID = 0x0002

ERROR, HANDSHAKE, TERMINATE, REGISTER, IDENTIFY, VERIFY, RESOLVE = 0, 1, 9, 11, 13, 14, 15
BIND, UNBIND, CALL, RESULT, HTTP = 16, 17, 21, 22, 23
F_ERROR, F_RESPONSE, F_ROUTED, F_ROLE = 0x8000, 0x4000, 0x0200, 0x0100
D_NAMED, D_NO_PROCS = 0x1000, 0x2000
MAX_SIZE = 0x7FFFFF
UNRESOLVED, UNAVAILABLE = 6, 33

SETTINGS = {"resolve_delay_ms": 0, "kiln_http": "echo", "answer_terminate": 1,
            "close_after_terminate": 1, "bind_error": 0, "unbind_error": 0,
            "call_result": "normal", "call_flags": "c01a"}
CLIENTS = {}
NAMES = {}
IFACE_IDS = {}
PROC_IDS = {}


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


# ---- codec ----

class Short(Exception):
    pass


class Reader:
    def __init__(self, data, offset=0):
        self.data, self.pos = data, offset

    def take(self, n):
        if self.pos + n > len(self.data):
            raise Short()
        out = self.data[self.pos:self.pos + n]
        self.pos += n
        return out

    def u8(self):
        return self.take(1)[0]

    def u16(self):
        return struct.unpack("<H", self.take(2))[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def short_string(self):
        n = self.u8()
        if n & 0x80:
            raise Short()
        text = self.take(n + 1)
        return text[:n].decode("utf-8", "replace")


def short_string(text):
    raw = text.encode()[:127]
    return bytes([len(raw)]) + raw + b"\0"


def read_iface_list(r):
    ifaces = []
    for _ in range(r.u16()):
        iface = {"id": r.u16(), "flags": r.u16(), "name": "", "procs": []}
        if iface["flags"] & D_NAMED:
            iface["name"] = r.short_string()
        if not iface["flags"] & D_NO_PROCS:
            for _ in range(r.u16()):
                proc = {"id": r.u16(), "flags": r.u16(), "name": ""}
                if proc["flags"] & D_NAMED:
                    proc["name"] = r.short_string()
                iface["procs"].append(proc)
        ifaces.append(iface)
    return ifaces


def write_iface_list(ifaces):
    out = struct.pack("<H", len(ifaces))
    for iface in ifaces:
        out += struct.pack("<HH", iface["id"], iface["flags"])
        if iface["flags"] & D_NAMED:
            out += short_string(iface["name"])
        if not iface["flags"] & D_NO_PROCS:
            out += struct.pack("<H", len(iface["procs"]))
            for proc in iface["procs"]:
                out += struct.pack("<HH", proc["id"], proc["flags"])
                if proc["flags"] & D_NAMED:
                    out += short_string(proc["name"])
    return out


def read_identity(r):
    kind, length, _reserved = r.u8(), r.u8(), r.u16()
    if length >= 128:
        raise Short()
    name = r.take(length + 1)[:length].decode("utf-8", "replace")
    return kind, name


def identity(kind, name):
    raw = name.encode()[:127]
    return struct.pack("<BBH", kind, len(raw), 0) + raw + b"\0"


def message(mtype, flags, src, dst, extension=b"", body=b""):
    header_size = 16 + len(extension)
    size = header_size + len(body)
    return struct.pack("<IBBHII", size, mtype, header_size, flags, src, dst) + extension + body


# ---- a client link ----

class Client:
    def __init__(self, cid, send, close):
        self.cid, self.send_bytes, self.close = cid, send, close
        self.buffer = b""
        self.http_call = 0

    async def send(self, data):
        await self.send_bytes(data)

    async def feed(self, data):
        self.buffer += data
        while len(self.buffer) >= 8:
            size, mtype, header_size = struct.unpack_from("<IBB", self.buffer)
            if size < 16 or size > MAX_SIZE or header_size > size:
                say("BAD %d size %d header %d" % (self.cid, size, header_size))
                await self.close()
                return
            if len(self.buffer) < size:
                return
            msg, self.buffer = self.buffer[:size], self.buffer[size:]
            await self.handle(msg)

    async def handle(self, msg):
        size, mtype, header_size, flags, src, dst = struct.unpack_from("<IBBHII", msg)
        say("MSG %d %d %04x %d %d %d" % (self.cid, mtype, flags, size, src, dst))
        try:
            if mtype == HANDSHAKE and not flags & F_RESPONSE:
                if flags & F_ROLE or header_size != 28:
                    say("BAD %d handshake" % self.cid)
                    return
                ext = bytes([1, 0, 1, 0]) + bytes(8)
                await self.send(message(HANDSHAKE, F_RESPONSE, ROUTER_ID, self.cid, ext))
            elif mtype == REGISTER and not flags & F_RESPONSE:
                await self.on_register(msg, header_size)
            elif mtype == IDENTIFY and not flags & F_RESPONSE:
                await self.on_identify(msg)
            elif mtype == VERIFY and not flags & F_RESPONSE:
                call_id = struct.unpack_from("<I", msg, 16)[0]
                await self.send(message(VERIFY, F_RESPONSE, ROUTER_ID, self.cid,
                                        struct.pack("<I", call_id), b"verified:" + msg[20:]))
            elif mtype == RESOLVE and not flags & F_RESPONSE:
                asyncio.ensure_future(self.on_resolve(msg))
            elif mtype == TERMINATE:
                await self.on_terminate(flags)
            elif mtype == HTTP:
                await self.on_http(msg, flags, src, dst)
            elif mtype in (BIND, UNBIND) and not flags & F_RESPONSE:
                await self.on_bind(mtype, msg, header_size)
            elif mtype == CALL and dst == KILN_ID:
                await self.on_call(msg, header_size)
        except Short:
            say("BAD %d short %d" % (self.cid, mtype))

    async def on_register(self, msg, header_size):
        if header_size != 16:
            say("BAD %d register header" % self.cid)
            return
        ifaces = read_iface_list(Reader(msg, 16))
        say("REGISTER %d %s" % (self.cid, json.dumps(
            [[i["name"], i["id"], [[p["name"], p["id"]] for p in i["procs"]]] for i in ifaces])))
        for iface in ifaces:
            iface["id"] = IFACE_IDS.setdefault(iface["name"], 0x20 + len(IFACE_IDS))
            for proc in iface["procs"]:
                key = (iface["name"], proc["name"])
                proc["id"] = PROC_IDS.setdefault(key, 0x40 + len(PROC_IDS))
        await self.send(message(REGISTER, F_RESPONSE, ROUTER_ID, self.cid,
                                body=write_iface_list(ifaces)))

    async def on_bind(self, mtype, msg, header_size):
        if header_size != 16:
            say("BAD %d bind header" % self.cid)
            return
        key = "bind_error" if mtype == BIND else "unbind_error"
        for entry in read_iface_list(Reader(msg, 16)):
            code = int(SETTINGS[key])
            if code:
                eflags = F_ERROR | code
            elif entry["id"] in IFACE_IDS.values():
                eflags = 0
            else:
                eflags = F_ERROR | 23
            hflags = F_RESPONSE | (F_ERROR if eflags else 0)
            say("%s %d %d %04x" % ("BIND" if mtype == BIND else "UNBIND", self.cid, entry["id"],
                                   eflags))
            body = write_iface_list([{"id": entry["id"], "flags": eflags, "procs": []}])
            await self.send(message(mtype, hflags, KILN_ID, self.cid, body=body))

    async def on_call(self, msg, header_size):
        call_id, iface_id, proc_id = struct.unpack_from("<IHH", msg, 16)
        names = [k for k, v in PROC_IDS.items() if v == proc_id]
        name = names[0][1] if names else "?"
        params = msgpack.unpackb(msg[header_size:], raw=False)
        say("CALL %d %d %s %s" % (self.cid, call_id, name, json.dumps(
            params, default=lambda b: b.hex())))
        mode = SETTINGS["call_result"]
        if mode == "none":
            return
        ext = struct.pack("<IHH", call_id, iface_id, proc_id)
        if mode == "empty":
            flags = int(SETTINGS["call_flags"], 16)
            await self.send(message(RESULT, flags, KILN_ID, self.cid, ext))
            return
        answers = {
            "Handshake": lambda p: [0, p[0], p[1]],
            "GetId": lambda p: [0, p[0] or "machine-1", p[1]],
            "GetCaChain": lambda p: [0, "chain for " + str(p[0])],
            "RequestCertificate": lambda p: [0, "cert for " + str(p[0])],
            "Terminate": lambda p: [0],
            "SessionInitiate": lambda p: [0, 77, p[1] or "203.0.113.5", p[2] or "info"],
            "SessionTerminate": lambda p: [0],
            "SessionGetIceServers": lambda p: [0, "stun:127.0.0.1"],
        }
        answer = answers.get(name, lambda p: [7])(params)
        await self.send(message(RESULT, F_RESPONSE, KILN_ID, self.cid, ext,
                                msgpack.packb(answer, use_bin_type=True)))

    async def on_identify(self, msg):
        kind, name = read_identity(Reader(msg, 16))
        holder = NAMES.get(name)
        flags = F_RESPONSE
        if holder is not None and holder != self.cid:
            flags |= F_ERROR | UNAVAILABLE
        else:
            NAMES[name] = self.cid
        await self.send(message(IDENTIFY, flags, ROUTER_ID, self.cid, body=identity(kind, name)))

    async def on_resolve(self, msg):
        reader = Reader(msg, 16)
        reader.u32()
        _kind, name = read_identity(reader)
        delay = int(SETTINGS["resolve_delay_ms"])
        if delay:
            await asyncio.sleep(delay / 1000.0)
        peer = KILN_ID if name == "kiln" else NAMES.get(name)
        flags = F_RESPONSE if peer is not None else F_RESPONSE | F_ERROR | UNRESOLVED
        body = struct.pack("<I", peer or 0) + identity(1, name)
        await self.send(message(RESOLVE, flags, ROUTER_ID, self.cid, body=body))

    async def on_terminate(self, flags):
        if not flags & F_RESPONSE and int(SETTINGS["answer_terminate"]):
            await self.send(message(TERMINATE, F_RESPONSE, ROUTER_ID, self.cid))
        if int(SETTINGS["close_after_terminate"]):
            await self.close()

    async def on_http(self, msg, flags, src, dst):
        call_id = struct.unpack_from("<I", msg, 16)[0]
        body = msg[20:]
        if flags & F_RESPONSE and (dst == KILN_ID or dst not in CLIENTS):
            say("HTTPRSP %d %s" % (call_id, body.hex()))
        elif dst == KILN_ID:
            mode = SETTINGS["kiln_http"]
            ext = struct.pack("<I", call_id)
            if mode == "empty":
                reply = message(HTTP, F_RESPONSE | F_ROUTED, KILN_ID, self.cid, ext)
            elif mode == "error30":
                reply = message(HTTP, F_RESPONSE | F_ROUTED | F_ERROR | 30, KILN_ID, self.cid,
                                ext)
            else:
                text = b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body
                reply = message(HTTP, F_RESPONSE | F_ROUTED, KILN_ID, self.cid, ext, text)
            await self.send(reply)
        elif dst in CLIENTS:
            await CLIENTS[dst].send(msg)

    async def inject_http(self, text, source=KILN_ID):
        self.http_call += 1
        await self.send(message(HTTP, F_ROUTED, source, self.cid,
                                struct.pack("<I", self.http_call), text))


NEXT_ID = [0x1001]


async def serve_client(send, close, receive):
    cid = NEXT_ID[0]
    NEXT_ID[0] += 1
    client = Client(cid, send, close)
    CLIENTS[cid] = client
    say("CONNECTED %d" % cid)
    try:
        while True:
            data = await receive()
            if not data:
                break
            await client.feed(data)
    except (ConnectionError, websockets.ConnectionClosed, asyncio.IncompleteReadError, ssl.SSLError):
        pass
    finally:
        CLIENTS.pop(cid, None)
        for name in [n for n, holder in NAMES.items() if holder == cid]:
            del NAMES[name]
        say("CLOSED %d" % cid)


async def on_stream(reader, writer):
    async def send(data):
        writer.write(data)
        await writer.drain()

    async def close():
        writer.close()

    async def receive():
        return await reader.read(65536)

    await serve_client(send, close, receive)
    writer.close()


async def on_websocket(ws, *_path):
    async def send(data):
        await ws.send(data)

    async def close():
        await ws.close()

    async def receive():
        data = await ws.recv()
        return data if isinstance(data, bytes) else data.encode()

    await serve_client(send, close, receive)


async def command(line):
    parts = line.split()
    if not parts:
        return
    if parts[0] == "set" and len(parts) == 3:
        SETTINGS[parts[1]] = parts[2]
        say("OK set %s %s" % (parts[1], parts[2]))
        return
    client = CLIENTS.get(int(parts[1])) if len(parts) > 1 else None
    if client is None:
        say("FAIL no client")
        return
    if parts[0] == "http":
        await client.inject_http(bytes.fromhex(parts[2]) if len(parts) > 2 else b"")
    elif parts[0] == "httpfrom" and len(parts) > 3:
        await client.inject_http(bytes.fromhex(parts[3]), int(parts[2]))
    elif parts[0] == "raw":
        await client.send(bytes.fromhex(parts[2]))
    elif parts[0] == "terminate":
        await client.send(message(TERMINATE, 0, ROUTER_ID, client.cid))
    say("OK " + parts[0])


def make_pki(folder, host):
    _, cert, key = test_pki.make_pki(folder, "Crake Test CA", "router", host)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("scheme", choices=["tcp", "tls", "ws", "wss"])
    parser.add_argument("folder")
    parser.add_argument("--cert-host", default="")
    args = parser.parse_args()
    tls = make_pki(args.folder, args.cert_host) if args.scheme in ("tls", "wss") else None
    if args.scheme in ("tcp", "tls"):
        server = await asyncio.start_server(on_stream, "127.0.0.1", 0, ssl=tls)
        port = server.sockets[0].getsockname()[1]
    else:
        server = await websockets.serve(on_websocket, "127.0.0.1", 0, ssl=tls,
                                        max_size=MAX_SIZE + 1)
        port = list(server.sockets)[0].getsockname()[1]
    say("PORT %d" % port)
    loop = asyncio.get_running_loop()
    done = asyncio.Event()

    def read_stdin():
        for line in sys.stdin:
            asyncio.run_coroutine_threadsafe(command(line), loop)
        loop.call_soon_threadsafe(done.set)

    threading.Thread(target=read_stdin, daemon=True).start()
    await done.wait()
    server.close()


if __name__ == "__main__":
    asyncio.run(main())
