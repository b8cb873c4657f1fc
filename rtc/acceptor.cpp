/*
 * Protocol hints and the acceptor: classification of the first four bytes
 * of an accepted connection and the server side of its chain. Runs on the
 * thread that classifies the connection.
 */
#include "rtc/acceptor.h"

#include "rtc/layer_stack.h"
#include "rtc/tcp.h"
#include "rtc/tls.h"
#include "rtc/websocket.h"

#include <cstdlib>
#include <cstring>

#include <winpr/synch.h>
#include <winpr/winsock.h>

struct OruAcceptor
{
    SOCKET socket;
    int32_t flags;
    OruProtoHint hint;
    OruCert* cert; /* not owned */
    OruLayerStack layers;
};

namespace
{

/* The first four bytes of the HTTP request methods. */
const char* const kHttpMethods[] = {"CONN", "DELE", "GET ", "HEAD", "OPTI",
                                    "PATC", "POST", "PUT ", "TRAC"};

/* Bytes that make a hint. */
constexpr size_t kHintBytes = 4;

/* The smallest session handshake frame the hint accepts. */
constexpr unsigned kMinSessionFrame = 40;

void Zero(OruAcceptor* acceptor)
{
    memset(acceptor, 0, sizeof(*acceptor));
    acceptor->socket = INVALID_SOCKET;
}

} // namespace

OruProtoHint OruProtoHint_Detect(const uint8_t* b)
{
    if (!b)
        return ORU_PROTO_HINT_NONE;
    for (const char* method : kHttpMethods)
    {
        if (memcmp(b, method, kHintBytes) == 0)
            return ORU_PROTO_HINT_HTTP;
    }
    if (memcmp(b, "ZIB\0", kHintBytes) == 0)
        return ORU_PROTO_HINT_ZIB;
    if (b[0] == 0x16 && b[1] == 0x03 && b[2] < 4)
        return ORU_PROTO_HINT_TLS;
    if ((b[3] & 0x80) && (b[3] & 0x0F) == 0 && b[2] == 1 &&
        static_cast<unsigned>(b[0] | (b[1] << 8)) >= kMinSessionFrame)
        return ORU_PROTO_HINT_ORU;
    return ORU_PROTO_HINT_NONE;
}

OruProtoHint OruProtoHint_SocketDetect(SOCKET socket)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return ORU_PROTO_HINT_NONE;
    OruProtoHint hint = ORU_PROTO_HINT_NONE;
    if (OruSocket_WSAEventSelect(socket, event, FD_READ | FD_CLOSE) == 0)
    {
        OruTcp_SetOptions(socket);
        uint8_t bytes[kHintBytes];
        if (OruTcp_PeekAll(socket, event, bytes, sizeof(bytes), ORU_PROTO_HINT_TIMEOUT) ==
            static_cast<int>(sizeof(bytes)))
            hint = OruProtoHint_Detect(bytes);
        /* Only cancels the selection before the event is closed. */
        (void)OruSocket_WSAEventSelect(socket, event, 0);
    }
    CloseHandle(event);
    return hint;
}

const char* OruProtoHint_GetName(OruProtoHint hint)
{
    switch (hint)
    {
    case ORU_PROTO_HINT_TCP:
        return "TCP";
    case ORU_PROTO_HINT_TLS:
        return "TLS";
    case ORU_PROTO_HINT_ORU:
        return "ORU";
    case ORU_PROTO_HINT_ZIB:
        return "ZIB";
    case ORU_PROTO_HINT_HTTP:
        return "HTTP";
    default:
        return "None";
    }
}

OruAcceptor* OruAcceptor_New(int32_t flags)
{
    OruAcceptor* acceptor = static_cast<OruAcceptor*>(malloc(sizeof(OruAcceptor)));
    if (!acceptor)
        return nullptr;
    Zero(acceptor);
    acceptor->flags = flags;
    return acceptor;
}

void OruAcceptor_Free(OruAcceptor* acceptor)
{
    if (!acceptor)
        return;
    /* A dropped connection must not leak its socket and layers. */
    if (acceptor->layers.top)
        OruBio_ChainFree(acceptor->layers.top);
    else if (acceptor->socket != INVALID_SOCKET)
        closesocket(acceptor->socket);
    free(acceptor);
}

void OruAcceptor_Clear(OruAcceptor* acceptor)
{
    if (acceptor)
        Zero(acceptor);
}

void OruAcceptor_SetSocket(OruAcceptor* acceptor, SOCKET socket)
{
    if (acceptor)
        acceptor->socket = socket;
}

void OruAcceptor_SetCert(OruAcceptor* acceptor, OruCert* cert)
{
    if (acceptor)
        acceptor->cert = cert;
}

OruCert* OruAcceptor_GetCert(OruAcceptor* acceptor) { return acceptor ? acceptor->cert : nullptr; }

int32_t OruAcceptor_GetFlags(OruAcceptor* acceptor) { return acceptor ? acceptor->flags : 0; }

OruProtoHint OruAcceptor_GetHint(OruAcceptor* acceptor)
{
    return acceptor ? acceptor->hint : ORU_PROTO_HINT_NONE;
}

OruBio* OruAcceptor_GetBio(OruAcceptor* acceptor)
{
    return acceptor ? acceptor->layers.top : nullptr;
}

BOOL OruAcceptor_TcpInit(OruAcceptor* acceptor)
{
    if (!acceptor || acceptor->socket == INVALID_SOCKET ||
        !OruLayerStack_Push(&acceptor->layers, ORU_BIO_TYPE_TCP))
        return FALSE;
    SOCKET socket = acceptor->socket;
    OruBio_Call(acceptor->layers.tcpBio, ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
    return TRUE;
}

BOOL OruAcceptor_Detect(OruAcceptor* acceptor)
{
    if (!acceptor || !acceptor->layers.top)
        return FALSE;
    uint8_t bytes[kHintBytes];
    if (OruBio_Peek(acceptor->layers.top, bytes, sizeof(bytes), ORU_PROTO_HINT_TIMEOUT) !=
        static_cast<int>(sizeof(bytes)))
        return FALSE;
    acceptor->hint = OruProtoHint_Detect(bytes);
    return TRUE;
}

BOOL OruAcceptor_TlsInit(OruAcceptor* acceptor)
{
    if (!acceptor || !OruLayerStack_Push(&acceptor->layers, ORU_BIO_TYPE_TLS))
        return FALSE;
    if (acceptor->cert)
        OruBio_Call(acceptor->layers.tlsBio, ORU_BIO_CTRL_SET_CERTIFICATE, acceptor->cert, 0);
    return TRUE;
}

int OruAcceptor_TlsAccept(OruAcceptor* acceptor, uint32_t timeoutMs, HANDLE cancel)
{
    if (!acceptor || !acceptor->layers.tls)
        return -1;
    return OruTls_Accept(acceptor->layers.tls, timeoutMs ? timeoutMs : ORU_ACCEPTOR_TLS_TIMEOUT,
                         cancel);
}

BOOL OruAcceptor_WsInit(OruAcceptor* acceptor)
{
    return acceptor && OruLayerStack_Push(&acceptor->layers, ORU_BIO_TYPE_WEBSOCKET) ? TRUE : FALSE;
}

int OruAcceptor_WsAccept(OruAcceptor* acceptor)
{
    if (!acceptor || !acceptor->layers.ws || !OruBio_GetNext(acceptor->layers.wsBio))
        return -1;
    return OruWebSocket_BioAccept(acceptor->layers.ws, OruBio_GetNext(acceptor->layers.wsBio));
}
