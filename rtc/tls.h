/*
 * TLS: the TLS layer of a bio chain (`OruTls`, bio type 4, "Tls"), a client
 * or server TLS 1.2 session whose records travel through the bio below it
 * (normally TCP). Connectors, acceptors, transports and WebSockets build it;
 * sessions, the directory client and the relay code read and write it.
 * Trust is not decided here: the client hands the peer's certificate and the
 * library's verification flags to the "VerifyX509Certificate" callback of
 * the transport's owner, whose answer decides.
 *
 * Threads: one thread runs the handshake (Connect or Accept); afterwards
 * one reader and one writer thread may use the layer at once, and Close may
 * come from a third. Every call into the library happens under the layer's
 * lock, which the owner's writes and the layer's own writes (alerts,
 * close-notify) share; no wait on the network happens under it after the
 * handshake, so a writer blocked by a slow peer never holds up the reader.
 * The verify callback runs on the handshake thread, outside that lock.
 *
 * Results: 1 success; 0 cancelled or refused by the verify callback; -1
 * failure; ORU_TLS_CONFIG_FAILED (-1003) the configuration failed;
 * ORU_TLS_HANDSHAKE_FAILED (-1004) the handshake failed or timed out; the
 * server also passes through the library's negative codes of certificate
 * installation, set-up and session reset. Logger "OruTls".
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/bio.h"
#include "utils/cert.h"

struct OruTls;

#define ORU_TLS_CONFIG_FAILED (-1003)
#define ORU_TLS_HANDSHAKE_FAILED (-1004)

/* The longest server name the layer keeps (control 1001). */
#define ORU_TLS_SERVER_NAME_MAX 255

/* The "VerifyX509Certificate" callback: called on the client after the
 * handshake when the library flagged the peer's certificate (always, since
 * the client has no trust anchors), as (context, peer chain or NULL when it
 * could not be loaded, server name, server name again, pointer to the
 * library's verification flags, 0). The certificate is freed after the call.
 * 1 or more accepts; 0 or below refuses. Register it with
 * OruBio_Call(bio, ORU_BIO_CTRL_SET_VERIFY_CALLBACK, function, context). */
typedef int (*OruTlsVerifyX509Certificate)(void* context, OruCert* cert, const char* serverName,
                                           const char* hostName, uint32_t* flags, int reserved);

/* A zeroed layer with its callback table; NULL on failure. */
ORU_MUST_CHECK OruTls* OruTls_New(void);

/* Frees the library's contexts (when a handshake set them up), the own
 * certificate and the layer. NULL does nothing. No thread may use the layer
 * or its bio any more. */
void OruTls_Free(OruTls* tls);

/* The bio recorded by Init; NULL for NULL. */
OruBio* OruTls_GetBio(OruTls* tls);

/* A new layer in a new bio of OruTlsBio_Def, initialised with flags
 * (OruBio_NewOver); the layer is the bio's context. NULL, with nothing
 * left, on failure. */
ORU_MUST_CHECK OruBio* OruTls_NewBio(uint32_t flags);

/* Runs the client handshake over the bio below the layer's bio, within
 * timeoutMs (0 means no time at all: callers pass 10000 for their own 0),
 * ended early by cancel (an optional manual-reset event). 1 when the peer
 * was accepted; 0 when cancelled or refused by the callback, also when no
 * callback is registered; -1 when the peer sent no certificate or the
 * layer has no bio below it; ORU_TLS_CONFIG_FAILED; ORU_TLS_HANDSHAKE_FAILED.
 * A peer chain holding a certificate signed with MD2 or MD4 is refused
 * without asking the callback. */
ORU_MUST_CHECK int OruTls_Connect(OruTls* tls, uint32_t timeoutMs, HANDLE cancel);

/* Runs the server handshake like OruTls_Connect, with the own certificate
 * and its key (control 1004). 1; 0 cancelled; -1 without own certificate or
 * key (before anything else); ORU_TLS_CONFIG_FAILED;
 * ORU_TLS_HANDSHAKE_FAILED; or the library's code of a failed certificate
 * installation, set-up or session reset. No client certificate is asked
 * for. */
ORU_MUST_CHECK int OruTls_Accept(OruTls* tls, uint32_t timeoutMs, HANDLE cancel);

/* Turns the key-log writer on or off for the process; off by default. Only
 * a debug setting may turn it on. */
void OruTls_SetKeyLogEnabled(BOOL enabled);
ORU_MUST_CHECK BOOL OruTls_IsKeyLogEnabled(void);

/* Key-log writer: appends "RSA Session-ID:%s Master-Key:%s\r\n" with the
 * session identifier and the 48-byte master secret in upper-case
 * hexadecimal to the file at path. The file is created owner-only (0600)
 * and refused when it is not a regular file of this user that only this
 * user can read, or is a symbolic link. 1; -1 when key logging is off, the
 * layer has no completed handshake, or the file cannot be used. */
ORU_MUST_CHECK int OruTls_WriteKeyLog(OruTls* tls, const char* path);

/* The "Tls" definition (type 4): Init, Uninit, Event, Call, Read, Write,
 * Peek, Close.
 *  - Init(flags): makes the pending-data event (-1 when it cannot), records
 *    the bio, ORs the flags in; 1.
 *  - Uninit: closes the pending-data event; when owner, frees the layer as
 *    OruTls_Free does; 1.
 *  - Event: flag 1 adds the pending-data event (set while decrypted bytes
 *    wait to be read); forwards to `next`; 0.
 *  - Call: 1001 stores the server name (NULL clears it; -1 for a name of
 *    more than 255 characters); 1004 replaces the own certificate by a
 *    clone of the given one (NULL clears it; -1 when the clone fails or
 *    a server session set up with the old one has not been closed);
 *    2001 registers the verify function and context: 1, else 0; 3001
 *    copies the peer certificate's DER into the pointer's buffer when the
 *    integer size suffices and returns its length, -1 without a session or
 *    peer certificate. Other codes 0.
 *  - Read(buffer, size, timeout): waits for decrypted or incoming bytes
 *    until the time-out; the bytes read, 0 when none came in time, -1 when
 *    the peer closed, on error or after Close.
 *  - Write(data, length): the whole length, or -1.
 *  - Peek(buffer, size, timeout): waits like Read, then lets the library
 *    decrypt one record; size bytes from the head of the decrypted data
 *    without consuming them, 0 when nothing came in time, -1 when fewer
 *    than size bytes are decrypted or on error.
 *  - Close: sends close-notify when the handshake completed and the bytes
 *    can go out without waiting, frees the library's contexts (unless a
 *    handshake is running on another thread; then OruTls_Free does), and
 *    closes `next`; 1. */
const OruBioDef* OruTlsBio_Def(void);
