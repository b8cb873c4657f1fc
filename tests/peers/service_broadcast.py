#!/usr/bin/python3
"""The service broadcast records, written independently for the tests.

Bodies of notifications the service publishes to every application: the
directory state (type 1, the 651-byte record of service control) for all,
and three records directed at one process id (u64 after the type):
0x80000001 channel state (u32 state, text of 64), 0x80000002 access-control
state (u16 feature state, u16 feature id), 0x80000003 sharer state (u8
active, u8 paused). Little-endian, packed.

As a program it prints one body in hex:
    service_broadcast.py kiln STATE LOCAL_ID URL INFO
    service_broadcast.py channel PID STATE NAME
    service_broadcast.py access PID FEATURE_STATE FEATURE_ID
    service_broadcast.py sharer PID ACTIVE PAUSED
"""

import struct
import sys

UPDATE_KILN_STATE = 1
UPDATE_CHANNEL_STATE = 0x80000001
UPDATE_ACCESS_CONTROL_STATE = 0x80000002
UPDATE_SHARER_STATE = 0x80000003


def text(value, size):
    data = value.encode()[: min(size, 255)]
    return bytes([len(data)]) + data + bytes(size - len(data))


def kiln(state, local_id, url, info):
    return struct.pack("<II", UPDATE_KILN_STATE, state) + text(local_id, 256) + text(url, 128) + text(info, 256)


def channel(pid, state, name):
    return struct.pack("<IQI", UPDATE_CHANNEL_STATE, pid, state) + text(name, 64)


def access(pid, feature_state, feature_id):
    return struct.pack("<IQHH", UPDATE_ACCESS_CONTROL_STATE, pid, feature_state, feature_id)


def sharer(pid, active, paused):
    return struct.pack("<IQBB", UPDATE_SHARER_STATE, pid, active, paused)


def main(args):
    kind = args[0]
    if kind == "kiln":
        body = kiln(int(args[1]), args[2], args[3], args[4])
    elif kind == "channel":
        body = channel(int(args[1]), int(args[2]), args[3])
    elif kind == "access":
        body = access(int(args[1]), int(args[2]), int(args[3]))
    elif kind == "sharer":
        body = sharer(int(args[1]), int(args[2]), int(args[3]))
    else:
        raise SystemExit("unknown record " + kind)
    print(body.hex())


if __name__ == "__main__":
    main(sys.argv[1:])
