/*
 * The process-wide proxy object and the tunnel set-up through it (HTTP
 * CONNECT, SOCKS 4, 4a and 5). OruProxy_Get and OruProxy_Release may be
 * called from any thread; OruProxy_Connect blocks the connecting thread
 * (the connector's or the WebSocket transport's).
 */
#include "rtc/proxy.h"

#include "rtc/http_message.h"
#include "rtc/name_resolver.h"
#include "rtc/proxy_config.h"
#include "rtc/socket.h"
#include "rtc/tcp.h"
#include "rtc/url.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/stream.h"
#include "utils/timer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <new>
#include <strings.h>

#include <winpr/winsock.h>

#define TAG "OruProxy"

struct OruProxy
{
    OruProxyConfig* config; /* the settings read when the object was made */
    uint8_t detected;       /* a proxy was found and its URL parsed */
    char* url;              /* the detected proxy's URL */
    OruProxyType type;      /* the detected proxy's type */
    char* host;             /* the detected proxy's host */
    uint32_t port;          /* the detected proxy's port */
};

struct OruProxyConnection
{
    OruProxy* proxy;
    char* host;        /* the target host (owned copy) */
    int32_t port;      /* the target port */
    OruBio* bio;       /* the TCP bio of the connection */
    uint32_t timeout;  /* ms, for the TCP connect and each reply */
    HANDLE cancel;     /* optional manual-reset event */
    OruStream* reply;  /* the reply being gathered, from its start to the cursor */
    uint64_t replyDue; /* tick by which the current reply must be complete */
};

namespace
{

/* Size of the stream each request is built in. */
constexpr size_t kRequestSize = 512;
/* Size of the buffer the configuration is asked into. */
constexpr size_t kUrlBufferSize = 512;
/* Longest HTTP CONNECT reply head. */
constexpr size_t kHttpReplyMax = 4096;
/* Longest names in SOCKS 5 and SOCKS 4a requests. */
constexpr size_t kSocks5NameMax = 255;
constexpr size_t kSocks4aNameMax = 502;

const char* const kTypeNames[] = {"NONE",   "HTTP",    "HTTPS",  "SOCKS",
                                  "SOCKS4", "SOCKS4A", "SOCKS5", "SOCKS5H"};

std::mutex gLock;
int gUsers = 0;
OruProxy* gProxy = nullptr;

void FreeProxy(OruProxy* proxy)
{
    if (!proxy)
        return;
    free(proxy->url);
    free(proxy->host);
    OruProxyConfig_Release(proxy->config);
    free(proxy);
}

OruProxy* MakeProxy()
{
    OruProxy* proxy = static_cast<OruProxy*>(calloc(1, sizeof(OruProxy)));
    if (!proxy)
        return nullptr;
    proxy->config = OruProxyConfig_Get();
    if (!proxy->config)
    {
        free(proxy);
        return nullptr;
    }
    OruProxyType type = ORU_PROXY_NONE;
    char* host = nullptr;
    uint32_t port = 0;
    if (OruProxy_Detect(proxy, &type, &host, &port))
    {
        proxy->type = type;
        proxy->host = host;
        proxy->port = port;
        proxy->detected = 1;
    }
    return proxy;
}

/* ---- Reply gathering ---- */

uint32_t ReplyTimeLeft(const OruProxyConnection* c)
{
    if (c->timeout == ORU_WAIT_INFINITE)
        return ORU_WAIT_INFINITE;
    const uint64_t now = OruTime_Get();
    return now >= c->replyDue ? 0 : static_cast<uint32_t>(c->replyDue - now);
}

void BeginReply(OruProxyConnection* c)
{
    OruStream_ResetPosition(c->reply);
    c->replyDue = OruTime_Get() + c->timeout;
}

const uint8_t* ReplyBytes(const OruProxyConnection* c) { return OruStream_Buffer(c->reply); }

bool Cancelled(const OruProxyConnection* c)
{
    return c->cancel && oru_wait_single(c->cancel, 0) == 0;
}

/* ---- Requests ---- */

/* A 512-byte request stream; NULL when memory runs out. */
OruStream* NewRequest() { return OruStream_New(nullptr, kRequestSize, TRUE); }

/* Writes the request in one bio write: 1, or the write result when it is 0
 * or less. Frees the stream. */
int SendRequest(OruProxyConnection* c, OruStream* request)
{
    const int status =
        OruBio_Write(c->bio, OruStream_Buffer(request), OruStream_GetPosition(request), 0);
    OruStream_Free(request);
    return status <= 0 ? status : 1;
}

/* The target's IPv4 address in network order: 1, or the resolution's
 * result when it is 0 or less, or -1. */
int ResolveTarget(OruProxyConnection* c, uint32_t* ipv4)
{
    if (OruTransport_IsAddress(c->host))
        return OruAddr_Parse(c->host, ipv4) ? 1 : -1;
    struct addrinfo* list = nullptr;
    const int resolved =
        OruTransport_GetAddrInfo(c->host, c->port, &list, FALSE, c->timeout, c->cancel);
    if (resolved <= 0)
        return resolved;
    struct addrinfo* entry = OruTransport_FindAddrInfo(list, ORU_ADDR_ONLY_IPV4);
    int status = -1;
    if (entry)
    {
        *ipv4 = reinterpret_cast<const struct sockaddr_in*>(entry->ai_addr)->sin_addr.s_addr;
        status = 1;
    }
    OruFreeAddrInfo(list);
    return status;
}

/* Readies the target of a SOCKS connect request: with resolveName the
 * proxy resolves the host name, which must hold 1 to nameMax bytes;
 * otherwise its IPv4 address is resolved here (ResolveTarget). 1, or the
 * resolution's result when it is 0 or less, or -1. */
int PrepareTarget(OruProxyConnection* c, BOOL resolveName, size_t nameMax, uint32_t* ipv4)
{
    if (!resolveName)
        return ResolveTarget(c, ipv4);
    const size_t nameLength = strlen(c->host);
    return nameLength == 0 || nameLength > nameMax ? -1 : 1;
}

/* One byte of a fixed-size SOCKS reply and the value it must have. */
struct ReplyCheck
{
    size_t index;
    uint8_t expected;
    const char* field; /* named in the warning */
};

/* Receives a fixed-size SOCKS reply of length bytes and checks its bytes in
 * order; the first that differs is logged as "<reply>: unexpected <field>
 * <value>". 1, -1 on a mismatch, or the receive's result when it is 0 or
 * less. */
int RecvFixedReply(OruProxyConnection* c, const char* replyName, size_t length,
                   std::initializer_list<ReplyCheck> checks)
{
    BeginReply(c);
    const int status = OruProxyConnection_RecvData(c, length);
    if (status <= 0)
        return status;
    const uint8_t* reply = ReplyBytes(c);
    for (const ReplyCheck& check : checks)
    {
        if (reply[check.index] != check.expected)
        {
            ORU_WLOG_WARN(TAG, "%s: unexpected %s %d", replyName, check.field, reply[check.index]);
            return -1;
        }
    }
    return 1;
}

/* A host that may stand in a request line: printable, without spaces. */
bool IsSafeHost(const char* host)
{
    if (!host || !*host)
        return false;
    for (const char* p = host; *p; p++)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c <= 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

/* ---- Exchanges ---- */

int ConnectToProxy(OruProxyConnection* c)
{
    SOCKET socket = INVALID_SOCKET;
    const int status = OruTcp_ConnectResolve(
        &socket, c->proxy->host, static_cast<int>(c->proxy->port), c->timeout, c->cancel);
    if (status <= 0)
        return status;
    OruBio_Call(c->bio, ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
    return status;
}

SOCKET SocketOf(OruProxyConnection* c)
{
    SOCKET socket = INVALID_SOCKET;
    OruBio_Call(c->bio, ORU_BIO_CTRL_GET_SOCKET, &socket, 0);
    return socket;
}

int Socks4Exchange(OruProxyConnection* c, BOOL resolveName)
{
    const SOCKET socket = SocketOf(c);
    if (socket != INVALID_SOCKET)
        OruSocket_SetDontFrag(socket, TRUE);
    int status = OruProxyConnection_SendConnect4Req(c, resolveName);
    if (status > 0)
        status = OruProxyConnection_RecvConnect4Rsp(c);
    if (socket != INVALID_SOCKET)
        OruSocket_SetDontFrag(socket, FALSE);
    return status;
}

int Socks5Exchange(OruProxyConnection* c, BOOL resolveName)
{
    if (resolveName && strlen(c->host) > kSocks5NameMax)
        return -1;
    const SOCKET socket = SocketOf(c);
    if (socket != INVALID_SOCKET)
        OruSocket_SetDontFrag(socket, TRUE);
    int status = OruProxyConnection_SendHandshakeReq(c);
    if (status > 0)
        status = OruProxyConnection_RecvHandshakeRsp(c);
    if (status > 0)
        status = OruProxyConnection_SendConnect5Req(c, resolveName);
    if (status > 0)
        status = OruProxyConnection_RecvConnect5Rsp(c);
    if (socket != INVALID_SOCKET)
        OruSocket_SetDontFrag(socket, FALSE);
    return status;
}

int HttpExchange(OruProxyConnection* c)
{
    const int status = OruProxyConnection_SendHttpConnectReq(c);
    return status > 0 ? OruProxyConnection_RecvHttpConnectRsp(c) : status;
}

int RunTunnel(OruProxyConnection* c)
{
    int status = ConnectToProxy(c);
    if (status <= 0)
        return status;
    switch (c->proxy->type)
    {
    case ORU_PROXY_HTTP:
    case ORU_PROXY_HTTPS:
        return HttpExchange(c);
    case ORU_PROXY_SOCKS4:
        return Socks4Exchange(c, FALSE);
    case ORU_PROXY_SOCKS4A:
        return Socks4Exchange(c, TRUE);
    case ORU_PROXY_SOCKS5:
        return Socks5Exchange(c, FALSE);
    case ORU_PROXY_SOCKS5H:
        return Socks5Exchange(c, TRUE);
    case ORU_PROXY_SOCKS:
        status = Socks4Exchange(c, FALSE);
        if (status >= 0)
            return status;
        /* The proxy may speak only SOCKS 5: try again on a fresh
         * connection. A time-out or cancel (0) is not retried. */
        OruBio_Close(c->bio, 0);
        status = ConnectToProxy(c);
        return status > 0 ? Socks5Exchange(c, FALSE) : status;
    default:
        return status;
    }
}

} // namespace

const char* OruProxyType_GetName(OruProxyType type)
{
    return type >= ORU_PROXY_NONE && type <= ORU_PROXY_SOCKS5H ? kTypeNames[type] : "UNKNOWN";
}

/* ---- The proxy object ---- */

OruProxy* OruProxy_Get(void)
{
    std::lock_guard<std::mutex> guard(gLock);
    if (++gUsers == 1)
        gProxy = MakeProxy();
    return gProxy;
}

void OruProxy_Release(void)
{
    std::lock_guard<std::mutex> guard(gLock);
    if (gUsers == 0 || --gUsers > 0)
        return;
    FreeProxy(gProxy);
    gProxy = nullptr;
}

BOOL OruProxy_IsEnabled(OruProxy* proxy, const char* address)
{
    if (!proxy || !proxy->detected)
        return FALSE;
    return OruProxyConfig_UseProxyForAddress(proxy->config, address);
}

int OruProxy_GetProxy(OruProxy* proxy, OruProxyType type, char* buffer, size_t size)
{
    if (!proxy)
        return -1;
    return OruProxyConfig_GetProxyForScheme(proxy->config, OruProxyType_GetName(type), buffer,
                                            size);
}

const char* OruProxy_GetUrl(OruProxy* proxy)
{
    return proxy && proxy->detected ? proxy->url : nullptr;
}

BOOL OruProxy_Parse(const char* url, OruProxyType* type, char** host, uint32_t* port)
{
    if (!url || !type || !host || !port)
        return FALSE;
    *type = ORU_PROXY_NONE;
    OruUrl parts = {};
    if (OruUrl_Split(url, &parts, 0) != 1)
        return FALSE;
    const char* scheme = parts.scheme ? parts.scheme : "";
    if (strncasecmp(scheme, "http", 4) == 0)
    {
        if (strcasecmp(scheme, "http") == 0)
            *type = ORU_PROXY_HTTP;
        else if (strcasecmp(scheme, "https") == 0)
            *type = ORU_PROXY_HTTPS;
    }
    else if (strncasecmp(scheme, "socks", 5) == 0)
    {
        const struct
        {
            const char* name;
            OruProxyType type;
        } socks[] = {{"socks", ORU_PROXY_SOCKS},
                     {"socks4", ORU_PROXY_SOCKS4},
                     {"socks4a", ORU_PROXY_SOCKS4A},
                     {"socks5", ORU_PROXY_SOCKS5},
                     {"socks5h", ORU_PROXY_SOCKS5H}};
        for (const auto& entry : socks)
        {
            if (strcasecmp(scheme, entry.name) == 0)
                *type = entry.type;
        }
    }
    char* copy = parts.host ? strdup(parts.host) : nullptr;
    const int32_t splitPort = parts.port;
    OruUrl_Free(&parts);
    if (!copy)
        return FALSE;
    *host = copy;
    *port = static_cast<uint32_t>(splitPort);
    return TRUE;
}

BOOL OruProxy_Detect(OruProxy* proxy, OruProxyType* type, char** host, uint32_t* port)
{
    if (!proxy || !type || !host || !port)
        return FALSE;
    char url[kUrlBufferSize] = {};
    bool found = false;
    for (const char* key : {"socks", "https", "http"})
    {
        if (OruProxyConfig_GetProxyForScheme(proxy->config, key, url, sizeof(url)) > 0)
        {
            found = true;
            break;
        }
    }
    if (!found)
        return FALSE;
    ORU_WLOG_DBG(TAG, "proxyUrl: %s", url);
    if (!OruProxy_Parse(url, type, host, port))
        return FALSE;
    char* copy = strdup(url);
    if (!copy)
    {
        free(*host);
        *host = nullptr;
        return FALSE;
    }
    free(proxy->url);
    proxy->url = copy;
    return TRUE;
}

int OruProxy_Connect(OruProxy* proxy, OruBio* bio, const char* host, int port, uint32_t timeoutMs,
                     HANDLE cancel)
{
    if (!proxy || !proxy->detected || !bio || !host)
        return -1;
    OruProxyConnection connection = {};
    connection.proxy = proxy;
    connection.host = strdup(host);
    connection.port = port;
    connection.bio = bio;
    connection.timeout = timeoutMs;
    connection.cancel = cancel;
    connection.reply = OruStream_New(nullptr, kRequestSize, TRUE);
    if (!connection.host || !connection.reply)
    {
        free(connection.host);
        OruStream_Free(connection.reply);
        return -1;
    }
    ORU_WLOG_DBG(TAG, "Connecting to %s:%d through %s:%d %s proxy", host, port, proxy->host,
                 static_cast<int>(proxy->port), OruProxyType_GetName(proxy->type));
    const int status = RunTunnel(&connection);
    free(connection.host);
    OruStream_Free(connection.reply);
    return status;
}

/* ---- Steps ---- */

int OruProxyConnection_RecvData(OruProxyConnection* c, size_t size)
{
    if (!c || !OruStream_EnsureRemainingCapacity(c->reply, size))
        return -1;
    size_t got = 0;
    while (got < size)
    {
        OruBioReactor reactor;
        OruBioReactor_Init(&reactor);
        OruBio_Event(c->bio, &reactor, ORU_BIO_EVENT_DEFAULT);
        if (c->cancel)
            OruBioReactor_AddEvent(&reactor, c->cancel);
        const uint32_t left = ReplyTimeLeft(c);
        const int wait = OruBioReactor_Wait(&reactor, left);
        if (wait == ORU_BIO_WAIT_TIMEOUT || Cancelled(c))
            return 0;
        if (wait < 0)
            return -1;
        const int count = OruBio_Read(c->bio, OruStream_Pointer(c->reply), size - got, 0);
        if (count < 0)
            return count;
        if (count == 0 && left == 0)
            return 0;
        OruStream_Seek(c->reply, static_cast<size_t>(count));
        got += static_cast<size_t>(count);
    }
    return 1;
}

int OruProxyConnection_SendHandshakeReq(OruProxyConnection* c)
{
    OruStream* request = NewRequest();
    if (!request)
        return -1;
    OruStream_WriteU8(request, 0x05); /* version */
    OruStream_WriteU8(request, 0x01); /* one method */
    OruStream_WriteU8(request, 0x00); /* no authentication */
    return SendRequest(c, request);
}

int OruProxyConnection_RecvHandshakeRsp(OruProxyConnection* c)
{
    return RecvFixedReply(c, "SOCKS5_HANDSHAKE_RSP", 2,
                          {{0, 0x05, "version"}, {1, 0x00, "method"}});
}

int OruProxyConnection_SendConnect5Req(OruProxyConnection* c, BOOL resolveName)
{
    uint32_t ipv4 = 0;
    const int target = PrepareTarget(c, resolveName, kSocks5NameMax, &ipv4);
    if (target <= 0)
        return target;
    const size_t nameLength = strlen(c->host);
    OruStream* request = NewRequest();
    if (!request)
        return -1;
    OruStream_WriteU8(request, 0x05); /* version */
    OruStream_WriteU8(request, 0x01); /* connect */
    OruStream_WriteU8(request, 0x00); /* reserved */
    if (resolveName)
    {
        OruStream_WriteU8(request, 0x03); /* domain name */
        OruStream_WriteU8(request, static_cast<uint8_t>(nameLength));
        OruStream_Write(request, c->host, nameLength);
    }
    else
    {
        OruStream_WriteU8(request, 0x01); /* IPv4 */
        OruStream_Write(request, &ipv4, 4);
    }
    OruStream_WriteU16BE(request, static_cast<uint16_t>(c->port));
    return SendRequest(c, request);
}

int OruProxyConnection_RecvConnect5Rsp(OruProxyConnection* c)
{
    return RecvFixedReply(c, "SOCKS5_CONNECT_RSP", 10,
                          {{3, 0x01, "address type"}, {0, 0x05, "version"}, {1, 0x00, "reply"}});
}

int OruProxyConnection_SendConnect4Req(OruProxyConnection* c, BOOL resolveName)
{
    uint32_t ipv4 = 0;
    const int target = PrepareTarget(c, resolveName, kSocks4aNameMax, &ipv4);
    if (target <= 0)
        return target;
    if (resolveName)
        ipv4 = htonl(0x00000001); /* 0.0.0.1: the name follows */
    const size_t nameLength = strlen(c->host);
    OruStream* request = NewRequest();
    if (!request)
        return -1;
    OruStream_WriteU8(request, 0x04); /* version */
    OruStream_WriteU8(request, 0x01); /* connect */
    OruStream_WriteU16BE(request, static_cast<uint16_t>(c->port));
    OruStream_Write(request, &ipv4, 4);
    OruStream_WriteU8(request, 0x00); /* empty user id */
    if (resolveName)
    {
        OruStream_Write(request, c->host, nameLength);
        OruStream_WriteU8(request, 0x00);
    }
    return SendRequest(c, request);
}

int OruProxyConnection_RecvConnect4Rsp(OruProxyConnection* c)
{
    return RecvFixedReply(c, "SOCKS4_CONNECT_RSP", 8, {{0, 0x00, "version"}, {1, 90, "result"}});
}

int OruProxyConnection_SendHttpConnectReq(OruProxyConnection* c)
{
    if (!IsSafeHost(c->host))
        return -1;
    OruStream* request = NewRequest();
    if (!request)
        return -1;
    if (OruStream_Format(request, "CONNECT %s:%d HTTP/1.1\r\n", c->host, c->port) < 0 ||
        OruStream_Format(request, "Host: %s:%d\r\n", c->host, c->port) < 0 ||
        OruStream_Format(request, "Proxy-Connection: Keep-Alive\r\n") < 0 ||
        OruStream_Format(request, "\r\n") < 0)
    {
        OruStream_Free(request);
        return -1;
    }
    return SendRequest(c, request);
}

int OruProxyConnection_RecvHttpConnectRsp(OruProxyConnection* c)
{
    static const char kMarker[] = "\r\n\r\n";
    BeginReply(c);
    size_t total = 0;
    bool found = false;
    int status = 1;
    while (total < kHttpReplyMax)
    {
        /* Read no further than where the blank line could end at the
         * earliest, so no byte of the tunnelled stream is taken. */
        const uint8_t* bytes = ReplyBytes(c);
        size_t matched = 0;
        for (size_t k = std::min<size_t>(3, total); k > 0 && matched == 0; k--)
        {
            if (memcmp(bytes + total - k, kMarker, k) == 0)
                matched = k;
        }
        const size_t want = std::min(4 - matched, kHttpReplyMax - total);
        status = OruProxyConnection_RecvData(c, want);
        if (status <= 0)
        {
            total = OruStream_GetPosition(c->reply);
            break;
        }
        total += want;
        if (total >= 4 && memcmp(ReplyBytes(c) + total - 4, kMarker, 4) == 0)
        {
            found = true;
            break;
        }
    }
    if (status == 0 && Cancelled(c))
        return 0;
    if (total <= 15)
    {
        ORU_WLOG_WARN(TAG, "HTTP_PROXY_RSP: invalid response size: %d", static_cast<int>(total));
        return -1;
    }
    if (!found)
    {
        ORU_WLOG_WARN(TAG, "HTTP_PROXY_RSP: could not find header end marker");
        return -1;
    }
    char** lines = nullptr;
    const int count =
        OruHttp_SplitHeaderLines(reinterpret_cast<const char*>(ReplyBytes(c)), total, &lines);
    if (count < 0)
    {
        ORU_WLOG_WARN(TAG, "HTTP_PROXY_RSP: invalid http headers");
        return -1;
    }
    int code = 0;
    const int parsed =
        OruHttp_ParseStatusLine(count > 0 ? lines[0] : nullptr, nullptr, nullptr, &code, nullptr);
    if (parsed < 0)
    {
        free(lines);
        return parsed;
    }
    if (code != 200)
    {
        for (int i = 0; i < count; i++)
            ORU_WLOG_WARN(TAG, "%s", lines[i]);
    }
    free(lines);
    return code >= 200 && code <= 299 ? 1 : -1;
}
