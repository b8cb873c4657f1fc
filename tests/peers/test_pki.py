"""A test certificate authority and a server certificate it signs, made at
run time with python3-cryptography for the loopback TLS peers.

    ca_path, cert_path, key_path = make_pki(folder, "Quor Test CA", "server")

writes <folder>/ca.pem, <folder>/<prefix>.pem and <folder>/<prefix>.key
(PKCS#8, unencrypted). The server certificate names `host` alone when one is
given, else "localhost" and 127.0.0.1; both are valid from a day ago for two
days, on P-256 keys.

    server = serve_https(Handler, cert_path, key_path)

starts a threaded HTTPS server for the request handler on 127.0.0.1 at a
port of the system's choice, calls on_port(port) when given, serves on a
daemon thread, prints "PORT <port>" (flushed) and returns the server.
"""

import datetime
import http.server
import ipaddress
import os
import ssl
import sys
import threading

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.x509.oid import NameOID


def _write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def make_pki(folder, ca_common_name, prefix, host=None):
    now = datetime.datetime.utcnow()
    valid_from = now - datetime.timedelta(days=1)
    valid_to = now + datetime.timedelta(days=2)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, ca_common_name)])
    ca = (x509.CertificateBuilder()
          .subject_name(ca_name).issuer_name(ca_name)
          .public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number())
          .not_valid_before(valid_from)
          .not_valid_after(valid_to)
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(False, False, False, False, False, True, True, False,
                                       False), critical=True)
          .sign(ca_key, hashes.SHA256()))
    names = ([x509.DNSName(host)] if host else
             [x509.DNSName("localhost"), x509.IPAddress(ipaddress.ip_address("127.0.0.1"))])
    key = ec.generate_private_key(ec.SECP256R1())
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME,
                                                        host or "localhost")]))
            .issuer_name(ca_name)
            .public_key(key.public_key())
            .serial_number(x509.random_serial_number())
            .not_valid_before(valid_from)
            .not_valid_after(valid_to)
            .add_extension(x509.SubjectAlternativeName(names), critical=False)
            .sign(ca_key, hashes.SHA256()))
    ca_path = os.path.join(folder, "ca.pem")
    cert_path = os.path.join(folder, prefix + ".pem")
    key_path = os.path.join(folder, prefix + ".key")
    _write(ca_path, ca.public_bytes(serialization.Encoding.PEM))
    _write(cert_path, cert.public_bytes(serialization.Encoding.PEM))
    _write(key_path, key.private_bytes(serialization.Encoding.PEM,
                                       serialization.PrivateFormat.PKCS8,
                                       serialization.NoEncryption()))
    return ca_path, cert_path, key_path


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True


def serve_https(handler, cert, key, on_port=None):
    server = _Server(("127.0.0.1", 0), handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    port = server.server_address[1]
    if on_port:
        on_port(port)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    return server
