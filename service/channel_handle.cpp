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
        /* An owned channel is stopped and freed by its destructor; a
         * borrowed one is only stopped (a channel never started or already
         * stopped reports an error here; freeing goes on either way). */
        if (handle->owned)
            delete handle->channel;
        else
            (void)handle->channel->stop();
    }
    delete handle;
}
