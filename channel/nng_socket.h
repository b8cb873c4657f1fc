/*
 * Sockets of the local message layer: one library socket with its URL,
 * either dialing or listening, in pair mode (pair protocol version 1,
 * optionally polyamorous on the listening side, serving several peers) or in
 * publish/subscribe mode (publisher when listening, subscriber when
 * dialing), over the "inproc" or "ipc" transport. The message-socket channel
 * (channel/nng_channel.h) owns a socket once it is made over it; the channel
 * manager, the channel host and proxies and the service layer create them.
 *
 * Endpoint URLs: OruNngTransport_FormatUrl turns an endpoint name into
 * inproc://name or ipc://<folder>/name, where the folder is /run/quor, or
 * the absolute folder in the environment variable QUOR_IPC_DIR (tests move
 * it into a temporary folder).
 *
 * Who may connect: an ipc socket file is created owner-only (0600), and
 * every ipc pipe is checked, before the socket sees it, against the peer's
 * user id: a peer running as our own effective user or as root is taken;
 * others are closed with a warning. OruNngSocket_AllowAccessAllUsers opens
 * an ipc listener to every local user (socket file 0666, any peer user id).
 * OruNngSocket_AllowUser admits one more user at an ipc listener (its
 * socket file becomes reachable by every local user, and the pipe check
 * keeps the others out). A dialer checks the listening peer the same way
 * (so that no other user can stand in for an endpoint), except when it runs
 * as root itself. In-process pipes are not checked.
 *
 * Every socket sets a send time-out of 100 ms and a largest receivable
 * message of the header plus ORU_NNG_MESSAGE_MAX_LENGTH bytes. Create,
 * configure and start a socket on one thread; Stop and Free it when its
 * channel has stopped. Failures are logged under "OruNngChannel".
 *
 * Results: OruNngTransport_FormatUrl and OruNngTransport_GetIpcFolder give
 * the text's length, -1 when it does not fit or is refused;
 * OruNngSocket_Start gives 1 or the library's error number (positive) or -1,
 * so callers compare with 1; the others 1 or -1 or NULL.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_nng_socket OruNngSocket;

/* Transport types. */
#define ORU_NNG_TRANSPORT_INPROC 1u
#define ORU_NNG_TRANSPORT_IPC 2u

/* Socket modes. */
#define ORU_NNG_MODE_PAIR 0u
#define ORU_NNG_MODE_PUBSUB 1u

/* URLs are kept in this many bytes, NUL included. */
#define ORU_NNG_URL_SIZE 512

/* The folder of ipc endpoints, and the variable that moves it. */
#define ORU_NNG_IPC_FOLDER "/run/quor"
#define ORU_ENV_IPC_DIR "QUOR_IPC_DIR"

/* The library's redial wait, and the waits after refusals (below). */
#define ORU_NNG_RECONNECT_MS 100
#define ORU_NNG_REFUSED_WAIT_FIRST_MS 200
#define ORU_NNG_REFUSED_WAIT_MAX_MS 10000

/* Send time-out of every socket, and the linger of OruNngSocket_SetLinger. */
#define ORU_NNG_SEND_TIMEOUT_MS 100
#define ORU_NNG_LINGER_MS 100

/* Writes the URL of endpoint name for the transport type into buffer: "%s://
 * %s%s" with "inproc" and no folder for type 1, "ipc" and the ipc folder
 * with a trailing "/" for type 2, an empty scheme and no folder for any
 * other type. Returns the URL's length; -1 without a buffer or with size 0,
 * for a NULL name, when the URL does not fit (nothing truncated is ever
 * returned), and for an ipc name that is empty, ".", ".." or holds a "/"
 * (a name never leaves the ipc folder). */
ORU_MUST_CHECK int OruNngTransport_FormatUrl(char* buffer, size_t size, uint32_t transport,
                                             const char* name);

/* The ipc folder as OruNngTransport_FormatUrl uses it, without a trailing
 * "/": QUOR_IPC_DIR when it holds an absolute path, else /run/quor. Into
 * buffer; its length, or -1 when it does not fit. */
ORU_MUST_CHECK int OruNngTransport_GetIpcFolder(char* buffer, size_t size);

/* OruNngSocket_ConnectEx with mode 0. */
ORU_MUST_CHECK OruNngSocket* OruNngSocket_Connect(const char* url);

/* A dialing socket: mode 0 a pair socket, mode 1 a subscriber subscribed to
 * every topic; any other mode fails ("failed to open socket (%d)"). NULL on
 * failure: an invalid URL ("%s does not appear to be a valid url"), a scheme
 * other than inproc or ipc ("%s is not a supported transport"), or when the
 * socket or its dialer cannot be made. */
ORU_MUST_CHECK OruNngSocket* OruNngSocket_ConnectEx(const char* url, uint32_t mode);

/* OruNngSocket_ListenEx with mode 0, not polyamorous. */
ORU_MUST_CHECK OruNngSocket* OruNngSocket_Listen(const char* url);

/* A listening socket: mode 0 a pair socket (polyamorous when asked), mode 1
 * a publisher; any other mode fails. NULL on the failures of ConnectEx. */
ORU_MUST_CHECK OruNngSocket* OruNngSocket_ListenEx(const char* url, uint32_t mode,
                                                   BOOL polyamorous);

/* Starts the listener (creating a missing ipc folder, mode 0755, first), or
 * the dialer: a blocking dialer makes one connection attempt that must
 * succeed, a non-blocking one starts at once and keeps retrying in the
 * background. 1 on success; otherwise the library's error number, or -1 for
 * NULL; compare with 1. */
ORU_MUST_CHECK int OruNngSocket_Start(OruNngSocket* socket);

/* Lingers (the rest of the linger time since the last send), then closes the
 * listener or dialer, which closes their pipes. 1 (also when already
 * closed), or -1 on failure and for NULL. The socket itself stays open until
 * OruNngSocket_Free. */
ORU_MUST_CHECK int OruNngSocket_Stop(OruNngSocket* socket);

/* The wait of OruNngSocket_Stop (the linger time since the last send)
 * without closing the dialer or listener: for a socket about to be freed.
 * Closing the socket closes them; closing a dialer just before the socket
 * can leave the library's close waiting for ever. */
void OruNngSocket_Linger(OruNngSocket* socket);

/* Closes the library socket, waiting until its pipe events have run, and
 * frees the record. NULL does nothing. */
void OruNngSocket_Free(OruNngSocket* socket);

/* Opens an ipc listener that has not started yet to every local user. 1.
 * Other sockets have no permissions to alter: the warning "altering socket
 * permissions is not implemented", and 1. -1 for NULL or a listener that
 * already listens. */
ORU_MUST_CHECK int OruNngSocket_AllowAccessAllUsers(OruNngSocket* socket);

/* How many users OruNngSocket_AllowUser admits at most. */
#define ORU_NNG_ALLOWED_USERS_MAX 8

/* Admits the peers running as user id uid at an ipc listener that has not
 * started yet, beside our own user and root. 1; -1 for NULL, for another
 * socket, for a listener that already listens or when
 * ORU_NNG_ALLOWED_USERS_MAX users are admitted already. */
ORU_MUST_CHECK int OruNngSocket_AllowUser(OruNngSocket* socket, uint64_t uid);

/* TRUE when a peer running as user id uid may use the socket. */
ORU_MUST_CHECK BOOL OruNngSocket_IsPeerAllowed(const OruNngSocket* socket, uint64_t uid);

/* A dialer whose endpoint refuses it (the peer's protocol, or our peer
 * check, drops each connection before it becomes usable) is redialed by
 * the library within ORU_NNG_RECONNECT_MS, forever. Each refusal doubles
 * that wait, from ORU_NNG_REFUSED_WAIT_FIRST_MS up to
 * ORU_NNG_REFUSED_WAIT_MAX_MS (the library waits a random part of it); the
 * first refusal is logged as a warning, the others at debug level.
 * OnConnected puts the wait back and logs that the endpoint took the
 * connection. The channel calls both from its pipe events; listeners are
 * left alone. */
void OruNngSocket_OnRefused(OruNngSocket* socket);
void OruNngSocket_OnConnected(OruNngSocket* socket);

/* A started dialer that has had no pipe event for this long while it has no
 * connection (plus its wait after refusals) is dialed anew by its channel:
 * the library's own redial timer can be lost when the endpoint goes away
 * and comes back, and the dialer would then never connect again. */
#define ORU_NNG_REDIAL_GUARD_MS 5000

/* Replaces a started dialer with a new one on the same URL (with the same
 * wait after refusals) and starts it without blocking; the old one is
 * closed. Nothing after Stop. 1, 0 when there is nothing to redial (a
 * listener, not started, stopped) or -1. Any thread but the library's
 * pipe-event threads. */
int OruNngSocket_Redial(OruNngSocket* socket);

/* The polyamorous flag; FALSE for NULL. */
ORU_MUST_CHECK BOOL OruNngSocket_GetPolyamorous(const OruNngSocket* socket);

/* Linger becomes ORU_NNG_LINGER_MS with a non-zero flag, else 0. */
void OruNngSocket_SetLinger(OruNngSocket* socket, BOOL linger);

/* A non-blocking dialer starts without waiting for its first connection. */
void OruNngSocket_SetNonBlocking(OruNngSocket* socket, BOOL nonBlocking);

/* The URL as the socket keeps it; "" for NULL. */
const char* OruNngSocket_GetUrl(const OruNngSocket* socket);

/* Transport type (1 or 2) and mode (0 or 1); 0 for NULL. */
uint32_t OruNngSocket_GetTransport(const OruNngSocket* socket);
uint32_t OruNngSocket_GetMode(const OruNngSocket* socket);

/* TRUE for a listening socket. */
ORU_MUST_CHECK BOOL OruNngSocket_IsListener(const OruNngSocket* socket);
