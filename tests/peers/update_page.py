#!/usr/bin/python3
"""The product-information page of the update check, over HTTPS on loopback.

  update_page.py FOLDER

Makes a test CA and a server certificate for 127.0.0.1 with
python3-cryptography, writes the CA's certificate to FOLDER/ca.pem, serves
HTTPS on 127.0.0.1 at a port of the system's choice and prints
"PORT <port>" (flushed). GET /productinfo.htm answers 200 with the bytes of
FOLDER/productinfo.htm as they stand at that moment (404 while it is
missing); every other path answers 404. Exits when stdin reaches end of
file.
"""

import http.server
import os
import sys

import test_pki

FOLDER = ""


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        page = os.path.join(FOLDER, "productinfo.htm")
        if self.path != "/productinfo.htm" or not os.path.exists(page):
            body, status = b"not found", 404
        else:
            with open(page, "rb") as handle:
                body, status = handle.read(), 200
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    global FOLDER
    FOLDER = sys.argv[1]
    _, cert, key = test_pki.make_pki(FOLDER, "Quor Update Test CA", "server")
    test_pki.serve_https(Handler, cert, key)
    sys.stdin.read()


if __name__ == "__main__":
    main()
