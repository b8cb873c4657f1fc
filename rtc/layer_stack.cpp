/*
 * The acceptor's and the connector's chain of own layers (see
 * layer_stack.h).
 */
#include "rtc/layer_stack.h"

#include "rtc/tcp.h"
#include "rtc/tls.h"
#include "rtc/websocket.h"

namespace
{

/* May a layer of type go on top of the stack as it is? */
bool MayPush(const OruLayerStack* stack, uint32_t type)
{
    switch (type)
    {
    case ORU_BIO_TYPE_TCP:
        return !stack->top;
    case ORU_BIO_TYPE_TLS:
        /* Over the socket, or over a WebSocket whose records it then
         * carries end to end (a relayed connection). */
        return !stack->tlsBio && stack->top &&
               (stack->top == stack->tcpBio || stack->top == stack->wsBio);
    case ORU_BIO_TYPE_WEBSOCKET:
        return stack->top && !stack->wsBio;
    default:
        return false;
    }
}

/* A new owner bio with a new layer of type. */
OruBio* NewOwnerBio(uint32_t type)
{
    if (type == ORU_BIO_TYPE_TCP)
        return OruTcp_NewBio(ORU_BIO_FLAG_OWNER);
    if (type == ORU_BIO_TYPE_TLS)
        return OruTls_NewBio(ORU_BIO_FLAG_OWNER);
    /* The WebSocket layer makes its own bio. */
    OruWebSocket* ws = OruWebSocket_New();
    OruBio* bio = OruWebSocket_GetBio(ws);
    if (bio && OruBio_Init(bio, ORU_BIO_FLAG_OWNER) == 1)
        return bio;
    OruWebSocket_Free(ws);
    return nullptr;
}

/* Makes bio the top and the layer of its type. */
void Record(OruLayerStack* stack, OruBio* bio)
{
    void* layer = OruBio_GetContext(bio);
    switch (OruBio_GetType(bio))
    {
    case ORU_BIO_TYPE_TCP:
        stack->tcp = static_cast<OruTcp*>(layer);
        stack->tcpBio = bio;
        break;
    case ORU_BIO_TYPE_TLS:
        stack->tls = static_cast<OruTls*>(layer);
        stack->tlsBio = bio;
        break;
    default:
        stack->ws = static_cast<OruWebSocket*>(layer);
        stack->wsBio = bio;
        break;
    }
    stack->top = bio;
}

} // namespace

bool OruLayerStack_Push(OruLayerStack* stack, uint32_t type)
{
    if (!stack || !MayPush(stack, type))
        return false;
    OruBio* bio = NewOwnerBio(type);
    if (!bio)
        return false;
    OruBio_SetNext(bio, stack->top);
    Record(stack, bio);
    return true;
}

bool OruLayerStack_Take(OruLayerStack* stack, OruBio* bio)
{
    const uint32_t type = OruBio_GetType(bio);
    if (!stack || (type != ORU_BIO_TYPE_TCP && type != ORU_BIO_TYPE_WEBSOCKET))
        return false;
    if (type == ORU_BIO_TYPE_TCP ? stack->top != nullptr : stack->wsBio != nullptr)
        return false;
    Record(stack, bio);
    return true;
}
