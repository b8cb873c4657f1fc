#!/usr/bin/env python3
"""An independent reader and writer of the credential vault files.

The vault ("QuorOru.vault") is JSON: "identifier" and "verifier" as GUID
texts (16 bytes read little-endian as a GUID), "key" (32 hex digits: the data
key wrapped with AES-128-ECB under the KEK), "entries" per host ("autoType",
"autoId", "srp": {"password"}, "srd": [{"username", "id", "password"}]) and
"sharedEntries" per GUID ("type", "username", "password"). Passwords are
128 hex digits: the text with its NUL, zero-padded to 16 bytes, AES-128-ECB
under the data key, in a 64-byte field. KEK = SHA-1(identifier || master ||
0)[:16]; verifier = AES-128-ECB(KEK, identifier).

The key file ("QuorOru.ukey", 76 bytes): "UKEY", u32 length, the master
password zero-padded to 64 bytes under AES-256-ECB with the file key, u32 0.

  vault_peer.py read VAULT UKEY FILEKEY          prints the decrypted vault
  vault_peer.py write VAULT UKEY FILEKEY CONTENTS    writes both files from the file CONTENTS
CONTENTS: {"master": text, "entries": {host: {"autoType": n, "srp": pw,
"srd": [[user, pw], ...]}}, "shared": {guid: {"type": n, "username": u,
"password": p}}}
"""
import hashlib
import json
import os
import struct
import sys
import uuid

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes


def ecb(key, data, encrypt):
    cipher = Cipher(algorithms.AES(key), modes.ECB())
    op = cipher.encryptor() if encrypt else cipher.decryptor()
    return op.update(data) + op.finalize()


def guid_text(raw):
    return str(uuid.UUID(bytes_le=bytes(raw)))


def guid_bytes(text):
    return uuid.UUID(text).bytes_le


def kek(identifier, master):
    return hashlib.sha1(identifier + master.encode() + b"\0").digest()[:16]


def field_decrypt(data_key, hex_text):
    plain = ecb(data_key, bytes.fromhex(hex_text), False)
    return plain.split(b"\0", 1)[0].decode()


def field_encrypt(data_key, text):
    raw = text.encode() + b"\0"
    raw += b"\0" * (-len(raw) % 16)
    blocks = ecb(data_key, raw, True)
    return (blocks + b"\0" * (64 - len(blocks))).hex()


def read_key_file(path, file_key):
    data = open(path, "rb").read()
    if len(data) != 76:
        raise SystemExit("key file size %d" % len(data))
    magic, length = struct.unpack("<II", data[:8])
    if magic != 0x59454B55 or length > 64 or data[72:] != b"\0\0\0\0":
        raise SystemExit("bad key file")
    return ecb(file_key, data[8:72], False).split(b"\0", 1)[0].decode()


def write_key_file(path, file_key, master):
    raw = master.encode()
    body = ecb(file_key, raw + b"\0" * (64 - len(raw)), True)
    with open(path, "wb") as f:
        f.write(struct.pack("<II", 0x59454B55, len(raw)) + body + b"\0\0\0\0")


def do_read(vault_path, ukey_path, file_key):
    master = read_key_file(ukey_path, file_key)
    doc = json.load(open(vault_path))
    identifier = guid_bytes(doc["identifier"])
    k = kek(identifier, master)
    if ecb(k, identifier, True) != guid_bytes(doc["verifier"]):
        raise SystemExit("verifier mismatch")
    data_key = ecb(k, bytes.fromhex(doc["key"]), False)
    out = {"master": master, "entries": {}, "shared": {}}
    for host, entry in doc["entries"].items():
        e = {"autoType": entry["autoType"]}
        if "autoId" in entry:
            e["autoId"] = entry["autoId"]
        if "srp" in entry:
            e["srp"] = field_decrypt(data_key, entry["srp"]["password"])
        if "srd" in entry:
            e["srd"] = [[i["username"], i["id"], field_decrypt(data_key, i["password"])]
                        for i in entry["srd"]]
        out["entries"][host] = e
    for key, entry in doc["sharedEntries"].items():
        s = {"type": entry["type"]}
        if "username" in entry:
            s["username"] = entry["username"]
        if "password" in entry:
            s["password"] = field_decrypt(data_key, entry["password"])
        out["shared"][key] = s
    print(json.dumps(out, sort_keys=True))


def do_write(vault_path, ukey_path, file_key, contents):
    master = contents["master"]
    identifier = os.urandom(16)
    data_key = os.urandom(16)
    k = kek(identifier, master)
    doc = {
        "identifier": guid_text(identifier),
        "verifier": guid_text(ecb(k, identifier, True)),
        "key": ecb(k, data_key, True).hex(),
        "entries": {},
        "sharedEntries": {},
    }
    for host, entry in contents.get("entries", {}).items():
        e = {"autoType": entry.get("autoType", 0)}
        if "srp" in entry:
            e["srp"] = {"password": field_encrypt(data_key, entry["srp"])}
        if "srd" in entry:
            e["srd"] = [{"username": u, "id": str(uuid.uuid4()),
                         "password": field_encrypt(data_key, p)} for u, p in entry["srd"]]
        doc["entries"][host] = e
    for key, entry in contents.get("shared", {}).items():
        s = {"type": entry["type"]}
        if entry.get("username"):
            s["username"] = entry["username"]
        if entry.get("password"):
            s["password"] = field_encrypt(data_key, entry["password"])
        doc["sharedEntries"][key] = s
    with open(vault_path, "w") as f:
        json.dump(doc, f, indent=4)
    write_key_file(ukey_path, file_key, master)


def main():
    command, vault_path, ukey_path, file_key = sys.argv[1:5]
    file_key = file_key.encode()
    if command == "read":
        do_read(vault_path, ukey_path, file_key)
    elif command == "write":
        do_write(vault_path, ukey_path, file_key, json.load(open(sys.argv[5])))
    else:
        raise SystemExit("unknown command")


if __name__ == "__main__":
    main()
