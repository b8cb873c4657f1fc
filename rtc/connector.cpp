/*
 * The connector: the client side of a chain, built layer by layer on the
 * caller's thread (the relay transport's and the directory client's connect
 * threads).
 */
#include "rtc/connector.h"

#include "rtc/layer_stack.h"
#include "rtc/proxy.h"
#include "rtc/tcp.h"
#include "rtc/tls.h"
#include "rtc/url.h"
#include "rtc/websocket.h"
#include "utils/log_macros.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#define TAG "OruConnector"

struct OruConnector
{
    int32_t flags;
    OruLayerStack layers;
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
    OruBio_ChainFree(connector->layers.top);
    free(connector);
}

void OruConnector_Clear(OruConnector* connector)
{
    if (connector)
        memset(connector, 0, sizeof(*connector));
}

OruBio* OruConnector_GetBio(OruConnector* connector)
{
    return connector ? connector->layers.top : nullptr;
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
    return connector && OruLayerStack_Push(&connector->layers, ORU_BIO_TYPE_TCP) ? TRUE : FALSE;
}

BOOL OruConnector_TcpTake(OruConnector* connector, OruBio* bio)
{
    if (OruBio_GetType(bio) != ORU_BIO_TYPE_TCP)
        return FALSE;
    return connector && OruLayerStack_Take(&connector->layers, bio) ? TRUE : FALSE;
}

int OruConnector_TcpConnect(OruConnector* connector, uint32_t timeoutMs, HANDLE cancel)
{
    if (!connector || !connector->layers.tcpBio)
        return -1;
    OruProxy* proxy = OruProxy_Get();
    if (OruProxy_IsEnabled(proxy, connector->host))
    {
        const int status = OruProxy_Connect(proxy, connector->layers.tcpBio, connector->host,
                                            connector->port, timeoutMs, cancel);
        if (status >= 0)
        {
            OruProxy_Release();
            return status;
        }
        ORU_WLOG_WARN(TAG, "connection through proxy failed, attempting a direct connection");
    }
    SOCKET socket = INVALID_SOCKET;
    const int status =
        OruTcp_ConnectResolve(&socket, connector->host, connector->port, timeoutMs, cancel);
    if (status > 0)
        OruBio_Call(connector->layers.tcpBio, ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
    OruProxy_Release();
    return status;
}

BOOL OruConnector_TlsInit(OruConnector* connector)
{
    if (!connector || !OruLayerStack_Push(&connector->layers, ORU_BIO_TYPE_TLS))
        return FALSE;
    OruBio_Call(connector->layers.tlsBio, ORU_BIO_CTRL_SET_HOST_NAME, connector->host, 0);
    return TRUE;
}

int OruConnector_TlsConnect(OruConnector* connector, uint32_t timeoutMs, HANDLE cancel)
{
    if (!connector || !connector->layers.tls)
        return -1;
    return OruTls_Connect(connector->layers.tls, OrDefault(timeoutMs), cancel);
}

BOOL OruConnector_WsInit(OruConnector* connector)
{
    return connector && OruLayerStack_Push(&connector->layers, ORU_BIO_TYPE_WEBSOCKET) ? TRUE
                                                                                       : FALSE;
}

BOOL OruConnector_WsTake(OruConnector* connector, OruBio* bio)
{
    if (OruBio_GetType(bio) != ORU_BIO_TYPE_WEBSOCKET)
        return FALSE;
    return connector && OruLayerStack_Take(&connector->layers, bio) ? TRUE : FALSE;
}

int OruConnector_WsConnect(OruConnector* connector, uint32_t timeoutMs, HANDLE cancel)
{
    if (!connector || !connector->layers.ws || !OruBio_GetNext(connector->layers.wsBio))
        return -1;
    char url[ORU_CONNECTOR_TEXT_SIZE];
    const int port = connector->port;
    const int length =
        (port == 0 || port == 80 || port == 443)
            ? snprintf(url, sizeof(url), "%s://%s", connector->scheme, connector->host)
            : snprintf(url, sizeof(url), "%s://%s:%d", connector->scheme, connector->host, port);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(url))
        return -1;
    if (OruWebSocket_ParseUrl(connector->layers.ws, url) < 0)
        return -1;
    if (connector->path[0] && OruWebSocket_SetPath(connector->layers.ws, connector->path) < 0)
        return -1;
    return OruWebSocket_BioConnect(connector->layers.ws, OruBio_GetNext(connector->layers.wsBio),
                                   OrDefault(timeoutMs), cancel);
}
