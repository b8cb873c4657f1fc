/*
 * TCP: socket options, receive and send helpers, connect with a time-out
 * and a cancel event, accept, a free-port probe, and the TCP layer
 * (`OruTcp`) with its bio (type 1, "Tcp") at the bottom of every chain.
 * Connectors, acceptors, the proxies and the relay code call these on their
 * own threads; a TCP layer has one reader and one writer thread at a time,
 * and its Close may come from a third.
 *
 * Results: 1 (or a byte count) success; 0 nothing yet, timed out in a wait,
 * or cancelled; -1 failure; -1001 no IPv4 address (or the resolution
 * failed); -1002 no socket. The retryable socket errors are 10004, 10035,
 * 10036 and 10037 (interrupted, would block, in progress, already).
 *
 * Sends that would block wait for the socket to become writable; nothing
 * here raises SIGPIPE. Log texts (logger "OruTcp"): the option warnings of
 * OruTcp_SetOptions and "socket failure: %d".
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/bio.h"
#include "rtc/socket.h"

struct OruTcp;

/* Results of OruTcp_ConnectResolve beyond 1, 0 and -1. */
#define ORU_TCP_NO_ADDRESS (-1001)
#define ORU_TCP_NO_SOCKET (-1002)

/* ---- Functions on a socket ---- */

/* Applies, in this order and logging a warning for each that fails:
 * SO_KEEPALIVE 1, TCP_NODELAY 1, TCP_KEEPIDLE 5 s, TCP_KEEPCNT 3,
 * TCP_KEEPINTVL 2 s, and SO_SNDBUF and SO_RCVBUF of 0x7FFFF when they read
 * as at most 0x7FFFE (left alone when they cannot be read). Linux has no
 * SO_NOSIGPIPE: every send of this layer carries MSG_NOSIGNAL instead.
 * Always 1. */
int OruTcp_SetOptions(SOCKET socket);

/* One receive (Peek: without consuming); the event is handed to the update
 * hook only. The byte count; -1 when the peer closed (0 bytes); 0 for a
 * retryable error; -1 for any other error. */
ORU_MUST_CHECK int OruTcp_Recv(SOCKET socket, HANDLE event, void* buffer, size_t size);
ORU_MUST_CHECK int OruTcp_Peek(SOCKET socket, HANDLE event, void* buffer, size_t size);

/* Receives until size bytes are read, waiting for the read event (or for
 * readability when event is NULL) within the time-out, which bounds the
 * whole call: size; 0 when the time runs out; -1 when the peer closed or on
 * error. */
ORU_MUST_CHECK int OruTcp_RecvAll(SOCKET socket, HANDLE readEvent, void* buffer, size_t size,
                                  uint32_t timeoutMs);

/* Waits until size bytes can be peeked at once from the head of the stream,
 * the time-out bounding the whole call: size with the bytes in buffer; 0
 * when the time runs out; -1 when the peer closed or on error. */
ORU_MUST_CHECK int OruTcp_PeekAll(SOCKET socket, HANDLE readEvent, void* buffer, size_t size,
                                  uint32_t timeoutMs);

/* One send (the event is not used): the count when positive, 0 for a
 * retryable error, -1 otherwise. */
ORU_MUST_CHECK int OruTcp_Send(SOCKET socket, HANDLE event, const void* data, size_t length);

/* Sends until every byte is out; when the socket would block it waits for
 * it to become writable. length, or -1 on any other error. */
ORU_MUST_CHECK int OruTcp_SendAll(SOCKET socket, HANDLE event, const void* data, size_t length);

/* Connects socket to address within the time-out, ended early by cancel (an
 * optional manual-reset event). 1 connected (the socket is then blocking,
 * with the TCP options applied); 0 cancelled; -1 refused, failed or timed
 * out (the socket error then tells why when the system gave one). */
ORU_MUST_CHECK int OruTcp_Connect(SOCKET socket, const struct sockaddr* address, int addressLength,
                                  uint32_t timeoutMs, HANDLE cancel);

/* Resolves host (every resolver method, the time-out and cancel event)
 * and connects a new socket to its first IPv4 entry with the full
 * time-out; later entries are not tried. 1 with the socket in *socket; 0
 * cancelled; -1 connect failed or timed out; ORU_TCP_NO_ADDRESS when the
 * resolution failed, timed out or gave no IPv4 entry; ORU_TCP_NO_SOCKET
 * when no socket could be made. *socket is INVALID_SOCKET unless 1. */
ORU_MUST_CHECK int OruTcp_ConnectResolve(SOCKET* socket, const char* host, int port,
                                         uint32_t timeoutMs, HANDLE cancel);

/* Accepts one connection; the peer address goes to address (up to *length
 * bytes, *length updated) or, without them, to a local buffer. The new
 * socket (close-on-exec), or INVALID_SOCKET. */
SOCKET OruTcp_Accept(SOCKET listening, struct sockaddr* address, int* length);

/* Binds 16 IPv4 TCP sockets to port 0 of the any-address, records the port
 * each got, closes them and returns the port of one slot chosen at random;
 * defaultPort when that slot got none. */
ORU_MUST_CHECK int OruTcp_GetFreePort(int defaultPort);

/* ---- The TCP layer ---- */

/* A layer with its second event (manual-reset, never set here) and no
 * socket; NULL on failure. */
ORU_MUST_CHECK OruTcp* OruTcp_New(void);

/* Releases what the layer still holds (socket, events) and frees it. NULL
 * does nothing. The bio, if any, must not be used afterwards. */
void OruTcp_Free(OruTcp* tcp);

/* The bio recorded by Init, or NULL. */
OruBio* OruTcp_GetBio(OruTcp* tcp);

/* A new layer in a new bio of OruTcpBio_Def, initialised with flags
 * (OruBio_NewOver); the layer is the bio's context. NULL, with nothing
 * left, on failure. */
ORU_MUST_CHECK OruBio* OruTcp_NewBio(uint32_t flags);

/* The "Tcp" definition (type 1): Init, Uninit, Event, Call, Read, Write,
 * Peek, Close.
 *  - Init(flags): records the bio, ORs the flags in; 1.
 *  - Uninit: releases the socket and the read event; when owner, frees the
 *    layer; 1.
 *  - Event: flag 1 adds the read event, flag 2 the second event; forwards
 *    to `next`; 0.
 *  - Call: ORU_BIO_CTRL_ATTACH_SOCKET (pointer SOCKET*, integer event or 0)
 *    releases a socket attached before, attaches the socket, makes a
 *    manual-reset read event selecting read and close readiness when none
 *    is given (the layer owns the event either way; the socket becomes
 *    non-blocking) and applies the TCP options. ORU_BIO_CTRL_GET_SOCKET
 *    stores the socket (INVALID_SOCKET once closed). Always 0.
 *  - Read: one receive without waiting, as OruTcp_Recv.
 *  - Write: 0 for an empty write, else all bytes (waiting while the socket
 *    would block) or -1.
 *  - Peek: 0 for size 0, else as OruTcp_PeekAll on the layer's socket.
 *  - Close: shuts the socket down in both directions, which wakes a reader
 *    waiting on the read event and makes its next Read fail; 1. It may be
 *    called from another thread than the reader's. The socket and the read
 *    event are released only by Uninit, a new attach or OruTcp_Free, which
 *    the owner runs after the reader has let go. */
const OruBioDef* OruTcpBio_Def(void);
