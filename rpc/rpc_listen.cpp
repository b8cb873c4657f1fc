/*
 * The listening side: listeners of rtc/listener.h, the non-blocking
 * accept, the wait for a client and the server connect.
 */
#include "rpc/rpc_listen.h"

#include "rpc/rpc_private.h"
#include "rtc/listener.h"
#include "rtc/url.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#define TAG "CrakeRpc"

namespace
{

using Clock = std::chrono::steady_clock;

uint32_t MsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

bool FormatAddress(const sockaddr* address, char* text, size_t size)
{
    const void* raw = nullptr;
    if (address->sa_family == AF_INET)
        raw = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    else if (address->sa_family == AF_INET6)
        raw = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    return raw && inet_ntop(address->sa_family, raw, text, static_cast<socklen_t>(size));
}

bool StoreLocal(CrakeRpc* context, const char* scheme, const char* host, int port)
{
    char* schemeCopy = strdup(scheme);
    char* hostCopy = strdup(host);
    char url[512];
    const int n = port ? snprintf(url, sizeof(url), "%s://%s:%d", scheme, host, port)
                       : snprintf(url, sizeof(url), "%s://%s", scheme, host);
    char* urlCopy = n > 0 && static_cast<size_t>(n) < sizeof(url) ? strdup(url) : nullptr;
    if (!schemeCopy || !hostCopy || !urlCopy)
    {
        free(schemeCopy);
        free(hostCopy);
        free(urlCopy);
        return false;
    }
    free(context->scheme);
    free(context->localHost);
    free(context->url);
    context->scheme = schemeCopy;
    context->localHost = hostCopy;
    context->localPort = port;
    context->url = urlCopy;
    return true;
}

} // namespace

int CrakeRpc_SetLocalAddress(CrakeRpc* context, const char* scheme, const char* host, int port)
{
    if (!context || !scheme || !host)
        return -1;
    return StoreLocal(context, scheme, host, port) ? 1 : -1;
}

int CrakeRpc_SetLocalUrl(CrakeRpc* context, const char* url)
{
    if (!context || !url)
        return -1;
    OruUrl parts{};
    if (OruUrl_Split(url, &parts, 0) <= 0 || !parts.scheme || !parts.host)
    {
        OruUrl_Free(&parts);
        return -1;
    }
    const bool ok = StoreLocal(context, parts.scheme, parts.host, parts.port);
    OruUrl_Free(&parts);
    return ok ? 1 : -1;
}

int CrakeRpc_StartListening(CrakeRpc* context)
{
    if (!context || !context->localHost)
        return -1;
    context->listening = 1;
    return CrakeRpc_OpenListeners(context);
}

int CrakeRpc_OpenListeners(CrakeRpc* context)
{
    if (!context)
        return -1;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    if (!context->localHost)
        hints.ai_flags = AI_PASSIVE;
    char service[16];
    snprintf(service, sizeof(service), "%d", context->localPort);
    addrinfo* result = nullptr;
    if (getaddrinfo(context->localHost, service, &hints, &result) != 0)
    {
        ORU_WLOG_WARN(TAG, "getaddrinfo(%s:%d) failure",
                      context->localHost ? context->localHost : "", context->localPort);
        return -1;
    }
    for (addrinfo* entry = result; entry; entry = entry->ai_next)
    {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            continue;
        char text[65] = {};
        if (!FormatAddress(entry->ai_addr, text, sizeof(text)))
            continue;
        OruListener* listener = OruListener_TcpCreate(entry);
        if (!listener)
            continue;
        OruListener_Set(listener, text, context->localPort);
        if (OruArrayList_Add(context->listeners, listener) < 0)
            OruListener_Free(listener);
    }
    freeaddrinfo(result);
    return 1;
}

int CrakeRpc_CloseListeners(CrakeRpc* context)
{
    if (!context || !context->listening)
        return 1;
    OruArrayList_Lock(context->listeners);
    for (int32_t i = OruArrayList_Count(context->listeners) - 1; i >= 0; i--)
        OruListener_Free(static_cast<OruListener*>(OruArrayList_GetItem(context->listeners, i)));
    OruArrayList_Clear(context->listeners, FALSE);
    OruArrayList_Unlock(context->listeners);
    return 1;
}

int CrakeRpc_GetListeningPort(CrakeRpc* context)
{
    if (!context || OruArrayList_Count(context->listeners) <= 0)
        return -1;
    OruListener* listener = static_cast<OruListener*>(OruArrayList_GetItem(context->listeners, 0));
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (getsockname(OruListener_GetSocket(listener), reinterpret_cast<sockaddr*>(&address),
                    &length) != 0)
        return -1;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return -1;
}

int CrakeRpc_CheckListeners(CrakeRpc* context, CrakeRpcPeer** out)
{
    if (!context || !out)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    *out = nullptr;
    const int32_t count = OruArrayList_Count(context->listeners);
    if (count <= 0)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
    for (int32_t i = 0; i < count; i++)
    {
        OruListener* listener =
            static_cast<OruListener*>(OruArrayList_GetItem(context->listeners, i));
        sockaddr_storage address{};
        socklen_t length = 128;
        const int fd = accept4(OruListener_GetSocket(listener),
                               reinterpret_cast<sockaddr*>(&address), &length, SOCK_CLOEXEC);
        if (fd < 0)
        {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                continue;
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_TRANSPORT);
        }
        char text[65] = {};
        if (!FormatAddress(reinterpret_cast<sockaddr*>(&address), text, sizeof(text)))
        {
            close(fd);
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
        }
        ORU_WLOG_DBG(TAG, "RPC client connected from %s", text);
        CrakeRpcPeer* peer = CrakeRpcPeer_New(context);
        if (peer)
            peer->transport = CrakeTransport_New();
        if (!peer || !peer->transport)
        {
            close(fd);
            CrakeRpcPeer_Free(peer);
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
        }
        oru_event_set(CrakeTransport_GetConnectedEvent(peer->transport));
        oru_event_reset(CrakeTransport_GetClosedEvent(peer->transport));
        const int accepted = CrakeTransport_Accept(peer->transport, context->url, fd);
        if (accepted < 0)
        {
            ORU_WLOG_ERR(TAG, "RPC server Tcp accept failed: %d", accepted);
            CrakeRpcPeer_Free(peer);
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
        }
        *out = peer;
        return 0;
    }
    return 0;
}

int CrakeRpc_RunToClient(CrakeRpc* context, CrakeRpcPeer** out, uint32_t timeoutMs, HANDLE cancel)
{
    if (!context || !out)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    *out = nullptr;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;)
    {
        HANDLE handles[CRAKE_RPC_MAX_WAIT_HANDLES];
        uint32_t count = 0;
        if (cancel)
            handles[count++] = cancel;
        bool overflow = false;
        if (context->listening)
        {
            const int32_t n = OruArrayList_Count(context->listeners);
            for (int32_t i = 0; i < n; i++)
            {
                if (count >= CRAKE_RPC_MAX_WAIT_HANDLES)
                {
                    overflow = true;
                    break;
                }
                handles[count++] = OruListener_GetEvent(
                    static_cast<OruListener*>(OruArrayList_GetItem(context->listeners, i)));
            }
        }
        if (overflow)
        {
            ORU_WLOG_ERR(TAG,
                         "Attempting to write more events than MAXIMUM_WAIT_OBJECTS, exiting.");
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
        }
        if (count == 0)
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
        const uint32_t left = MsLeft(deadline);
        const uint32_t result =
            left == 0 ? ORU_WAIT_TIMEOUT : oru_wait_multi(count, handles, FALSE, left);
        if (result == ORU_WAIT_TIMEOUT)
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_TIMEOUT);
        if (result == ORU_WAIT_FAILED)
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
        if (cancel && oru_event_is_set(cancel))
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_CANCELLED);
        const int checked = CrakeRpc_CheckListeners(context, out);
        if (checked < 0 || *out)
            return checked;
    }
}

int CrakeRpc_ServerConnect(CrakeRpc* context, CrakeRpcPeer** out, uint32_t timeoutMs, HANDLE cancel)
{
    if (!context || !out)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    *out = nullptr;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    HANDLE ownCancel = nullptr;
    if (!cancel)
    {
        ownCancel = oru_event_create(TRUE, FALSE);
        if (!ownCancel)
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
        cancel = ownCancel;
    }
    CrakeRpcPeer* peer = nullptr;
    int result = CrakeRpc_RunToClient(context, &peer, MsLeft(deadline), cancel);
    if (result == 0)
    {
        context->connected = 1;
        oru_event_reset(peer->stopEvent);
        result = CrakeRpc_RunToState(peer, CRAKE_RPC_STATE_READY, MsLeft(deadline), cancel);
    }
    if (result == 0)
    {
        oru_event_set(CrakeTransport_GetConnectedEvent(peer->transport));
        oru_event_reset(peer->stoppedEvent);
        *out = peer;
    }
    else
        CrakeRpcPeer_Free(peer);
    if (ownCancel)
        oru_event_close(ownCancel);
    return result;
}
