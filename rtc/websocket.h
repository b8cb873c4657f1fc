/*
 * WebSocket: the RFC 6455 layer of a bio chain (`OruWebSocket`, bio type 7,
 * "WebSocket"), client or server. It either builds its own lower chain (TCP,
 * or TLS over TCP for "wss") and connects or accepts it, or runs over a
 * chain that a connector or acceptor built. Its bio turns frames into a byte
 * stream: every write is one final binary frame, every read returns payload
 * bytes of data frames, and control frames (ping, pong, close) are answered
 * inside the read. Session transports, the sharing side's listener (HTTP
 * upgraded to WebSocket), the directory client and the relay code use it.
 *
 * Threads: one thread runs Open or Accept; afterwards one reader thread
 * calls Recv (which may itself send pong and close frames) while one writer
 * thread sends, and Close (of the bio) may come from a third. Every frame,
 * data or control, goes to the bio below in one write under the layer's
 * write lock, so frames never interleave. Free, Disconnect and the set-up
 * calls belong to the owner once no other thread uses the layer.
 *
 * Results: 1 (or a byte count) success; 0 nothing yet or timed out; -1
 * failure (a read that cannot complete a started frame within the layer's
 * time-out fails, so callers treat -1 from Read as a lost connection); the
 * connect and TLS codes of rtc/tcp.h and rtc/tls.h pass through Open and
 * Accept. Warnings are logged under "OruWebSocket".
 *
 * Frames whose payload is longer than ORU_WEBSOCKET_MAX_PAYLOAD are neither
 * sent nor accepted (the owner may lower the limit for received frames,
 * OruWebSocket_SetMaxPayload): a received one is refused before anything
 * is buffered for it, with a close frame carrying 1009.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/bio.h"
#include "rtc/socket.h"
#include "rtc/tls.h"
#include "utils/cert.h"

struct OruWebSocket;
struct OruBipBuffer;

/* Ready states. */
#define ORU_WEBSOCKET_CONNECTING 0
#define ORU_WEBSOCKET_OPEN 1
#define ORU_WEBSOCKET_CLOSING 2
#define ORU_WEBSOCKET_CLOSED 3

/* Flags of OruWebSocket_Send and the frame flags of OruWebSocket_Recv:
 * FIN, and for Send a binary (else text) frame. */
#define ORU_WEBSOCKET_FLAG_FIN 0x1u
#define ORU_WEBSOCKET_FLAG_BINARY 0x2u

/* Opcodes. */
#define ORU_WEBSOCKET_OP_CONTINUATION 0x0
#define ORU_WEBSOCKET_OP_TEXT 0x1
#define ORU_WEBSOCKET_OP_BINARY 0x2
#define ORU_WEBSOCKET_OP_CLOSE 0x8
#define ORU_WEBSOCKET_OP_PING 0x9
#define ORU_WEBSOCKET_OP_PONG 0xA

/* Close status codes this layer sends. */
#define ORU_WEBSOCKET_CLOSE_NORMAL 1000
#define ORU_WEBSOCKET_CLOSE_PROTOCOL_ERROR 1002
#define ORU_WEBSOCKET_CLOSE_TOO_BIG 1009

/* The frame and HTTP time-out of a new layer, and the handshake response
 * wait. */
#define ORU_WEBSOCKET_TIMEOUT 5000u
/* The longest upgrade request head a server reads (request line, header
 * lines and the blank line): a browser's or our client's is well under
 * 2 KiB. A longer one is answered 431 and closed before more of it is
 * buffered. */
#define ORU_WEBSOCKET_MAX_REQUEST_HEAD (16u * 1024)
/* Size of the receive bip buffer made when a chain is set up. */
#define ORU_WEBSOCKET_BUFFER_SIZE 0x7FFFFFu
/* The longest payload of one frame, sent or accepted: the longest session
 * frame (64 MiB of body and its header) with room to spare. */
#define ORU_WEBSOCKET_MAX_PAYLOAD (64ull * 1024 * 1024 + 64 * 1024)
/* The longest close reason, its NUL included: a close payload (code and
 * reason) fits a control frame of 125 bytes. */
#define ORU_WEBSOCKET_MAX_REASON 123
/* The GUID appended to the key for the accept value. */
#define ORU_WEBSOCKET_GUID "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"

/* A zeroed layer with time-out 5000 ms, ready state 3 and its own bio (of
 * OruWebSocketBio_Def, context set, not yet initialised); NULL on failure. */
ORU_MUST_CHECK OruWebSocket* OruWebSocket_New(void);

/* Runs Disconnect unless the state is 3, releases what the chain set-up
 * made (receive buffer, own certificate, own layers and bios), frees the
 * own bio and the layer. NULL does nothing. No other thread may use it. */
void OruWebSocket_Free(OruWebSocket* ws);

/* The own bio; NULL for NULL. */
OruBio* OruWebSocket_GetBio(OruWebSocket* ws);

/* Splits url (rtc/url.h, no flags): the scheme must be "ws" (secure 0) or
 * "wss" (secure 1); keeps host, port (the scheme's default when absent) and
 * path ("/" when none). 1; -1 for another scheme, a URL that does not split,
 * or a host or path holding spaces or control characters (they would end
 * up in the request head). */
ORU_MUST_CHECK int OruWebSocket_ParseUrl(OruWebSocket* ws, const char* url);

/* Replaces the request path by a copy; NULL clears it (the request then
 * asks for "/"). 1; -1 for a path holding spaces or control characters
 * (the old one is kept). */
ORU_MUST_CHECK int OruWebSocket_SetPath(OruWebSocket* ws, const char* path);

/* Stores the server certificate (with its key) for "wss" accepts; the
 * layer owns it from then on and frees it on Disconnect. 1. */
ORU_MUST_CHECK int OruWebSocket_SetCert(OruWebSocket* ws, OruCert* cert);

/* The ready state; 3 for NULL. */
ORU_MUST_CHECK int OruWebSocket_GetReadyState(OruWebSocket* ws);

/* The longest payload a received frame may announce, at most (and by
 * default) ORU_WEBSOCKET_MAX_PAYLOAD: a longer one is refused from its
 * header, with a close frame carrying 1009, before any of its payload is
 * buffered. A sharer holds a peer that has not authenticated to the size of
 * the messages it may send until then. Takes effect from the next frame
 * header read; any thread. NULL does nothing. */
void OruWebSocket_SetMaxPayload(OruWebSocket* ws, uint64_t limit);

/* Client over an own chain: ParseUrl (its negative result is returned),
 * builds the chain, state 0, OruWebTransport_Connect with host and port,
 * then the client handshake. reserved1 and reserved2 are not used (pass
 * 0). The connect result when it is 0 or less (state 3 then), else the
 * handshake's: 1, or -1 with its warning. */
ORU_MUST_CHECK int OruWebSocket_Open(OruWebSocket* ws, const char* url, int reserved1,
                                     int reserved2, uint32_t timeoutMs, HANDLE cancel);

/* Server over an own chain on an accepted socket: ParseUrl (failure
 * returned, the socket still the caller's), builds the chain and attaches
 * the socket to its TCP bio (the layer owns the socket from then on); when
 * secure, gives the own certificate to the TLS bio and runs OruTls_Accept
 * with 10000 ms (a result of 0 or less is returned); then the server
 * handshake. */
ORU_MUST_CHECK int OruWebSocket_Accept(OruWebSocket* ws, SOCKET socket, const char* url);

/* Client over an external chain whose top is lower: server 0, external,
 * receive buffer made, own bio linked above lower, secure when lower is a
 * TLS bio; then the client handshake. timeoutMs and cancel are not used:
 * the response wait is always 5000 ms. */
ORU_MUST_CHECK int OruWebSocket_BioConnect(OruWebSocket* ws, OruBio* lower, uint32_t timeoutMs,
                                           HANDLE cancel);

/* Server over an external chain, the same way; then the server handshake:
 * the wait's result when the request head did not come (0 or less), -1
 * without Sec-WebSocket-Key (no response is sent), else 1. */
ORU_MUST_CHECK int OruWebSocket_BioAccept(OruWebSocket* ws, OruBio* lower);

/* Sends one frame: binary with ORU_WEBSOCKET_FLAG_BINARY, else text; FIN
 * with ORU_WEBSOCKET_FLAG_FIN (callers pass 3). A client masks with a fresh
 * random key. The payload length, or -1 (NULL data with a length, a length
 * above ORU_WEBSOCKET_MAX_PAYLOAD or INT_MAX, no chain, a failed write). */
ORU_MUST_CHECK int OruWebSocket_Send(OruWebSocket* ws, const void* data, size_t length,
                                     uint32_t flags);

/* Reads payload bytes of the next data frame, answering control frames on
 * the way: the count (with ORU_WEBSOCKET_FLAG_FIN in *frameFlags once the
 * last byte of a final frame is returned); 0 when no frame is buffered yet
 * or a control frame was handled; -1 on a protocol error (a close frame
 * with 1002, or 1009 for a frame that is too long, is sent first), when a
 * started frame does not complete within the time-out, when an unexpected
 * HTTP response arrived, when the chain failed, or for a NULL buffer or
 * flags. size 0 gives 0. Reader thread only. */
ORU_MUST_CHECK int OruWebSocket_Recv(OruWebSocket* ws, void* buffer, size_t size,
                                     uint32_t* frameFlags);

/* Sends a close frame carrying code and, when given, the reason with its
 * NUL (at most ORU_WEBSOCKET_MAX_REASON bytes, else -1 and nothing sent);
 * marks the close as sent; state 1 becomes 2, 2 becomes 3. The send
 * result. */
ORU_MUST_CHECK int OruWebSocket_Close(OruWebSocket* ws, uint16_t code, const char* reason);

/* Unless a close was sent and while the state is open or closing, sends a
 * close frame with the close code (1000); unless closed, closes the lower
 * chain; frees the receive buffer, the own certificate and, for an own
 * chain, the own bios and layers; then state 3, close code 1000, secure and
 * close-sent cleared, port 0. 1. Owner only, once no reader is inside. */
int OruWebSocket_Disconnect(OruWebSocket* ws);

/* Writes the lower chain's wait handles (Event with flags 5) followed by
 * the receive buffer's readable event into handles (room for
 * ORU_BIO_REACTOR_MAX + 1) unless it is NULL; returns the lower chain's
 * count plus one (0 for NULL). */
ORU_MUST_CHECK int OruWebSocket_GetEventHandles(OruWebSocket* ws, HANDLE* handles);

/* Control calls of the bio: ORU_BIO_CTRL_GET_BIP_BUFFER stores the receive
 * buffer through pointer (0); ORU_BIO_CTRL_SET_VERIFY_CALLBACK keeps the
 * verify function (pointer) and its context (value) for the TLS layer the
 * layer makes itself (1); other codes 0. */
ORU_MUST_CHECK int OruWebSocket_BioCall(OruWebSocket* ws, int code, void* pointer, intptr_t value);

/* Connects the own chain to host:port: passes the host name down
 * (control 1001), tries the configured proxy when it applies to the host
 * (a failure logs "connection through proxy failed, attempting a direct
 * connection" and falls back to a direct connection; 0 is returned as it
 * is), else connects directly; when secure, runs OruTls_Connect with the
 * same time-out and cancel event. 1, 0 cancelled or timed out, negative
 * failure. */
ORU_MUST_CHECK int OruWebTransport_Connect(OruWebSocket* ws, const char* host, int port,
                                           uint32_t timeoutMs, HANDLE cancel);

/* The "WebSocket" definition (type 7): Init, Uninit, Event, Call, Read,
 * Write, Close.
 *  - Init(flags): ORs the flags in; 1.
 *  - Uninit: frees the layer (OruWebSocket_Free) when owner; 1.
 *  - Event: flag 1 adds the receive buffer's event; forwards to the lower
 *    bio; 0.
 *  - Call: OruWebSocket_BioCall.
 *  - Read(buffer, size): OruWebSocket_Recv with the frame flags dropped;
 *    -1 for a NULL buffer.
 *  - Write(data, length): one final binary frame; -1 for NULL data.
 *  - Close: sends the close frame (as Disconnect would) and closes the
 *    lower chain, which makes a pending read fail; nothing is freed; 1. It
 *    may come from another thread than the reader's. */
const OruBioDef* OruWebSocketBio_Def(void);
