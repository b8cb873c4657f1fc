/*
 * Name resolution for every outgoing connection. OruGetAddrInfoEx asks up to
 * three methods in parallel, one request thread each: the system resolver,
 * multicast DNS (224.0.0.251:5353, the host with ".local" appended) and LLMNR
 * (224.0.0.252:5355). The call returns once a method has succeeded, with the
 * entries of every method that has succeeded by then, in method order; it is
 * bounded by a time-out and can be cancelled by an event. The multicast
 * threads are then stopped and joined; a system lookup still running cannot
 * be stopped, so its request is parked in the process-wide resolver and
 * released by a later call or when the resolver is released at network
 * clean-up, which waits for it. Nothing is left running after that.
 *
 * The resolver lives from OruNameResolver_Get at network start-up to the
 * matching OruNameResolver_Release at clean-up; a call in progress holds a
 * reference of its own. Resolutions are serialised: concurrent callers wait
 * for each other. Any thread may call every function here. Log texts (logger
 * "OruNameResolver"): "failed to create request thread for %d", "failed to
 * wait on socket or event", "resolved %s for %s".
 *
 * The environment variable ORU_RESOLVER_NO_MULTICAST, when true ("1" or
 * "TRUE"), leaves out the multicast DNS and LLMNR methods, so that nothing
 * is sent to the multicast groups (tests set it).
 *
 * Results: the lookups give 1 resolved, 0 cancelled, -1 failed and -2 timed
 * out.
 */
#pragma once

#include <cstdint>

#include <netdb.h>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Methods: bits of a method set. */
#define ORU_RESOLVER_SYSTEM 0x1u
#define ORU_RESOLVER_MDNS 0x2u
#define ORU_RESOLVER_LLMNR 0x4u
#define ORU_RESOLVER_ALL 0x7u

/* Budget of a call: 0 gives the default, anything above the maximum (a
 * negative value taken as unsigned included) gives the maximum. */
#define ORU_RESOLVER_DEFAULT_TIMEOUT 10000u
#define ORU_RESOLVER_MAX_TIMEOUT 30000u

/* The environment switch that leaves out the multicast methods. */
#define ORU_RESOLVER_NO_MULTICAST_ENV "ORU_RESOLVER_NO_MULTICAST"

struct OruNameResolver;
struct OruAddrInfoQuery;
struct OruAddrInfoRequest;

/* Creates the process-wide resolver on first use, counts the call and
 * returns it; NULL when it could not be made. */
ORU_MUST_CHECK OruNameResolver* OruNameResolver_Get(void);

/* Counts one reference down (never below 0). At 0 waits, without a time
 * limit, for the thread of every parked request, frees them and the
 * resolver, and forgets it; the next Get makes a new one. */
void OruNameResolver_Release(void);

/* The budget in ms that a call with timeout gets. */
uint32_t OruNameResolver_Timeout(int32_t timeout);

/* Resolves host and service (as getaddrinfo takes them) with the methods
 * set in methods. A dotted IPv4 host or an IPv6 address literal is
 * resolved at once by the system resolver without threads. The multicast methods are left out when
 * ORU_RESOLVER_NO_MULTICAST is set, when host is NULL or empty and when the
 * hints ask for a family other than IPv4 or unspecified; their entries are
 * IPv4 with the port of a decimal service (0 otherwise) and the socket
 * type, protocol and flags of the hints (stream and TCP without hints).
 *
 * *result is set to NULL first. Returns 1 resolved (*result holds the list,
 * freed with OruFreeAddrInfo); 0 cancelled (cancel set); -1 failed (no
 * method succeeded, no method to ask, no resolver, a NULL result or a lack
 * of memory); -2 timed out. Only a result of 1 hands out a list. cancel is
 * an optional manual-reset event. */
ORU_MUST_CHECK int OruGetAddrInfoEx(const char* host, const char* service,
                                    const struct addrinfo* hints, struct addrinfo** result,
                                    int32_t timeout, HANDLE cancel, uint32_t methods);

/* OruGetAddrInfoEx with the system resolver only. */
ORU_MUST_CHECK int OruGetAddrInfo(const char* host, const char* service,
                                  const struct addrinfo* hints, struct addrinfo** result,
                                  int32_t timeout, HANDLE cancel);

/* OruGetAddrInfoEx with every method. */
ORU_MUST_CHECK int OruGetAddrInfoDns(const char* host, const char* service,
                                     const struct addrinfo* hints, struct addrinfo** result,
                                     int32_t timeout, HANDLE cancel);

/* Frees every entry of a list made here (never pass a list of the system's
 * getaddrinfo). NULL does nothing. */
void OruFreeAddrInfo(struct addrinfo* list);

/* Starts the thread of every request of the query, for OruGetAddrInfoEx. A
 * thread that cannot be started logs a warning and leaves its request
 * without a thread. */
void OruAddrInfoQuery_Begin(OruAddrInfoQuery* query);

/* The thread of the multicast DNS and LLMNR requests: sends one query for
 * the request's name and waits for an answer until the query's done or
 * cancel event is set. Returns 0. */
DWORD WINAPI OruDns_RequestThread(LPVOID request);
