#!/usr/bin/python3
"""A loopback HTTPS server with a CA of its own, for the HTTP client tests.

  https_peer.py FOLDER

Makes a test CA and a server certificate for 127.0.0.1 and "localhost" with
python3-cryptography, writes the CA's certificate to FOLDER/ca.pem, then
serves HTTPS and plain HTTP on 127.0.0.1 at ports of the system's choice and
prints "PORT <https port>" and "HTTP <http port>" (one line each, flushed).
Exits when stdin reaches end of file.

Paths (both servers):
  /hello            200 "hello", headers "X-Peer: one" and "X-Multi: final"
  /redirect-https   301 to https://127.0.0.1:<https port>/hello, "X-Multi: first",
                    "X-Redirect: yes"
  /redirect-http    302 to http://127.0.0.1:<http port>/hello
  /slow             waits 3 s before answering
  /bad-utf8         200 with a body that is not UTF-8
  /echo             (GET, POST, PUT) 200 with a JSON object: "method", "body"
                    (text), "headers" (a list of [name, value] in order)

Recorded requests (the usage-analytics service): a POST to a path that holds
"/3.0/projects/" is printed as one line "RECORD <JSON>" (flushed before the
answer goes out) with "path" (without the query), "query" (an object of the
query's names and values), "content_type", "body" (text) and "status", and
answered with "status":
  paths that start with /fail/    500, every time
  paths that start with /flaky/   500 the first time each path is posted, then 200
  any other such path             200
"""

import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse

import test_pki


def make_pki(folder):
    _, cert, key = test_pki.make_pki(folder, "Quor Test CA", "server")
    return cert, key


PORTS = {}
RECORD_LOCK = threading.Lock()
FLAKY_SEEN = set()


def record_status(path):
    """The answer to a recorded request of path."""
    if path.startswith("/fail/"):
        return 500
    if path.startswith("/flaky/"):
        with RECORD_LOCK:
            first = path not in FLAKY_SEEN
            FLAKY_SEEN.add(path)
        return 500 if first else 200
    return 200


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def body(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length else b""

    def record(self, data):
        path, _, query = self.path.partition("?")
        status = record_status(path)
        line = json.dumps({"path": path,
                           "query": dict(urllib.parse.parse_qsl(query, keep_blank_values=True)),
                           "content_type": self.headers.get("Content-Type", ""),
                           "body": data.decode("utf-8", "replace"),
                           "status": status})
        with RECORD_LOCK:
            sys.stdout.write("RECORD %s\n" % line)
            sys.stdout.flush()
        self.reply(status, b"{}" if status == 200 else b"failed")

    def handle_any(self):
        data = self.body()
        if self.command == "POST" and "/3.0/projects/" in self.path:
            self.record(data)
        elif self.path == "/hello":
            self.reply(200, b"hello", [("X-Peer", "one"), ("X-Multi", "final")])
        elif self.path == "/redirect-https":
            self.reply(301, b"", [("Location", "https://127.0.0.1:%d/hello" % PORTS["https"]),
                                  ("X-Multi", "first"), ("X-Redirect", "yes")])
        elif self.path == "/redirect-http":
            self.reply(302, b"", [("Location", "http://127.0.0.1:%d/hello" % PORTS["http"])])
        elif self.path == "/slow":
            time.sleep(3)
            self.reply(200, b"late")
        elif self.path == "/bad-utf8":
            self.reply(200, b"\xff\xfe bad")
        elif self.path == "/echo":
            text = json.dumps({"method": self.command,
                               "body": data.decode("utf-8", "replace"),
                               "headers": [[k, v] for k, v in self.headers.items()]})
            self.reply(200, text.encode())
        else:
            self.reply(404, b"no")

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def main():
    cert, key = make_pki(sys.argv[1])
    secure = Server(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    plain = Server(("127.0.0.1", 0), Handler)
    PORTS["https"] = secure.server_address[1]
    PORTS["http"] = plain.server_address[1]
    for server in (secure, plain):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write("PORT %d\nHTTP %d\n" % (PORTS["https"], PORTS["http"]))
    sys.stdout.flush()
    sys.stdin.read()


if __name__ == "__main__":
    main()
