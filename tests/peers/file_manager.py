#!/usr/bin/env python3
"""A file manager for tests, written from the freedesktop file-manager
interface: it owns org.freedesktop.FileManager1 on the bus named by
DBUS_SESSION_BUS_ADDRESS, answers ShowItems, ShowFolders and
ShowItemProperties, and appends every call as one JSON line (method, uris,
startup id) to the file given as its argument. Prints "ready" once it owns
the name; ends on SIGTERM.
"""
import json
import signal
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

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
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    owned = bus.request_name(NAME, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if owned != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("name taken", flush=True)
        return 1
    manager = FileManager(bus, sys.argv[1])
    loop = GLib.MainLoop()
    signal.signal(signal.SIGTERM, lambda *_: loop.quit())
    GLib.timeout_add(100, lambda: True)  # lets Python see the signal
    print("ready", flush=True)
    loop.run()
    del manager
    return 0


if __name__ == "__main__":
    sys.exit(main())
