/*
 * The socket layer under every transport: the platform layer's Windows-style
 * socket error names and codes (10004 and up), IPv4 address values and
 * tests, address-list resolution and selection, this machine's interfaces,
 * and thin socket calls. The TCP layer (rtc/tcp.h), the listeners, the
 * candidates of the relay association and the proxies call these on their
 * own threads; nothing here keeps state or locks.
 *
 * Sockets are the platform layer's (WinPR) sockets. Its codes are used where
 * it has them; errno values it does not translate are mapped here
 * (OruSocket_GetLastError). Sends never raise SIGPIPE: every send here
 * carries MSG_NOSIGNAL.
 *
 * Log texts: "[%d] Address: %s Broadcast: %s Netmask: %s %s p2p: %d lo: %d
 * bcast: %d mcast: %d" (debug), "WSASocket failure: %d" and "WSAIoctl
 * failure: %d" (errors), logger "OruSocket".
 *
 * Results: the send and receive calls give a byte count or -1;
 * OruSocket_WSAEventSelect 0 or -1 (SOCKET_ERROR); OruSocket_GetLastError a
 * socket error code; OruTransport_DetectInterfaces the number of addresses
 * written (-1 on failure); OruTransport_GetAddrInfo 1 resolved, 0 cancelled,
 * -1 failed, -2 timed out.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct addrinfo;
struct sockaddr;

/* The platform layer's socket handle, as <winpr/winsock.h> declares it. */
typedef UINT_PTR SOCKET;
#ifndef INVALID_SOCKET
#define INVALID_SOCKET (SOCKET)(~0)
#endif

/* Preferences of OruTransport_FindAddrInfo. */
#define ORU_ADDR_PREFER_ANY 0
#define ORU_ADDR_PREFER_IPV4 1
#define ORU_ADDR_PREFER_IPV6 2
#define ORU_ADDR_ONLY_IPV4 3
#define ORU_ADDR_ONLY_IPV6 4

/* Interface lists: at most 64 entries, each dotted address in a slot of 46
 * characters. */
#define ORU_MAX_INTERFACES 64
#define ORU_INTERFACE_SLOT_SIZE 46

/* Room for a dotted IPv4 address with its NUL. */
#define ORU_ADDR_STRING_SIZE 16

/* An IPv4 socket address in this platform's layout (struct sockaddr_in on
 * Linux, which has no length byte): family (2 = IPv4), port as given,
 * address in network order, 8 zero bytes. It can be passed to the socket
 * calls as a struct sockaddr of sizeof(OruAddr) bytes. */
struct OruAddr
{
    uint16_t family;
    uint16_t port;
    uint32_t address;
    uint8_t zero[8];
};
static_assert(sizeof(OruAddr) == 16, "OruAddr is laid out as the platform's IPv4 address");

/* ---- Names and tests ---- */

/* The Windows Sockets constant name of code ("WSAEINTR" for 10004 ...
 * "WSANO_DATA" for 11004); "WSAEUNKNOWN" for any other code. */
const char* OruTransport_WSAErrorString(int code);

/* TRUE when text has 7 to 15 characters and is four decimal numbers of at
 * most three digits, each below 256, separated by dots, with nothing after
 * them. */
ORU_MUST_CHECK BOOL OruTransport_IsAddress(const char* text);

/* TRUE (1) for a local address: NULL; "::", "::1", "0:0:0:0:0:0:0:0" and
 * "0:0:0:0:0:0:0:1"; "127.0.0.1", "0.0.0.0" and anything that starts with
 * "169.254.". FALSE (0) otherwise. */
ORU_MUST_CHECK BOOL OruTransport_IsLocalAddress(const char* text);

/* The socket error of the calling thread's last failed socket call, as a
 * Windows Sockets code (0 when there is none). */
ORU_MUST_CHECK int OruSocket_GetLastError(void);

/* ---- Address values ---- */

/* Clears it; NULL does nothing. */
void OruAddr_Zero(OruAddr* address);

/* Copies all of source into destination; NULL does nothing. */
void OruAddr_Copy(OruAddr* destination, const OruAddr* source);

/* Family IPv4, the address (network order) and the port as given; NULL
 * does nothing. */
void OruAddr_Set(OruAddr* address, uint32_t ipv4, uint16_t port);

/* TRUE when both are NULL or both have the same port and address; FALSE
 * when only one is NULL. */
ORU_MUST_CHECK BOOL OruAddr_Equals(const OruAddr* a, const OruAddr* b);

/* Writes the dotted form of a network-order address (lowest byte first,
 * "%d.%d.%d.%d") into buffer, cut to size; at least ORU_ADDR_STRING_SIZE
 * bytes hold every address. Nothing for a NULL buffer or size 0. */
void OruAddr_GetHostString(uint32_t ipv4, char* buffer, size_t size);

/* TRUE when text is a valid dotted IPv4 address (OruTransport_IsAddress);
 * the address in network order is then stored through ipv4 when it is not
 * NULL. */
ORU_MUST_CHECK BOOL OruAddr_Parse(const char* text, uint32_t* ipv4);

/* ---- Resolution and selection ---- */

/* Resolves host and the decimal port with every resolver method
 * (OruGetAddrInfoDns) for a stream socket over TCP, or with datagram TRUE
 * for a passive datagram socket over UDP; family unspecified. Returns 1
 * with *list (freed with OruFreeAddrInfo), 0 cancelled, -1 failed, -2 timed
 * out. cancel is an optional manual-reset event. */
ORU_MUST_CHECK int OruTransport_GetAddrInfo(const char* host, int port, struct addrinfo** list,
                                            BOOL datagram, uint32_t timeoutMs, HANDLE cancel);

/* The entry of the list that the preference picks: ANY the first IPv4 or
 * IPv6 entry; PREFER_IPV4 the first IPv4 entry, else the last IPv6 entry;
 * PREFER_IPV6 the first IPv6 entry, else the last IPv4 entry; ONLY_IPV4 and
 * ONLY_IPV6 the first entry of that family. NULL when none fits; any other
 * preference sets the socket error 10022 (WSAEINVAL) and returns NULL. */
struct addrinfo* OruTransport_FindAddrInfo(struct addrinfo* list, int preference);

/* ---- This machine's interfaces ---- */

/* Logs every IPv4 interface at debug level and writes the dotted address of
 * each one that is up and whose address is not local ("127.0.0.1",
 * "0.0.0.0", "169.254.*") into the next slot. Returns the number of slots
 * written (at most ORU_MAX_INTERFACES), or -1 after logging the error. */
ORU_MUST_CHECK int OruTransport_DetectInterfaces(char (*slots)[ORU_INTERFACE_SLOT_SIZE]);

/* A new JSON text (freed with free()): an array with one object per IPv4
 * interface, unfiltered, with "address", "broadcast", "netmask" (dotted
 * texts) and "iff_up", "iff_loopback", "iff_broadcast", "iff_multicast"
 * (booleans). NULL on failure, after logging the error. */
ORU_MUST_CHECK char* OruSocket_Interfaces(void);

/* Does nothing; 1. */
int OruSocket_SetDontFrag(SOCKET socket, BOOL flag);

/* The numeric text of an IPv4 or IPv6 socket address ("?" for another
 * family) into text of size bytes (INET6_ADDRSTRLEN is enough). An
 * IPv4-mapped IPv6 address (::ffff:a.b.c.d) is written as its IPv4
 * address a.b.c.d: this text is the key of every per-address share and
 * wait of the sharing side, and one peer must not count as two. */
void OruSocket_AddressText(const struct sockaddr_storage* address, char* text, size_t size);

/* The numeric text of a connected socket's peer address; FALSE (text "?")
 * when it has none. */
BOOL OruSocket_PeerText(SOCKET socket, char* text, size_t size);

/* ---- Thin socket calls ---- */

/* WSAEventSelect of the platform layer: the socket becomes non-blocking and
 * the event is signalled while it is ready for the selected FD_* events;
 * 0 or -1 (SOCKET_ERROR). A selection of 0 cancels it (the socket stays
 * non-blocking). */
ORU_MUST_CHECK int OruSocket_WSAEventSelect(SOCKET socket, HANDLE event, long events);

/* The platform's recv, recvfrom, send and sendto; sends add MSG_NOSIGNAL.
 * The byte count or -1 (see OruSocket_GetLastError). */
ORU_MUST_CHECK int OruSocket_Recv(SOCKET socket, void* buffer, int length, int flags);
ORU_MUST_CHECK int OruSocket_RecvFrom(SOCKET socket, void* buffer, int length, int flags,
                                      struct sockaddr* from, int* fromLength);
ORU_MUST_CHECK int OruSocket_Send(SOCKET socket, const void* data, int length, int flags);
ORU_MUST_CHECK int OruSocket_SendTo(SOCKET socket, const void* data, int length, int flags,
                                    const struct sockaddr* to, int toLength);

/* The hook run after every receive; does nothing and returns 0. */
int OruSocket_WSAEventUpdate(SOCKET socket, HANDLE event);
