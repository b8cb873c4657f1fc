/*
 * The client-control proxy (see client_control.h): allocation, the seven
 * forwarders and the filling of the directory information record. Called
 * on the client-control server's thread.
 */
#include "core/client_control.h"

#include <cstdlib>
#include <cstring>

namespace
{

/* Copies at most capacity - 1 bytes of text into a fixed string's area,
 * zero-filling the rest; the length byte counts the bytes kept. */
void SetFixed(uint8_t* length, char* area, size_t capacity, const char* text)
{
    const size_t kept = text ? strnlen(text, capacity - 1) : 0;
    memset(area, 0, capacity);
    if (kept)
        memcpy(area, text, kept);
    *length = static_cast<uint8_t>(kept);
}

} // namespace

OruClientControlProxy* OruClientControlProxy_New(void* context)
{
    auto* proxy = static_cast<OruClientControlProxy*>(calloc(1, sizeof(OruClientControlProxy)));
    if (proxy)
        proxy->context = context;
    return proxy;
}

void OruClientControlProxy_Free(OruClientControlProxy* proxy) { free(proxy); }

int OruClientControlProxy_GetKilnInfo(OruClientControlProxy* proxy,
                                      ORU_CLIENT_CONTROL_KILN_INFO* info)
{
    if (!proxy || !proxy->GetKilnInfo)
        return -1;
    proxy->GetKilnInfo(proxy, info);
    return 1;
}

int OruClientControlProxy_ClientTerminate(OruClientControlProxy* proxy)
{
    if (!proxy || !proxy->ClientTerminate)
        return -1;
    return proxy->ClientTerminate(proxy);
}

int OruClientControlProxy_SessionStart(OruClientControlProxy* proxy,
                                       const ORU_CLIENT_CONTROL_SESSION_START_REQ* request,
                                       ORU_CLIENT_CONTROL_SESSION_START_RSP* reply)
{
    if (!proxy || !proxy->SessionStart)
        return -1;
    proxy->SessionStart(proxy, request, reply);
    return 1;
}

int OruClientControlProxy_SessionStop(OruClientControlProxy* proxy,
                                      const ORU_CLIENT_CONTROL_SESSION_STOP_REQ* request)
{
    if (!proxy || !proxy->SessionStop)
        return -1;
    return proxy->SessionStop(proxy, request);
}

int OruClientControlProxy_SharerSuspend(OruClientControlProxy* proxy)
{
    if (!proxy || !proxy->SharerSuspend)
        return -1;
    proxy->SharerSuspend(proxy);
    return 1;
}

int OruClientControlProxy_SharerResume(OruClientControlProxy* proxy)
{
    if (!proxy || !proxy->SharerResume)
        return -1;
    proxy->SharerResume(proxy);
    return 1;
}

int OruClientControlProxy_SharerDisconnect(OruClientControlProxy* proxy)
{
    if (!proxy || !proxy->SharerDisconnect)
        return -1;
    proxy->SharerDisconnect(proxy);
    return 1;
}

void OruClientControlKilnInfo_Set(ORU_CLIENT_CONTROL_KILN_INFO* info, uint32_t state,
                                  const char* id, const char* url)
{
    if (!info)
        return;
    info->status = 1;
    info->state = state;
    SetFixed(&info->id.length, info->id.text, sizeof(info->id.text), id);
    SetFixed(&info->url.length, info->url.text, sizeof(info->url.text), url);
}
