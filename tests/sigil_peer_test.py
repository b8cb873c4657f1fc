#!/usr/bin/python3
"""HTTP signatures, session tokens and the peer identity
against independent Python: python3-cryptography makes the CAs,
certificates, keys and the draft-cavage signatures of the checked requests,
and verifies what our signer writes; python3-jwt makes the tokens.

Usage: sigil_peer_test.py SIGIL_TOOL
"""

import base64
import datetime
import hashlib
import hmac
import json
import atexit
import os
import shutil
import subprocess
import sys
import tempfile
import time
import uuid

import jwt
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, padding, rsa
from cryptography.x509.oid import NameOID

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import sanitizer_report  # noqa: E402

TOOL = sys.argv[1]
WORK = tempfile.mkdtemp(prefix="sigil_peer_")
# The folder holds private keys: it goes however the script ends.
atexit.register(shutil.rmtree, WORK, ignore_errors=True)
failures = []
COVERED = "(request-target) (created) (expires) kiln-peer-id kiln-peer-certificate"


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")
        print(f"FAIL {name} {detail}")


def write(name, data):
    path = os.path.join(WORK, name)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else data.encode())
    return path


def run(*args):
    done = sanitizer_report.run([TOOL, *map(str, args)], text=True, timeout=30)
    logs = [line[4:] for line in done.stderr.splitlines() if line.startswith("LOG ")]
    return done.stdout.splitlines(), logs


# ---- keys and certificates ----

def rsa_key():
    return rsa.generate_private_key(public_exponent=65537, key_size=2048)


def name(cn):
    return x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, cn)])


def make_cert(subject_key, cn, issuer_key, issuer_cn, not_before, not_after, ca=False):
    builder = (x509.CertificateBuilder().subject_name(name(cn)).issuer_name(name(issuer_cn))
               .public_key(subject_key.public_key()).serial_number(x509.random_serial_number())
               .not_valid_before(not_before).not_valid_after(not_after)
               .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True))
    if ca:
        builder = builder.add_extension(
            x509.KeyUsage(digital_signature=True, content_commitment=False, key_encipherment=False,
                          data_encipherment=False, key_agreement=False, key_cert_sign=True,
                          crl_sign=True, encipher_only=False, decipher_only=False), critical=True)
    return builder.sign(issuer_key, hashes.SHA256())


def pem(cert):
    return cert.public_bytes(serialization.Encoding.PEM).decode()


def der_b64(cert):
    return base64.b64encode(cert.public_bytes(serialization.Encoding.DER)).decode()


NOW = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
DAY = datetime.timedelta(days=1)
ca_key, other_ca_key = rsa_key(), rsa_key()
ca = make_cert(ca_key, "Test CA", ca_key, "Test CA", NOW - DAY, NOW + 30 * DAY, ca=True)
other_ca = make_cert(other_ca_key, "Test CA", other_ca_key, "Test CA", NOW - DAY, NOW + 30 * DAY,
                     ca=True)
peer_key = rsa_key()
peer = make_cert(peer_key, "peer-1", ca_key, "Test CA", NOW - DAY, NOW + DAY)
CA_FILE = write("ca.pem", pem(ca))
PEER_ID = str(uuid.uuid4())


def signed_request(cert=None, key=None, headers=COVERED, created=None, expires=None,
                   line=("POST", "/quor/oru/peer/initiate"), sent_line=None, key_id="peer-key",
                   auth_name="Authorization", extra=(), b64=base64.b64encode, quoted=True,
                   fields=None):
    cert = cert or peer
    key = key or peer_key
    t = int(time.time())
    created = t if created is None else created
    expires = created + 60 if expires is None else expires
    values = {"kiln-peer-id": PEER_ID, "kiln-peer-certificate": der_b64(cert)}
    lines = []
    for entry in headers.split():
        if entry == "(request-target)":
            lines.append(f"(request-target): {line[0].lower()} {line[1]}")
        elif entry == "(created)":
            lines.append(f"(created): {created}")
        elif entry == "(expires)":
            lines.append(f"(expires): {expires}")
        else:
            lines.append(f"{entry}: {values[entry]}")
    sig = key.sign("\n".join(lines).encode(), padding.PKCS1v15(), hashes.SHA256())
    q = '"' if quoted else ""
    params = [f"keyId={q}{key_id}{q}"]
    if "(created)" in headers:
        params.append(f"created={created}")
    if "(expires)" in headers:
        params.append(f"expires={expires}")
    params.append(f"headers={q}{headers}{q}" if quoted else f'headers="{headers}"')
    params.append(f"signature={q}{b64(sig).decode()}{q}")
    method, target = sent_line or line
    head = [f"{method} {target} HTTP/1.1", "Host: directory.test",
            f"Kiln-Peer-Certificate: {values['kiln-peer-certificate']}",
            f"Kiln-Peer-Id: {PEER_ID}"]
    head += list(extra)
    head.append(f"{auth_name}: " + ",".join(params))
    if fields:
        head += fields
    return "\r\n".join(head) + "\r\n\r\n"


def run_check(request, *options, ca_file=CA_FILE, diff=0):
    out, logs = run("check", ca_file, write("request.txt", request), diff, *options)
    return out[0] if out else "", logs


def sigil_logs(logs):
    return [line.split(": ", 1)[1] for line in logs if line.startswith("quor::sigil")]


# ---- 4.126: checking HTTP signatures ----

def test_checks():
    t = int(time.time())
    pub_file = write("peer_pub.pem", peer_key.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo))
    def expired(seconds):
        return make_cert(peer_key, "peer-1", ca_key, "Test CA", NOW - DAY,
                         datetime.datetime.now(datetime.timezone.utc)
                         - datetime.timedelta(seconds=seconds))

    foreign = make_cert(peer_key, "peer-1", other_ca_key, "Test CA", NOW - DAY, NOW + DAY)
    no_cn_name = make_cert(peer_key, "peer-2", ca_key, "Test CA", NOW - DAY, NOW + DAY)
    url_b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=")
    table = [
        ("valid", lambda: signed_request(), [], "1", None),
        ("unquoted values", lambda: signed_request(quoted=False), [], "1", None),
        ("url-safe signature", lambda: signed_request(b64=url_b64), [], "1", None),
        ("bearer beside http-authorization",
         lambda: signed_request(auth_name="Http-Authorization", extra=["Authorization: Bearer abc"]),
         [], "1", None),
        ("no authorization", lambda: signed_request(auth_name="X-Other"), [], "0",
         "No authorization header found"),
        ("33 fields", lambda: signed_request(fields=[f"X-Field-{i}: {i}" for i in range(29)]), [], "0",
         "(Sigil) http request error: too many headers"),
        ("32 fields", lambda: signed_request(fields=[f"X-Field-{i}: {i}" for i in range(28)]), [], "1",
         None),
        ("key data", lambda: signed_request(), ["--key", "peer-key", pub_file], "1", None),
        ("key id mismatch", lambda: signed_request(key_id="other"),
         ["--key", "peer-key", write("bad.pem", "not a pem")], "0",
         "HTTP signature key id (other) doesn't match expected key id (peer-key)"),
        ("expired 30 s ago", lambda: signed_request(cert=expired(30)), [], "1", None),
        ("expired 2 min ago", lambda: signed_request(cert=expired(120)), [], "0", "(Sigil) cert error: "),
        ("created 10 s ahead", lambda: signed_request(created=int(time.time()) + 10), [], "1", None),
        ("created 20 s ahead", lambda: signed_request(created=int(time.time()) + 20), [], "0",
         "(Sigil) http signature error: "),
        ("expired 20 s ago", lambda: signed_request(created=int(time.time()) - 80,
                                       expires=int(time.time()) - 20), [], "0",
         "(Sigil) http signature error: "),
        ("no (created)", lambda: signed_request(headers="(request-target) (expires) kiln-peer-id"), [],
         "0", "(Sigil) http signature error: "),
        ("no (request-target)", lambda: signed_request(headers="(created) (expires) kiln-peer-id"), [],
         "0", "(Sigil) http signature error: "),
        ("changed request line",
         lambda: signed_request(sent_line=("POST", "/quor/oru/peer/complete")), [], "0",
         "(Sigil) http signature error: "),
        ("other CA", lambda: signed_request(cert=foreign), [], "0", "(Sigil) cert error: "),
        ("expected common name", lambda: signed_request(), ["--cn", "peer-1"], "1", None),
        ("other common name", lambda: signed_request(cert=no_cn_name), ["--cn", "peer-1"], "0",
         "Cert common name (peer-2) doesn't match expected common name (peer-1)"),
    ]
    # Each request is signed just before it is checked, and each time
    # relative to the moment of signing, so a slow run cannot move a case
    # across a limit.
    for label, request, options, want, log in table:
        got, logs = run_check(request(), *options)
        check(f"check {label}", got == want, f"got {got} logs {logs}")
        texts = sigil_logs(logs)
        if want == "1":
            check(f"check {label} silent", not texts, str(texts))
        else:
            check(f"check {label} one log", len(texts) == 1, str(texts))
            check(f"check {label} log", texts and texts[0].startswith(log), str(texts))
    # The 2-minute expiry fails whatever the clock difference.
    for diff in (-300, 300):
        got, _ = run_check(signed_request(cert=expired(120)), diff=diff)
        check(f"expired 2 min with diff {diff}", got == "0", got)
    # The clock difference moves the check time of created.
    got, _ = run_check(signed_request(created=int(time.time()) + 40), diff=30)
    check("created 40 s ahead with diff 30", got == "1", got)


# ---- 4.126: signing ----

def test_sign():
    key_file = write("sign_key.pem", peer_key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
        serialization.NoEncryption()))
    date = "date: Sun, 13 Dec 2026 22:00:00 GMT"
    out, logs = run("sign", key_file, "K", date, 6)
    check("sign result", out and out[0] == "1", str(out))
    header = out[1] if len(out) > 1 else ""
    prefix = "Signature keyId=K,headers=,signature="
    check("sign form", header.startswith(prefix) and "=" not in header[len(prefix):], header)
    sig = header[len(prefix):]
    try:
        raw = base64.urlsafe_b64decode(sig + "=" * (-len(sig) % 4))
        peer_key.public_key().verify(raw, date.encode(), padding.PKCS1v15(), hashes.SHA256())
    except Exception as error:  # noqa: BLE001
        check("sign verifies", False, repr(error))
    for hash_id in (3, 9):
        out, logs = run("sign", key_file, "K", date, hash_id)
        check(f"sign hash {hash_id}", out == ["0"] and not logs, f"{out} {logs}")
    out, logs = run("sign", key_file, "K", date, 6, 64)
    check("sign small buffer", out == ["0"] and len(logs) == 1, f"{out} {logs}")
    out, logs = run("sign", write("junk.pem", "junk"), "K", date, 6)
    check("sign bad pem", out == ["0"] and sigil_logs(logs)[0].startswith("(Sigil) PEM error: "),
          str(logs))


# ---- 4.126: tokens ----

def test_tokens():
    rsa_priv = peer_key
    rsa_pub = rsa_priv.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
    ec_priv = ec.generate_private_key(ec.SECP256R1())
    ec_pub = ec_priv.public_key().public_bytes(
        serialization.Encoding.PEM, serialization.PublicFormat.SubjectPublicKeyInfo)
    rsa_file, ec_file = write("rsa_pub.pem", rsa_pub), write("ec_pub.pem", ec_pub)
    t = int(time.time())
    now = lambda: int(time.time())

    def jwt_check(token, key_file, diff=0):
        out, logs = run("jwt", write("token.txt", token), key_file, diff)
        return (out[0] if out else ""), sigil_logs(logs)

    b64 = lambda b: base64.urlsafe_b64encode(b).rstrip(b"=").decode()
    hs = (b64(json.dumps({"alg": "HS256", "typ": "JWT"}).encode()) + "." +
          b64(json.dumps({"exp": t + 60}).encode()))
    hs += "." + b64(hmac.new(rsa_pub, hs.encode(), hashlib.sha256).digest())
    none = (b64(json.dumps({"alg": "none", "typ": "JWT"}).encode()) + "." +
            b64(json.dumps({"exp": t + 60}).encode()) + ".")
    table = [
        ("RS256", lambda: jwt.encode({"exp": now() + 60}, rsa_priv, "RS256"), rsa_file, 0, "1"),
        ("PS256", lambda: jwt.encode({"exp": now() + 60}, rsa_priv, "PS256"), rsa_file, 0, "1"),
        ("ES256", lambda: jwt.encode({"exp": now() + 60}, ec_priv, "ES256"), ec_file, 0, "1"),
        ("ES256 under RSA key", lambda: jwt.encode({"exp": now() + 60}, ec_priv, "ES256"), rsa_file, 0, "0"),
        ("HS256 keyed with the public PEM", lambda: hs, rsa_file, 0, "0"),
        ("none", lambda: none, rsa_file, 0, "0"),
        ("no times", lambda: jwt.encode({"sub": "x"}, rsa_priv, "RS256"), rsa_file, 0, "1"),
        ("typ other", lambda: jwt.encode({"exp": now() + 60}, rsa_priv, "RS256", headers={"typ": "JWS"}),
         rsa_file, 0, "0"),
        ("expired 170 s", lambda: jwt.encode({"exp": now() - 170}, rsa_priv, "RS256"), rsa_file, 0, "1"),
        ("expired 200 s", lambda: jwt.encode({"exp": now() - 200}, rsa_priv, "RS256"), rsa_file, 0, "0"),
        ("expired 170 s diff 8", lambda: jwt.encode({"exp": now() - 170}, rsa_priv, "RS256"), rsa_file, 8, "1"),
        ("expired 200 s diff -8", lambda: jwt.encode({"exp": now() - 200}, rsa_priv, "RS256"), rsa_file, -8,
         "0"),
        ("expired 170 s diff 30", lambda: jwt.encode({"exp": now() - 170}, rsa_priv, "RS256"), rsa_file, 30,
         "0"),
        ("expired 200 s diff -30", lambda: jwt.encode({"exp": now() - 200}, rsa_priv, "RS256"), rsa_file,
         -30, "1"),
        ("nbf 170 s ahead", lambda: jwt.encode({"nbf": now() + 170}, rsa_priv, "RS256"), rsa_file, 0, "1"),
        ("nbf 200 s ahead", lambda: jwt.encode({"nbf": now() + 200}, rsa_priv, "RS256"), rsa_file, 0, "0"),
    ]
    for label, token, key_file, diff, want in table:
        got, texts = jwt_check(token(), key_file, diff)
        check(f"jwt {label}", got == want, f"got {got} {texts}")
        if want == "0":
            check(f"jwt {label} log", len(texts) == 1 and texts[0].startswith("(Sigil) "),
                  str(texts))

    session, client, server = (str(uuid.uuid4()) for _ in range(3))
    claims = {"kiln_session_id": session, "peer_source_id": client, "peer_target_id": server,
              "iat": t, "exp": t + 60}
    obj = jwt.encode(claims, rsa_priv, "RS256")
    arr = jwt.api_jws.encode(json.dumps([session, client, server.upper(), t, t + 60]).encode(),
                             rsa_priv, "RS256", headers={"typ": "JWT"})
    missing = jwt.encode({k: v for k, v in claims.items() if k != "iat"}, rsa_priv, "RS256")
    other = str(uuid.uuid4())

    def session_check(token, c, s, sid):
        out, logs = run("session", write("token.txt", token), rsa_file, 0, c, s, sid)
        return (out[0] if out else ""), sigil_logs(logs)

    stable = [
        ("object", obj, (client, server, session), "1", None),
        ("array", arr, (client, server, session), "1", None),
        ("missing iat", missing, (client, server, session), "0",
         "expected a V3 session token claims but: "),
        ("session mismatch", obj, (client, server, other), "0",
         f"expected session id ({other}) doesn't match token session id ({session})"),
        ("source mismatch", obj, (other, server, session), "0",
         f"session token's peer_source_id ({client}) doesn't match client peer id ({other})"),
        ("target mismatch", obj, (client, other, session), "0",
         f"session token's peer_target_id ({server}) doesn't match server peer id ({other})"),
        ("upper-case session id", obj, (client, server, session.upper()), "0",
         "expected session id ("),
    ]
    for label, token, (c, s, sid), want, log in stable:
        got, texts = session_check(token, c, s, sid)
        check(f"session {label}", got == want, f"got {got} {texts}")
        if log:
            check(f"session {label} log", len(texts) == 1 and texts[0].startswith(log),
                  str(texts))


# ---- 9.206: the peer identity ----

def test_identity():
    key = rsa_key()
    cert = make_cert(key, PEER_ID, ca_key, "Test CA", NOW - DAY, NOW + DAY)
    der = cert.public_bytes(serialization.Encoding.DER)
    cert_file = write("id_cert.pem", pem(cert) + pem(ca))  # a chain: the first one counts
    pkcs1 = write("id_pkcs1.pem", key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.TraditionalOpenSSL,
        serialization.NoEncryption()))
    pkcs8 = write("id_pkcs8.pem", key.private_bytes(
        serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
        serialization.NoEncryption()))
    address = "u" + base64.urlsafe_b64encode(
        b"\x12\x20" + hashlib.sha256(der).digest()).rstrip(b"=").decode()
    fixed = 1_800_000_000

    def identity(key_file, diff, *extra, url="https://kiln.test/quor/peer/renew", method="POST"):
        out, logs = run("identity", PEER_ID, cert_file, key_file, diff, url, method, *extra)
        fields = {}
        for line in out:
            kind, _, rest = line.partition(" ")
            if kind == "header":
                n, _, v = rest.partition(": ")
                fields[n] = v
            else:
                fields[kind] = rest
        return fields, logs

    def expected_auth(created, method, target):
        lines = [f"(request-target): {method} {target}", f"(created): {created}",
                 f"(expires): {created + 60}", f"kiln-peer-id: {PEER_ID}",
                 f"kiln-peer-certificate: {base64.b64encode(der).decode()}"]
        sig = key.sign("\n".join(lines).encode(), padding.PKCS1v15(), hashes.SHA256())
        return (f'keyId="{address}",created={created},expires={created + 60},'
                f'headers="{COVERED}",signature="{base64.b64encode(sig).decode()}"')

    for key_file in (pkcs1, pkcs8):
        fields, _ = identity(key_file, 0, "--now", fixed)
        check(f"identity golden {os.path.basename(key_file)}",
              fields.get("authorization") == expected_auth(fixed, "post", "/quor/peer/renew"),
              fields.get("authorization", fields.get("ERROR")))
    check("identity address", fields.get("address") == address and len(address) == 47,
          fields.get("address"))
    check("identity certificate text",
          fields.get("kiln-peer-certificate") == base64.b64encode(der).decode())
    check("identity peer id", fields.get("kiln-peer-id") == PEER_ID)
    for diff, shift in ((9, 0), (-9, 0), (10, 10), (-10, -10)):
        fields, _ = identity(pkcs1, diff, "--now", fixed)
        check(f"identity diff {diff}",
              fields.get("authorization") == expected_auth(fixed + shift, "post",
                                                           "/quor/peer/renew"),
              fields.get("authorization"))
    fields, _ = identity(pkcs1, 0, "--now", fixed, "--request-target",
                         "POST /quor/oru/peer/initiate", url="https://kiln.test/quor/message")
    check("identity request-target", fields.get("method") == "post" and
          fields.get("target") == "/quor/oru/peer/initiate" and
          fields.get("authorization") == expected_auth(fixed, "post", "/quor/oru/peer/initiate"),
          str(fields))
    # A negative signing time is Internal.
    fields, _ = identity(pkcs1, -2_000_000_000, "--now", fixed)
    check("identity negative time", fields.get("ERROR") == "Internal error", str(fields))
    # Identity errors name the file and the step.
    out, _ = run("identity", PEER_ID, os.path.join(WORK, "missing.pem"), pkcs1, 0,
                 "https://kiln.test/x", "GET")
    check("identity missing cert", out and out[0].startswith(
        f"ERROR couldn't read {os.path.join(WORK, 'missing.pem')} cert file: "), str(out))
    out, _ = run("identity", PEER_ID, cert_file, write("k.pem", "nothing"), 0,
                 "https://kiln.test/x", "GET")
    check("identity bad key pem", out and out[0].startswith("ERROR couldn't parse "), str(out))

    # Every request it signs passes Sigil_HttpSigCheck with the CA chain.
    for extra, url, method in (((), "https://kiln.test/quor/peer/renew", "PUT"),
                               (("--request-target", "POST /quor/oru/peer/initiate"),
                                "https://kiln.test/quor/message", "POST")):
        fields, _ = identity(pkcs8, 0, *extra, url=url, method=method)
        head = [f"{fields['method'].upper()} {fields['target']} HTTP/1.1", "Host: kiln.test"]
        for n in ("request-target", "kiln-peer-certificate", "kiln-peer-id", "authorization"):
            if n in fields:
                head.append(f"{n}: {fields[n]}")
        head.append("Kiln-Session-Id: added-after-signing")
        got, logs = run_check("\r\n".join(head) + "\r\n\r\n", "--cn", PEER_ID)
        check(f"identity round trip {method}", got == "1", f"{got} {logs}")


test_sign()
test_checks()
test_tokens()
test_identity()
if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("all passed")
