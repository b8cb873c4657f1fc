/*
 * The session transport: chain set-up by flags, the receive buffer and its
 * wait, the TLS handshake entry points, callbacks, the peer certificate,
 * the release of own and attached chains, and the bio that wraps a
 * transport. The receiver functions run on the session's receive thread,
 * Send on its writers under the session's write lock, Disconnect on any
 * thread, the rest on the owner's thread.
 */
#include "rtc/transport.h"

#include "rtc/tcp.h"
#include "rtc/tls.h"
#include "rtc/websocket.h"
#include "utils/bip_buffer.h"
#include "utils/log_macros.h"
#include "utils/timer.h"

#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#define TAG "OruTransport"

struct OruTransport
{
    uint32_t flags = 0;
    OruBio* chain = nullptr;         /* top of the chain */
    OruCert* ownCert = nullptr;      /* owned */
    OruBipBuffer* buffer = nullptr;  /* receive buffer, no lock */
    OruCallback callbacks[3];        /* "VerifyX509Certificate", "OnClose" */
    std::atomic<bool> closed{false}; /* the chain was closed, "OnClose" called */
    /* Disconnect calls running, under closeLock: Free waits until none is. */
    std::mutex closeLock;
    std::condition_variable closeIdle;
    int disconnecting = 0;
    OruTcp* tcp = nullptr; /* own layers and their bios */
    OruBio* tcpBio = nullptr;
    OruTls* tls = nullptr;
    OruBio* tlsBio = nullptr;
    OruWebSocket* ws = nullptr;
    void* mockContext = nullptr;
    OruTransportMockFree mockFree = nullptr;
    bool drained = false; /* the last read took all the chain had; receive thread only */
};

namespace
{

const OruCallback kCallbackTemplate[] = {
    {"VerifyX509Certificate", nullptr, nullptr},
    {"OnClose", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

/* A TCP bio over a new layer, not owner: the transport frees the layer. */
bool MakeTcp(OruTransport* transport)
{
    transport->tcpBio = OruTcp_NewBio(0);
    transport->tcp = static_cast<OruTcp*>(OruBio_GetContext(transport->tcpBio));
    return transport->tcpBio != nullptr;
}

bool MakeChain(OruTransport* transport, uint32_t flags)
{
    if (flags & ORU_TRANSPORT_BIO)
        return true;
    if (flags & ORU_TRANSPORT_WS)
    {
        transport->ws = OruWebSocket_New();
        transport->chain = OruWebSocket_GetBio(transport->ws);
        return transport->chain && OruBio_Init(transport->chain, 0) == 1;
    }
    if (flags & ORU_TRANSPORT_MOCK)
        return false;
    if (!MakeTcp(transport))
        return false;
    transport->chain = transport->tcpBio;
    if (flags & ORU_TRANSPORT_TLS)
    {
        /* Not owner either: the transport frees the TLS layer too. */
        transport->tlsBio = OruTls_NewBio(0);
        transport->tls = static_cast<OruTls*>(OruBio_GetContext(transport->tlsBio));
        if (!transport->tlsBio)
            return false;
        OruBio_SetNext(transport->tlsBio, transport->tcpBio);
        transport->chain = transport->tlsBio;
    }
    return true;
}

/* Frees an attached chain from the top: WebSocket, TLS and TCP bios are
 * closed and freed with their layers (by the bio's Uninit when it is owner,
 * else here); bios of other types belong to someone else and are skipped. */
void ReleaseAttachedChain(OruBio* bio)
{
    while (bio)
    {
        OruBio* next = OruBio_GetNext(bio);
        const bool owner = OruBio_IsOwner(bio) == TRUE;
        void* layer = OruBio_GetContext(bio);
        switch (OruBio_GetType(bio))
        {
        case ORU_BIO_TYPE_WEBSOCKET:
            OruBio_Close(bio, 0);
            if (owner || !layer)
                OruBio_Free(bio);
            else
                OruWebSocket_Free(static_cast<OruWebSocket*>(layer)); /* frees its bio */
            break;
        case ORU_BIO_TYPE_TLS:
            OruBio_Close(bio, 0);
            if (!owner)
            {
                OruBio_SetContext(bio, nullptr);
                OruTls_Free(static_cast<OruTls*>(layer));
            }
            OruBio_Free(bio);
            break;
        case ORU_BIO_TYPE_TCP:
            OruBio_Close(bio, 0);
            OruBio_Free(bio);
            if (!owner)
                OruTcp_Free(static_cast<OruTcp*>(layer));
            break;
        default:
            break;
        }
        bio = next;
    }
}

/* Frees the own chain: the WebSocket with its own chain, or the TLS layer
 * and bio, then the TCP bio and layer. */
void ReleaseOwnChain(OruTransport* transport)
{
    OruWebSocket_Free(transport->ws);
    /* Each layer is detached from its bio before either is freed. */
    OruBio_SetContext(transport->tlsBio, nullptr);
    OruTls_Free(transport->tls);
    OruBio_Free(transport->tlsBio);
    OruBio_Free(transport->tcpBio);
    OruTcp_Free(transport->tcp);
    transport->ws = nullptr;
    transport->tls = nullptr;
    transport->tlsBio = nullptr;
    transport->tcpBio = nullptr;
    transport->tcp = nullptr;
}

void FreeRecord(OruTransport* transport)
{
    OruBipBuffer_Free(transport->buffer);
    if (transport->flags & ORU_TRANSPORT_BIO)
        ReleaseAttachedChain(transport->chain);
    else
        ReleaseOwnChain(transport);
    transport->chain = nullptr;
    if (transport->mockFree && transport->mockContext)
        transport->mockFree(transport->mockContext);
    OruCert_Free(transport->ownCert);
    delete transport;
}

OruTransport* Make(uint32_t flags)
{
    OruTransport* transport = new (std::nothrow) OruTransport;
    if (!transport)
        return nullptr;
    transport->flags = flags;
    OruCallback_Init(transport->callbacks, kCallbackTemplate);
    transport->buffer = OruBipBuffer_New(ORU_TRANSPORT_BUFFER_SIZE, FALSE);
    if (!transport->buffer || !MakeChain(transport, flags))
    {
        transport->closed = true;
        FreeRecord(transport);
        return nullptr;
    }
    return transport;
}

int BadBioType(OruBio* bio, const char* call)
{
    ORU_WLOG_ERR(TAG, "Unexpected BIO type! %d (%s)", static_cast<int>(OruBio_GetType(bio)), call);
    return -1;
}

uint32_t TimeLeft(OruTimer* timer) { return OruTimer_GetTimeout(timer, 0); }

/* ---- The transport bio ---- */

OruTransport* TransportOf(OruBio* bio)
{
    return bio ? static_cast<OruTransport*>(bio->context) : nullptr;
}

int TransportInit(OruBio* bio, uint32_t flags)
{
    if (bio)
        bio->flags |= flags;
    return 1;
}

int TransportUninit(OruBio*) { return 1; }

int TransportEvent(OruBio* bio, OruBioReactor* reactor, uint32_t flags)
{
    OruTransport* transport = TransportOf(bio);
    if (!transport)
        return 0;
    if ((flags & ORU_BIO_EVENT_READ) && transport->buffer)
        OruBioReactor_AddEvent(reactor, OruBipBuffer_GetEvent(transport->buffer));
    if (transport->chain)
        OruBio_Event(transport->chain, reactor, flags);
    return 0;
}

int TransportCall(OruBio*, int, void*, intptr_t) { return -1; }

int TransportRead(OruBio* bio, void* buffer, size_t size, uint32_t)
{
    if (!buffer)
        return -1;
    return OruTransport_Recv(TransportOf(bio), buffer, size);
}

int TransportWrite(OruBio* bio, const void* data, size_t length, uint32_t)
{
    return OruTransport_Send(TransportOf(bio), data, length);
}

int TransportClose(OruBio*, uint32_t) { return 1; }

OruBioDef MakeTransportDef()
{
    OruBioDef def{};
    def.type = ORU_BIO_TYPE_TRANSPORT;
    strcpy(def.name, "OruTransport");
    def.Init = TransportInit;
    def.Uninit = TransportUninit;
    def.Event = TransportEvent;
    def.Call = TransportCall;
    def.Read = TransportRead;
    def.Write = TransportWrite;
    def.Close = TransportClose;
    return def;
}

} // namespace

OruTransport* OruTransport_New(uint32_t flags)
{
    OruTransport* transport = Make(flags);
    if (!transport)
        ORU_WLOG_WARN(TAG, "OruTransport_Init failure");
    return transport;
}

OruTransport* OruTransport_Create(uint32_t flags) { return OruTransport_New(flags); }

void OruTransport_Free(OruTransport* transport)
{
    if (!transport)
        return;
    if (!transport->closed.load())
        OruTransport_Disconnect(transport);
    /* A Disconnect on another thread may still be in the chain's close or
     * in "OnClose": the record outlives it. */
    {
        std::unique_lock<std::mutex> guard(transport->closeLock);
        transport->closeIdle.wait(guard, [transport] { return transport->disconnecting == 0; });
    }
    FreeRecord(transport);
}

int OruTransport_Disconnect(OruTransport* transport)
{
    if (!transport)
        return -1;
    {
        std::lock_guard<std::mutex> guard(transport->closeLock);
        transport->disconnecting++;
    }
    if (transport->chain)
        OruBio_Close(transport->chain, 0);
    if (!transport->closed.exchange(true))
    {
        const OruCallback* entry = OruCallback_Find(transport->callbacks, "OnClose", TRUE);
        if (entry)
            OruCallback_Function<int(void*)>(entry)(entry->context);
    }
    std::lock_guard<std::mutex> guard(transport->closeLock);
    if (--transport->disconnecting == 0)
        transport->closeIdle.notify_all();
    return 1;
}

int OruTransport_TlsConnect(OruTransport* transport, uint32_t timeoutMs, HANDLE cancel)
{
    if (!transport)
        return -1;
    if (transport->flags & ORU_TRANSPORT_BIO)
    {
        OruBio* top = transport->chain;
        if (OruBio_GetType(top) == ORU_BIO_TYPE_WEBSOCKET)
            return 1;
        if (OruBio_GetType(top) == ORU_BIO_TYPE_TLS)
            return OruTls_Connect(static_cast<OruTls*>(OruBio_GetContext(top)), timeoutMs, cancel);
        return BadBioType(top, "TlsConnect");
    }
    return transport->tls ? OruTls_Connect(transport->tls, timeoutMs, cancel) : 1;
}

int OruTransport_TlsAccept(OruTransport* transport, uint32_t timeoutMs, HANDLE cancel)
{
    if (!transport)
        return -1;
    if (timeoutMs == 0)
        timeoutMs = ORU_TRANSPORT_TLS_TIMEOUT;
    if (transport->flags & ORU_TRANSPORT_BIO)
    {
        OruBio* top = transport->chain;
        if (OruBio_GetType(top) == ORU_BIO_TYPE_WEBSOCKET)
            return 1;
        if (OruBio_GetType(top) == ORU_BIO_TYPE_TLS)
            return OruTls_Accept(static_cast<OruTls*>(OruBio_GetContext(top)), timeoutMs, cancel);
        return BadBioType(top, "TlsAccept");
    }
    return transport->tls ? OruTls_Accept(transport->tls, timeoutMs, cancel) : -1;
}

int OruTransport_BioAccept(OruTransport* transport, OruBio* chain)
{
    if (!transport || !chain || !(transport->flags & ORU_TRANSPORT_BIO) || transport->chain)
        return -1;
    transport->chain = chain;
    return 1;
}

int OruTransport_Send(OruTransport* transport, const void* data, size_t length)
{
    if (!transport)
        return -1;
    return OruBio_Write(transport->chain, data, length, 0);
}

namespace
{

/* The socket under the chain's TCP layer, or -1 without one. */
int ChainSocket(OruTransport* transport)
{
    OruBio* tcp = OruTransport_GetBio(transport, ORU_BIO_TYPE_TCP);
    SOCKET socket = INVALID_SOCKET;
    if (!tcp || OruBio_Call(tcp, ORU_BIO_CTRL_GET_SOCKET, &socket, 0) < 0 ||
        socket == INVALID_SOCKET)
        return -1;
    return static_cast<int>(socket);
}

} // namespace

int64_t OruTransport_GetUnsent(OruTransport* transport)
{
    const int socket = ChainSocket(transport);
    if (socket < 0)
        return -1;
    int queued = 0;
    if (ioctl(socket, SIOCOUTQ, &queued) != 0)
        return -1;
    return queued;
}

bool OruTransport_IsPeerGone(OruTransport* transport)
{
    const int socket = ChainSocket(transport);
    if (socket < 0)
        return false;
    /* POLLRDHUP tells the peer's end even while bytes it sent before are
     * still unread. */
    struct pollfd p = {socket, POLLRDHUP, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

int OruTransport_WaitData(OruTransport* transport, size_t size, uint32_t timeoutMs)
{
    return OruTransport_WaitDataOrCancel(transport, size, timeoutMs, nullptr);
}

namespace
{

/* Waits on the chain's handles, and on cancel when given: the handle's
 * index, ORU_BIO_WAIT_TIMEOUT, ORU_TRANSPORT_WAIT_CANCELLED or -1. The
 * chain's handles come first, so data that has arrived wins over the
 * cancel. */
int WaitChain(OruBio* chain, uint32_t timeoutMs, HANDLE cancel)
{
    if (!cancel)
        return OruBio_Wait(chain, timeoutMs, ORU_BIO_EVENT_DEFAULT);
    OruBioReactor reactor;
    OruBioReactor_Init(&reactor);
    OruBio_Event(chain, &reactor, ORU_BIO_EVENT_DEFAULT);
    const int cancelIndex = static_cast<int>(reactor.count);
    if (!OruBioReactor_AddEvent(&reactor, cancel))
        return -1;
    const int wait = OruBioReactor_Wait(&reactor, timeoutMs);
    return wait == cancelIndex ? ORU_TRANSPORT_WAIT_CANCELLED : wait;
}

} // namespace

int OruTransport_WaitDataOrCancel(OruTransport* transport, size_t size, uint32_t timeoutMs,
                                  HANDLE cancel)
{
    if (!transport || !transport->buffer || !transport->chain || size > ORU_TRANSPORT_MAX_WAIT)
        return -1;
    OruTimer timer;
    OruTimer_Create(&timer, static_cast<int32_t>(timeoutMs > INT32_MAX ? INT32_MAX : timeoutMs), 0);
    OruTimer_Start(&timer, 0);
    OruBipBuffer* buffer = transport->buffer;
    if (OruBipBuffer_UsedSize(buffer) >= size)
        return 1;
    if (!OruBipBuffer_Grow(buffer, size))
    {
        ORU_WLOG_ERR(TAG, "failed to reserve bip buffer write area");
        return -1;
    }
    for (;;)
    {
        /* When the last read emptied the chain, more bytes are unlikely to be
         * there yet: wait first rather than spend a read that would find
         * nothing. */
        if (transport->drained)
        {
            const int wait = WaitChain(transport->chain, TimeLeft(&timer), cancel);
            if (wait == ORU_BIO_WAIT_TIMEOUT)
                return 0;
            if (wait == ORU_TRANSPORT_WAIT_CANCELLED)
                return wait;
            if (wait < 0)
                return -1;
        }
        /* The message continues right after the bytes held (the buffer
         * gathers them first when the space there is short), so it never
         * wraps and ViewData finds it contiguous; the read takes all the
         * space there, which is as much as the chain has. */
        size_t reserved = 0;
        uint8_t* area = OruBipBuffer_WriteReserveFor(buffer, size, &reserved);
        if (!area)
            return -1;
        /* With a cancel, a read takes what is there and never waits
         * itself (a TLS layer would wait for the rest of a record): the
         * waiting is done above, where the cancel is heard. */
        const int count =
            OruBio_Read(transport->chain, area, reserved > INT_MAX ? INT_MAX : reserved,
                        cancel ? 0 : TimeLeft(&timer));
        OruBipBuffer_WriteCommit(buffer, count > 0 ? static_cast<size_t>(count) : 0);
        if (count < 0)
            return -1;
        /* A read that did not fill the space took everything there was. */
        transport->drained = static_cast<size_t>(count) < reserved;
        if (OruBipBuffer_UsedSize(buffer) >= size)
            return 1;
    }
}

const uint8_t* OruTransport_ViewData(OruTransport* transport, size_t size)
{
    if (!transport || !transport->buffer)
        return nullptr;
    return OruBipBuffer_ReadReserve(transport->buffer, size);
}

int OruTransport_SeekData(OruTransport* transport, size_t size)
{
    if (!transport || !transport->buffer)
        return 0;
    /* The bytes may lie in both regions of the ring; each commit consumes
     * from one. */
    for (int region = 0; region < 2 && size > 0; region++)
    {
        size_t available = 0;
        if (!OruBipBuffer_ReadTryReserve(transport->buffer, size, &available) || available == 0)
            break;
        OruBipBuffer_ReadCommit(transport->buffer, available);
        size -= available;
    }
    return 1;
}

int OruTransport_Recv(OruTransport* transport, void* buffer, size_t size)
{
    if (!transport || !transport->buffer)
        return -1;
    if (size == 0)
        return 0;
    const int64_t count = OruBipBuffer_Read(transport->buffer, static_cast<uint8_t*>(buffer),
                                            size > INT_MAX ? INT_MAX : size);
    return static_cast<int>(count);
}

int OruTransport_GetEventHandles(OruTransport* transport, HANDLE* handles)
{
    if (!transport)
        return 0;
    OruBioReactor reactor;
    OruBioReactor_Init(&reactor);
    if (transport->chain)
        OruBio_Event(transport->chain, &reactor, ORU_BIO_EVENT_DEFAULT);
    int count = static_cast<int>(reactor.count);
    if (handles)
    {
        memcpy(handles, reactor.handles, reactor.count * sizeof(HANDLE));
        if (transport->buffer)
            handles[count] = OruBipBuffer_GetEvent(transport->buffer);
    }
    return transport->buffer ? count + 1 : count;
}

OruCert* OruTransport_GetCert(OruTransport* transport)
{
    if (!transport)
        return nullptr;
    /* The TLS layer may lie under a WebSocket ("wss"). */
    OruBio* tls = OruBio_FindByType(transport->chain, ORU_BIO_TYPE_TLS);
    if (!tls)
        tls = transport->tlsBio;
    const int length = OruBio_Call(tls, ORU_BIO_CTRL_GET_PEER_CERTIFICATE, nullptr, 0);
    if (length <= 0)
        return nullptr;
    std::vector<uint8_t> der;
    try
    {
        der.resize(static_cast<size_t>(length));
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
    if (OruBio_Call(tls, ORU_BIO_CTRL_GET_PEER_CERTIFICATE, der.data(), length) != length)
        return nullptr;
    OruCert* cert = OruCert_New();
    if (cert && OruCert_ParseData(cert, der.data(), der.size(), ORU_CERT_FORMAT_DER) != 0)
    {
        OruCert_Free(cert);
        return nullptr;
    }
    return cert;
}

int OruTransport_SetCert(OruTransport* transport, OruCert* cert)
{
    if (!transport)
        return -1;
    if (transport->ownCert != cert)
        OruCert_Free(transport->ownCert);
    transport->ownCert = cert;
    if (transport->chain)
        OruBio_Call(transport->chain, ORU_BIO_CTRL_SET_CERTIFICATE, cert, 0);
    return 1;
}

int OruTransport_RegisterCallback(OruTransport* transport, const char* name,
                                  OruCallbackProc function, void* context)
{
    if (!transport || !name || !OruCallback_Register(transport->callbacks, name, function, context))
        return 0;
    if (strcmp(name, "VerifyX509Certificate") == 0 && transport->chain)
    {
        OruBio_Call(transport->chain, ORU_BIO_CTRL_SET_VERIFY_CALLBACK,
                    reinterpret_cast<void*>(function), reinterpret_cast<intptr_t>(context));
    }
    return 1;
}

OruBio* OruTransport_GetBio(OruTransport* transport, uint32_t type)
{
    if (!transport)
        return nullptr;
    OruBio* bio = OruBio_FindByType(transport->chain, type);
    if (bio)
        return bio;
    if (type == ORU_BIO_TYPE_TLS)
        return transport->tlsBio;
    if (type == ORU_BIO_TYPE_TCP)
        return transport->tcpBio;
    return nullptr;
}

void OruTransport_SetMockContext(OruTransport* transport, void* context,
                                 OruTransportMockFree release)
{
    if (!transport)
        return;
    transport->mockContext = context;
    transport->mockFree = release;
}

void* OruTransport_GetMockContext(OruTransport* transport)
{
    return transport ? transport->mockContext : nullptr;
}

const OruBioDef* OruTransportBio_Def(void)
{
    static const OruBioDef def = MakeTransportDef();
    return &def;
}
