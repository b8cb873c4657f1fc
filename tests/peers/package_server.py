#!/usr/bin/python3
"""The content server of the package repository, over HTTPS on loopback.

  package_server.py FOLDER

Makes a test CA and a server certificate for 127.0.0.1 with
python3-cryptography, writes the CA's certificate to FOLDER/ca.pem, serves
HTTPS on 127.0.0.1 at a port of the system's choice and prints
"PORT <port>" (flushed).

GET /<path> answers 200 with the bytes of FOLDER/site/<path> as they stand at
that moment, 404 while it is missing (or for a path with an empty, "." or
".." component). Every request's path is appended as one line to
FOLDER/requests.log (written before the answer).

A file that has a sibling "<name>.stall" is stalled: the server sends the
headers with the file's length and its first 16 bytes, then waits while the
marker stands (for at most a minute, and not after stdin has ended), then
sends the rest.

Exits when stdin reaches end of file.
"""

import http.server
import os
import sys
import threading

import test_pki

FOLDER = ""
LOG_LOCK = threading.Lock()
DONE = threading.Event()
STALL_BYTES = 16
STALL_LIMIT_SECONDS = 60


def local_path(url_path):
    path = url_path.split("?", 1)[0].split("#", 1)[0]
    parts = path.split("/")[1:]
    if not parts or any(p in ("", ".", "..") for p in parts):
        return None
    return os.path.join(FOLDER, "site", *parts)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with LOG_LOCK:
            with open(os.path.join(FOLDER, "requests.log"), "a") as log:
                log.write(self.path + "\n")
        path = local_path(self.path)
        if path is None or not os.path.isfile(path):
            self.answer(404, b"not found")
            return
        with open(path, "rb") as handle:
            body = handle.read()
        if os.path.exists(path + ".stall"):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:STALL_BYTES])
            self.wfile.flush()
            for _ in range(STALL_LIMIT_SECONDS * 20):
                if DONE.wait(0.05) or not os.path.exists(path + ".stall"):
                    break
            try:
                self.wfile.write(body[STALL_BYTES:])
            except OSError:
                pass  # the client gave up
            return
        self.answer(200, body)

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    global FOLDER
    FOLDER = sys.argv[1]
    os.makedirs(os.path.join(FOLDER, "site"), exist_ok=True)
    _, cert, key = test_pki.make_pki(FOLDER, "Quor Package Test CA", "server")
    test_pki.serve_https(Handler, cert, key)
    sys.stdin.read()
    DONE.set()


if __name__ == "__main__":
    main()
