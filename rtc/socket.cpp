/*
 * The socket layer: error names, address values and tests, resolution and
 * selection of address lists, the interface list and thin socket calls over
 * the platform layer. Called by the TCP layer, the listeners, the candidates
 * and the proxies on any thread; stateless.
 */
#include "rtc/socket.h"

#include "rtc/name_resolver.h"
#include "utils/log_macros.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <winpr/winsock.h>

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/ioctl.h>

#define TAG "OruSocket"

namespace
{

struct ErrorName
{
    int code;
    const char* name;
};

#define ORU_ERROR_NAME(code)                                                                       \
    {                                                                                              \
        code, #code                                                                                \
    }

const ErrorName kErrorNames[] = {
    ORU_ERROR_NAME(WSAEINTR),
    ORU_ERROR_NAME(WSAEBADF),
    ORU_ERROR_NAME(WSAEACCES),
    ORU_ERROR_NAME(WSAEFAULT),
    ORU_ERROR_NAME(WSAEINVAL),
    ORU_ERROR_NAME(WSAEMFILE),
    ORU_ERROR_NAME(WSAEWOULDBLOCK),
    ORU_ERROR_NAME(WSAEINPROGRESS),
    ORU_ERROR_NAME(WSAEALREADY),
    ORU_ERROR_NAME(WSAENOTSOCK),
    ORU_ERROR_NAME(WSAEDESTADDRREQ),
    ORU_ERROR_NAME(WSAEMSGSIZE),
    ORU_ERROR_NAME(WSAEPROTOTYPE),
    ORU_ERROR_NAME(WSAENOPROTOOPT),
    ORU_ERROR_NAME(WSAEPROTONOSUPPORT),
    ORU_ERROR_NAME(WSAESOCKTNOSUPPORT),
    ORU_ERROR_NAME(WSAEOPNOTSUPP),
    ORU_ERROR_NAME(WSAEPFNOSUPPORT),
    ORU_ERROR_NAME(WSAEAFNOSUPPORT),
    ORU_ERROR_NAME(WSAEADDRINUSE),
    ORU_ERROR_NAME(WSAEADDRNOTAVAIL),
    ORU_ERROR_NAME(WSAENETDOWN),
    ORU_ERROR_NAME(WSAENETUNREACH),
    ORU_ERROR_NAME(WSAENETRESET),
    ORU_ERROR_NAME(WSAECONNABORTED),
    ORU_ERROR_NAME(WSAECONNRESET),
    ORU_ERROR_NAME(WSAENOBUFS),
    ORU_ERROR_NAME(WSAEISCONN),
    ORU_ERROR_NAME(WSAENOTCONN),
    ORU_ERROR_NAME(WSAESHUTDOWN),
    ORU_ERROR_NAME(WSAETOOMANYREFS),
    ORU_ERROR_NAME(WSAETIMEDOUT),
    ORU_ERROR_NAME(WSAECONNREFUSED),
    ORU_ERROR_NAME(WSAELOOP),
    ORU_ERROR_NAME(WSAENAMETOOLONG),
    ORU_ERROR_NAME(WSAEHOSTDOWN),
    ORU_ERROR_NAME(WSAEHOSTUNREACH),
    ORU_ERROR_NAME(WSAENOTEMPTY),
    ORU_ERROR_NAME(WSAEPROCLIM),
    ORU_ERROR_NAME(WSAEUSERS),
    ORU_ERROR_NAME(WSAEDQUOT),
    ORU_ERROR_NAME(WSAESTALE),
    ORU_ERROR_NAME(WSAEREMOTE),
    ORU_ERROR_NAME(WSASYSNOTREADY),
    ORU_ERROR_NAME(WSAVERNOTSUPPORTED),
    ORU_ERROR_NAME(WSANOTINITIALISED),
    ORU_ERROR_NAME(WSAEDISCON),
    ORU_ERROR_NAME(WSAENOMORE),
    ORU_ERROR_NAME(WSAECANCELLED),
    ORU_ERROR_NAME(WSAEINVALIDPROCTABLE),
    ORU_ERROR_NAME(WSAEINVALIDPROVIDER),
    ORU_ERROR_NAME(WSAEPROVIDERFAILEDINIT),
    ORU_ERROR_NAME(WSASYSCALLFAILURE),
    ORU_ERROR_NAME(WSASERVICE_NOT_FOUND),
    ORU_ERROR_NAME(WSATYPE_NOT_FOUND),
    ORU_ERROR_NAME(WSA_E_NO_MORE),
    ORU_ERROR_NAME(WSA_E_CANCELLED),
    ORU_ERROR_NAME(WSAEREFUSED),
    ORU_ERROR_NAME(WSAHOST_NOT_FOUND),
    ORU_ERROR_NAME(WSATRY_AGAIN),
    ORU_ERROR_NAME(WSANO_RECOVERY),
    ORU_ERROR_NAME(WSANO_DATA),
};

#undef ORU_ERROR_NAME

/* One IPv4 interface as the interface-list request reports it. */
struct InterfaceInfo
{
    uint32_t flags; /* _IFF_* bits */
    char address[ORU_ADDR_STRING_SIZE];
    char broadcast[ORU_ADDR_STRING_SIZE];
    char netmask[ORU_ADDR_STRING_SIZE];
};

void DottedOf(const struct sockaddr* address, char* out)
{
    uint32_t ipv4 = 0;
    if (address && address->sa_family == AF_INET)
        ipv4 = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
    OruAddr_GetHostString(ipv4, out, ORU_ADDR_STRING_SIZE);
}

/* Lists the IPv4 interfaces of the machine through the interface-list
 * request on a temporary IPv4 stream socket: at most ORU_MAX_INTERFACES
 * entries in list, their number, or -1 after logging the error. An
 * interface whose broadcast address or netmask cannot be read keeps
 * 0.0.0.0 there. */
int ListInterfaces(InterfaceInfo* list)
{
    const SOCKET s = _socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (s == INVALID_SOCKET)
    {
        ORU_WLOG_ERR(TAG, "WSASocket failure: %d", OruSocket_GetLastError());
        return -1;
    }
    const int fd = static_cast<int>(s);
    struct ifreq requests[ORU_MAX_INTERFACES];
    struct ifconf conf = {};
    conf.ifc_len = sizeof(requests);
    conf.ifc_req = requests;
    if (ioctl(fd, SIOCGIFCONF, &conf) != 0)
    {
        ORU_WLOG_ERR(TAG, "WSAIoctl failure: %d", OruSocket_GetLastError());
        closesocket(s);
        return -1;
    }
    const int listed = conf.ifc_len / static_cast<int>(sizeof(struct ifreq));
    int count = 0;
    for (int i = 0; i < listed && count < ORU_MAX_INTERFACES; i++)
    {
        if (requests[i].ifr_addr.sa_family != AF_INET)
            continue;
        InterfaceInfo& info = list[count];
        memset(&info, 0, sizeof(info));
        DottedOf(&requests[i].ifr_addr, info.address);
        struct ifreq request = requests[i];
        const int flags = ioctl(fd, SIOCGIFFLAGS, &request) == 0 ? request.ifr_flags : 0;
        info.flags = (flags & IFF_UP ? _IFF_UP : 0) | (flags & IFF_BROADCAST ? _IFF_BROADCAST : 0) |
                     (flags & IFF_LOOPBACK ? _IFF_LOOPBACK : 0) |
                     (flags & IFF_POINTOPOINT ? _IFF_POINTTOPOINT : 0) |
                     (flags & IFF_MULTICAST ? _IFF_MULTICAST : 0);
        request = requests[i];
        DottedOf(ioctl(fd, SIOCGIFBRDADDR, &request) == 0 ? &request.ifr_broadaddr : nullptr,
                 info.broadcast);
        request = requests[i];
        DottedOf(ioctl(fd, SIOCGIFNETMASK, &request) == 0 ? &request.ifr_netmask : nullptr,
                 info.netmask);
        count++;
    }
    closesocket(s);
    return count;
}

bool StartsWith(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

} // namespace

/* ---- Names and tests ---- */

const char* OruTransport_WSAErrorString(int code)
{
    for (const ErrorName& entry : kErrorNames)
    {
        if (entry.code == code)
            return entry.name;
    }
    return "WSAEUNKNOWN";
}

BOOL OruTransport_IsAddress(const char* text)
{
    if (!text)
        return FALSE;
    const size_t length = strnlen(text, 16);
    if (length < 7 || length > 15)
        return FALSE;
    const char* p = text;
    for (int part = 0; part < 4; part++)
    {
        if (part > 0)
        {
            if (*p != '.')
                return FALSE;
            p++;
        }
        int value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9')
        {
            if (++digits > 3)
                return FALSE;
            value = value * 10 + (*p - '0');
            p++;
        }
        if (digits == 0 || value > 255)
            return FALSE;
    }
    return *p == '\0' ? TRUE : FALSE;
}

BOOL OruTransport_IsLocalAddress(const char* text)
{
    if (!text)
        return TRUE;
    static const char* const kLocal[] = {
        "::", "::1", "0:0:0:0:0:0:0:0", "0:0:0:0:0:0:0:1", "127.0.0.1", "0.0.0.0"};
    for (const char* local : kLocal)
    {
        if (strcmp(text, local) == 0)
            return TRUE;
    }
    return StartsWith(text, "169.254.") ? TRUE : FALSE;
}

int OruSocket_GetLastError(void)
{
    const int saved = errno;
    const int code = WSAGetLastError();
    if (code != 0 || saved == 0)
        return code;
    /* Values the platform layer leaves untranslated. */
    switch (saved)
    {
    case EPIPE:
        return WSAESHUTDOWN;
    case ENOMEM:
    case ENFILE:
        return WSAENOBUFS;
    case EPERM:
        return WSAEACCES;
    case ENODEV:
    case ENXIO:
        return WSAENETDOWN;
    default:
        return WSASYSCALLFAILURE;
    }
}

/* ---- Address values ---- */

void OruAddr_Zero(OruAddr* address)
{
    if (address)
        memset(address, 0, sizeof(*address));
}

void OruAddr_Copy(OruAddr* destination, const OruAddr* source)
{
    if (destination && source)
        memcpy(destination, source, sizeof(*destination));
}

void OruAddr_Set(OruAddr* address, uint32_t ipv4, uint16_t port)
{
    if (!address)
        return;
    address->family = AF_INET;
    address->port = port;
    address->address = ipv4;
}

BOOL OruAddr_Equals(const OruAddr* a, const OruAddr* b)
{
    if (!a || !b)
        return !a && !b ? TRUE : FALSE;
    return a->port == b->port && a->address == b->address ? TRUE : FALSE;
}

void OruAddr_GetHostString(uint32_t ipv4, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return;
    const uint8_t* b = reinterpret_cast<const uint8_t*>(&ipv4);
    snprintf(buffer, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
}

BOOL OruAddr_Parse(const char* text, uint32_t* ipv4)
{
    if (!OruTransport_IsAddress(text))
        return FALSE;
    struct in_addr parsed = {};
    if (inet_pton(AF_INET, text, &parsed) != 1)
        return FALSE;
    if (ipv4)
        *ipv4 = parsed.s_addr;
    return TRUE;
}

/* ---- Resolution and selection ---- */

int OruTransport_GetAddrInfo(const char* host, int port, struct addrinfo** list, BOOL datagram,
                             uint32_t timeoutMs, HANDLE cancel)
{
    char service[16];
    snprintf(service, sizeof(service), "%d", port);
    struct addrinfo hints = {};
    hints.ai_flags = datagram ? AI_PASSIVE : 0;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = datagram ? SOCK_DGRAM : SOCK_STREAM;
    hints.ai_protocol = datagram ? IPPROTO_UDP : IPPROTO_TCP;
    const int32_t timeout =
        timeoutMs > static_cast<uint32_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(timeoutMs);
    return OruGetAddrInfoDns(host, service, &hints, list, timeout, cancel);
}

struct addrinfo* OruTransport_FindAddrInfo(struct addrinfo* list, int preference)
{
    struct addrinfo* firstV4 = nullptr;
    struct addrinfo* firstV6 = nullptr;
    struct addrinfo* lastV4 = nullptr;
    struct addrinfo* lastV6 = nullptr;
    struct addrinfo* first = nullptr;
    for (struct addrinfo* entry = list; entry; entry = entry->ai_next)
    {
        if (entry->ai_family == AF_INET)
        {
            firstV4 = firstV4 ? firstV4 : entry;
            lastV4 = entry;
        }
        else if (entry->ai_family == AF_INET6)
        {
            firstV6 = firstV6 ? firstV6 : entry;
            lastV6 = entry;
        }
        else
            continue;
        first = first ? first : entry;
    }
    switch (preference)
    {
    case ORU_ADDR_PREFER_ANY:
        return first;
    case ORU_ADDR_PREFER_IPV4:
        return firstV4 ? firstV4 : lastV6;
    case ORU_ADDR_PREFER_IPV6:
        return firstV6 ? firstV6 : lastV4;
    case ORU_ADDR_ONLY_IPV4:
        return firstV4;
    case ORU_ADDR_ONLY_IPV6:
        return firstV6;
    default:
        WSASetLastError(WSAEINVAL);
        return nullptr;
    }
}

/* ---- Interfaces ---- */

int OruTransport_DetectInterfaces(char (*slots)[ORU_INTERFACE_SLOT_SIZE])
{
    InterfaceInfo list[ORU_MAX_INTERFACES];
    const int count = ListInterfaces(list);
    if (count < 0)
        return -1;
    int written = 0;
    for (int i = 0; i < count; i++)
    {
        const InterfaceInfo& info = list[i];
        const bool up = (info.flags & _IFF_UP) != 0;
        ORU_WLOG_DBG(
            TAG,
            "[%d] Address: %s Broadcast: %s Netmask: %s %s p2p: %d lo: %d bcast: %d mcast: "
            "%d",
            i, info.address, info.broadcast, info.netmask, up ? "up" : "down",
            (info.flags & _IFF_POINTTOPOINT) ? 1 : 0, (info.flags & _IFF_LOOPBACK) ? 1 : 0,
            (info.flags & _IFF_BROADCAST) ? 1 : 0, (info.flags & _IFF_MULTICAST) ? 1 : 0);
        if (!up || strcmp(info.address, "127.0.0.1") == 0 || strcmp(info.address, "0.0.0.0") == 0 ||
            StartsWith(info.address, "169.254."))
            continue;
        if (slots)
            snprintf(slots[written], ORU_INTERFACE_SLOT_SIZE, "%s", info.address);
        written++;
    }
    return written;
}

char* OruSocket_Interfaces(void)
{
    InterfaceInfo list[ORU_MAX_INTERFACES];
    const int count = ListInterfaces(list);
    if (count < 0)
        return nullptr;
    /* The values are dotted addresses and booleans, so nothing needs
     * escaping. */
    std::string json = "[";
    for (int i = 0; i < count; i++)
    {
        const InterfaceInfo& info = list[i];
        if (i > 0)
            json += ",";
        json += std::string("{\"address\":\"") + info.address + "\",\"broadcast\":\"" +
                info.broadcast + "\",\"netmask\":\"" + info.netmask +
                "\",\"iff_up\":" + (info.flags & _IFF_UP ? "true" : "false") +
                ",\"iff_loopback\":" + (info.flags & _IFF_LOOPBACK ? "true" : "false") +
                ",\"iff_broadcast\":" + (info.flags & _IFF_BROADCAST ? "true" : "false") +
                ",\"iff_multicast\":" + (info.flags & _IFF_MULTICAST ? "true" : "false") + "}";
    }
    json += "]";
    return strdup(json.c_str());
}

void OruSocket_AddressText(const struct sockaddr_storage* address, char* text, size_t size)
{
    if (!text || size == 0)
        return;
    snprintf(text, size, "?");
    if (!address)
        return;
    const void* bytes = nullptr;
    int family = address->ss_family;
    if (family == AF_INET)
        bytes = &reinterpret_cast<const struct sockaddr_in*>(address)->sin_addr;
    else if (family == AF_INET6)
    {
        const struct in6_addr* v6 =
            &reinterpret_cast<const struct sockaddr_in6*>(address)->sin6_addr;
        bytes = v6;
        /* An IPv4 peer of a dual-stack listener arrives as ::ffff:a.b.c.d:
         * it is the same address as a.b.c.d, and every per-address share
         * and wait is keyed by this text, so it is written the IPv4 way. */
        if (IN6_IS_ADDR_V4MAPPED(v6))
        {
            family = AF_INET;
            bytes = &v6->s6_addr[12];
        }
    }
    if (bytes && !inet_ntop(family, bytes, text, static_cast<socklen_t>(size)))
        snprintf(text, size, "?");
}

BOOL OruSocket_PeerText(SOCKET socket, char* text, size_t size)
{
    struct sockaddr_storage address = {};
    socklen_t length = sizeof(address);
    if (socket == INVALID_SOCKET ||
        getpeername(static_cast<int>(socket), reinterpret_cast<struct sockaddr*>(&address),
                    &length) != 0)
    {
        OruSocket_AddressText(nullptr, text, size);
        return FALSE;
    }
    OruSocket_AddressText(&address, text, size);
    return TRUE;
}

int OruSocket_SetDontFrag(SOCKET, BOOL) { return 1; }

/* ---- Thin socket calls ---- */

int OruSocket_WSAEventSelect(SOCKET socket, HANDLE event, long events)
{
    return WSAEventSelect(socket, event, events);
}

int OruSocket_Recv(SOCKET socket, void* buffer, int length, int flags)
{
    return _recv(socket, static_cast<char*>(buffer), length, flags);
}

int OruSocket_RecvFrom(SOCKET socket, void* buffer, int length, int flags, struct sockaddr* from,
                       int* fromLength)
{
    int localLength = 0;
    return _recvfrom(socket, static_cast<char*>(buffer), length, flags, from,
                     fromLength ? fromLength : &localLength);
}

int OruSocket_Send(SOCKET socket, const void* data, int length, int flags)
{
    return _send(socket, static_cast<const char*>(data), length, flags | MSG_NOSIGNAL);
}

int OruSocket_SendTo(SOCKET socket, const void* data, int length, int flags,
                     const struct sockaddr* to, int toLength)
{
    return _sendto(socket, static_cast<const char*>(data), length, flags | MSG_NOSIGNAL, to,
                   toLength);
}

int OruSocket_WSAEventUpdate(SOCKET, HANDLE) { return 0; }
