/*
 * The RPC transport (`CrakeTransport`): turns a URL with the scheme tcp,
 * tls, ws or wss into a connected byte stream over the core's network
 * layers (rtc/): kind 0 is the core transport (TCP, with TLS for "tls"),
 * kind 1 a core WebSocket (TLS below it for "wss") whose data frames are
 * collected in a receive buffer of its own. The message codec looks at a
 * whole message in one contiguous piece of that buffer (WaitData, ViewData,
 * SeekData) before it is consumed.
 *
 * Threads: the connecting thread sets the transport up; then one thread
 * receives (WaitData, ViewData, SeekData) while senders write whole
 * messages under the peer's send lock (rpc/rpc_peer.h). Free belongs to the
 * owner once no other thread uses it.
 *
 * Results: -1 for a missing transport unless said otherwise; Connect > 0
 * connected, 0 cancelled or not connected in time, < 0 failure; WaitData 1,
 * 0 (time-out) or -1. Log tag "CrakeTransport".
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "rtc/socket.h"
#include "rtc/tls.h"
#include "utils/attributes.h"

struct CrakeTransport;

/* Kinds. */
#define CRAKE_TRANSPORT_CORE 0
#define CRAKE_TRANSPORT_WEBSOCKET 1

/* Size of the kind-1 receive buffer. */
#define CRAKE_TRANSPORT_BUFFER_SIZE 65535u
/* The most handles GetEventHandles writes. */
#define CRAKE_TRANSPORT_MAX_HANDLES 66

/* A transport with both events (unsignalled); NULL on failure. */
ORU_MUST_CHECK CrakeTransport* CrakeTransport_New(void);

/* Frees the core transport or WebSocket, the receive buffer, the events and
 * the texts. NULL does nothing. */
void CrakeTransport_Free(CrakeTransport* transport);

/* Stores a copy of the URL, then kind, secure, host and port from the
 * scheme table (tcp 0/0, tls 0/1, ws 1/0, wss 1/1; any other scheme leaves
 * kind and secure as they were). 1, or -1 when the URL is missing or does
 * not split. */
ORU_MUST_CHECK int CrakeTransport_SetUrl(CrakeTransport* transport, const char* url);

/* Sets the URL and connects within the time-out, ended early by cancel:
 * kind 0 resolves and connects TCP and, for tls, runs the TLS handshake
 * against the stored certificate check with the host as server name; kind
 * 1 opens the WebSocket (TCP, TLS for wss, the upgrade). */
ORU_MUST_CHECK int CrakeTransport_Connect(CrakeTransport* transport, const char* url,
                                          uint32_t timeoutMs, HANDLE cancel);

/* Server side on an accepted socket (the transport owns it on success):
 * kind 0 attaches it and, for tls, runs the TLS accept (10000 ms) with the
 * certificate given by CrakeTransport_SetCert; kind 1 runs the WebSocket
 * accept. The handshake's result. */
ORU_MUST_CHECK int CrakeTransport_Accept(CrakeTransport* transport, const char* url, SOCKET socket);

/* Control 2001 stores the certificate check (OruTlsVerifyX509Certificate)
 * and its context: 1. Any other control: 0, nothing stored. */
ORU_MUST_CHECK int CrakeTransport_SetVerifyCallback(CrakeTransport* transport, int control,
                                                    void* function, void* context);

/* Writes the bytes as one message (kind 1: one binary frame): the length,
 * negative on failure. */
ORU_MUST_CHECK int CrakeTransport_Send(CrakeTransport* transport, const void* data, size_t length);

/* 1 once at least count bytes are buffered, 0 when the time-out ends first
 * (what came stays buffered), -1 on error or a closed link. Receiver only. */
ORU_MUST_CHECK int CrakeTransport_WaitData(CrakeTransport* transport, size_t count,
                                           uint32_t timeoutMs);

/* Pointer to count contiguous buffered bytes, not consumed; NULL when fewer
 * are buffered. SeekData consumes count bytes. Receiver only. */
const uint8_t* CrakeTransport_ViewData(CrakeTransport* transport, size_t count);
void CrakeTransport_SeekData(CrakeTransport* transport, size_t count);

/* Writes the wait handles into handles (room for
 * CRAKE_TRANSPORT_MAX_HANDLES) unless NULL and returns their number: kind 0
 * the core transport's (its receive buffer's event last), kind 1 the
 * receive buffer's event first, then the WebSocket's. 0 without a link.
 * *bufferIndex (may be NULL) gets the index of the own receive buffer's
 * event, -1 when there is none. */
ORU_MUST_CHECK int CrakeTransport_GetEventHandles(CrakeTransport* transport, HANDLE* handles,
                                                  int* bufferIndex);

/* The manual-reset events that the connect and accept paths set (connected)
 * and reset (closed), and the peer's shutdown the other way round. */
HANDLE CrakeTransport_GetConnectedEvent(CrakeTransport* transport);
HANDLE CrakeTransport_GetClosedEvent(CrakeTransport* transport);

/* The parsed parts; kind and secure are -1 for NULL. */
ORU_MUST_CHECK int CrakeTransport_GetKind(CrakeTransport* transport);
ORU_MUST_CHECK int CrakeTransport_IsSecure(CrakeTransport* transport);
ORU_MUST_CHECK int CrakeTransport_GetPort(CrakeTransport* transport);
const char* CrakeTransport_GetHost(CrakeTransport* transport);

/* Closes the link so that a pending receive fails (any thread). */
void CrakeTransport_Disconnect(CrakeTransport* transport);
