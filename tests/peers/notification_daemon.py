#!/usr/bin/env python3
"""A desktop notification daemon for tests, written from the freedesktop
notification interface: it owns org.freedesktop.Notifications on the bus
named by DBUS_SESSION_BUS_ADDRESS, answers Notify with the replaced id or a
new one, and appends every call as one JSON line to the file given as its
argument. Prints "ready" once it owns the name; ends on SIGTERM.
"""
import json
import sys

import dbus
import dbus.service

from dbus_service import serve

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


class Daemon(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, PATH)
        self.record = record
        self.next_id = 1

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        if replaces:
            notification = int(replaces)
        else:
            notification = self.next_id
            self.next_id += 1
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps({"app": str(app), "replaces": int(replaces),
                                  "summary": str(summary), "body": str(body),
                                  "id": notification}) + "\n")
        return dbus.UInt32(notification)

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["body", "body-markup"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("test-daemon", "quor", "1", "1.2")


def main():
    return serve(NAME, lambda bus: Daemon(bus, sys.argv[1]))


if __name__ == "__main__":
    sys.exit(main())
