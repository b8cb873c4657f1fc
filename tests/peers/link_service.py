#!/usr/bin/python3
"""A test invitation link service over HTTPS on loopback, for the tests of the
invitations and the client data (directory).

  link_service.py FOLDER

Makes a TLS test CA (FOLDER/ca.pem, for QUOR_EXTRA_CA_FILE) and a server
certificate for 127.0.0.1, serves HTTPS on 127.0.0.1 at a port of the
system's choice and prints "PORT <port>" (flushed). Exits when stdin reaches
end of file.

Routes (base https://127.0.0.1:PORT):
  POST /inv         a JSON document with "Content-Type: application/json",
                    "Tollgate-IdParam: id" and a "Tollgate-DstUrl" header: it
                    is stored under a new path /l<N> and the answer is the
                    plain-text link "https://127.0.0.1:PORT/l<N>" with a CR LF;
                    400 when a header is missing or the body is no JSON
  GET  /key/<path>  the stored text of <path> (200, as JSON), 404 when none
  POST /key/<path>  stores the body under <path> (needs "Tollgate-Expiration")

Every request prints "RECORD <JSON>" with "method", "path", "headers" (an
object of the lower-cased names), "body" (text) and "status".

Commands on stdin, one a line; each is answered "DONE <id>":
  <id> answer METHOD PATH STATUS TEXT
                                 later METHOD requests to PATH get STATUS and
                                 TEXT (the rest of the line, "\\r" and "\\n"
                                 escapes read); STATUS 0 goes back to normal
  <id> put PATH TEXT             stores TEXT under PATH (as POST /key/PATH)
"""

import http.server
import json
import sys
import threading

import test_pki

LOCK = threading.Lock()
STORE = {}
ANSWERS = {}
COUNTER = [0]
BASE = [""]


def command(line):
    parts = line.split(" ", 4)
    if len(parts) < 2:
        return
    ident, name = parts[0], parts[1]
    with LOCK:
        if name == "answer":
            key, rest = (parts[2], parts[3]), parts[4]
            status, _, text = rest.partition(" ")
            if int(status) == 0:
                ANSWERS.pop(key, None)
            else:
                text = text.replace("\\r", "\r").replace("\\n", "\n")
                ANSWERS[key] = (int(status), text.encode())
        elif name == "put":
            rest = line.split(" ", 3)
            STORE[rest[2]] = rest[3].encode() if len(rest) > 3 else b""
    sys.stdout.write("DONE %s\n" % ident)
    sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def route(self, body):
        path = self.path.partition("?")[0]
        with LOCK:
            forced = ANSWERS.get((self.command, path))
        if forced:
            return forced
        if self.command == "POST" and path == "/inv":
            if (self.headers.get("Content-Type") != "application/json"
                    or self.headers.get("Tollgate-IdParam") != "id"
                    or not self.headers.get("Tollgate-DstUrl")):
                return 400, b"missing header"
            try:
                json.loads(body)
            except ValueError:
                return 400, b"not json"
            with LOCK:
                COUNTER[0] += 1
                name = "/l%d" % COUNTER[0]
                STORE[name] = body
            return 200, ("%s%s\r\n" % (BASE[0], name)).encode()
        if path.startswith("/key/"):
            key = path[4:]
            if self.command == "GET":
                with LOCK:
                    text = STORE.get(key)
                return (404, b"{}") if text is None else (200, text)
            if self.command == "POST":
                if self.headers.get("Tollgate-Expiration") is None:
                    return 400, b"no expiration"
                with LOCK:
                    STORE[key] = body
                return 200, b"{}"
        return 404, b"not found"

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        body = self.rfile.read(length) if length else b""
        status, data = self.route(body)
        record = {"method": self.command, "path": self.path,
                  "headers": {k.lower(): v for k, v in self.headers.items()},
                  "body": body.decode("utf-8", "replace"), "status": status}
        with LOCK:
            sys.stdout.write("RECORD %s\n" % json.dumps(record, sort_keys=True))
            sys.stdout.flush()
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = handle_any
    do_POST = handle_any


def main():
    folder = sys.argv[1]
    _, cert, key = test_pki.make_pki(folder, "Quor Test Link CA", "link_server")
    def set_base(port):
        BASE[0] = "https://127.0.0.1:%d" % port

    test_pki.serve_https(Handler, cert, key, set_base)
    for line in sys.stdin:
        command(line.strip())


if __name__ == "__main__":
    main()
