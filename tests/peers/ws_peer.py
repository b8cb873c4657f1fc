#!/usr/bin/python3
"""An independent WebSocket peer for the transport tests, on python3-websockets.

Modes (every listening socket is on 127.0.0.1; results go to stdout, one
line each, flushed):

  server [--cert C --key K]
      Listens at a port of the system's choice and prints "PORT <n>". Every
      message of every connection is echoed back. A connection's close code
      is printed as "CLOSED <code>". With a certificate the server speaks
      wss. Exits when stdin reaches end of file.

  client URL [--sizes N,N,...] [--pings N]
      Connects (wss without verifying the server: the tests check the wire,
      not the trust), sends one binary message of each size (bytes i % 251)
      and checks that each comes back unchanged, sending N pings meanwhile
      and waiting for their pongs. Prints "OK", then closes with 1000 and
      prints "CLOSED <code>" with the code the server answered.

  reader URL --count N --size S [--pings N]
      Connects and reads N binary messages of S bytes (bytes (k + i) % 251
      for message k) that the server sends on its own, sending N pings
      meanwhile. Prints "OK" when all came intact, then waits for the
      server's close and prints "CLOSED <code>".

Any failure prints "FAIL <reason>" and exits with status 1.
"""

import argparse
import asyncio
import ssl
import sys

import websockets


def pattern(size, start=0):
    return bytes((start + i) % 251 for i in range(size))


def say(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def client_ssl(url):
    if not url.startswith("wss://"):
        return None
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    return context


async def ping_many(ws, count):
    for _ in range(count):
        waiter = await ws.ping()
        await asyncio.wait_for(waiter, 10)


async def run_client(args):
    async with websockets.connect(args.url, ssl=client_ssl(args.url), max_size=None,
                                  compression=None, open_timeout=10) as ws:
        pings = asyncio.ensure_future(ping_many(ws, args.pings))
        for size in args.sizes:
            data = pattern(size)
            await ws.send(data)
            echo = await asyncio.wait_for(ws.recv(), 20)
            if echo != data:
                raise RuntimeError("echo of %d bytes differs (%d back)" % (size, len(echo)))
        await asyncio.wait_for(pings, 20)
        say("OK")
        await ws.close(1000)
        say("CLOSED %s" % ws.close_code)


async def run_reader(args):
    async with websockets.connect(args.url, ssl=client_ssl(args.url), max_size=None,
                                  compression=None, open_timeout=10) as ws:
        pings = asyncio.ensure_future(ping_many(ws, args.pings))
        for k in range(args.count):
            data = await asyncio.wait_for(ws.recv(), 20)
            if data != pattern(args.size, k):
                raise RuntimeError("message %d differs (%d bytes)" % (k, len(data)))
        await asyncio.wait_for(pings, 20)
        say("OK")
        try:
            await asyncio.wait_for(ws.recv(), 20)
        except websockets.ConnectionClosed:
            pass
        say("CLOSED %s" % ws.close_code)


async def echo(ws, _path=None):
    try:
        async for message in ws:
            await ws.send(message)
    except websockets.ConnectionClosed:
        pass
    say("CLOSED %s" % ws.close_code)


async def run_server(args):
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
    async with websockets.serve(echo, "127.0.0.1", 0, ssl=context, max_size=None,
                                compression=None) as server:
        port = server.sockets[0].getsockname()[1]
        say("PORT %d" % port)
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["server", "client", "reader"])
    parser.add_argument("url", nargs="?")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--sizes", default="1,125,126,65535,65536,1048576")
    parser.add_argument("--pings", type=int, default=0)
    parser.add_argument("--count", type=int, default=1)
    parser.add_argument("--size", type=int, default=1)
    args = parser.parse_args()
    args.sizes = [int(s) for s in args.sizes.split(",") if s]
    try:
        if args.mode == "server":
            asyncio.run(run_server(args))
        elif args.mode == "client":
            asyncio.run(asyncio.wait_for(run_client(args), 60))
        else:
            asyncio.run(asyncio.wait_for(run_reader(args), 60))
    except Exception as error:  # every failure is reported to the test
        say("FAIL %s: %s" % (type(error).__name__, error))
        sys.exit(1)


if __name__ == "__main__":
    main()
