/*
 * The RPC transport over the core transport (tcp, tls) or a core WebSocket
 * (ws, wss). The WebSocket's data frames are gathered into a receive buffer
 * so that a message split over frames, or several messages in one frame,
 * reach the codec as one contiguous byte stream.
 */
#include "rpc/crake_transport.h"

#include "rtc/bio.h"
#include "rtc/tcp.h"
#include "rtc/transport.h"
#include "rtc/url.h"
#include "rtc/websocket.h"
#include "utils/bip_buffer.h"
#include "utils/callback.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>

#define TAG "CrakeTransport"

struct CrakeTransport
{
    int32_t kind;
    int32_t secure;
    char* host;
    char* url;
    int32_t port;
    OruBipBuffer* receiveBuffer;
    HANDLE connectedEvent;
    HANDLE closedEvent;
    OruTlsVerifyX509Certificate verifyCertificate;
    void* verifyContext;
    OruTransport* transport;
    OruWebSocket* webSocket;
};

namespace
{

using Clock = std::chrono::steady_clock;

uint32_t MsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

int ConnectCore(CrakeTransport* t, uint32_t timeoutMs, HANDLE cancel)
{
    t->transport = OruTransport_New(t->secure ? ORU_TRANSPORT_TLS : 0);
    if (!t->transport)
        return -1;
    if (t->verifyCertificate &&
        !OruTransport_RegisterCallback(t->transport, "VerifyX509Certificate",
                                       OruCallback_Proc(t->verifyCertificate), t->verifyContext))
        return -1;
    SOCKET socket = INVALID_SOCKET;
    const int connected = OruTcp_ConnectResolve(&socket, t->host, t->port, timeoutMs, cancel);
    if (connected <= 0)
        return connected;
    OruBio_Call(OruTransport_GetBio(t->transport, ORU_BIO_TYPE_TCP), ORU_BIO_CTRL_ATTACH_SOCKET,
                &socket, 0);
    if (!t->secure)
        return connected;
    /* The server name goes to the handshake and to the certificate check. */
    if (OruBio_Call(OruTransport_GetBio(t->transport, ORU_BIO_TYPE_TLS), ORU_BIO_CTRL_SET_HOST_NAME,
                    t->host, 0) < 0)
        return -1;
    return OruTransport_TlsConnect(t->transport, timeoutMs, cancel);
}

int ConnectWebSocket(CrakeTransport* t, uint32_t timeoutMs, HANDLE cancel)
{
    t->webSocket = OruWebSocket_New();
    t->receiveBuffer = OruBipBuffer_New(CRAKE_TRANSPORT_BUFFER_SIZE, TRUE);
    if (!t->webSocket || !t->receiveBuffer)
        return -1;
    if (t->verifyCertificate)
        (void)OruWebSocket_BioCall(t->webSocket, ORU_BIO_CTRL_SET_VERIFY_CALLBACK,
                                   reinterpret_cast<void*>(t->verifyCertificate),
                                   reinterpret_cast<intptr_t>(t->verifyContext));
    return OruWebSocket_Open(t->webSocket, t->url, 0, 0, timeoutMs, cancel);
}

/* Kind 1: receives frames into the buffer until count bytes are there. */
int WaitWebSocket(CrakeTransport* t, size_t count, uint32_t timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    OruBipBuffer* buffer = t->receiveBuffer;
    if (OruBipBuffer_UsedSize(buffer) >= count)
        return 1;
    if (!OruBipBuffer_WriteReserve(buffer, count))
    {
        ORU_WLOG_ERR(TAG, "failed to reserve bip buffer write area");
        return -1;
    }
    OruBipBuffer_WriteCommit(buffer, 0);
    while (OruBipBuffer_UsedSize(buffer) < count)
    {
        size_t reserved = 0;
        uint8_t* area =
            OruBipBuffer_WriteTryReserve(buffer, OruBipBuffer_BufferSize(buffer), &reserved);
        if (!area || reserved == 0)
            return -1;
        uint32_t frameFlags = 0;
        const int received = OruWebSocket_Recv(
            t->webSocket, area, reserved > INT_MAX ? INT_MAX : reserved, &frameFlags);
        OruBipBuffer_WriteCommit(buffer, received > 0 ? static_cast<size_t>(received) : 0);
        if (received < 0)
            return -1;
        if (received > 0 || OruBipBuffer_UsedSize(buffer) >= count)
            continue;
        /* Nothing complete yet: a zero time-out ends here, or the link's
         * handles (without the own buffer's) are waited on. */
        const uint32_t left = MsLeft(deadline);
        if (left == 0)
            return 0;
        HANDLE handles[ORU_BIO_REACTOR_MAX + 1];
        const int n = OruWebSocket_GetEventHandles(t->webSocket, handles);
        if (n <= 0)
            return -1;
        const uint32_t wait = oru_wait_multi(static_cast<uint32_t>(n), handles, FALSE, left);
        if (wait == ORU_WAIT_TIMEOUT)
            return 0;
        if (wait == ORU_WAIT_FAILED)
            return -1;
    }
    return 1;
}

} // namespace

CrakeTransport* CrakeTransport_New(void)
{
    CrakeTransport* t = static_cast<CrakeTransport*>(calloc(1, sizeof(CrakeTransport)));
    if (!t)
        return nullptr;
    t->connectedEvent = oru_event_create(TRUE, FALSE);
    t->closedEvent = oru_event_create(TRUE, FALSE);
    if (!t->connectedEvent || !t->closedEvent)
    {
        CrakeTransport_Free(t);
        return nullptr;
    }
    return t;
}

void CrakeTransport_Free(CrakeTransport* t)
{
    if (!t)
        return;
    OruTransport_Free(t->transport);
    OruWebSocket_Free(t->webSocket);
    OruBipBuffer_Free(t->receiveBuffer);
    if (t->connectedEvent)
        oru_event_close(t->connectedEvent);
    if (t->closedEvent)
        oru_event_close(t->closedEvent);
    free(t->host);
    free(t->url);
    free(t);
}

int CrakeTransport_SetUrl(CrakeTransport* t, const char* url)
{
    if (!t || !url)
        return -1;
    OruUrl parts{};
    if (OruUrl_Split(url, &parts, 0) <= 0)
        return -1;
    char* urlCopy = strdup(url);
    if (!urlCopy)
    {
        OruUrl_Free(&parts);
        return -1;
    }
    free(t->url);
    t->url = urlCopy;
    static const struct
    {
        const char* scheme;
        int32_t kind;
        int32_t secure;
    } kSchemes[] = {{"tcp", CRAKE_TRANSPORT_CORE, 0},
                    {"tls", CRAKE_TRANSPORT_CORE, 1},
                    {"ws", CRAKE_TRANSPORT_WEBSOCKET, 0},
                    {"wss", CRAKE_TRANSPORT_WEBSOCKET, 1}};
    for (const auto& entry : kSchemes)
    {
        if (parts.scheme && strcmp(parts.scheme, entry.scheme) == 0)
        {
            t->kind = entry.kind;
            t->secure = entry.secure;
        }
    }
    free(t->host);
    t->host = parts.host;
    parts.host = nullptr;
    t->port = parts.port;
    OruUrl_Free(&parts);
    return 1;
}

int CrakeTransport_Connect(CrakeTransport* t, const char* url, uint32_t timeoutMs, HANDLE cancel)
{
    if (!t)
        return -1;
    if (CrakeTransport_SetUrl(t, url) <= 0 || t->transport || t->webSocket)
        return -1;
    if (t->kind == CRAKE_TRANSPORT_WEBSOCKET)
        return ConnectWebSocket(t, timeoutMs, cancel);
    return ConnectCore(t, timeoutMs, cancel);
}

int CrakeTransport_Accept(CrakeTransport* t, const char* url, SOCKET socket)
{
    if (!t || CrakeTransport_SetUrl(t, url) <= 0 || t->transport || t->webSocket)
        return -1;
    if (t->kind == CRAKE_TRANSPORT_WEBSOCKET)
    {
        t->webSocket = OruWebSocket_New();
        t->receiveBuffer = OruBipBuffer_New(CRAKE_TRANSPORT_BUFFER_SIZE, TRUE);
        if (!t->webSocket || !t->receiveBuffer)
            return -1;
        return OruWebSocket_Accept(t->webSocket, socket, t->url);
    }
    t->transport = OruTransport_New(t->secure ? ORU_TRANSPORT_TLS : 0);
    if (!t->transport)
        return -1;
    OruBio_Call(OruTransport_GetBio(t->transport, ORU_BIO_TYPE_TCP), ORU_BIO_CTRL_ATTACH_SOCKET,
                &socket, 0);
    return t->secure ? OruTransport_TlsAccept(t->transport, 0, nullptr) : 1;
}

int CrakeTransport_SetVerifyCallback(CrakeTransport* t, int control, void* function, void* context)
{
    if (!t)
        return -1;
    if (control != ORU_BIO_CTRL_SET_VERIFY_CALLBACK)
        return 0;
    t->verifyCertificate = reinterpret_cast<OruTlsVerifyX509Certificate>(function);
    t->verifyContext = context;
    return 1;
}

int CrakeTransport_Send(CrakeTransport* t, const void* data, size_t length)
{
    if (!t)
        return -1;
    if (t->kind == CRAKE_TRANSPORT_WEBSOCKET)
        return OruWebSocket_Send(t->webSocket, data, length,
                                 ORU_WEBSOCKET_FLAG_FIN | ORU_WEBSOCKET_FLAG_BINARY);
    return OruTransport_Send(t->transport, data, length);
}

int CrakeTransport_WaitData(CrakeTransport* t, size_t count, uint32_t timeoutMs)
{
    if (!t)
        return -1;
    if (t->kind == CRAKE_TRANSPORT_WEBSOCKET)
        return t->webSocket && t->receiveBuffer ? WaitWebSocket(t, count, timeoutMs) : -1;
    return OruTransport_WaitData(t->transport, count, timeoutMs);
}

const uint8_t* CrakeTransport_ViewData(CrakeTransport* t, size_t count)
{
    if (!t)
        return nullptr;
    if (t->kind == CRAKE_TRANSPORT_WEBSOCKET)
        return OruBipBuffer_ReadReserve(t->receiveBuffer, count);
    return OruTransport_ViewData(t->transport, count);
}

void CrakeTransport_SeekData(CrakeTransport* t, size_t count)
{
    if (!t)
        return;
    if (t->kind != CRAKE_TRANSPORT_WEBSOCKET)
    {
        (void)OruTransport_SeekData(t->transport, count);
        return;
    }
    /* The bytes may lie in both regions of the ring; each commit consumes
     * from one. */
    for (int region = 0; region < 2 && count > 0; region++)
    {
        size_t available = 0;
        if (!OruBipBuffer_ReadTryReserve(t->receiveBuffer, count, &available) || available == 0)
            break;
        OruBipBuffer_ReadCommit(t->receiveBuffer, available);
        count -= available;
    }
}

int CrakeTransport_GetEventHandles(CrakeTransport* t, HANDLE* handles, int* bufferIndex)
{
    if (bufferIndex)
        *bufferIndex = -1;
    if (!t)
        return 0;
    if (t->kind == CRAKE_TRANSPORT_WEBSOCKET)
    {
        if (!t->webSocket || !t->receiveBuffer)
            return 0;
        const int n = OruWebSocket_GetEventHandles(t->webSocket, handles ? handles + 1 : nullptr);
        if (handles)
            handles[0] = OruBipBuffer_GetEvent(t->receiveBuffer);
        if (bufferIndex)
            *bufferIndex = 0;
        return n + 1;
    }
    if (!t->transport)
        return 0;
    const int n = OruTransport_GetEventHandles(t->transport, handles);
    if (bufferIndex && n > 0)
        *bufferIndex = n - 1;
    return n;
}

HANDLE CrakeTransport_GetConnectedEvent(CrakeTransport* t)
{
    return t ? t->connectedEvent : nullptr;
}

HANDLE CrakeTransport_GetClosedEvent(CrakeTransport* t) { return t ? t->closedEvent : nullptr; }

int CrakeTransport_GetKind(CrakeTransport* t) { return t ? t->kind : -1; }
int CrakeTransport_IsSecure(CrakeTransport* t) { return t ? t->secure : -1; }
int CrakeTransport_GetPort(CrakeTransport* t) { return t ? t->port : -1; }
const char* CrakeTransport_GetHost(CrakeTransport* t) { return t ? t->host : nullptr; }

void CrakeTransport_Disconnect(CrakeTransport* t)
{
    if (!t)
        return;
    if (t->transport)
        OruTransport_Disconnect(t->transport);
    if (t->webSocket)
        OruBio_Close(OruWebSocket_GetBio(t->webSocket), 0);
}
