/*
 * The C entry points of client control. The application's main window
 * creates the server over its filled proxy while it is made, starts it at
 * the end of its set-up and frees it when it goes away; the client entry
 * points are for other callers. Both handles are the layer's channel
 * handle (service/channel_handle.h), freed by the same function.
 *
 * Results: 1 success, -1 failure (also for a NULL handle); constructors give
 * NULL on failure. Threads: any; Free must not run on the channel's own
 * worker thread.
 */
#pragma once

#include <string_view>

#include "core/client_control.h"
#include "service/channel_handle.h"
#include "utils/attributes.h"

extern "C"
{
    /* A server over proxy on the in-process endpoint, not started; NULL when
     * its socket or channel cannot be made. The proxy must outlive it. */
    ORU_MUST_CHECK OruChannelHandle* OruClientControlServer_New(OruClientControlProxy* proxy);
    /* Starts the channel (the same operation as OruClientControlClient_Connect). */
    ORU_MUST_CHECK int OruClientControlServer_Listen(OruChannelHandle* server);
    /* Stops and frees the channel when owned, then the handle; NULL does
     * nothing. */
    void OruClientControlServer_Free(OruChannelHandle* server);

    /* A client of the in-process endpoint, not connected; NULL on failure. */
    ORU_MUST_CHECK OruChannelHandle* OruClientControlClient_New(void);
    ORU_MUST_CHECK int OruClientControlClient_Connect(OruChannelHandle* client);
    void OruClientControlClient_Free(OruChannelHandle* client);
    /* Notifications 5, 6 and 7. */
    ORU_MUST_CHECK int OruClientControlClient_SharerSuspend(OruChannelHandle* client);
    ORU_MUST_CHECK int OruClientControlClient_SharerResume(OruChannelHandle* client);
    ORU_MUST_CHECK int OruClientControlClient_SharerDisconnect(OruChannelHandle* client);
}

namespace quor::client_control
{
/* OruClientControlServer_New and OruClientControlClient_New on another URL
 * (tests use unique endpoints). */
OruChannelHandle* new_server_handle(std::string_view url, OruClientControlProxy* proxy);
OruChannelHandle* new_client_handle(std::string_view url);
} // namespace quor::client_control
