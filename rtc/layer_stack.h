/*
 * The own layers of a chain that the acceptor and the connector build from
 * the socket up, one layer at a time: TCP at the bottom, TLS right over it,
 * a WebSocket over whatever is on top. Each new layer's bio is owner and
 * sits on the old top, so freeing the chain from the top (OruBio_ChainFree)
 * frees every layer. Used on the thread that builds the chain; no lock.
 */
#pragma once

#include <cstdint>

#include "rtc/bio.h"
#include "utils/attributes.h"

struct OruTcp;
struct OruTls;
struct OruWebSocket;

/* Zero-initialised: an empty stack. The layer pointers are the contexts of
 * the bios beside them. */
struct OruLayerStack
{
    OruBio* top;
    OruTcp* tcp;
    OruBio* tcpBio;
    OruTls* tls;
    OruBio* tlsBio;
    OruWebSocket* ws;
    OruBio* wsBio;
};

/* Puts a new layer of type (ORU_BIO_TYPE_TCP, _TLS or _WEBSOCKET) on top:
 * TCP only on an empty stack, one TLS layer right over the TCP layer or
 * over a WebSocket on top, one
 * WebSocket over any top. false, with the stack unchanged, for another
 * type, another order or a layer that cannot be made. */
ORU_MUST_CHECK bool OruLayerStack_Push(OruLayerStack* stack, uint32_t type);

/* Records bio, made by someone else with whatever lies below it, as the
 * stack's layer of its type and its top: a TCP bio on an empty stack, or a
 * WebSocket bio when the stack has none. bio's `next` is left alone. false
 * for another type or order. */
ORU_MUST_CHECK bool OruLayerStack_Take(OruLayerStack* stack, OruBio* bio);
