/*
 * The server side of a chain: the protocol hint of an accepted connection
 * from its first four bytes (`OruProtoHint`), and the acceptor
 * (`OruAcceptor`), which builds the chain over the accepted socket (TCP,
 * TLS over it, a WebSocket over either) and hands it to its caller. Which
 * protocols are accepted, and the refusal of anything but TLS when
 * encryption is required, are the server's policy. Called on the thread
 * that classifies the connection (rtc/accept_queue.h runs one per pending
 * connection, so a silent peer never holds up the listener).
 *
 * A typical accept: New, SetSocket, SetCert, TcpInit, Detect; then by hint
 * TlsInit and TlsAccept, or WsInit and WsAccept (over TCP or over TLS);
 * GetBio; Clear; Free. Every bio the acceptor creates is owner
 * (ORU_BIO_FLAG_OWNER).
 *
 * Results: TRUE or FALSE for the set-up steps; the handshakes return the
 * results of rtc/tls.h and rtc/websocket.h. Nothing here logs.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/bio.h"
#include "rtc/socket.h"
#include "utils/cert.h"

struct OruAcceptor;

/* `OruProtoHint`: the protocol of an accepted connection. Classification
 * never yields TCP. */
typedef int32_t OruProtoHint;
#define ORU_PROTO_HINT_NONE 0
#define ORU_PROTO_HINT_TCP 1
#define ORU_PROTO_HINT_TLS 2
#define ORU_PROTO_HINT_ORU 3
#define ORU_PROTO_HINT_ZIB 4
#define ORU_PROTO_HINT_HTTP 5

/* How long the first four bytes are waited for, in ms. */
#define ORU_PROTO_HINT_TIMEOUT 5000u
/* The TLS handshake time when a caller passes 0. */
#define ORU_ACCEPTOR_TLS_TIMEOUT 10000u

/* The hint of the first four bytes, tested in this order: the start of an
 * HTTP request method ("CONN", "DELE", "GET ", "HEAD", "OPTI", "PATC",
 * "POST", "PUT ", "TRAC") HTTP; "ZIB" and a zero byte ZIB; 0x16 0x03 and a
 * third byte below 4 (a TLS handshake record) TLS; a fourth byte with bit 7
 * set and its low four bits clear, a third byte of 1 and a little-endian
 * 16-bit value of the first two of at least 40 (a short session frame
 * holding a handshake message) ORU; anything else NONE. NONE for NULL. */
OruProtoHint OruProtoHint_Detect(const uint8_t* bytes);

/* Makes a manual-reset event, selects read and close readiness on the
 * socket with it, applies the TCP options, peeks the first four bytes
 * within 5000 ms, closes the event: the hint, or NONE when four bytes could
 * not be peeked. The socket is left non-blocking. */
OruProtoHint OruProtoHint_SocketDetect(SOCKET socket);

/* "TCP", "TLS", "ORU", "ZIB", "HTTP" for 1 to 5; "None" otherwise. */
const char* OruProtoHint_GetName(OruProtoHint hint);

/* A zeroed acceptor with the flags and no socket; NULL on failure. */
ORU_MUST_CHECK OruAcceptor* OruAcceptor_New(int32_t flags);

/* Frees the record and what it still holds: the chain from its top (closed
 * and freed with its layers) and the accepted socket when no TCP layer took
 * it. After Clear only the record. NULL does nothing. */
void OruAcceptor_Free(OruAcceptor* acceptor);

/* Zeroes every field without freeing anything (after the caller took the
 * chain); the socket is INVALID_SOCKET afterwards. */
void OruAcceptor_Clear(OruAcceptor* acceptor);

/* The accepted socket, which the acceptor owns from then on. */
void OruAcceptor_SetSocket(OruAcceptor* acceptor, SOCKET socket);

/* The server certificate for TlsInit; not owned (the TLS layer keeps a
 * clone). */
void OruAcceptor_SetCert(OruAcceptor* acceptor, OruCert* cert);
OruCert* OruAcceptor_GetCert(OruAcceptor* acceptor);

/* The flags given to New (the listener's). 0 for NULL. */
int32_t OruAcceptor_GetFlags(OruAcceptor* acceptor);

/* The hint stored by Detect (NONE before). */
OruProtoHint OruAcceptor_GetHint(OruAcceptor* acceptor);

/* The top bio; NULL before TcpInit. */
OruBio* OruAcceptor_GetBio(OruAcceptor* acceptor);

/* A new TCP layer and bio with the accepted socket attached (the layer
 * makes its own read event, applies the TCP options and owns the socket
 * from then on); the bio becomes the top. FALSE when it cannot be made,
 * without a socket or when a chain exists already. */
ORU_MUST_CHECK BOOL OruAcceptor_TcpInit(OruAcceptor* acceptor);

/* Peeks four bytes from the top bio within 5000 ms: TRUE with the hint
 * stored; FALSE (0) when the peek fails, times out or yields fewer. */
ORU_MUST_CHECK BOOL OruAcceptor_Detect(OruAcceptor* acceptor);

/* A new TLS layer and bio with the server certificate (when set), linked
 * over the TCP bio; the TLS bio becomes the top. FALSE when it cannot be
 * made, without a TCP bio or when a TLS bio exists already. */
ORU_MUST_CHECK BOOL OruAcceptor_TlsInit(OruAcceptor* acceptor);

/* OruTls_Accept with the time-out (10000 ms when 0) and cancel event. -1
 * without a TLS layer. */
ORU_MUST_CHECK int OruAcceptor_TlsAccept(OruAcceptor* acceptor, uint32_t timeoutMs, HANDLE cancel);

/* A new WebSocket layer and bio linked over the current top, which it
 * replaces. FALSE when it cannot be made, without a top or when a
 * WebSocket exists already. */
ORU_MUST_CHECK BOOL OruAcceptor_WsInit(OruAcceptor* acceptor);

/* The server WebSocket handshake over the bio below the WebSocket bio
 * (OruWebSocket_BioAccept): 1, the wait's result (0 when no request head
 * came within 5000 ms), or -1. */
ORU_MUST_CHECK int OruAcceptor_WsAccept(OruAcceptor* acceptor);
