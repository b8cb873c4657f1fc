#!/usr/bin/env python3
"""Checks the "quor" URLs the C++ code makes against Python's urllib.parse.

Feeds url_protocol_tool "quor" URLs and typed texts (a fixed table and
random ones, many longer than 255 characters) and checks each answer with
urllib.parse.urlsplit: the kind, target id, password and link of a parsed
URL; the link-service URL of a typed text; and the key URL derived from it
(scheme, host, port, "/key" path, no query). Every URL must come back whole.
Usage: url_protocol_peer_test.py <url_protocol_tool> <link service host>.
Prints "N passed, M failed" last and exits non-zero on any failure.
"""

import os
import random
import sys
import urllib.parse

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "support"))
import sanitizer_report  # noqa: E402

TIMEOUT_SECONDS = 60
RANDOM_CASES = 300
SAFE = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-_~"


def word(rng, low, high):
    return "".join(rng.choice(SAFE) for _ in range(rng.randint(low, high)))


def expected_parse(text):
    """(kind, target id, password, link) read with urlsplit, or None."""
    parts = urllib.parse.urlsplit(text)
    if parts.scheme.lower() != "quor" or "://" not in text:
        return None
    netloc, path = parts.netloc, parts.path
    host = netloc.split(":", 1)[0]
    password = None
    if parts.query.startswith("password="):
        password = parts.query[len("password="):]
    if netloc.startswith("inv+") or netloc.startswith("uni+"):
        link = (netloc + path)[4:]
        if link.endswith("/"):
            link = link[:-1]
        return (2 if netloc.startswith("inv+") else 3, None, password, link)
    return (1, host, password, None)


def expected_created(text, service):
    """The full URL of a typed text (no query or fragment in the inputs)."""
    if "://" not in text:
        return "https://" + text if "/" in text else "https://%s/%s" % (service, text)
    parts = urllib.parse.urlsplit(text)
    if text.split("://", 1)[0] == "quor":  # exact case: .scheme is lowered
        return expected_created(parts.netloc.split(":", 1)[0], service)
    return text


def expected_key(url):
    parts = urllib.parse.urlsplit(url)
    if parts.scheme != "https" or len(parts.path) <= 1:
        return None
    host = parts.netloc.split(":", 1)[0]  # as written: .hostname lowers the case
    netloc = host if parts.port in (None, 443) else "%s:%d" % (host, parts.port)
    return urllib.parse.urlunsplit(("https", netloc, "/key" + parts.path, "", ""))


def inputs():
    rng = random.Random(124)
    cases = [
        "QUOR://123456789",
        "quor://host.example:5000/path",
        "quor://inv+AbC1/",
        "quor://uni+K9",
        "quor://123?password=a%20b",
        "quor://123?password=p&x=1",
        "quor://123?x=1&password=p",
        "quor://inv+abc",
        "abc",
        "example.com/x/y",
        "https://links.example:443/abc",
        "https://links.example:8443/abc/",
    ]
    for _ in range(RANDOM_CASES):
        shape = rng.randrange(5)
        long_word = word(rng, 1, 400)
        if shape == 0:
            cases.append("quor://%s+%s/%s" % (rng.choice(["inv", "uni"]), long_word, word(rng, 0, 300)))
        elif shape == 1:
            cases.append("quor://%s?password=%s" % (long_word, word(rng, 0, 300)))
        elif shape == 2:
            cases.append(long_word)
        elif shape == 3:
            cases.append("%s/%s" % (word(rng, 1, 50), long_word))
        else:
            port = rng.choice(["", ":443", ":8443"])
            cases.append("https://%s%s/%s" % (word(rng, 1, 60), port, long_word))
    return cases


def main():
    tool, service = sys.argv[1], sys.argv[2]
    cases = inputs()
    output = sanitizer_report.run([tool], input="\n".join(cases) + "\n", text=True,
                                  timeout=TIMEOUT_SECONDS, check=True).stdout.splitlines()
    passed = failed = 0
    for text, line in zip(cases, output):
        created, key, kind, target, password, link = [None if f == "-" else f for f in line.split("\t")]
        want = expected_parse(text)
        got = (int(kind), target, password, link) if int(kind) else None
        want_created = expected_created(text, service)
        checks = [("parse", want, got), ("created", want_created, created),
                  ("key", expected_key(want_created), key)]
        for name, expected, actual in checks:
            if expected == actual:
                passed += 1
            else:
                failed += 1
                print("FAIL %s of %r: expected %r, got %r" % (name, text[:80], expected, actual))
    if len(output) != len(cases):
        failed += 1
        print("FAIL: %d answers for %d inputs" % (len(output), len(cases)))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
