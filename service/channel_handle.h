/*
 * The C handle through which the core holds one of the service layer's
 * control channels (client control, channel-host control, service control
 * and service broadcast): a heap record of the channel and whether the
 * handle owns it. Every such handle is freed by OruChannelHandle_Free.
 */
#pragma once

#include "service/nng_channel.h"

struct OruChannelHandle
{
    quor::nng_channel::NngChannel* channel;
    bool owned;
};

/* A handle over the channel (taken over when owned); NULL when memory fails,
 * in which case an owned channel is stopped and freed. */
OruChannelHandle* OruChannelHandle_New(quor::nng_channel::NngChannel* channel, bool owned);

/* Stops the channel, frees it when owned, frees the handle. NULL does
 * nothing. */
void OruChannelHandle_Free(OruChannelHandle* handle);
