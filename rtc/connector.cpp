/*
 * The connector: the client side of a chain, built layer by layer on the
 * caller's thread (the relay transport's and the directory client's connect
 * threads).
 */
#include "rtc/connector.h"

#include "rtc/proxy.h"
#include "rtc/tcp.h"
#include "rtc/tls.h"
#include "rtc/url.h"
#include "rtc/websocket.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <winpr/wlog.h>

#define TAG "OruConnector"

struct OruConnector
{
    int32_t flags;
    OruBio* top;
    OruTcp* tcp;
    OruBio* tcpBio;
    OruTls* tls;
    OruBio* tlsBio;
    OruWebSocket* ws;
    OruBio* wsBio;
    char scheme[ORU_CONNECTOR_SCHEME_SIZE];
    char path[ORU_CONNECTOR_TEXT_SIZE];
    char host[ORU_CONNECTOR_TEXT_SIZE];
    int32_t port;
};

namespace
{

/* Copies text into a field of size bytes, cutting it to size - 1. */
void CopyText(char* field, size_t size, const char* text)
{
    snprintf(field, size, "%s", text ? text : "");
}

uint32_t OrDefault(uint32_t timeoutMs)
{
    return timeoutMs ? timeoutMs : ORU_CONNECTOR_DEFAULT_TIMEOUT;
}

} // namespace

OruConnector* OruConnector_New(int32_t flags)
{
    OruConnector* connector = static_cast<OruConnector*>(calloc(1, sizeof(OruConnector)));
    if (connector)
        connector->flags = flags;
    return connector;
}

void OruConnector_Free(OruConnector* connector)
{
    if (!connector)
        return;
    OruBio_ChainFree(connector->top);
    free(connector);
}

void OruConnector_Clear(OruConnector* connector)
{
    if (connector)
        memset(connector, 0, sizeof(*connector));
}

OruBio* OruConnector_GetBio(OruConnector* connector)
{
    return connector ? connector->top : nullptr;
}

void OruConnector_SetPath(OruConnector* connector, const char* path)
{
    if (connector)
        CopyText(connector->path, sizeof(connector->path), path);
}

BOOL OruConnector_SetUrl(OruConnector* connector, const char* url)
{
    if (!connector)
        return FALSE;
    OruUrl parts;
    if (OruUrl_Split(url, &parts, ORU_URL_ALLOW_NO_SCHEME | ORU_URL_ALLOW_PORT_ZERO) != 1)
        return FALSE;
    CopyText(connector->scheme, sizeof(connector->scheme), parts.scheme);
    CopyText(connector->host, sizeof(connector->host), parts.host);
    if (parts.port != 0)
        connector->port = parts.port;
    OruUrl_Free(&parts);
    return TRUE;
}

BOOL OruConnector_TcpInit(OruConnector* connector)
{
    if (!connector || connector->top)
        return FALSE;
    OruTcp* tcp = OruTcp_New();
    OruBio* bio = OruBio_New(OruTcpBio_Def());
    if (!tcp || !bio)
    {
        OruBio_Free(bio);
        OruTcp_Free(tcp);
        return FALSE;
    }
    OruBio_SetContext(bio, tcp);
    /* A TCP bio with its layer set cannot fail. */
    (void)OruBio_Init(bio, ORU_BIO_FLAG_OWNER);
    connector->tcp = tcp;
    connector->tcpBio = bio;
    connector->top = bio;
    return TRUE;
}

BOOL OruConnector_TcpTake(OruConnector* connector, OruBio* bio)
{
    if (!connector || connector->top || OruBio_GetType(bio) != ORU_BIO_TYPE_TCP)
        return FALSE;
    connector->tcpBio = bio;
    connector->tcp = static_cast<OruTcp*>(OruBio_GetContext(bio));
    connector->top = bio;
    return TRUE;
}

int OruConnector_TcpConnect(OruConnector* connector, uint32_t timeoutMs, HANDLE cancel)
{
    if (!connector || !connector->tcpBio)
        return -1;
    OruProxy* proxy = OruProxy_Get();
    if (OruProxy_IsEnabled(proxy, connector->host))
    {
        const int status = OruProxy_Connect(proxy, connector->tcpBio, connector->host,
                                            connector->port, timeoutMs, cancel);
        if (status >= 0)
        {
            OruProxy_Release();
            return status;
        }
        WLog_WARN(TAG, "connection through proxy failed, attempting a direct connection");
    }
    SOCKET socket = INVALID_SOCKET;
    const int status =
        OruTcp_ConnectResolve(&socket, connector->host, connector->port, timeoutMs, cancel);
    if (status > 0)
        OruBio_Call(connector->tcpBio, ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
    OruProxy_Release();
    return status;
}

BOOL OruConnector_TlsInit(OruConnector* connector)
{
    if (!connector || !connector->tcpBio || connector->tlsBio ||
        connector->top != connector->tcpBio)
        return FALSE;
    OruTls* tls = OruTls_New();
    OruBio* bio = OruBio_New(OruTlsBio_Def());
    if (tls && bio)
        OruBio_SetContext(bio, tls);
    if (!tls || !bio || OruBio_Init(bio, ORU_BIO_FLAG_OWNER) != 1)
    {
        OruBio_SetContext(bio, nullptr);
        OruBio_Free(bio);
        OruTls_Free(tls);
        return FALSE;
    }
    OruBio_Call(bio, ORU_BIO_CTRL_SET_HOST_NAME, connector->host, 0);
    OruBio_SetNext(bio, connector->tcpBio);
    connector->tls = tls;
    connector->tlsBio = bio;
    connector->top = bio;
    return TRUE;
}

int OruConnector_TlsConnect(OruConnector* connector, uint32_t timeoutMs, HANDLE cancel)
{
    if (!connector || !connector->tls)
        return -1;
    return OruTls_Connect(connector->tls, OrDefault(timeoutMs), cancel);
}

BOOL OruConnector_WsInit(OruConnector* connector)
{
    if (!connector || !connector->top || connector->wsBio)
        return FALSE;
    OruWebSocket* ws = OruWebSocket_New();
    if (!ws)
        return FALSE;
    OruBio* bio = OruWebSocket_GetBio(ws);
    /* Fails only for a NULL bio. */
    (void)OruBio_Init(bio, ORU_BIO_FLAG_OWNER);
    OruBio_SetNext(bio, connector->top);
    connector->ws = ws;
    connector->wsBio = bio;
    connector->top = bio;
    return TRUE;
}

BOOL OruConnector_WsTake(OruConnector* connector, OruBio* bio)
{
    if (!connector || connector->wsBio || OruBio_GetType(bio) != ORU_BIO_TYPE_WEBSOCKET)
        return FALSE;
    connector->wsBio = bio;
    connector->ws = static_cast<OruWebSocket*>(OruBio_GetContext(bio));
    connector->top = bio;
    return TRUE;
}

int OruConnector_WsConnect(OruConnector* connector, uint32_t timeoutMs, HANDLE cancel)
{
    if (!connector || !connector->ws || !OruBio_GetNext(connector->wsBio))
        return -1;
    char url[ORU_CONNECTOR_TEXT_SIZE];
    const int port = connector->port;
    const int length =
        (port == 0 || port == 80 || port == 443)
            ? snprintf(url, sizeof(url), "%s://%s", connector->scheme, connector->host)
            : snprintf(url, sizeof(url), "%s://%s:%d", connector->scheme, connector->host, port);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(url))
        return -1;
    if (OruWebSocket_ParseUrl(connector->ws, url) < 0)
        return -1;
    if (connector->path[0] && OruWebSocket_SetPath(connector->ws, connector->path) < 0)
        return -1;
    return OruWebSocket_BioConnect(connector->ws, OruBio_GetNext(connector->wsBio),
                                   OrDefault(timeoutMs), cancel);
}
