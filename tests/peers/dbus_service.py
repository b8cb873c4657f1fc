"""Runs one test service object on the session bus named by
DBUS_SESSION_BUS_ADDRESS: owns the well-known name (or prints "name taken"
and ends with 1), prints "ready", and serves until SIGTERM.
"""
import signal

import dbus
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib


def serve(name, make_object):
    """make_object(bus) builds the exported object once the name is owned."""
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    owned = bus.request_name(name, dbus.bus.NAME_FLAG_DO_NOT_QUEUE)
    if owned != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
        print("name taken", flush=True)
        return 1
    service = make_object(bus)
    loop = GLib.MainLoop()
    signal.signal(signal.SIGTERM, lambda *_: loop.quit())
    GLib.timeout_add(100, lambda: True)  # lets Python see the signal
    print("ready", flush=True)
    loop.run()
    del service
    return 0
