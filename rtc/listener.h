/*
 * Listening sockets (`OruListener`) of the sharing side: a GUID and its
 * text (the relay candidates name listeners by it), flags, a non-blocking
 * TCP socket listening with a backlog of 128, the manual-reset event set
 * while a connection waits, and the address and port it stands for.
 * OruListener_OpenAll opens the sharing side's set: on `SourceHost` when it
 * is set (a name, an IPv4 address, or an IPv6 address such as "::1" or
 * "::", which takes IPv4 connections too), else on every IPv4 interface
 * address that is up and not local. Listeners are used by the server thread
 * only, which waits on their events and accepts through rtc/accept_queue.h.
 *
 * Results: 0 success for Listen (the failing call's result otherwise), 1
 * for Attach, ORU_TCP_NO_ADDRESS (-1001) when a name does not resolve, -1
 * failure. Log texts (logger "OruListener"; each %s of an address is the
 * address and port joined as "127.0.0.1:4489" or "[::1]:4489"): the errors
 * "socket", "setsockopt" and "ioctlsocket"; the warnings "getaddrinfo(%s)
 * failure", "cannot listen on %s: %s" (then the reason), "IPv4 connections
 * cannot reach an IPv6 listener here" and "failed to create TCP listeners";
 * "Listening on %s/%s" (info, with "TCP", for each listener opened).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "rtc/socket.h"
#include "rtc/url.h"

struct OruListener;
struct addrinfo;
struct sockaddr;

/* Backlog of every listening socket. */
#define ORU_LISTENER_BACKLOG 128
/* The most listeners OruListener_OpenAll makes. */
#define ORU_LISTENER_MAX ORU_MAX_INTERFACES

/* Why an address could not be listened on: the address joined with its
 * port ("127.0.0.1:4489", "[::1]:4489") and the reason (the system's text
 * of the error, or "the address does not resolve"). Empty texts when
 * nothing failed. */
struct OruListenFailure
{
    char address[ORU_URL_HOST_PORT_MAX];
    char reason[128];
};

/* A listener with a new GUID and its text, the flags, no socket, no
 * address; NULL on failure. */
ORU_MUST_CHECK OruListener* OruListener_New(uint32_t flags);

/* A listener (flags 0) listening on the entry's address; NULL, with
 * everything released, when listening fails. Address and port are not
 * recorded. */
ORU_MUST_CHECK OruListener* OruListener_TcpCreate(const struct addrinfo* entry);

/* Creates a TCP socket of the address's family (close-on-exec), lets an
 * IPv6 one take IPv4 connections too (IPV6_V6ONLY off; where the system
 * refuses, it warns and serves IPv6 alone), sets SO_REUSEADDR, switches it
 * to non-blocking mode, binds it, listens with a backlog of 128 and makes
 * the accept event (read, accept and close readiness). 0; on failure the
 * socket and the event are released and the failing call's result (or -1)
 * returned, with the error named after the call for socket creation,
 * SO_REUSEADDR and the mode switch. */
ORU_MUST_CHECK int OruListener_Listen(OruListener* listener, const struct sockaddr* address,
                                      int length);

/* Records copies of host and port, resolves them with the system resolver
 * (any family, stream, TCP), picks the first IPv4 entry or else the last
 * IPv6 one, and listens on it: ORU_TCP_NO_ADDRESS (-1001) when resolution
 * fails or nothing fits, else Listen's result. */
ORU_MUST_CHECK int OruListener_ListenTo(OruListener* listener, const char* host, int port);

/* Splits url (a missing scheme allowed) and calls ListenTo with its host
 * and port; -1 when it cannot be split. */
ORU_MUST_CHECK int OruListener_ListenUrl(OruListener* listener, const char* url);

/* Adopts a listening socket and its event, which the listener owns from
 * then on; 1. */
int OruListener_Attach(OruListener* listener, SOCKET socket, HANDLE event);

/* Records a copy of the address (when given) and the port. */
void OruListener_Set(OruListener* listener, const char* address, int port);

/* Getters; NULL, -1 or 0 for NULL. The texts belong to the listener. */
const char* OruListener_GetId(OruListener* listener);
const char* OruListener_GetAddress(OruListener* listener);
ORU_MUST_CHECK int OruListener_GetPort(OruListener* listener);
SOCKET OruListener_GetSocket(OruListener* listener);
HANDLE OruListener_GetEvent(OruListener* listener);
uint32_t OruListener_GetFlags(OruListener* listener);

/* Frees the address, closes the event and the socket (when valid), frees
 * the record. NULL does nothing. */
void OruListener_Free(OruListener* listener);

/* Opens the sharing side's listeners at port (0: one the system picks,
 * recorded per listener): on sourceHost when it is neither NULL nor empty,
 * else on every address of OruTransport_DetectInterfaces. Each address is
 * resolved for stream sockets over TCP (a failure warns "getaddrinfo(%s)
 * failure", summed up as below when it repeats); each IPv4 result, or each IPv6 result of an
 * address that has no IPv4 one (an IPv6 literal; "::" is every address of both families), gets a
 * listener with the flags, the address text and the port ("Listening on %s/%s" with "TCP"); an
 * address that cannot be listened on is skipped with the warning "cannot listen on %s: %s" (once
 * while it repeats: see ORU_LISTENER_REPEAT_PERIOD). At most capacity listeners are written to
 * listeners; returns their number, 0 with the warning "failed to create TCP listeners" when there
 * is no address at all. failure (optional) receives the first address that failed and why. The
 * caller frees each listener. */
ORU_MUST_CHECK int OruListener_OpenAll(const char* sourceHost, int port, uint32_t flags,
                                       OruListener** listeners, size_t capacity,
                                       OruListenFailure* failure);

/* How often an address that keeps failing is summed up in the log, in ms:
 * OruListener_OpenAll writes its warning once, then at most once a period
 * "still cannot listen on %s: %s (N tries in S s)" while the failures go
 * on, and "%s can be listened on again, after N failed tries in S s" when
 * the address is listened on. A failure a whole period after the last
 * one, or for another reason, is written again in full. */
#define ORU_LISTENER_REPEAT_PERIOD 60000u

/* Sets that period (0: the default); for tests. */
void OruListener_SetRepeatPeriod(uint32_t ms);
