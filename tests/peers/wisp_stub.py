#!/usr/bin/python3
"""A stand-in for the system-information tool "wisp" that the sharing side
runs for the Wisp exec style, for tests.

It answers from a small in-memory SQLite database of fixed rows:

    etc_hosts(address TEXT, hostnames TEXT)
        ('127.0.0.1', 'localhost'), ('::1', 'localhost ip6-localhost'),
        ('192.0.2.10', 'printer.example')
    users(name TEXT, uid INTEGER)
        ('root', 0), ('alice', 1000)

Command lines:

    wisp --json --query SQL    runs SQL and prints its rows as a JSON array
                               of objects (column name -> value), e.g. the
                               table list for
                               "SELECT name FROM sqlite_master WHERE type='table'"
    wisp --json -a T1,T2,...   prints a JSON object: table name -> its rows
                               (the same objects); the names may also come
                               as several arguments after -a

Anything else (other options, an unknown table, SQL that fails) writes a
message to standard error and exits with status 2.

When the environment variable WISP_STUB_LOG names a file, every run first
appends its arguments (without the program name) to it as one JSON array on
one line, so a test can check exactly which argv reached the tool.
"""

import json
import os
import sqlite3
import sys

ROWS = {
    "etc_hosts": (
        ("address", "hostnames"),
        [
            ("127.0.0.1", "localhost"),
            ("::1", "localhost ip6-localhost"),
            ("192.0.2.10", "printer.example"),
        ],
    ),
    "users": (("name", "uid"), [("root", 0), ("alice", 1000)]),
}


def database():
    db = sqlite3.connect(":memory:")
    db.execute("CREATE TABLE etc_hosts (address TEXT, hostnames TEXT)")
    db.execute("CREATE TABLE users (name TEXT, uid INTEGER)")
    for table, (columns, rows) in ROWS.items():
        marks = ", ".join("?" for _ in columns)
        db.executemany("INSERT INTO %s VALUES (%s)" % (table, marks), rows)
    return db


def rows_of(cursor):
    if cursor.description is None:
        return []
    names = [column[0] for column in cursor.description]
    return [dict(zip(names, row)) for row in cursor.fetchall()]


def fail(message):
    sys.stderr.write("wisp: %s\n" % message)
    sys.exit(2)


def main(args):
    log = os.environ.get("WISP_STUB_LOG")
    if log:
        with open(log, "a", encoding="utf-8") as out:
            out.write(json.dumps(args) + "\n")
    db = database()
    if len(args) == 3 and args[0] == "--json" and args[1] == "--query":
        try:
            result = rows_of(db.execute(args[2]))
        except sqlite3.Error as error:
            fail("query failed: %s" % error)
    elif len(args) >= 3 and args[0] == "--json" and args[1] == "-a":
        names = [name for arg in args[2:] for name in arg.split(",") if name]
        if not names:
            fail("no tables")
        result = {}
        for name in names:
            if name not in ROWS:
                fail("no table %s" % name)
            result[name] = rows_of(db.execute('SELECT * FROM "%s"' % name))
    else:
        fail("unknown options: %s" % " ".join(args))
    sys.stdout.write(json.dumps(result, indent=4) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
