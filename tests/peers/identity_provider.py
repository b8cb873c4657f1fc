#!/usr/bin/python3
"""A test identity provider (OpenID Connect device flow) over HTTPS on loopback,
for the tests of directory's OAuth client and certificate data.

  identity_provider.py FOLDER

Makes a TLS test CA (FOLDER/ca.pem, for QUOR_EXTRA_CA_FILE) and a server
certificate for 127.0.0.1 with python3-cryptography, and an RSA signing key
whose public half is FOLDER/signing_pub.pem; serves HTTPS on 127.0.0.1 at a
port of the system's choice and prints "PORT <port>" (flushed). Exits when
stdin reaches end of file.

Endpoints (base https://127.0.0.1:PORT):
  GET  /openid/.well-known/openid-configuration   discovery document
  POST /auth/device-authorization   {"device_code", "user_code",
                                     "verification_uri", "expires_in"[, "interval"]}
  POST /auth/token                  the device grant: 400 {"error": MODE} until
                                    approved, then 200 {"access_token": RS256 JWT
                                    with iat and exp, "token_type", "expires_in"};
                                    an issued device code keeps working later
  GET  /userinfo                    {"username", "sub"} for a Bearer token we signed
  POST /auth/device-logout?code=C   200 {} (the code is forgotten)
  GET  /pki/chain                   the text of the chain file ("chain PATH")
  GET  /.well-known/configuration   a directory's configuration naming this
                                    provider: {"kiln_router_uri", "quillon_uri":
                                    base, "sigil_uri", "realm" "test",
                                    "quor_client_id" "quor-test-client"}
  POST /service                     {"certificate": PEM} for a Bearer token we
                                    signed and a JSON body with "client_id",
                                    "app_id" "quor-unattended", "unique_id" and
                                    "csr": the request's key certified by the
                                    service CA (FOLDER/service_ca.pem) with CN =
                                    unique_id; the certificate is remembered
  GET  /auth/authorize              the service authorization: checks the
                                    "assertion" (RS256 with the key of the
                                    certificate remembered for its "sub", kid
                                    "pub_rsa_" + sub, x5t = SHA-1 of that
                                    certificate, iss = aud = base, exp) and the
                                    S256 challenge; {"auth_code": code}, or 400
                                    {"error": "invalid_request"}
  POST /auth/token                  also the code grant: the code we issued and
                                    a verifier whose S256 is its challenge give
                                    an access token, anything else 400
                                    {"error": "invalid_grant"}

Every request prints "RECORD <JSON>" with "method", "path", "query",
"raw_query", "form" (the decoded form values, each a list), "authorization",
"status", and for an authorization the decoded "assertion_header" and
"assertion_claims" (null when the check failed) and "checked" (the reason of
a refusal, "ok" otherwise).

Commands on stdin, one a line; each is answered "DONE <id>" once applied:
  <id> approve                  the device codes issued so far are approved
  <id> mode ERROR               the token endpoint answers 400 {"error": ERROR}
                                for codes not approved (authorization_pending
                                first; slow_down, expired_token ...)
  <id> interval N|none          the "interval" of later device authorizations
  <id> device_code TEXT         the next device code issued
  <id> claims IAT EXP|none|now  the iat and exp of later tokens ("none": neither;
                                "now": the current time and an hour later)
  <id> opaque on|off            later access tokens are opaque strings, no JWT
  <id> status PATH CODE         answer PATH with CODE and {"error": "forced"}
                                (CODE 0 goes back to normal)
  <id> chain PATH               the file that /pki/chain serves
  <id> token_body JSON|none     the token endpoint answers 200 with this body
  <id> authorize_body JSON|none the authorization endpoint answers 200 with this
                                body (after its checks)
  <id> username TEXT            the "username" of later user-info answers (the
                                rest of the line; "alice" at start)
  <id> verification_uri TEXT|none  the "verification_uri" of later device
                                authorizations (none: base + "/device")
"""

import base64
import datetime
import hashlib
import http.server
import json
import os
import sys
import threading
import time
import urllib.parse

import jwt
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

import test_pki


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def make_tls(folder):
    _, cert, key = test_pki.make_pki(folder, "Quor Test IdP CA", "idp_server")
    return cert, key


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.signing_key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
        self.mode = "authorization_pending"
        self.interval = None
        self.next_code = None
        self.counter = 0
        self.codes = {}  # device code -> approved
        self.claims = "now"
        self.opaque = False
        self.status = {}
        self.chain = None
        self.token_body = None
        self.authorize_body = None
        self.username = "alice"
        self.verification_uri = None
        self.base = ""
        # P-256: made at once, where a second RSA key would slow every start.
        self.service_key = ec.generate_private_key(ec.SECP256R1())
        name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Quor Test Service CA")])
        now = datetime.datetime.utcnow()
        self.service_ca = (x509.CertificateBuilder()
                           .subject_name(name).issuer_name(name)
                           .public_key(self.service_key.public_key())
                           .serial_number(x509.random_serial_number())
                           .not_valid_before(now - datetime.timedelta(days=1))
                           .not_valid_after(now + datetime.timedelta(days=2))
                           .add_extension(x509.BasicConstraints(ca=True, path_length=None),
                                          critical=True)
                           .sign(self.service_key, hashes.SHA256()))
        self.service_certs = {}  # unique id -> certificate
        self.auth_codes = {}  # code -> challenge

    def token(self):
        if self.opaque:
            return "opaque-token-%d" % self.counter
        payload = {"sub": "alice-id", "username": "alice"}
        if self.claims == "now":
            now = int(time.time())
            payload.update({"iat": now, "exp": now + 3600})
        elif self.claims is not None:
            payload.update({"iat": self.claims[0], "exp": self.claims[1]})
        return jwt.encode(payload, self.signing_key, algorithm="RS256",
                          headers={"kid": "test"})


STATE = State()


def command(line):
    parts = line.split()
    if len(parts) < 2:
        return
    ident, name, args = parts[0], parts[1], parts[2:]
    with STATE.lock:
        if name == "approve":
            for code in STATE.codes:
                STATE.codes[code] = True
        elif name == "mode":
            STATE.mode = args[0]
        elif name == "interval":
            STATE.interval = None if args[0] == "none" else json.loads(args[0])
        elif name == "device_code":
            STATE.next_code = args[0]
        elif name == "claims":
            if args[0] in ("none", "now"):
                STATE.claims = None if args[0] == "none" else "now"
            else:
                STATE.claims = (json.loads(args[0]), json.loads(args[1]))
        elif name == "opaque":
            STATE.opaque = args[0] == "on"
        elif name == "status":
            code = int(args[1])
            if code:
                STATE.status[args[0]] = code
            else:
                STATE.status.pop(args[0], None)
        elif name == "chain":
            STATE.chain = args[0]
        elif name == "token_body":
            text = line.split(None, 2)[2]
            STATE.token_body = None if text == "none" else json.loads(text)
        elif name == "authorize_body":
            text = line.split(None, 2)[2]
            STATE.authorize_body = None if text == "none" else json.loads(text)
        elif name == "username":
            STATE.username = line.split(None, 2)[2]
        elif name == "verification_uri":
            text = line.split(None, 2)[2]
            STATE.verification_uri = None if text == "none" else text
    sys.stdout.write("DONE %s\n" % ident)
    sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        """Keeps the answer; it goes out after the request was recorded."""
        data = body if isinstance(body, bytes) else json.dumps(body).encode()
        self.answer = (status, data, content_type)
        return status

    def route(self, path, form):
        with STATE.lock:
            forced = STATE.status.get(path)
        if forced:
            return self.reply(forced, {"error": "forced"})
        base = STATE.base
        if self.command == "GET" and path == "/openid/.well-known/openid-configuration":
            return self.reply(200, {"issuer": base,
                                    "authorization_endpoint": base + "/auth/authorize",
                                    "token_endpoint": base + "/auth/token",
                                    "userinfo_endpoint": base + "/userinfo"})
        if self.command == "GET" and path == "/.well-known/configuration":
            return self.reply(200, {"kiln_router_uri": "wss://127.0.0.1:1",
                                    "quillon_uri": base, "sigil_uri": base + "/sigil",
                                    "realm": "test", "quor_client_id": "quor-test-client"})
        if self.command == "POST" and path == "/auth/device-authorization":
            with STATE.lock:
                STATE.counter += 1
                code = STATE.next_code or "device-code-%d" % STATE.counter
                STATE.next_code = None
                STATE.codes[code] = False
                answer = {"device_code": code, "user_code": "WXYZ-%04d" % STATE.counter,
                          "verification_uri": STATE.verification_uri or base + "/device",
                          "expires_in": 600}
                if STATE.interval is not None:
                    answer["interval"] = STATE.interval
            return self.reply(200, answer)
        if self.command == "POST" and path == "/service":
            return self.service_certificate()
        if self.command == "GET" and path == "/auth/authorize":
            return self.authorize()
        if (self.command == "POST" and path == "/auth/token"
                and form.get("grant_type", [""])[0] == "authorization_code"):
            code = form.get("code", [""])[0]
            verifier = form.get("code_verifier", [""])[0]
            with STATE.lock:
                challenge = STATE.auth_codes.pop(code, None)
                STATE.counter += 1
                token = STATE.token()
                body = STATE.token_body
            if body is not None:
                return self.reply(200, body)
            if challenge is None or b64url(hashlib.sha256(verifier.encode()).digest()) != challenge:
                return self.reply(400, {"error": "invalid_grant"})
            return self.reply(200, {"access_token": token, "token_type": "Bearer",
                                    "expires_in": 3600})
        if self.command == "POST" and path == "/auth/token":
            code = form.get("device_code", [""])[0]
            grant = form.get("grant_type", [""])[0]
            with STATE.lock:
                known = code in STATE.codes
                approved = STATE.codes.get(code, False)
                mode = STATE.mode
                STATE.counter += 1
                token = STATE.token() if approved else None
                body = STATE.token_body
            if body is not None:
                return self.reply(200, body)
            if grant != "urn:ietf:params:oauth:grant-type:device_code" or not known:
                return self.reply(400, {"error": "invalid_grant"})
            if not approved:
                return self.reply(400, {"error": mode})
            return self.reply(200, {"access_token": token, "token_type": "Bearer",
                                    "expires_in": 3600})
        if self.command == "GET" and path == "/userinfo":
            header = self.headers.get("Authorization", "")
            if not header.startswith("Bearer "):
                return self.reply(401, {"error": "invalid_token"})
            token = header[7:]
            if not token.startswith("opaque-token-"):
                try:
                    jwt.decode(token, STATE.signing_key.public_key(), algorithms=["RS256"],
                               options={"verify_exp": False})
                except jwt.PyJWTError:
                    return self.reply(401, {"error": "invalid_token"})
            with STATE.lock:
                username = STATE.username
            return self.reply(200, {"username": username, "sub": "alice-id"})
        if self.command == "POST" and path == "/auth/device-logout":
            return self.reply(200, {})
        if self.command == "GET" and path == "/pki/chain":
            with STATE.lock:
                chain = STATE.chain
            if not chain:
                return self.reply(404, {"error": "no chain"})
            with open(chain, "rb") as f:
                return self.reply(200, f.read(), "application/x-pem-file")
        return self.reply(404, {"error": "not found"})

    def bearer_ok(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Bearer "):
            return False
        try:
            jwt.decode(header[7:], STATE.signing_key.public_key(), algorithms=["RS256"],
                       options={"verify_exp": False})
            return True
        except jwt.PyJWTError:
            return False

    def service_certificate(self):
        if not self.bearer_ok():
            return self.reply(401, {"error": "invalid_token"})
        try:
            body = json.loads(self.body_bytes)
            csr = x509.load_pem_x509_csr(body["csr"].encode())
        except (ValueError, KeyError, TypeError):
            return self.reply(400, {"error": "invalid_request"})
        if (body.get("app_id") != "quor-unattended" or not body.get("client_id")
                or list(body.keys()) != ["client_id", "app_id", "unique_id", "csr"]):
            return self.reply(400, {"error": "invalid_request"})
        unique_id = body["unique_id"]
        now = datetime.datetime.utcnow()
        cert = (x509.CertificateBuilder()
                .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, unique_id)]))
                .issuer_name(STATE.service_ca.subject)
                .public_key(csr.public_key())
                .serial_number(x509.random_serial_number())
                .not_valid_before(now - datetime.timedelta(hours=1))
                .not_valid_after(now + datetime.timedelta(days=1))
                .sign(STATE.service_key, hashes.SHA256()))
        with STATE.lock:
            STATE.service_certs[unique_id] = cert
        pem = cert.public_bytes(serialization.Encoding.PEM).decode()
        return self.reply(200, {"certificate": pem})

    def check_assertion(self, text):
        """The decoded header and claims, or the reason of a refusal."""
        try:
            header = jwt.get_unverified_header(text)
            claims = jwt.decode(text, options={"verify_signature": False})
        except jwt.PyJWTError as error:
            return None, None, "malformed: %s" % error
        with STATE.lock:
            cert = STATE.service_certs.get(claims.get("sub"))
            base = STATE.base
        if cert is None:
            return header, claims, "no certificate for sub"
        der = cert.public_bytes(serialization.Encoding.DER)
        if header.get("kid") != "pub_rsa_" + claims.get("sub", ""):
            return header, claims, "kid"
        if header.get("x5t") != b64url(hashlib.sha1(der).digest()):
            return header, claims, "x5t"
        try:
            jwt.decode(text, cert.public_key(), algorithms=["RS256"], audience=base,
                       issuer=base, options={"require": ["exp", "iat"]})
        except jwt.PyJWTError as error:
            return header, claims, "signature or claims: %s" % error
        return header, claims, "ok"

    def authorize(self):
        query = urllib.parse.parse_qs(self.path.partition("?")[2], keep_blank_values=True)
        one = lambda name: query.get(name, [""])[0]
        header, claims, checked = self.check_assertion(one("assertion"))
        self.extra = {"assertion_header": header, "assertion_claims": claims,
                      "checked": checked}
        if (checked != "ok" or one("code_challenge_method") != "S256"
                or one("response_type") != "code" or one("is_service") != "true"
                or len(one("code_challenge")) != 43):
            return self.reply(400, {"error": "invalid_request"})
        with STATE.lock:
            STATE.counter += 1
            code = "auth-code-%d" % STATE.counter
            STATE.auth_codes[code] = one("code_challenge")
            body = STATE.authorize_body
        return self.reply(200, body if body is not None else {"auth_code": code})

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        data = self.rfile.read(length) if length else b""
        self.body_bytes = data
        self.extra = {}
        path, _, query = self.path.partition("?")
        form = urllib.parse.parse_qs(data.decode("utf-8", "replace"), keep_blank_values=True)
        status = self.route(path, form)
        record = {"method": self.command, "path": path,
                  "query": urllib.parse.parse_qs(query, keep_blank_values=True),
                  "form": form, "authorization": self.headers.get("Authorization", ""),
                  "content_type": self.headers.get("Content-Type", ""), "status": status,
                  "raw_query": query}
        record.update(self.extra)
        with STATE.lock:
            sys.stdout.write("RECORD %s\n" % json.dumps(record, sort_keys=True))
            sys.stdout.flush()
        status, data, content_type = self.answer
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    do_GET = handle_any
    do_POST = handle_any


def main():
    folder = sys.argv[1]
    cert, key = make_tls(folder)
    with open(os.path.join(folder, "signing_pub.pem"), "wb") as f:
        f.write(STATE.signing_key.public_key().public_bytes(
            serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    with open(os.path.join(folder, "service_ca.pem"), "wb") as f:
        f.write(STATE.service_ca.public_bytes(serialization.Encoding.PEM))
    def set_base(port):
        STATE.base = "https://127.0.0.1:%d" % port

    test_pki.serve_https(Handler, cert, key, set_base)
    for line in sys.stdin:
        command(line.strip())


if __name__ == "__main__":
    main()
