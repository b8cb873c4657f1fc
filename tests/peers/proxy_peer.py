#!/usr/bin/python3
"""A small proxy on loopback for the tunnel tests: HTTP CONNECT, SOCKS 4,
SOCKS 4a and SOCKS 5 (no authentication), written from the protocols.

It listens on 127.0.0.1 at a port of the system's choice and prints
"PORT <n>" on stdout. It never connects anywhere: a granted tunnel ends at
the peer itself, which first sends "TARGET <form> <host> <port>\\n" (in the
same write as the grant, so a client that reads past the reply is caught)
and then echoes every byte. <form> is http, socks4, socks4a, socks5 or
socks5h, telling how the request named its target.

The target port chooses how the peer answers:
  1000 grant
  1001 refuse (HTTP 407, SOCKS 4 result 91, SOCKS 5 reply 2)
  1002 grant, the reply written in pieces with pauses between them
  1003 say nothing (the client times out)
  1004 defective reply (HTTP without a status line, SOCKS 4 version 4,
       SOCKS 5 address type 3)
With --no-socks4 a SOCKS 4 request is refused whatever the port.

A request that breaks its protocol closes the connection at once. The peer
exits when stdin reaches end of file or on SIGTERM.
"""

import argparse
import socket
import struct
import sys
import threading
import time

GRANT, REFUSE, PIECES, SILENT, DEFECT = 1000, 1001, 1002, 1003, 1004
PAUSE = 0.05
MAX_HEAD = 8192


class Broken(Exception):
    """The client broke its protocol."""


def recv_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise Broken("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


def recv_until_nul(conn, limit=1024):
    data = b""
    while not data.endswith(b"\0"):
        if len(data) > limit:
            raise Broken("field too long")
        data += recv_exact(conn, 1)
    return data[:-1]


def send_reply(conn, reply, behaviour, trailer):
    """Writes the reply (and, for a grant, the trailer in the same write)."""
    if behaviour == SILENT:
        time.sleep(3600)
    if behaviour == PIECES:
        for i in range(0, len(reply), 3):
            conn.sendall(reply[i:i + 3])
            time.sleep(PAUSE)
        conn.sendall(trailer)
    else:
        conn.sendall(reply + trailer)


def echo(conn):
    while True:
        data = conn.recv(65536)
        if not data:
            return
        conn.sendall(data)


def target_line(form, host, port):
    return ("TARGET %s %s %d\n" % (form, host, port)).encode()


def serve_http(conn, first):
    head = first
    while b"\r\n\r\n" not in head:
        if len(head) > MAX_HEAD:
            raise Broken("head too long")
        chunk = conn.recv(1024)
        if not chunk:
            raise Broken("closed inside the head")
        head += chunk
    text, rest = head.split(b"\r\n\r\n", 1)
    if rest:
        raise Broken("bytes after the head before the grant")
    lines = text.decode("ascii").split("\r\n")
    method, authority, version = lines[0].split(" ")
    if method != "CONNECT" or version != "HTTP/1.1":
        raise Broken("bad request line " + lines[0])
    headers = dict(line.split(": ", 1) for line in lines[1:])
    if headers.get("Host") != authority:
        raise Broken("Host header differs from the authority")
    if "Proxy-Authorization" in headers:
        raise Broken("credentials were sent")
    host, port = authority.rsplit(":", 1)
    port = int(port)
    if port == REFUSE:
        reply = (b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                 b"Proxy-Authenticate: Basic realm=\"peer\"\r\n\r\n")
        conn.sendall(reply)
        return
    if port == DEFECT:
        conn.sendall(b"HELLO THERE, FRIEND\r\n\r\n")
        return
    reply = b"HTTP/1.1 200 Connection established\r\nVia: 1.1 peer\r\n\r\n"
    send_reply(conn, reply, port, target_line("http", host, port))
    echo(conn)


def serve_socks4(conn, no_socks4):
    command, port, address = struct.unpack("!BH4s", recv_exact(conn, 7))
    if command != 1:
        raise Broken("SOCKS 4 command %d" % command)
    user = recv_until_nul(conn)
    if user:
        raise Broken("a user id was sent")
    if address[:3] == b"\0\0\0" and address[3] != 0:
        form, host = "socks4a", recv_until_nul(conn, 600).decode()
    else:
        form, host = "socks4", socket.inet_ntoa(address)
    if no_socks4 or port == REFUSE:
        conn.sendall(b"\x00\x5b" + b"\0" * 6)
        return
    if port == DEFECT:
        conn.sendall(b"\x04\x5a" + b"\0" * 6)
        return
    send_reply(conn, b"\x00\x5a" + b"\0" * 6, port, target_line(form, host, port))
    echo(conn)


def serve_socks5(conn):
    count = recv_exact(conn, 1)[0]
    methods = recv_exact(conn, count)
    if 0 not in methods:
        conn.sendall(b"\x05\xff")
        return
    conn.sendall(b"\x05\x00")
    version, command, reserved, kind = recv_exact(conn, 4)
    if version != 5 or command != 1 or reserved != 0:
        raise Broken("bad SOCKS 5 request")
    if kind == 1:
        form, host = "socks5", socket.inet_ntoa(recv_exact(conn, 4))
    elif kind == 3:
        length = recv_exact(conn, 1)[0]
        form, host = "socks5h", recv_exact(conn, length).decode()
    else:
        raise Broken("address type %d" % kind)
    port = struct.unpack("!H", recv_exact(conn, 2))[0]
    if port == REFUSE:
        conn.sendall(b"\x05\x02\x00\x01" + b"\0" * 6)
        return
    if port == DEFECT:
        conn.sendall(b"\x05\x00\x00\x03" + b"\0" * 6)
        return
    reply = b"\x05\x00\x00\x01\x7f\x00\x00\x01\x04\x00"
    send_reply(conn, reply, port, target_line(form, host, port))
    echo(conn)


def serve(conn, no_socks4):
    with conn:
        conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        try:
            first = conn.recv(1)
            if first == b"\x04":
                serve_socks4(conn, no_socks4)
            elif first == b"\x05":
                serve_socks5(conn)
            elif first:
                serve_http(conn, first)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client left, as clients of failed tunnels do
        except (Broken, ValueError, UnicodeDecodeError, OSError) as error:
            sys.stderr.write("proxy_peer: %s\n" % error)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-socks4", action="store_true")
    args = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print("PORT %d" % listener.getsockname()[1], flush=True)

    def accept_loop():
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=serve, args=(conn, args.no_socks4), daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    sys.stdin.read()


if __name__ == "__main__":
    main()
