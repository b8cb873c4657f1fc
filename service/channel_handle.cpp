#include "service/channel_handle.h"

#include <new>

OruChannelHandle* OruChannelHandle_New(quor::nng_channel::NngChannel* channel, bool owned)
{
    auto* handle = new (std::nothrow) OruChannelHandle{channel, owned};
    if (!handle && owned)
        delete channel;
    return handle;
}

void OruChannelHandle_Free(OruChannelHandle* handle)
{
    if (!handle)
        return;
    if (handle->channel)
    {
        /* A channel that was never started or already stopped reports an
         * error here; freeing goes on either way. */
        (void)handle->channel->stop();
        if (handle->owned)
            delete handle->channel;
    }
    delete handle;
}
