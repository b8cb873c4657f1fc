#!/usr/bin/env python3
"""Multicast DNS and LLMNR responder for the name resolver tests, on dnspython.

Run it only inside a network namespace of the test's own (the test makes one
with unshare -rn, brings lo up with multicast and routes 224.0.0.0/4 to lo).
It joins 224.0.0.251 on port 5353 (multicast DNS) and 224.0.0.252 on port
5355 (LLMNR) and answers A questions for the configured names by unicast to
the asker, as responders do for queries from ports other than 5353.

Usage: multicast_responder.py [--answer NAME=ADDRESS]... [--noise] [--dns-sink]
  --answer    answer A questions for NAME (either protocol) with ADDRESS
  --noise     before each answer, send replies that must be ignored: one with
              another id, one for another name, one of type AAAA and one
              without the response flag
  --dns-sink  also listen as a unicast DNS server on 127.0.0.1:53 that never
              answers, so that a system lookup directed there hangs until its
              own time-out

Prints "ready" once its sockets listen, then one line per question received:
"query mdns|llmnr|dns NAME TYPE". Exits when its standard input is closed, or
after 60 seconds at the latest.
"""

import select
import socket
import struct
import sys
import time

try:
    import dns.flags
    import dns.message
    import dns.rdataclass
    import dns.rdatatype
    import dns.rrset
except ImportError:
    print("dnspython is missing: install python3-dnspython", flush=True)
    sys.exit(1)

LIFETIME_SECONDS = 60
GROUPS = {"mdns": ("224.0.0.251", 5353), "llmnr": ("224.0.0.252", 5355)}
DECOY_ADDRESS = "10.9.9.9"


def listen(group, port):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("0.0.0.0", port))
    membership = struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("0.0.0.0"))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, membership)
    return sock


def reply(query, name, rdtype, address, message_id=None, response=True):
    message = dns.message.make_response(query)
    if message_id is not None:
        message.id = message_id
    if not response:
        message.flags &= ~dns.flags.QR
    message.answer.append(dns.rrset.from_text(name, 120, dns.rdataclass.IN, rdtype, address))
    return message.to_wire()


def noise(query, name):
    """Replies that a resolver must not take for the answer to query."""
    return [
        reply(query, name, dns.rdatatype.A, DECOY_ADDRESS, message_id=(query.id + 1) % 65536),
        reply(query, "someone-else.local.", dns.rdatatype.A, DECOY_ADDRESS),
        reply(query, name, dns.rdatatype.AAAA, "fe80::9"),
        reply(query, name, dns.rdatatype.A, DECOY_ADDRESS, response=False),
    ]


def serve(answers, with_noise, dns_sink):
    sockets = {kind: listen(*where) for kind, where in GROUPS.items()}
    if dns_sink:
        sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sink.bind(("127.0.0.1", 53))
        sockets["dns"] = sink
    kinds = {sock: kind for kind, sock in sockets.items()}
    print("ready", flush=True)
    deadline = time.monotonic() + LIFETIME_SECONDS
    while time.monotonic() < deadline:
        readable, _, _ = select.select(list(kinds) + [sys.stdin], [], [], 1.0)
        for sock in readable:
            if sock is sys.stdin:
                if not sys.stdin.readline():
                    return
                continue
            data, sender = sock.recvfrom(9000)
            try:
                query = dns.message.from_wire(data)
            except Exception:
                continue
            if query.flags & dns.flags.QR or not query.question:
                continue
            question = query.question[0]
            name = question.name.to_text(omit_final_dot=True).lower()
            print("query %s %s %d" % (kinds[sock], name, question.rdtype), flush=True)
            if kinds[sock] == "dns":
                continue  # the sink never answers
            if question.rdtype != dns.rdatatype.A or name not in answers:
                continue
            owner = question.name.to_text()
            if with_noise:
                for datagram in noise(query, owner):
                    sock.sendto(datagram, sender)
            sock.sendto(reply(query, owner, dns.rdatatype.A, answers[name]), sender)


def main(argv):
    answers = {}
    with_noise = False
    dns_sink = False
    arguments = iter(argv[1:])
    for argument in arguments:
        if argument == "--answer":
            name, _, address = next(arguments).partition("=")
            answers[name.lower()] = address
        elif argument == "--noise":
            with_noise = True
        elif argument == "--dns-sink":
            dns_sink = True
        else:
            print(__doc__, flush=True)
            return 1
    serve(answers, with_noise, dns_sink)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
