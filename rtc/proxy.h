/*
 * Proxies: the process-wide proxy object (which proxy the system's settings
 * name, of which kind, for which destinations) and the client side of the
 * tunnels through it: SOCKS 4 and 4a, SOCKS 5 (target resolved locally or
 * by the proxy, no authentication) and HTTP CONNECT (no proxy
 * credentials). The connector and the WebSocket transport ask
 * OruProxy_IsEnabled and then OruProxy_Connect for a TCP connection to the
 * target through the proxy, going direct themselves when it fails; the
 * HTTP client hands the proxy's URL to its library instead.
 *
 * The object is made by the OruProxy_Get that brings the user count to 1
 * (network start-up takes that reference on the main thread) and freed by
 * the OruProxy_Release that brings it back to 0; it reads the settings once
 * (rtc/proxy_config.h) and never changes, so its users need no lock. A
 * tunnel set-up blocks its calling thread, each step bounded by the
 * time-out and ended early by the cancel event.
 *
 * A tunnel succeeds only on a granted reply: an HTTP CONNECT reply with a
 * 2xx status, a SOCKS 4 reply of 90 and a SOCKS 5 reply of 0. Replies that
 * arrive in pieces are gathered before they are judged, and no byte after
 * a reply is read, so the tunnelled stream starts intact.
 *
 * Log texts (logger "OruProxy"): "proxyUrl: %s" and "Connecting to %s:%d
 * through %s:%d %s proxy" (debug); the reply warnings "SOCKS5_HANDSHAKE_RSP:
 * unexpected version %d", "SOCKS5_HANDSHAKE_RSP: unexpected method %d",
 * "SOCKS5_CONNECT_RSP: unexpected address type %d", "SOCKS5_CONNECT_RSP:
 * unexpected version %d", "SOCKS5_CONNECT_RSP: unexpected reply %d",
 * "SOCKS4_CONNECT_RSP: unexpected version %d", "SOCKS4_CONNECT_RSP:
 * unexpected result %d", "HTTP_PROXY_RSP: invalid response size: %d",
 * "HTTP_PROXY_RSP: could not find header end marker", "HTTP_PROXY_RSP:
 * invalid http headers", and the head lines of a reply whose status is not
 * 200 ("%s").
 *
 * Results: OruProxy_GetProxy gives 1 when copied, 0 when the buffer is too
 * small and -1 when there is no proxy; OruProxy_Connect and the steps below
 * give 0 when cancelled or timed out.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/bio.h"

struct OruProxy;
struct OruProxyConnection;

/* Proxy types; each name ("NONE" ... "SOCKS5H") is also the key under which
 * the configuration is asked for that type. */
enum OruProxyType : int32_t
{
    ORU_PROXY_NONE = 0,    /* no tunnel: the TCP connection to the proxy is the result */
    ORU_PROXY_HTTP = 1,    /* HTTP CONNECT */
    ORU_PROXY_HTTPS = 2,   /* HTTP CONNECT, sent to the proxy in clear text */
    ORU_PROXY_SOCKS = 3,   /* SOCKS 4, then SOCKS 5 when SOCKS 4 fails */
    ORU_PROXY_SOCKS4 = 4,  /* SOCKS 4 */
    ORU_PROXY_SOCKS4A = 5, /* SOCKS 4a: the proxy resolves the name */
    ORU_PROXY_SOCKS5 = 6,  /* SOCKS 5, target resolved locally */
    ORU_PROXY_SOCKS5H = 7, /* SOCKS 5, target resolved by the proxy */
};

/* The type's name; "UNKNOWN" for a value outside 0 to 7. */
const char* OruProxyType_GetName(OruProxyType type);

/* ---- The proxy object ---- */

/* The process-wide object, made by the call that brings the user count to
 * 1; NULL when it could not be made (no configuration could be read). The
 * count rises all the same, and every later call returns NULL until it has
 * fallen back to 0. Any thread. */
ORU_MUST_CHECK OruProxy* OruProxy_Get(void);

/* One user less; the call that brings the count to 0 frees the object. A
 * count already at 0 stays there. */
void OruProxy_Release(void);

/* FALSE for a NULL proxy or when nothing was detected; otherwise whether the
 * configuration's exception rules let the proxy apply to address. */
ORU_MUST_CHECK BOOL OruProxy_IsEnabled(OruProxy* proxy, const char* address);

/* Asks the configuration for the proxy of the type's name ("UNKNOWN"
 * outside 0 to 7): 1 when its URL was copied into buffer, 0 when it does not
 * fit, -1 when there is none for that key or for a NULL proxy. */
ORU_MUST_CHECK int OruProxy_GetProxy(OruProxy* proxy, OruProxyType type, char* buffer, size_t size);

/* The detected proxy's URL (owned by the object), or NULL. */
const char* OruProxy_GetUrl(OruProxy* proxy);

/* Splits a proxy URL (a scheme is required; http defaults to port 80, https
 * to 443, socks schemes to 0). The scheme, ignoring case, gives the type:
 * "http", "https", "socks", "socks4", "socks4a", "socks5", "socks5h"; any
 * other leaves ORU_PROXY_NONE and still succeeds. TRUE with the type, a new
 * copy of the host (freed with free()) and the port; FALSE for a NULL
 * argument or a URL that does not split. */
ORU_MUST_CHECK BOOL OruProxy_Parse(const char* url, OruProxyType* type, char** host,
                                   uint32_t* port);

/* Asks the configuration for the keys "socks", "https" and "http" in this
 * order; the first answer is the proxy URL, which is parsed and kept in the
 * object. TRUE with the type, a new copy of the host and the port when a
 * proxy was named and its URL parsed. Called while the object is made. */
ORU_MUST_CHECK BOOL OruProxy_Detect(OruProxy* proxy, OruProxyType* type, char** host,
                                    uint32_t* port);

/* Connects bio, a TCP bio with no socket yet (rtc/tcp.h), to the proxy and
 * sets up the tunnel to host:port by the proxy's type. The time-out bounds
 * the TCP connect and each reply; cancel is an optional manual-reset event.
 * Positive when the tunnel stands (the bio then carries the target's
 * stream); 0 when the connect or a reply was cancelled or a SOCKS reply did
 * not come in time; negative on failure (-1 refused or defective reply, or
 * a code of OruTcp_ConnectResolve or of the target's resolution). */
ORU_MUST_CHECK int OruProxy_Connect(OruProxy* proxy, OruBio* bio, const char* host, int port,
                                    uint32_t timeoutMs, HANDLE cancel);

/* ---- Steps of one tunnel set-up ----
 * A connection record lives inside one OruProxy_Connect. Each send builds
 * its request in a 512-byte stream and writes it in one OruBio_Write: the
 * write result when it is 0 or less, else 1; -1 when the request cannot be
 * made. Each receive gathers its whole reply: 1 when it is granted, the
 * receive result when that is 0 or less, -1 for a defective or refused
 * reply (with its warning). */

/* Gathers size more bytes of the current reply, waiting on the chain's
 * handles and the cancel event within the reply's time: 1 when they are
 * there; 0 on time-out or cancel; the read result when the peer closed or
 * the read failed; -1 when no room can be made. */
ORU_MUST_CHECK int OruProxyConnection_RecvData(OruProxyConnection* connection, size_t size);

/* SOCKS 5: the greeting offering no authentication, and its reply. */
ORU_MUST_CHECK int OruProxyConnection_SendHandshakeReq(OruProxyConnection* connection);
ORU_MUST_CHECK int OruProxyConnection_RecvHandshakeRsp(OruProxyConnection* connection);

/* SOCKS 5: the connect request (IPv4 address, or the name when resolveName
 * is TRUE; a name of more than 255 bytes fails) and its reply. */
ORU_MUST_CHECK int OruProxyConnection_SendConnect5Req(OruProxyConnection* connection,
                                                      BOOL resolveName);
ORU_MUST_CHECK int OruProxyConnection_RecvConnect5Rsp(OruProxyConnection* connection);

/* SOCKS 4 (IPv4 address) or 4a (the name when resolveName is TRUE; a name
 * of more than 502 bytes fails) connect request, and its reply. */
ORU_MUST_CHECK int OruProxyConnection_SendConnect4Req(OruProxyConnection* connection,
                                                      BOOL resolveName);
ORU_MUST_CHECK int OruProxyConnection_RecvConnect4Rsp(OruProxyConnection* connection);

/* HTTP CONNECT request (no credentials; a host holding spaces or control
 * characters fails) and its reply head, read up to the blank line and no
 * further (at most 4096 bytes). */
ORU_MUST_CHECK int OruProxyConnection_SendHttpConnectReq(OruProxyConnection* connection);
ORU_MUST_CHECK int OruProxyConnection_RecvHttpConnectRsp(OruProxyConnection* connection);
