#!/usr/bin/env python3
"""A file manager for tests, written from the freedesktop file-manager
interface: it owns org.freedesktop.FileManager1 on the bus named by
DBUS_SESSION_BUS_ADDRESS, answers ShowItems, ShowFolders and
ShowItemProperties, and appends every call as one JSON line (method, uris,
startup id) to the file given as its argument. Prints "ready" once it owns
the name; ends on SIGTERM.
"""
import json
import sys

import dbus
import dbus.service

from dbus_service import serve

NAME = "org.freedesktop.FileManager1"
PATH = "/org/freedesktop/FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record

    def note(self, method, uris, startup):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"method": method, "uris": [str(u) for u in uris],
                                  "startup": str(startup)}) + "\n")

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup):
        self.note("ShowItems", uris, startup)

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup):
        self.note("ShowFolders", uris, startup)

    @dbus.service.method(NAME, in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, startup):
        self.note("ShowItemProperties", uris, startup)


def main():
    return serve(NAME, lambda bus: FileManager(bus, sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
