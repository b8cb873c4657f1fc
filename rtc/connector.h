/*
 * The connector (`OruConnector`): builds the client side of a bio chain step
 * by step, a TCP layer connected directly or through the configured proxy,
 * optionally TLS over it, optionally a WebSocket over that, and hands the
 * finished chain to its caller. The relay transport and the directory client
 * use it for every "tcp", "tls", "ws" and "wss" endpoint; they can also
 * adopt an existing TCP or WebSocket bio.
 *
 * A typical sequence: New, SetUrl, TcpInit, TcpConnect; for TLS, TlsInit and
 * TlsConnect; for WebSocket, WsInit, SetPath when needed, WsConnect; then
 * GetBio, Clear and Free. Every bio the connector creates is owner
 * (ORU_BIO_FLAG_OWNER), so freeing the bio frees its layer. A connector
 * lives for one connection attempt on one thread; nothing here locks.
 *
 * Results: TRUE or FALSE for the set-up steps; the connect steps return 1
 * connected, 0 cancelled or timed out, negative failure (the codes of
 * rtc/tcp.h, rtc/tls.h and rtc/websocket.h). The only log line is the
 * warning "connection through proxy failed, attempting a direct connection"
 * (logger "OruConnector").
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/bio.h"

struct OruConnector;

/* Sizes of the kept texts, NUL included. */
#define ORU_CONNECTOR_SCHEME_SIZE 8
#define ORU_CONNECTOR_TEXT_SIZE 512
/* The handshake time when a caller passes 0. */
#define ORU_CONNECTOR_DEFAULT_TIMEOUT 10000u

/* A zeroed connector with the flags (kept, not otherwise used); NULL on
 * failure. */
ORU_MUST_CHECK OruConnector* OruConnector_New(int32_t flags);

/* From the top down closes (Close with 0) and frees every bio of the chain
 * it still holds, with their layers, then the record. NULL does nothing. */
void OruConnector_Free(OruConnector* connector);

/* Zeroes the whole record without freeing anything: after the caller took
 * the chain with GetBio, so that Free releases only the record. */
void OruConnector_Clear(OruConnector* connector);

/* The top bio; NULL for NULL or before TcpInit. */
OruBio* OruConnector_GetBio(OruConnector* connector);

/* Copies the WebSocket request path (at most 511 characters are kept);
 * empty or NULL means the WebSocket's own ("/" or the URL's). */
void OruConnector_SetPath(OruConnector* connector, const char* path);

/* Splits url with a missing scheme and a port of 0 allowed; copies the
 * scheme (at most 7 characters; empty without one) and the host (at most
 * 511); replaces the port only when the URL gives a non-zero one (a scheme's
 * default counts). TRUE, or FALSE when the URL cannot be split. */
ORU_MUST_CHECK BOOL OruConnector_SetUrl(OruConnector* connector, const char* url);

/* A new TCP layer and bio, which becomes the top. FALSE when it cannot be
 * made or a chain exists already. */
ORU_MUST_CHECK BOOL OruConnector_TcpInit(OruConnector* connector);

/* Adopts an existing TCP bio (type 1) as TCP bio and top, its context as
 * TCP layer; the connector owns it from then on. FALSE (connector
 * unchanged) for another type or when a chain exists already. */
ORU_MUST_CHECK BOOL OruConnector_TcpTake(OruConnector* connector, OruBio* bio);

/* Connects the TCP bio to host and port: through the proxy when it applies
 * to the host (a negative result falls back to a direct connection after
 * the warning; 0 or more is the result), else directly, the new socket
 * attached to the TCP bio. 1, 0 cancelled or timed out, negative failure;
 * -1 without a TCP bio. */
ORU_MUST_CHECK int OruConnector_TcpConnect(OruConnector* connector, uint32_t timeoutMs,
                                           HANDLE cancel);

/* A new TLS layer and bio with the host as server name, linked over the TCP
 * bio or over a WebSocket bio on top (a relayed connection, whose TLS
 * records the WebSocket carries); it becomes the top. FALSE when it cannot
 * be made, when the top is neither, or when a TLS bio exists already. */
ORU_MUST_CHECK BOOL OruConnector_TlsInit(OruConnector* connector);

/* OruTls_Connect on the TLS layer with the time-out, 10000 ms when 0. -1
 * without a TLS layer. The verify callback is registered on the TLS bio
 * (OruConnector_GetBio, control 2001) before this call. */
ORU_MUST_CHECK int OruConnector_TlsConnect(OruConnector* connector, uint32_t timeoutMs,
                                           HANDLE cancel);

/* A new WebSocket layer and bio linked over the current top, which it
 * replaces. FALSE when it cannot be made, without a top, or when a
 * WebSocket exists already. */
ORU_MUST_CHECK BOOL OruConnector_WsInit(OruConnector* connector);

/* Adopts an existing WebSocket bio (type 7) as WebSocket bio and top, its
 * context as WebSocket layer. FALSE (connector unchanged) for another type
 * or when a WebSocket exists already. */
ORU_MUST_CHECK BOOL OruConnector_WsTake(OruConnector* connector, OruBio* bio);

/* The WebSocket client handshake over the bio below the WebSocket bio:
 * forms "%s://%s" from scheme and host when the port is 0, 80 or 443, else
 * "%s://%s:%d", parses it into the layer (-1 when that fails), sets the
 * connector's path when it is not empty, and runs OruWebSocket_BioConnect
 * (the response wait is the layer's own 5000 ms). Its result; -1 without a
 * WebSocket over another bio. */
ORU_MUST_CHECK int OruConnector_WsConnect(OruConnector* connector, uint32_t timeoutMs,
                                          HANDLE cancel);
