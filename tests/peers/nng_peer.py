#!/usr/bin/python3
"""A message-socket peer for the tests, on ctypes over libnng.so.1.

Independent of our C++ code: it opens pair1 sockets with the system's nng
library and moves whole messages. Test peers import it and add the records of
their own protocol:

    from nng_peer import Pair1
    with Pair1() as sock:
        sock.dial("ipc:///tmp/x/socket")
        sock.send(b"...")
        reply = sock.recv(timeout_ms=2000)

Errors raise NngError with nng's number and text.
"""

import ctypes
import ctypes.util

_lib = ctypes.CDLL(ctypes.util.find_library("nng") or "libnng.so.1")

_lib.nng_pair1_open.argtypes = [ctypes.POINTER(ctypes.c_uint32)]
_lib.nng_close.argtypes = [ctypes.c_uint32]
_lib.nng_listen.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
_lib.nng_dial.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_void_p, ctypes.c_int]
_lib.nng_send.argtypes = [ctypes.c_uint32, ctypes.c_void_p, ctypes.c_size_t, ctypes.c_int]
_lib.nng_recv.argtypes = [ctypes.c_uint32, ctypes.c_void_p, ctypes.POINTER(ctypes.c_size_t), ctypes.c_int]
_lib.nng_free.argtypes = [ctypes.c_void_p, ctypes.c_size_t]
_lib.nng_socket_set_ms.argtypes = [ctypes.c_uint32, ctypes.c_char_p, ctypes.c_int32]
_lib.nng_strerror.argtypes = [ctypes.c_int]
_lib.nng_strerror.restype = ctypes.c_char_p

NNG_FLAG_ALLOC = 1
NNG_ETIMEDOUT = 5
NNG_ECONNREFUSED = 6
NNG_ECLOSED = 7


class NngError(Exception):
    def __init__(self, code, what):
        super().__init__(f"{what}: {_lib.nng_strerror(code).decode()} ({code})")
        self.code = code


def _check(code, what):
    if code != 0:
        raise NngError(code, what)


class Pair1:
    """One pair1 socket: listen or dial, then send and receive messages."""

    def __init__(self):
        sid = ctypes.c_uint32(0)
        _check(_lib.nng_pair1_open(ctypes.byref(sid)), "nng_pair1_open")
        self.sid = sid.value
        self.closed = False

    def listen(self, url):
        _check(_lib.nng_listen(self.sid, url.encode(), None, 0), "nng_listen " + url)

    def dial(self, url):
        _check(_lib.nng_dial(self.sid, url.encode(), None, 0), "nng_dial " + url)

    def send(self, data, timeout_ms=5000):
        _check(_lib.nng_socket_set_ms(self.sid, b"send-timeout", timeout_ms), "send-timeout")
        buf = ctypes.create_string_buffer(bytes(data), len(data))
        _check(_lib.nng_send(self.sid, buf, len(data), 0), "nng_send")

    def recv(self, timeout_ms=5000):
        """Returns the next message, or raises NngError (NNG_ETIMEDOUT on time-out)."""
        _check(_lib.nng_socket_set_ms(self.sid, b"recv-timeout", timeout_ms), "recv-timeout")
        ptr = ctypes.c_void_p()
        size = ctypes.c_size_t(0)
        _check(_lib.nng_recv(self.sid, ctypes.byref(ptr), ctypes.byref(size), NNG_FLAG_ALLOC), "nng_recv")
        try:
            return ctypes.string_at(ptr, size.value)
        finally:
            _lib.nng_free(ptr, size.value)

    def close(self):
        if not self.closed:
            self.closed = True
            _lib.nng_close(self.sid)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
