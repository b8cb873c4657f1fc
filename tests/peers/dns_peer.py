#!/usr/bin/env python3
"""Independent DNS peer for the DNS message codec tests, built on dnspython.

Commands (each prints one line and exits 0, or prints an error and exits 1):
  query NAME [NAME...]  hex wire form of a query with id 0x1234 and one
                        A/IN question per name
  response              hex wire form of a fixed response (id 0xBEEF) with
                        A, AAAA, TXT, PTR and SRV answers, compressed
  nested                hex wire form of a response whose compression
                        pointers lead to further pointers
  parse HEX             JSON description of the message in HEX, as dnspython
                        reads it: id, flags and the sections with their
                        records' names, types, classes, TTLs and data
"""

import json
import sys

try:
    import dns.flags
    import dns.message
    import dns.name
    import dns.rdata
    import dns.rdataclass
    import dns.rdatatype
    import dns.rrset
except ImportError:
    print("dnspython is missing: install python3-dnspython")
    sys.exit(1)


def make_query(names):
    message = dns.message.Message(id=0x1234)
    for text in names:
        message.find_rrset(message.question, dns.name.from_text(text), dns.rdataclass.IN,
                           dns.rdatatype.A, create=True, force_unique=True)
    return message.to_wire()


def add_answer(message, owner, ttl, rdtype, text):
    rdata = dns.rdata.from_text(dns.rdataclass.IN, rdtype, text)
    rrset = message.find_rrset(message.answer, dns.name.from_text(owner), dns.rdataclass.IN,
                               rdtype, create=True, force_unique=True)
    rrset.add(rdata, ttl)


def make_response():
    """A response whose compression pointers all lead straight to labels."""
    message = dns.message.Message(id=0xBEEF)
    message.flags = dns.flags.QR | dns.flags.AA
    message.find_rrset(message.question, dns.name.from_text("printer.local."),
                       dns.rdataclass.IN, dns.rdatatype.A, create=True)
    add_answer(message, "printer.local.", 120, dns.rdatatype.A, "192.168.1.10")
    add_answer(message, "printer.local.", 120, dns.rdatatype.AAAA, "fe80::1:2")
    add_answer(message, "printer.local.", 4500, dns.rdatatype.TXT, '"txtvers=1" "q=x"')
    add_answer(message, "10.1.168.192.in-addr.arpa.", 4500, dns.rdatatype.PTR, "printer.local.")
    add_answer(message, "_ipp._tcp.example.", 120, dns.rdatatype.SRV, "0 5 631 printer.local.")
    add_answer(message, "scanner.local.", 60, dns.rdatatype.A, "10.0.0.7")
    return message.to_wire()


def make_nested_response():
    """A response in which an owner name points at a name that itself ends
    in a pointer (the service instance below its service type)."""
    message = dns.message.Message(id=0xBEEF)
    message.flags = dns.flags.QR | dns.flags.AA
    add_answer(message, "_ipp._tcp.local.", 4500, dns.rdatatype.PTR, "printer._ipp._tcp.local.")
    add_answer(message, "printer._ipp._tcp.local.", 120, dns.rdatatype.SRV,
               "0 5 631 printer.local.")
    return message.to_wire()


def describe_rrsets(section):
    records = []
    for rrset in section:
        for rdata in rrset:
            records.append({
                "name": rrset.name.to_text(omit_final_dot=True),
                "type": int(rrset.rdtype),
                "class": int(rrset.rdclass),
                "ttl": int(rrset.ttl),
                "data": rdata.to_text(),
            })
    return records


def parse(hex_text):
    message = dns.message.from_wire(bytes.fromhex(hex_text))
    questions = [{
        "name": rrset.name.to_text(omit_final_dot=True),
        "type": int(rrset.rdtype),
        "class": int(rrset.rdclass),
    } for rrset in message.question]
    return {
        "id": message.id,
        "flags": message.flags,
        "questions": questions,
        "answers": describe_rrsets(message.answer),
        "authority": describe_rrsets(message.authority),
        "additional": describe_rrsets(message.additional),
    }


def main(argv):
    if len(argv) >= 2 and argv[1] == "query":
        print(make_query(argv[2:]).hex())
    elif len(argv) == 2 and argv[1] == "response":
        print(make_response().hex())
    elif len(argv) == 2 and argv[1] == "nested":
        print(make_nested_response().hex())
    elif len(argv) == 3 and argv[1] == "parse":
        print(json.dumps(parse(argv[2])))
    else:
        print(__doc__)
        return 1
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Exception as error:  # reported to the driving test as one line
        print("error: %s" % error)
        sys.exit(1)
