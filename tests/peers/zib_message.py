#!/usr/bin/python3
"""An independent encoder and decoder of relay messages and relay request
texts, for the relay wire tests.

Reads one JSON array of jobs from stdin and writes one JSON array of results
(same order) to stdout. Jobs:

  {"op": "encode", "mask": M, "payload": HEX}
      -> {"message": HEX}: "ZIB" 0, big-endian u16 size (payload + 8), 0, M,
         the payload XORed with M.
  {"op": "decode", "message": HEX}
      -> {"mask": M, "payload": HEX, "rest": HEX} or {"error": TEXT}: checks
         the signature and the size, unmasks with the message's own mask and
         returns the bytes after the message unread.
  {"op": "connect" | "accept", "version": V, "host": H, "association": U,
   "candidate": U}
      -> {"text": TEXT}: the request text with CR LF line ends.
"""

import json
import struct
import sys


def encode(mask, payload):
    header = b"ZIB\x00" + struct.pack(">HBB", len(payload) + 8, 0, mask)
    return header + bytes(b ^ mask for b in payload)


def decode(message):
    if len(message) < 8:
        return {"error": "short"}
    if message[:4] != b"ZIB\x00":
        return {"error": "signature"}
    size, _, mask = struct.unpack(">HBB", message[4:8])
    if size < 8 or size > len(message):
        return {"error": "size"}
    payload = bytes(b ^ mask for b in message[8:size])
    return {"mask": mask, "payload": payload.hex(), "rest": message[size:].hex()}


def request(op, version, host, association, candidate):
    method = "Connect" if op == "connect" else "Accept"
    lines = []
    if version == 1:
        lines.append("GET / HTTP/1.1")
    else:
        lines.append("GET /zib/%s/%s/%s HTTP/1.1" % (op, association, candidate))
    lines.append("Host: " + host)
    lines.append("Connection: Keep-Alive")
    if version == 1:
        lines.append("Zib-Method: " + method)
        if op == "connect":
            lines.append("Zib-Association: " + association)
    lines.append("Zib-Version: %d" % version)
    lines.append("")
    return "".join(line + "\r\n" for line in lines)


def run(job):
    op = job["op"]
    if op == "encode":
        return {"message": encode(job["mask"], bytes.fromhex(job["payload"])).hex()}
    if op == "decode":
        return decode(bytes.fromhex(job["message"]))
    return {"text": request(op, job["version"], job["host"], job["association"],
                            job["candidate"])}


def main():
    jobs = json.load(sys.stdin)
    json.dump([run(job) for job in jobs], sys.stdout)
    sys.stdout.flush()


if __name__ == "__main__":
    main()
