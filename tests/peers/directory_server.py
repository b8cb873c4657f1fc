#!/usr/bin/python3
"""A test directory server: the RPC router of crake_router.py with the
directory's own side, written from the wire and document descriptions.

  directory_server.py FOLDER [--router tcp|tls|ws|wss] [--realm NAME]
                             [--set KEY=VALUE ...]

Makes a TLS test CA (FOLDER/ca.pem, to be trusted through QUOR_EXTRA_CA_FILE)
with a server certificate for "localhost" and 127.0.0.1, and a directory CA
(RSA) that signs the ID and machine certificates. Serves HTTPS and the RPC
router on 127.0.0.1 at ports of the system's choice and prints
"PORT <https port>" and "ROUTER <router port>" (flushed). Exits when stdin
reaches end of file.

HTTPS (base https://localhost:PORT):
  GET    /.well-known/configuration  {"kiln_router_uri": "<router>://localhost:<port>",
                                      "quillon_uri", "sigil_uri", "realm", "quor_client_id"}
  GET    /publish/key                the directory's public key (PEM)
  GET    /pki/chain                  the directory CA (PEM)
  POST   /machine                    Bearer token; {"csr", "machine_id", ...} ->
                                     {"certificate": PEM signed for machine_id}
  GET    /machine/<id>               HTTP-signed ("Date", "Authorization: Signature
                                     keyId=<id>,headers=,signature=<b64url>" over
                                     "date: <Date>"); 200 known, 404 unknown, 401 bad
  DELETE /machine/<id>               Bearer token; 200 (forgotten), 404 unknown
  GET    /test/ids                   {"ids": [the directory ids given, in order]}
  POST   /test/sign                  {"csr", "cn"} -> {"certificate": PEM signed for cn}
                                     (stands in for the peer certificates of version 3)

Over the RPC link, HTTP to the kiln id:
  POST /quor/capabilities   200 {"kiln_version": caps_version, "login_required": ...}
  POST /quor/register       Kiln-Id and Kiln-Token of an earlier answer keep the id,
                            else a new id "machine-<n>"; answers the headers Kiln-Id,
                            Kiln-Token and Pop-Token; the id is tied to the link
                            (it resolves to it and Verify checks it)
  POST /pki/certificate     {"csr": PEM} -> 200 PEM signed for the link's id
  Verify (RPC message)      "GET / HTTP/1.1" with Kiln-Id and Kiln-Pop-Token of the
                            link's registration -> "HTTP/1.1 200 OK", else 403
  POST /session             {"kiln_source_id", "kiln_target_id"} -> 200
                            {"session_id": <uuid>, "session_token": RS256 token signed
                            with the "publish/key" key, nbf and exp around now, claims
                            sid, src, dst}; 404 when the target id is unknown
  POST /session/<id>/relays 200 {"id": <id>, "relays": [{"url": relay_url}]}, or an
                            empty list when relay_url is empty
  POST /session/<id>/complete, /session/<id>/terminate   200 (404 unknown session)

Protocol version 3 over HTTPS (requests signed by a peer certificate are
checked: the certificate issued by the directory CA for the Kiln-Peer-Id,
keyId its canonical address, the draft-cavage signature; "V3SIG <path>
ok|<reason>" for each):
  POST /quor/capabilities          {"kiln_version": v3_version, "login_required",
                                    "unix_timestamp": now + v3_time_offset, or v3_timestamp}
  POST /quor/peer/<id>/request     {"provider_token"} for one "/sigil/sign" of <id>
  POST /quor/peer/<id>/renew       the same, signed by <id>'s current certificate
  POST /sigil/sign                 Bearer provider token, DER request (kept as FOLDER/last.csr)
                                   -> base64 DER certificate for the token's id, no newline
                                   (v3_sign_newline 1 adds one)
  PUT  /quor/peer/<id>/register    signed by <id>; a server peer's body ("server_type",
                                   "crake_id") gets the headers Kiln-Id "machine-<n>" and
                                   Pop-Token, tied to the link of crake_id (Verify, resolve)
  POST /quor/resolve               signed; {"peer_id"} or {"alias": a Kiln-Id} ->
                                   {"peer_id", "crake_id"}; 404 unknown
  POST /session                    signed; {"target_peer_id"} -> {"session_id",
                                   "session_token": RS256 with kiln_session_id,
                                   peer_source_id, peer_target_id, iat, exp}
  POST /session/<id>/relays|complete|terminate   signed by the target peer
  POST /quor/enrollment            signed, with Kiln-Version and "Http-Authorization:
                                   Bearer <token>"; body "{}" -> {"id": <uuid>, "token"}
  POST /server/<id>/register       Kiln-Version and Kiln-Enrollment-Token (issued to <id>),
                                   body exactly '{ "register": true }' -> 200, <id>
                                   registered; 400 or 401 otherwise
  GET  /server/<id>                signed by <id>, Kiln-Version -> {"registration_state":
                                   {"state": "Registered", "group_id", "user_id": null}}
                                   or {"registration_state": {"state": "Unregistered"}}
  POST /quor/message               signed; relayed to the link "Crake-Dst-Id" as a
                                   tunnelled request whose line is "Request-Target"; its
                                   answer's status and body come back
  Every request prints "V3 <method> <path> <JSON headers> <JSON body text>". With
  v3_force_route ROUTE (caps, request, renew, sign, register, resolve, session, relays,
  complete, terminate, enrollment, server_register, server,
  message:initiate|exchange|complete) that route answers
  v3_force_code with the body v3_force_hex and the headers v3_force_headers (hex of a
  JSON list of pairs; "-" is empty).
  v3_force_route takes a comma-separated list of routes too.
  "v3peer <peer id> <crake id>" on stdin: a server peer that resolves without a link.
  "v3terminate <session id>" on stdin: the directory's own terminate, signed as
  "kiln-server" with the "publish/key" key -> "V3TERMINATED <id> <status>|none".

Switches (--set KEY=VALUE, or "set KEY VALUE" on stdin; the router's own
keys of crake_router.py work too):
  realm TEXT               the realm of the configuration ("test-realm")
  omit KEY                 leave KEY out of the configuration document
  fail_config, fail_key, fail_chain, fail_machine_post, fail_machine_get,
  fail_machine_delete CODE answer that HTTPS request with CODE (0: normally)
  empty_key 0|1            "publish/key" answers an empty body
  caps_version N           "kiln_version" of the capabilities answer (2)
  login_required 0|1       its "login_required" (0)
  fail_caps, fail_register, fail_cert CODE   answer that link request with CODE
  register_mode normal|no_pop|no_token|bad_id   leave a header out, or give "../x"
  fail_verify 0|1          Verify answers 403
  cert_days N              validity of the certificates it signs (365)
  rotate_ca 1              a new directory CA from now on (the chain changes)
  relay_url URL            the relay server of "/session/<id>/relays" ("")
  session_mode MODE        normal; bad_id (session_id "not-a-guid"); expired (a token
                           whose exp has passed); wrong_key (signed with another key);
                           other_target (a token naming another target than the one
                           asked for); other_session (a token naming another session
                           id); replay (the first token this directory issued at that
                           protocol version, again) - versions 2 and 3 alike
  session_source HEX       the source that version-2 tokens name, as hex of its bytes
                           ("-": the one that asked)
  terminate_delay_ms N     answer "/session/<id>/terminate" N ms after printing it (0)
  fail_exchange CODE       answer a "POST /quor/oru/peer/exchange" that one client sends
                           another with CODE in the target's name instead of forwarding
                           it (0: forwarded)
Commands of the router stay: "http <id> <hex>", "httpfrom <id> <src> <hex>",
"terminate <id>". "token <session id> [<source hex> <target hex>]" prints "TOKEN <session id> <token>":
a version-2 session token as "/session" would give it (session_mode applies) naming
that source and target (the UTF-8 text of the hex, "-" for an empty one; "viewer" and
"sharer" when left out).

Events (one line each, flushed), besides the router's:
  SESSION <verb> <id> [<target>]   created, relays, complete, terminate
  HTTPS <method> <path> <status>
  LINK <cid> <method> <path> <status> <JSON object of the request headers>
  GIVEN <cid> <id>         a directory id given by a registration
  SIGNED <id> ok|bad       a signed request checked
  VERIFY <cid> ok|bad
  SCRIPTED <cid> <path> <status>   a request answered by fail_exchange
"""

import argparse
import asyncio
import base64
import datetime
import hashlib
import http.server
import json
import time
import uuid
import secrets
import ssl
import struct
import sys
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import padding, rsa
from cryptography.x509.oid import NameOID
import jwt

import crake_router as cr
import test_pki

LOCK = threading.Lock()
STATE = {"https_port": 0, "router_port": 0, "router": "tcp", "ids": [], "next": 1,
         "tokens": {}, "links": {}, "machines": {}, "ca": None, "ca_key": None,
         "sign_key": None}
cr.SETTINGS.update({
    "realm": "test-realm", "omit": "", "fail_config": "0", "fail_key": "0", "fail_chain": "0",
    "fail_machine_post": "0", "fail_machine_get": "0", "fail_machine_delete": "0",
    "empty_key": "0", "caps_version": "2", "login_required": "0", "fail_caps": "0",
    "fail_register": "0", "fail_cert": "0", "register_mode": "normal", "fail_verify": "0",
    "cert_days": "365", "rotate_ca": "0", "relay_url": "", "session_mode": "normal",
    "session_source": "-",
    "fail_exchange": "0", "terminate_delay_ms": "0",
    "v3_version": "3", "v3_time_offset": "0", "v3_timestamp": "now", "v3_force_route": "none",
    "v3_force_code": "200", "v3_force_hex": "-", "v3_force_headers": "-", "v3_sign_newline": "0",
})


def setting(key):
    return cr.SETTINGS[key]


def new_ca():
    key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "Directory Test CA %d"
                                         % secrets.randbelow(1 << 30))])
    now = datetime.datetime.utcnow()
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=3650))
            .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
            .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                         False), critical=True)
            .sign(key, hashes.SHA256()))
    STATE["ca"], STATE["ca_key"] = cert, key


def current_ca():
    with LOCK:
        if setting("rotate_ca") == "1":
            cr.SETTINGS["rotate_ca"] = "0"
            new_ca()
        return STATE["ca"], STATE["ca_key"]


def sign_request(csr_pem, common_name):
    """A PEM certificate for the request's key, or None when the request
    does not verify or names another common name."""
    csr = x509.load_pem_x509_csr(csr_pem.encode())
    names = csr.subject.get_attributes_for_oid(NameOID.COMMON_NAME)
    if not csr.is_signature_valid or not names or names[0].value != common_name:
        return None
    ca, ca_key = current_ca()
    now = datetime.datetime.utcnow()
    days = int(setting("cert_days"))
    cert = (x509.CertificateBuilder().subject_name(csr.subject).issuer_name(ca.subject)
            .public_key(csr.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(hours=1))
            .not_valid_after(now + datetime.timedelta(days=days))
            .sign(ca_key, hashes.SHA256()))
    return cert.public_bytes(serialization.Encoding.PEM).decode()


def check_signature(machine_id, headers):
    """TRUE when Authorization signs "date: <Date>" with the machine's key."""
    auth, date = headers.get("authorization", ""), headers.get("date", "")
    prefix = "Signature keyId=%s,headers=,signature=" % machine_id
    with LOCK:
        cert = STATE["machines"].get(machine_id)
    ok = False
    if cert is not None and date and auth.startswith(prefix):
        sig = auth[len(prefix):]
        try:
            raw = base64.urlsafe_b64decode(sig + "=" * (-len(sig) % 4))
            cert.public_key().verify(raw, ("date: " + date).encode(), padding.PKCS1v15(),
                                     hashes.SHA256())
            ok = True
        except Exception:  # noqa: BLE001 - any failure is a bad signature
            ok = False
    cr.say("SIGNED %s %s" % (machine_id, "ok" if ok else "bad"))
    return ok


# ---- HTTPS ----

class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", content_type="application/json", extra=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        cr.say("HTTPS %s %s %d" % (self.command, self.path, status))

    def forced(self, key):
        code = int(setting(key))
        if code:
            self.reply(code, json.dumps({"error": "forced"}))
        return code != 0

    def bearer(self):
        auth = self.headers.get("Authorization", "")
        return auth.startswith("Bearer ") and len(auth) > 7

    def handle_any(self):
        length = int(self.headers.get("Content-Length", "0") or "0")
        data = self.rfile.read(length) if length else b""
        if v3_handle(self, data):
            return
        path = self.path
        if path == "/.well-known/configuration" and self.command == "GET":
            if self.forced("fail_config"):
                return
            doc = {"kiln_router_uri": "%s://localhost:%d" % (STATE["router"],
                                                             STATE["router_port"]),
                   "quillon_uri": "https://localhost:%d/oauth" % STATE["https_port"],
                   "sigil_uri": "https://localhost:%d/sigil" % STATE["https_port"],
                   "realm": setting("realm"), "quor_client_id": "quor-test-client"}
            for key in setting("omit").split(","):
                doc.pop(key, None)
            self.reply(200, json.dumps(doc))
        elif path == "/publish/key" and self.command == "GET":
            if self.forced("fail_key"):
                return
            key = STATE["sign_key"].public_key().public_bytes(
                serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
            self.reply(200, b"" if setting("empty_key") == "1" else key, "text/plain")
        elif path == "/pki/chain" and self.command == "GET":
            if self.forced("fail_chain"):
                return
            ca, _ = current_ca()
            self.reply(200, ca.public_bytes(serialization.Encoding.PEM), "text/plain")
        elif path == "/machine" and self.command == "POST":
            if self.forced("fail_machine_post"):
                return
            if not self.bearer():
                self.reply(401, json.dumps({"error": "no token"}))
                return
            body = json.loads(data or b"{}")
            pem = sign_request(body.get("csr", ""), body.get("machine_id", ""))
            if pem is None:
                self.reply(400, json.dumps({"error": "bad request"}))
                return
            with LOCK:
                STATE["machines"][body["machine_id"]] = x509.load_pem_x509_certificate(
                    pem.encode())
            self.reply(200, json.dumps({"certificate": pem}))
        elif path.startswith("/machine/") and self.command == "GET":
            if self.forced("fail_machine_get"):
                return
            machine_id = path[len("/machine/"):]
            with LOCK:
                known = machine_id in STATE["machines"]
            if not known:
                self.reply(404, json.dumps({"error": "unknown"}))
            elif not check_signature(machine_id, {k.lower(): v for k, v in self.headers.items()}):
                self.reply(401, json.dumps({"error": "bad signature"}))
            else:
                self.reply(200, json.dumps({"machine_id": machine_id}))
        elif path.startswith("/machine/") and self.command == "DELETE":
            if self.forced("fail_machine_delete"):
                return
            machine_id = path[len("/machine/"):]
            if not self.bearer():
                self.reply(401, json.dumps({"error": "no token"}))
                return
            with LOCK:
                known = STATE["machines"].pop(machine_id, None) is not None
            self.reply(200 if known else 404, json.dumps({}))
        elif path == "/test/sign" and self.command == "POST":
            body = json.loads(data or b"{}")
            pem = sign_request(body.get("csr", ""), body.get("cn", ""))
            self.reply(200 if pem else 400, json.dumps({"certificate": pem or ""}))
        elif path == "/test/ids" and self.command == "GET":
            with LOCK:
                ids = list(STATE["ids"])
            self.reply(200, json.dumps({"ids": ids}))
        else:
            self.reply(404, json.dumps({"error": "not found"}))

    do_GET = handle_any
    do_POST = handle_any
    do_DELETE = handle_any
    do_PUT = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


# ---- protocol version 3 over HTTPS ----

V3 = {"enrollment": {}, "registered": set(), "tokens": {}, "peers": {}, "aliases": {}, "sessions": {}, "pending": {}, "next_call": 0x100000,
      "loop": None}


def canonical_address(der):
    raw = bytes([0x12, 0x20]) + hashlib.sha256(der).digest()
    return "u" + base64.urlsafe_b64encode(raw).decode().rstrip("=")


def parse_signature_header(value):
    params = {}
    for part in value.split(","):
        name, _, raw = part.partition("=")
        params[name] = raw[1:-1] if raw.startswith('"') and raw.endswith('"') else raw
    return params


def check_peer_signature(method, path, headers, expect_id=None):
    """The peer id of a request signed by a peer certificate of the directory
    CA (common name = Kiln-Peer-Id, keyId its canonical address), or None
    with the reason printed as V3SIG."""
    reason = "ok"
    peer = headers.get("kiln-peer-id", "")
    try:
        der = base64.b64decode(headers["kiln-peer-certificate"], validate=True)
        cert = x509.load_der_x509_certificate(der)
        ca, _ = STATE["ca"], None
        ca.public_key().verify(cert.signature, cert.tbs_certificate_bytes, padding.PKCS1v15(),
                               cert.signature_hash_algorithm)
        names = cert.subject.get_attributes_for_oid(NameOID.COMMON_NAME)
        params = parse_signature_header(headers["authorization"])
        if not names or names[0].value != peer:
            reason = "common name"
        elif expect_id is not None and peer != expect_id:
            reason = "peer id"
        elif params.get("keyId") != canonical_address(der):
            reason = "key id"
        elif int(params["expires"]) != int(params["created"]) + 60:
            reason = "expires"
        elif abs(int(params["created"]) - time.time() - int(setting("v3_time_offset"))) > 30:
            reason = "created"
        else:
            target = headers.get("request-target")
            if target:
                line = target.split(" ", 1)[0].lower() + " " + target.split(" ", 1)[1]
            else:
                line = method.lower() + " " + path
            values = {"(request-target)": line, "(created)": params["created"],
                      "(expires)": params["expires"]}
            lines = []
            for entry in params["headers"].split(" "):
                lines.append("%s: %s" % (entry, values[entry] if entry in values
                                         else headers[entry]))
            cert.public_key().verify(base64.b64decode(params["signature"], validate=True),
                                     "\n".join(lines).encode(), padding.PKCS1v15(),
                                     hashes.SHA256())
    except Exception as error:  # noqa: BLE001 - any failure is a bad signature
        reason = "bad %s" % type(error).__name__
    cr.say("V3SIG %s %s" % (path, reason))
    return peer if reason == "ok" else None


def bound_to(session_id, target):
    """The session id and target a token names, as session_mode asks."""
    mode = setting("session_mode")
    # A replay with no token of that version yet still names another session.
    if mode in ("other_session", "replay"):
        return str(uuid.uuid4()), target
    if mode == "other_target":
        return session_id, str(uuid.uuid4()) if is_uuid(target) else target + "-elsewhere"
    return session_id, target


def is_uuid(text):
    try:
        return str(uuid.UUID(text)) == text
    except (ValueError, TypeError, AttributeError):
        return False


def issued(version, token):
    """token, kept as the first of its version; under session_mode replay
    the first one instead."""
    with LOCK:
        firsts = STATE.setdefault("first_tokens", {})
        if setting("session_mode") == "replay":
            return firsts.get(version, token)
        firsts.setdefault(version, token)
    return token


def v3_session_token(session_id, source, target):
    now = int(time.time())
    session_id, target = bound_to(session_id, target)
    claims = {"kiln_session_id": session_id, "peer_source_id": source,
              "peer_target_id": target, "iat": now, "exp": now + 300}
    pem = STATE["sign_key"].private_bytes(serialization.Encoding.PEM,
                                          serialization.PrivateFormat.PKCS8,
                                          serialization.NoEncryption())
    return issued(3, jwt.encode(claims, pem, algorithm="RS256"))


def sign_as_directory(method, target, fields):
    """The directory's own signature (keyId "kiln-server") over the request
    line, its times and the fields named."""
    created = int(time.time())
    expires = created + 60
    names = ["(request-target)", "(created)", "(expires)"] + [n.lower() for n, _ in fields]
    values = {"(request-target)": "%s %s" % (method.lower(), target), "(created)": str(created),
              "(expires)": str(expires)}
    values.update({n.lower(): v for n, v in fields})
    text = "\n".join("%s: %s" % (n, values[n]) for n in names)
    sig = STATE["sign_key"].sign(text.encode(), padding.PKCS1v15(), hashes.SHA256())
    return ('keyId="kiln-server",created=%d,expires=%d,headers="%s",signature="%s"'
            % (created, expires, " ".join(names), base64.b64encode(sig).decode()))


async def relay_to_peer(cid, text):
    """Sends a tunnelled request from the kiln id to a client; the future of
    its answer."""
    V3["next_call"] += 1
    call_id = V3["next_call"]
    future = asyncio.get_running_loop().create_future()
    V3["pending"][call_id] = future
    await cr.CLIENTS[cid].send(cr.message(cr.HTTP, cr.F_ROUTED, cr.KILN_ID, cid,
                                          struct.pack("<I", call_id), text))
    return await future


def relay_blocking(cid, text, timeout=20):
    if cid not in cr.CLIENTS:
        return None
    future = asyncio.run_coroutine_threadsafe(relay_to_peer(cid, text), V3["loop"])
    try:
        return future.result(timeout)
    except Exception:  # noqa: BLE001 - no answer in time is no answer
        return None


def hex_setting(key):
    value = setting(key)
    return b"" if value == "-" else bytes.fromhex(value)


def v3_route(method, path, headers):
    parts = path.split("/")
    if path == "/quor/capabilities":
        return "caps"
    if len(parts) == 5 and parts[1:3] == ["quor", "peer"]:
        return parts[4]
    if path == "/sigil/sign":
        return "sign"
    if path == "/quor/resolve":
        return "resolve"
    if path == "/session":
        return "session"
    if len(parts) == 4 and parts[1] == "session":
        return parts[3]
    if path == "/quor/enrollment":
        return "enrollment"
    if len(parts) == 4 and parts[1] == "server" and parts[3] == "register":
        return "server_register"
    if len(parts) == 3 and parts[1] == "server":
        return "server"
    if path == "/quor/message":
        return "message:" + headers.get("request-target", "").rsplit("/", 1)[-1]
    return None


def v3_handle(handler, data):
    """Answers a version-3 request; False when the path is none of them."""
    method, path = handler.command, handler.path
    headers = {k.lower(): v for k, v in handler.headers.items()}
    route = v3_route(method, path, headers)
    if route is None:
        return False
    cr.say("V3 %s %s %s %s" % (method, path, json.dumps(headers), json.dumps(
        data.decode("utf-8", "replace"))))
    if route in setting("v3_force_route").split(","):
        extra = json.loads(hex_setting("v3_force_headers") or b"[]")
        handler.reply(int(setting("v3_force_code")), hex_setting("v3_force_hex"), extra=extra)
        return True
    getattr(sys.modules[__name__], "v3_" + route.split(":")[0])(handler, method, path, headers,
                                                                 data)
    return True


def v3_caps(handler, method, path, headers, data):
    stamp = setting("v3_timestamp")
    now = int(stamp) if stamp != "now" else int(time.time()) + int(setting("v3_time_offset"))
    body = {"kiln_version": int(setting("v3_version")),
            "login_required": setting("login_required") == "1", "unix_timestamp": now}
    handler.reply(200, json.dumps(body))


def v3_request(handler, method, path, headers, data):
    peer = path.split("/")[3]
    token = secrets.token_urlsafe(16)
    with LOCK:
        V3["tokens"][token] = peer
    handler.reply(200, json.dumps({"provider_token": token}))


def v3_renew(handler, method, path, headers, data):
    peer = path.split("/")[3]
    if check_peer_signature(method, path, headers, peer) is None:
        handler.reply(401, json.dumps({"error": "bad signature"}))
        return
    v3_request(handler, method, path, headers, data)


def v3_sign(handler, method, path, headers, data):
    auth = headers.get("authorization", "")
    with LOCK:
        peer = V3["tokens"].pop(auth[7:], None) if auth.startswith("Bearer ") else None
    if peer is None:
        handler.reply(401, json.dumps({"error": "no token"}))
        return
    try:
        csr = x509.load_der_x509_csr(data)
        with open(STATE["folder"] + "/last.csr", "wb") as f:
            f.write(csr.public_bytes(serialization.Encoding.PEM))
        pem = sign_request(csr.public_bytes(serialization.Encoding.PEM).decode(), peer)
    except ValueError:
        pem = None
    if pem is None:
        handler.reply(400, json.dumps({"error": "bad request"}))
        return
    der = x509.load_pem_x509_certificate(pem.encode()).public_bytes(serialization.Encoding.DER)
    text = base64.b64encode(der) + (b"\n" if setting("v3_sign_newline") == "1" else b"")
    handler.reply(200, text, "application/pkix-cert-base64")


def v3_register(handler, method, path, headers, data):
    peer = path.split("/")[3]
    if check_peer_signature(method, path, headers, peer) is None:
        handler.reply(401, json.dumps({"error": "bad signature"}))
        return
    body = json.loads(data or b"{}")
    if "server_type" not in body:
        handler.reply(200, "registered, not JSON", "text/plain")
        return
    crake = int(body["crake_id"])
    with LOCK:
        kiln_id = "machine-%d" % STATE["next"]
        STATE["next"] += 1
        STATE["ids"].append(kiln_id)
        pop = secrets.token_urlsafe(24)
        STATE["links"][crake] = {"id": kiln_id, "pop": pop}
        V3["peers"][peer] = crake
        V3["aliases"][kiln_id] = peer
    cr.NAMES[kiln_id] = crake
    cr.say("GIVEN %d %s" % (crake, kiln_id))
    handler.reply(200, b"", extra=[("Kiln-Id", kiln_id), ("Pop-Token", pop)])


def v3_enrollment(handler, method, path, headers, data):
    peer = check_peer_signature(method, path, headers)
    auth = headers.get("http-authorization", "")
    if peer is None or not auth.startswith("Bearer ") or len(auth) <= 7:
        handler.reply(401, json.dumps({"error": "unauthorized"}))
        return
    if "kiln-version" not in headers or data != b"{}":
        handler.reply(400, json.dumps({"error": "bad request"}))
        return
    token = secrets.token_urlsafe(16)
    with LOCK:
        V3["enrollment"][token] = peer
    handler.reply(200, json.dumps({"id": str(uuid.uuid4()), "token": token}))


def v3_server_register(handler, method, path, headers, data):
    peer = path.split("/")[2]
    with LOCK:
        owner = V3["enrollment"].pop(headers.get("kiln-enrollment-token", ""), None)
    if owner != peer:
        handler.reply(401, json.dumps({"error": "bad enrollment token"}))
        return
    if "kiln-version" not in headers or data != b'{ "register": true }':
        handler.reply(400, json.dumps({"error": "bad request"}))
        return
    with LOCK:
        V3["registered"].add(peer)
    handler.reply(200, b"")


def v3_server(handler, method, path, headers, data):
    peer = path.split("/")[2]
    if check_peer_signature(method, path, headers, peer) is None or "kiln-version" not in headers:
        handler.reply(401, json.dumps({"error": "bad signature"}))
        return
    with LOCK:
        registered = peer in V3["registered"]
    state = ({"state": "Registered", "group_id": str(uuid.uuid5(uuid.NAMESPACE_URL, peer)),
              "user_id": None} if registered else {"state": "Unregistered"})
    handler.reply(200, json.dumps({"registration_state": state}))


def v3_resolve(handler, method, path, headers, data):
    if check_peer_signature(method, path, headers) is None:
        handler.reply(401, json.dumps({"error": "bad signature"}))
        return
    body = json.loads(data or b"{}")
    with LOCK:
        peer = body.get("peer_id") or V3["aliases"].get(body.get("alias"))
        crake = V3["peers"].get(peer)
    if crake is None:
        handler.reply(404, json.dumps({"error": "unknown"}))
        return
    handler.reply(200, json.dumps({"peer_id": peer, "crake_id": crake}))


def v3_session(handler, method, path, headers, data):
    source = check_peer_signature(method, path, headers)
    if source is None:
        handler.reply(401, json.dumps({"error": "bad signature"}))
        return
    target = json.loads(data or b"{}").get("target_peer_id")
    with LOCK:
        crake = V3["peers"].get(target)
    if crake is None:
        handler.reply(404, json.dumps({"error": "unknown"}))
        return
    session_id = str(uuid.uuid4())
    with LOCK:
        V3["sessions"][session_id] = {"source": source, "target": target, "crake": crake}
    cr.say("SESSION created %s %s" % (session_id, json.dumps(target)))
    handler.reply(200, json.dumps({"session_id": session_id,
                                   "session_token": v3_session_token(session_id, source, target)}))


def v3_session_step(handler, method, path, headers, data):
    session_id, verb = path.split("/")[2:4]
    with LOCK:
        session = V3["sessions"].get(session_id)
    cr.say("SESSION %s %s" % (verb, session_id))
    if session is None:
        handler.reply(404, json.dumps({"error": "unknown"}))
        return
    if check_peer_signature(method, path, headers, session["target"]) is None:
        handler.reply(401, json.dumps({"error": "bad signature"}))
        return
    if verb == "relays":
        relays = [{"url": setting("relay_url")}] if setting("relay_url") else []
        handler.reply(200, json.dumps({"id": session_id, "relays": relays}))
    else:
        handler.reply(200, b"")


v3_relays = v3_complete = v3_terminate = v3_session_step


def v3_message(handler, method, path, headers, data):
    if check_peer_signature(method, path, headers) is None:
        handler.reply(401, json.dumps({"error": "bad signature"}))
        return
    try:
        crake = int(headers["crake-dst-id"])
        line = headers["request-target"] + " HTTP/1.1\r\n"
    except (KeyError, ValueError):
        handler.reply(400, json.dumps({"error": "bad request"}))
        return
    skip = ("host", "content-length", "request-target", "crake-dst-id", "expect", "accept",
            "user-agent")
    head = "".join("%s: %s\r\n" % (k, v) for k, v in handler.headers.items()
                   if k.lower() not in skip)
    text = (line + head + "Content-Length: %d\r\n\r\n" % len(data)).encode() + data
    answer = relay_blocking(crake, text)
    if answer is None:
        handler.reply(504, json.dumps({"error": "no answer"}))
        return
    _, rest = answer.split(b" ", 1) if b" " in answer else (b"", b"502")
    status = int(rest[:3])
    _, _, reply_headers, body = parse_http(answer)
    handler.reply(status, body, reply_headers.get("Content-Type", "application/json"))


def v3_terminate_command(session_id):
    """The directory's own terminate of a session, signed as "kiln-server"."""
    with LOCK:
        session = V3["sessions"].get(session_id)
    if session is None:
        return None
    fields = [("Kiln-Session-Id", session_id)]
    auth = sign_as_directory("POST", "/quor/oru/peer/terminate", fields)
    text = ("POST /quor/oru/peer/terminate HTTP/1.1\r\nKiln-Session-Id: %s\r\n"
            "Authorization: %s\r\nContent-Length: 0\r\n\r\n" % (session_id, auth)).encode()
    return relay_blocking(session["crake"], text)


# ---- the directory's side of the link ----

def parse_http(text):
    head, _, body = text.partition(b"\r\n\r\n")
    lines = head.decode("utf-8", "replace").split("\r\n")
    method, path = (lines[0].split(" ") + ["", ""])[:2]
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip()] = value.strip()
    return method, path, headers, body


def http_text(status, headers=(), body=b""):
    reason = {200: "OK", 400: "Bad Request", 403: "Forbidden", 404: "Not Found"}.get(status, "X")
    out = "HTTP/1.1 %d %s\r\n" % (status, reason)
    for name, value in headers:
        out += "%s: %s\r\n" % (name, value)
    out += "Content-Length: %d\r\n\r\n" % len(body)
    return out.encode() + body


def register(cid, headers):
    code = int(setting("fail_register"))
    if code:
        return http_text(code)
    with LOCK:
        kiln_id, token = headers.get("Kiln-Id"), headers.get("Kiln-Token")
        if not (kiln_id and STATE["tokens"].get(kiln_id) == token):
            kiln_id = "machine-%d" % STATE["next"]
            STATE["next"] += 1
            token = "%08x-0000-4000-8000-%012x" % (secrets.randbits(32), secrets.randbits(48))
            STATE["tokens"][kiln_id] = token
            STATE["ids"].append(kiln_id)
            cr.say("GIVEN %d %s" % (cid, kiln_id))
        pop = secrets.token_urlsafe(24)
        STATE["links"][cid] = {"id": kiln_id, "pop": pop}
    cr.NAMES[kiln_id] = cid
    if headers.get("Authorization", "").startswith("Signature "):
        check_signature(headers.get("Authorization").split(",")[0][len("Signature keyId="):],
                        {"authorization": headers.get("Authorization", ""),
                         "date": headers.get("Date", "")})
    mode = setting("register_mode")
    answer = [("Kiln-Id", "../x" if mode == "bad_id" else kiln_id)]
    if mode != "no_token":
        answer.append(("Kiln-Token", token))
    if mode != "no_pop":
        answer.append(("Pop-Token", pop))
    return http_text(200, answer)


def session_token(session_id, source, target):
    """An RS256 token for the session, as the mode asks."""
    now = int(time.time())
    mode = setting("session_mode")
    expired = mode == "expired"
    session_id, target = bound_to(session_id, target)
    if setting("session_source") != "-":
        source = bytes.fromhex(setting("session_source")).decode("utf-8")
    claims = {"sid": session_id, "src": source, "dst": target,
              "nbf": now - (7200 if expired else 60), "exp": now + (-3600 if expired else 300)}
    key = STATE["sign_key"]
    if mode == "wrong_key":
        key = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    pem = key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                            serialization.NoEncryption())
    return issued(2, jwt.encode(claims, pem, algorithm="RS256"))


def session_http(cid, method, path, body):
    """The directory's session requests; None when the path is not one."""
    if path == "/session" and method == "POST":
        try:
            doc = json.loads(body or b"{}")
            source, target = doc["kiln_source_id"], doc["kiln_target_id"]
        except (ValueError, KeyError, TypeError):
            return http_text(400)
        if target not in cr.NAMES:
            cr.say("SESSION unknown - %s" % json.dumps(target))
            return http_text(404)
        session_id = str(uuid.uuid4())
        with LOCK:
            STATE.setdefault("sessions", {})[session_id] = (cid, target)
        token = session_token(session_id, source, target)
        if setting("session_mode") == "bad_id":
            session_id = "not-a-guid"
        cr.say("SESSION created %s %s" % (session_id, json.dumps(target)))
        return http_text(200, [("Content-Type", "application/json")], json.dumps(
            {"session_id": session_id, "session_token": token}).encode())
    parts = path.split("/")
    if method != "POST" or len(parts) != 4 or parts[1] != "session":
        return None
    session_id, verb = parts[2], parts[3]
    with LOCK:
        known = session_id in STATE.get("sessions", {})
    if verb not in ("relays", "complete", "terminate"):
        return None
    cr.say("SESSION %s %s" % (verb, session_id))
    if not known:
        return http_text(404)
    if verb == "relays":
        relays = [{"url": setting("relay_url")}] if setting("relay_url") else []
        return http_text(200, [("Content-Type", "application/json")],
                         json.dumps({"id": session_id, "relays": relays}).encode())
    return http_text(200)


def kiln_http(cid, text):
    method, path, headers, body = parse_http(text)
    session = session_http(cid, method, path, body)
    if session is not None:
        reply = session
    elif path == "/quor/capabilities":
        code = int(setting("fail_caps"))
        reply = http_text(code) if code else http_text(
            200, [("Content-Type", "application/json")],
            json.dumps({"kiln_version": int(setting("caps_version")),
                        "login_required": setting("login_required") == "1"}).encode())
    elif path == "/quor/register":
        reply = register(cid, headers)
    elif path == "/pki/certificate":
        code = int(setting("fail_cert"))
        with LOCK:
            link = STATE["links"].get(cid)
        pem = None
        if not code and link:
            try:
                pem = sign_request(json.loads(body or b"{}").get("csr", ""), link["id"])
            except ValueError:
                pem = None
        reply = http_text(code or (200 if pem else 400), (), (pem or "").encode())
    else:
        reply = http_text(404)
    status = int(reply.split(b" ")[1])
    cr.say("LINK %d %s %s %d %s" % (cid, method, path, status, json.dumps(headers)))
    return reply


def verify(cid, text):
    _, _, headers, _ = parse_http(text)
    with LOCK:
        link = STATE["links"].get(cid)
    ok = (setting("fail_verify") != "1" and link is not None and
          headers.get("Kiln-Id") == link["id"] and headers.get("Kiln-Pop-Token") == link["pop"])
    cr.say("VERIFY %d %s" % (cid, "ok" if ok else "bad"))
    return http_text(200 if ok else 403)


class DirectoryClient(cr.Client):
    async def handle(self, msg):
        size, mtype, header_size, flags, src, dst = struct.unpack_from("<IBBHII", msg)
        if mtype == cr.HTTP and flags & cr.F_RESPONSE and dst == cr.KILN_ID:
            future = V3["pending"].pop(struct.unpack_from("<I", msg, 16)[0], None)
            if future is not None:
                cr.say("MSG %d %d %04x %d %d %d" % (self.cid, mtype, flags, size, src, dst))
                if not future.done():
                    future.set_result(msg[header_size:])
                return
        if mtype == cr.VERIFY and not flags & cr.F_RESPONSE:
            cr.say("MSG %d %d %04x %d %d %d" % (self.cid, mtype, flags, size, src, dst))
            call_id = struct.unpack_from("<I", msg, 16)[0]
            await self.send(cr.message(cr.VERIFY, cr.F_RESPONSE, cr.ROUTER_ID, self.cid,
                                       struct.pack("<I", call_id),
                                       verify(self.cid, msg[header_size:])))
        elif mtype == cr.HTTP and dst == cr.KILN_ID and not flags & cr.F_RESPONSE:
            cr.say("MSG %d %d %04x %d %d %d" % (self.cid, mtype, flags, size, src, dst))
            call_id = struct.unpack_from("<I", msg, 16)[0]
            reply = kiln_http(self.cid, msg[header_size:])
            _, path, _, _ = parse_http(msg[header_size:])
            delay = int(setting("terminate_delay_ms"))
            if delay and path.startswith("/session/") and path.endswith("/terminate"):
                await asyncio.sleep(delay / 1000.0)
            await self.send(cr.message(cr.HTTP, cr.F_RESPONSE | cr.F_ROUTED, cr.KILN_ID,
                                       self.cid, struct.pack("<I", call_id), reply))
        elif (mtype == cr.HTTP and dst != cr.KILN_ID and not flags & cr.F_RESPONSE and
              setting("fail_exchange") != "0" and dst in cr.CLIENTS):
            _, path, _, _ = parse_http(msg[header_size:])
            if path != "/quor/oru/peer/exchange":
                await super().handle(msg)
                return
            cr.say("MSG %d %d %04x %d %d %d" % (self.cid, mtype, flags, size, src, dst))
            code = int(setting("fail_exchange"))
            call_id = struct.unpack_from("<I", msg, 16)[0]
            cr.say("SCRIPTED %d %s %d" % (self.cid, path, code))
            await self.send(cr.message(cr.HTTP, cr.F_RESPONSE | cr.F_ROUTED, dst, self.cid,
                                       struct.pack("<I", call_id), http_text(code)))
        else:
            await super().handle(msg)


cr.Client = DirectoryClient


async def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("--router", choices=["tcp", "tls", "ws", "wss"], default="tcp")
    parser.add_argument("--realm", default="test-realm")
    parser.add_argument("--set", action="append", default=[], metavar="KEY=VALUE")
    args = parser.parse_args()
    cr.SETTINGS["realm"] = args.realm
    for item in args.set:
        key, _, value = item.partition("=")
        cr.SETTINGS[key] = value
    STATE["router"] = args.router
    STATE["folder"] = args.folder
    new_ca()
    STATE["sign_key"] = rsa.generate_private_key(public_exponent=65537, key_size=2048)
    _, cert, key = test_pki.make_pki(args.folder, "Directory TLS Test CA", "server")
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(cert, key)

    https = Server(("127.0.0.1", 0), Handler)
    https.socket = tls.wrap_socket(https.socket, server_side=True)
    STATE["https_port"] = https.server_address[1]
    threading.Thread(target=https.serve_forever, daemon=True).start()

    secure = tls if args.router in ("tls", "wss") else None
    if args.router in ("tcp", "tls"):
        server = await asyncio.start_server(cr.on_stream, "127.0.0.1", 0, ssl=secure)
        port = server.sockets[0].getsockname()[1]
    else:
        server = await cr.websockets.serve(cr.on_websocket, "127.0.0.1", 0, ssl=secure,
                                           max_size=cr.MAX_SIZE + 1)
        port = list(server.sockets)[0].getsockname()[1]
    STATE["router_port"] = port
    cr.say("PORT %d" % STATE["https_port"])
    cr.say("ROUTER %d" % port)
    loop = asyncio.get_running_loop()
    V3["loop"] = loop
    done = asyncio.Event()

    def read_stdin():
        for line in sys.stdin:
            parts = line.split()
            if len(parts) == 3 and parts[0] == "v3peer":
                with LOCK:
                    V3["peers"][parts[1]] = int(parts[2])
                cr.say("OK v3peer %s" % parts[1])
                continue
            if len(parts) == 2 and parts[0] == "v3terminate":
                answer = v3_terminate_command(parts[1])
                status = answer.split(b" ")[1].decode() if answer else "none"
                cr.say("V3TERMINATED %s %s" % (parts[1], status))
                continue
            if len(parts) in (2, 4) and parts[0] == "token":
                source, target = ([bytes.fromhex(p.strip("-")).decode("utf-8")
                                   for p in parts[2:]] if len(parts) == 4
                                  else ["viewer", "sharer"])
                cr.say("TOKEN %s %s" % (parts[1], session_token(parts[1], source, target)))
                continue
            asyncio.run_coroutine_threadsafe(cr.command(line), loop)
        loop.call_soon_threadsafe(done.set)

    threading.Thread(target=read_stdin, daemon=True).start()
    await done.wait()
    server.close()
    https.shutdown()


if __name__ == "__main__":
    asyncio.run(main())
