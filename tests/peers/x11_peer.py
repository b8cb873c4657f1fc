#!/usr/bin/python3
"""X11 helpers and an independent checker for the tests of the X11 back end.

Everything here talks to the X server named by DISPLAY through python3-xlib
and to our system host through the records of system_host_peer.py; nothing
is taken from our C++ code.

Modes:
  logger
      maps a window over the whole screen, focuses it, prints READY, then one
      line per key or button event until its input closes:
      "key press|release <keysym hex>" (the keysym at the level the event's
      Shift state selects) and "button press|release <n> <x> <y>".
  monitors
      sets two monitors with RandR 1.5 SetMonitor on this connection (they
      vanish with it): "TEST-A" 683x768 at 0,0 and the primary "TEST-B"
      683x768 at 683,0; prints READY and keeps the connection until its input
      closes.
  client <ipc folder> <width> <height>
      the client of our system-host server (ipc), whose back end captures the
      screen: checks the surface list, the first update (the whole monitor),
      the eight bytes of an update without change, and the 4-pixel box of a
      pixel it draws at (5, 6), byte for byte against its own encoding.
Prints OK at the end; any failure prints "FAIL <reason>" and exits with 1.
"""

import os
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
from nng_peer import Pair1  # noqa: E402
from system_host_peer import (ENUM_SURFACES, GET_GRAPHICS_UPDATE,  # noqa: E402
                              SET_SURFACE_DIMENSIONS, Fail, Link, expect, msg)

from Xlib import X, display  # noqa: E402
from Xlib.ext import randr  # noqa: E402
from Xlib.protocol import rq  # noqa: E402


def wait_for_input_close():
    sys.stdin.read()


# ---- logger ----------------------------------------------------------------

def run_logger():
    d = display.Display()
    screen = d.screen()
    window = screen.root.create_window(
        0, 0, screen.width_in_pixels, screen.height_in_pixels, 0, screen.root_depth,
        X.InputOutput, X.CopyFromParent, background_pixel=screen.white_pixel,
        override_redirect=True,
        event_mask=X.KeyPressMask | X.KeyReleaseMask | X.ButtonPressMask |
        X.ButtonReleaseMask | X.StructureNotifyMask)
    window.map()
    while d.next_event().type != X.MapNotify:
        pass
    window.set_input_focus(X.RevertToParent, X.CurrentTime)
    d.sync()
    print("READY", flush=True)
    import select
    while True:
        while d.pending_events():
            event = d.next_event()
            if event.type == X.MappingNotify:
                d.refresh_keyboard_mapping(event)
            elif event.type in (X.KeyPress, X.KeyRelease):
                level = 1 if event.state & X.ShiftMask else 0
                keysym = d.keycode_to_keysym(event.detail, level) or \
                    d.keycode_to_keysym(event.detail, 0)
                kind = "press" if event.type == X.KeyPress else "release"
                print(f"key {kind} {keysym:x}", flush=True)
            elif event.type in (X.ButtonPress, X.ButtonRelease):
                kind = "press" if event.type == X.ButtonPress else "release"
                print(f"button {kind} {event.detail} {event.root_x} {event.root_y}", flush=True)
        readable, _, _ = select.select([d.fileno(), sys.stdin], [], [], 1.0)
        if sys.stdin in readable and not sys.stdin.read(1):
            return


# ---- monitors --------------------------------------------------------------

class SetMonitor(rq.Request):
    """RRSetMonitor (RandR 1.5, minor 43) with no outputs, from the protocol."""
    _request = rq.Struct(
        rq.Card8('opcode'), rq.Opcode(43), rq.RequestLength(), rq.Window('window'),
        rq.Card32('name'), rq.Bool('primary'), rq.Bool('automatic'), rq.Card16('noutput'),
        rq.Int16('x'), rq.Int16('y'), rq.Card16('width'), rq.Card16('height'),
        rq.Card32('width_mm'), rq.Card32('height_mm'))


def set_monitor(d, name, primary, x, y, width, height):
    SetMonitor(display=d.display, opcode=d.display.get_extension_major(randr.extname),
               window=d.screen().root, name=d.intern_atom(name), primary=primary,
               automatic=0, noutput=0, x=x, y=y, width=width, height=height,
               width_mm=180, height_mm=200)


def run_monitors():
    d = display.Display()
    set_monitor(d, "TEST-A", 0, 0, 0, 683, 768)
    set_monitor(d, "TEST-B", 1, 683, 0, 683, 768)
    d.sync()
    print("READY", flush=True)
    wait_for_input_close()


# ---- client ----------------------------------------------------------------

def our_surface(ident, flags, left, top, right, bottom):
    # Size 32, no DPI, scale or native rectangle: the X11 back end's form.
    return struct.pack("<HHHHhhhh", 32, flags, ident, 0, left, top, right, bottom) + b"\0" * 16


def check_frame(reply, frame_number, x, y, width, height):
    if len(reply) < 8 + 6 + 24:
        raise Fail(f"graphics update of {len(reply)} bytes")
    status, n = struct.unpack_from("<Ii", reply)
    expect("update status", status, 1)
    if n <= 0:
        raise Fail(f"update result {n}")
    expect("update length", len(reply), 8 + 6 + 24 + n)
    expect("frame head", struct.unpack_from("<IBB", reply, 8), (24 + n, 0, 66))
    fields = struct.unpack_from("<BBHHHIhhHHI", reply, 14)
    expect("UPDATE fields", fields, (1, 0, 2, 0, frame_number, 3, x, y, width, height, n))
    expect("JPEG start", reply[38:40], b"\xff\xd8")
    expect("JPEG end", reply[-2:], b"\xff\xd9")


def run_client(folder, width, height):
    graphics_sock = Pair1()
    graphics_sock.dial(f"ipc://{folder}/quor_control_system_gfx_global")
    graphics = Link(graphics_sock)

    expect("EnumSurfaces", graphics.request(msg(ENUM_SURFACES)),
           msg(1, "H", 1) + our_surface(0, 0x11, 0, 0, width, height))
    expect("SetSurfaceDimensions",
           graphics.request(msg(SET_SURFACE_DIMENSIONS, "II", width, height)), msg(1))
    check_frame(graphics.request(msg(GET_GRAPHICS_UPDATE)), 0, 0, 0, width, height)
    expect("no change", graphics.request(msg(GET_GRAPHICS_UPDATE)),
           bytes([1, 0, 0, 0, 1, 0, 0, 0]))

    d = display.Display()
    root = d.screen().root
    gc = root.create_gc(foreground=d.screen().white_pixel)
    root.poly_point(gc, X.CoordModeOrigin, [(5, 6)])
    d.sync()
    deadline = time.monotonic() + 5
    reply = graphics.request(msg(GET_GRAPHICS_UPDATE))
    while len(reply) == 8 and time.monotonic() < deadline:
        expect("waiting for the change", reply, bytes([1, 0, 0, 0, 1, 0, 0, 0]))
        time.sleep(0.01)
        reply = graphics.request(msg(GET_GRAPHICS_UPDATE))
    check_frame(reply, 1, 4, 4, 4, 4)
    graphics_sock.close()


def main():
    try:
        if sys.argv[1:] == ["logger"]:
            run_logger()
        elif sys.argv[1:] == ["monitors"]:
            run_monitors()
        elif len(sys.argv) == 5 and sys.argv[1] == "client":
            run_client(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
        else:
            raise Fail("usage: x11_peer.py logger | monitors | client <folder> <width> <height>")
    except Exception as error:
        print(f"FAIL {error}", flush=True)
        return 1
    print("OK", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
