/*
 * The session transport (`OruTransport`): the connection object that
 * sessions, the directory client and the relay code hold. It is a bio chain
 * chosen by flags (plain TCP, TLS over TCP, a WebSocket, or a chain built by
 * a connector or acceptor and attached later), a receive ring buffer into
 * which the chain is read, the transport's own certificate and two named
 * callbacks, "VerifyX509Certificate" and "OnClose". Messages are written
 * with OruTransport_Send and read by waiting for a number of buffered bytes,
 * viewing them in place and consuming them (WaitData, ViewData, SeekData).
 *
 * Threads: the owner sets the transport up (connect or accept, handshake);
 * then one thread (the session's receive thread) fills and consumes the
 * receive buffer, which has no lock, while sends come from other threads
 * under the session's write lock. Disconnect may come from another thread
 * than the receiver: it closes the chain, which makes a pending read fail.
 * Free belongs to the owner once no other thread uses the transport.
 *
 * Results: 1 (or a byte count) success; 0 nothing yet or timed out;
 * negative failure (-1, or the TLS codes -1003 and -1004 of rtc/tls.h).
 * Log texts (logger "OruTransport"): "OruTransport_Init failure", "failed to
 * reserve bip buffer write area", "Unexpected BIO type! %d (TlsConnect)" and
 * "Unexpected BIO type! %d (TlsAccept)".
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/bio.h"
#include "utils/callback.h"
#include "utils/cert.h"

struct OruTransport;

/* `OruTransportFlags`: the set-up tests BIO, WS, TLS and MOCK, in this
 * order; UDP, P2P and SCTP do not change the chain. */
#define ORU_TRANSPORT_TLS 0x1u
#define ORU_TRANSPORT_UDP 0x2u
#define ORU_TRANSPORT_P2P 0x4u
#define ORU_TRANSPORT_SCTP 0x8u
#define ORU_TRANSPORT_WS 0x10u
#define ORU_TRANSPORT_BIO 0x20u
#define ORU_TRANSPORT_MOCK 0x10000000u

/* Size of the receive buffer of a new transport. */
#define ORU_TRANSPORT_BUFFER_SIZE 0x7FFFFFu
/* The most bytes WaitData waits for: a longest session frame and more. */
#define ORU_TRANSPORT_MAX_WAIT (128u * 1024 * 1024)
/* Room the handles of OruTransport_GetEventHandles need. */
#define ORU_TRANSPORT_MAX_HANDLES (ORU_BIO_REACTOR_MAX + 1)
/* The TLS handshake time when a caller passes 0 to TlsAccept. */
#define ORU_TRANSPORT_TLS_TIMEOUT 10000u

/* "OnClose": called as (context) once the chain was closed; its result is
 * not used. "VerifyX509Certificate" has the type OruTlsVerifyX509Certificate
 * of rtc/tls.h. */
typedef int (*OruTransportOnClose)(void* context);

/* Releases a mock layer's context (the directory client's in-memory layer
 * fills it in; this layer only calls it). */
typedef void (*OruTransportMockFree)(void* context);

/* A transport with the chain of its flags (BIO: none until BioAccept; WS: a
 * WebSocket bio over its layer, which builds its own lower chain when
 * opened; TLS: a TLS bio over a TCP bio; MOCK alone: fails; otherwise a TCP
 * bio), its top bio initialised and its receive buffer made. NULL, after
 * the warning "OruTransport_Init failure", on failure. Create is the same
 * constructor under the second name its callers use. */
ORU_MUST_CHECK OruTransport* OruTransport_New(uint32_t flags);
ORU_MUST_CHECK OruTransport* OruTransport_Create(uint32_t flags);

/* Closes the chain and calls "OnClose" as Disconnect does (when not done
 * yet), waits until Disconnect calls running on other threads have
 * returned, then releases the receive buffer, the chain with its layers,
 * the own certificate, the mock context and the record. NULL does nothing.
 * Never called from the transport's own "OnClose". */
void OruTransport_Free(OruTransport* transport);

/* Closes the top bio (TLS sends close-notify and closes the socket, a
 * WebSocket sends its close frame and closes the chain below), calls
 * "OnClose" once over the transport's life, marks the transport closed. 1
 * (-1 for NULL). Any thread. */
int OruTransport_Disconnect(OruTransport* transport);

/* Client TLS handshake within timeoutMs (a 0 ends it after its first step;
 * sessions pass 10000), ended early by cancel. Own chains: the own TLS
 * layer's result, or 1 without one (plain TCP, and WebSocket transports,
 * which are encrypted through their "wss" URL). Attached chains: 1 for a
 * WebSocket top bio, the top TLS layer's result for a TLS one, else -1 with
 * the error "Unexpected BIO type! %d (TlsConnect)". */
ORU_MUST_CHECK int OruTransport_TlsConnect(OruTransport* transport, uint32_t timeoutMs,
                                           HANDLE cancel);

/* Server TLS handshake (timeoutMs 0 means 10000): the own TLS layer's
 * result; attached chains as TlsConnect, the error ending "(TlsAccept)". -1
 * for an own chain without a TLS layer: a server never reports an
 * unencrypted connection as handshaken. */
ORU_MUST_CHECK int OruTransport_TlsAccept(OruTransport* transport, uint32_t timeoutMs,
                                          HANDLE cancel);

/* Attaches a chain built by an acceptor or connector (the transport owns it
 * from then on and frees it on Free); 1, -1 for a NULL argument or a
 * transport without the BIO flag or with a chain already. */
ORU_MUST_CHECK int OruTransport_BioAccept(OruTransport* transport, OruBio* chain);

/* Writes the bytes to the top bio: the length, or -1 (also for NULL). */
ORU_MUST_CHECK int OruTransport_Send(OruTransport* transport, const void* data, size_t length);

/* The bytes written to the transport's TCP socket that the peer has not
 * acknowledged yet (the kernel's send queue: SIOCOUTQ), which covers TLS
 * and WebSocket transports over it too; -1 for NULL, a closed transport or
 * a chain without a socket. */
ORU_MUST_CHECK int64_t OruTransport_GetUnsent(OruTransport* transport);

/* Whether the peer has ended its side of the connection (or it failed),
 * seen on the socket without reading, even while bytes it sent before are
 * unread; false without a socket. Any thread. */
ORU_MUST_CHECK bool OruTransport_IsPeerGone(OruTransport* transport);

/* 1 once at least size bytes are buffered, reading the chain into the
 * receive buffer (which grows to hold them) and waiting on its handles
 * within the time-out; 0 when the time runs out (what came stays
 * buffered); -1 when the chain failed or closed, for NULL, for a size above
 * ORU_TRANSPORT_MAX_WAIT, or when no room can be made ("failed to reserve
 * bip buffer write area"). Receiver only. */
ORU_MUST_CHECK int OruTransport_WaitData(OruTransport* transport, size_t size, uint32_t timeoutMs);

/* OruTransport_WaitData that also ends, with ORU_TRANSPORT_WAIT_CANCELLED,
 * once cancel (an event; NULL for none) is set: the one wait takes the
 * chain's handles and the cancel together, so nothing polls. Bytes that
 * have already arrived are still read first; a layer holding part of a
 * record is not waited on while the cancel may end the wait. */
#define ORU_TRANSPORT_WAIT_CANCELLED (-2)
ORU_MUST_CHECK int OruTransport_WaitDataOrCancel(OruTransport* transport, size_t size,
                                                 uint32_t timeoutMs, HANDLE cancel);

/* Pointer to size contiguous buffered bytes (valid until the next receiver
 * call), or NULL. */
const uint8_t* OruTransport_ViewData(OruTransport* transport, size_t size);

/* Consumes size buffered bytes (at most what is buffered); 1, 0 for NULL. */
ORU_MUST_CHECK int OruTransport_SeekData(OruTransport* transport, size_t size);

/* Copies up to size buffered bytes out without waiting: the count; 0 for
 * size 0; -1 for NULL. */
ORU_MUST_CHECK int OruTransport_Recv(OruTransport* transport, void* buffer, size_t size);

/* Writes the chain's wait handles (Event with flags 5) followed by the
 * receive buffer's event into handles (room for ORU_TRANSPORT_MAX_HANDLES)
 * unless it is NULL; returns their number; 0 for NULL. */
ORU_MUST_CHECK int OruTransport_GetEventHandles(OruTransport* transport, HANDLE* handles);

/* The peer's certificate from the chain's TLS layer (its DER parsed), which
 * the caller frees; NULL without one or when it does not parse. */
ORU_MUST_CHECK OruCert* OruTransport_GetCert(OruTransport* transport);

/* Stores the certificate, which the transport owns from then on, and passes
 * it to the top bio (a TLS layer keeps a clone); 1 (-1 for NULL). */
ORU_MUST_CHECK int OruTransport_SetCert(OruTransport* transport, OruCert* cert);

/* "VerifyX509Certificate": stores function and context and passes them to
 * the chain (control 2001) when there is one; "OnClose": stores them; 1.
 * Any other name (or NULL): 0 with OruCallback_Register's warning, nothing
 * changed. Handlers are cast with OruCallback_Proc. Register before the
 * transport's threads start. */
ORU_MUST_CHECK int OruTransport_RegisterCallback(OruTransport* transport, const char* name,
                                                 OruCallbackProc function, void* context);

/* The first bio of that type in the chain; failing that the own TLS bio for
 * type 4 or the own TCP bio for type 1; else NULL. */
OruBio* OruTransport_GetBio(OruTransport* transport, uint32_t type);

/* The mock context and the function that releases it on Free (set by the
 * mock layer's owner); the getter gives NULL when none is set. */
void OruTransport_SetMockContext(OruTransport* transport, void* context,
                                 OruTransportMockFree release);
void* OruTransport_GetMockContext(OruTransport* transport);

/* The "OruTransport" definition (type 32) wrapping a transport (its
 * context) as a bio: Init and Uninit 1; Event adds the receive buffer's
 * event under flag 1 and forwards to the transport's chain; Call -1; Read
 * copies buffered bytes (-1 for a NULL buffer); Write writes to the chain;
 * Close 1. */
const OruBioDef* OruTransportBio_Def(void);
