/*
 * The channel proxy: the stand-in of one out-of-process channel inside the
 * session's channel manager. It registers in the manager like a channel,
 * listens on its own ipc URL for the channel host's data connection, turns
 * the manager's channel events into control requests to the host (over the
 * manager's host control channel, which it borrows through the manager's
 * control-channel cell) and carries I/O requests both ways as frames
 * (channel_host_msg.h). The local channel's proxy also runs an in-process
 * copy of the local channel (its client entry) for the session's side.
 *
 * Who may connect: the data connection's socket file is owner-only and its
 * peer's user id is checked (channel/nng_socket.h); the listener is a plain
 * pair socket, so it takes one host connection at a time.
 *
 * Threads: the manager's threads raise the events and create, start, detach
 * and free the proxy; the data channel's worker runs the frames from the
 * host and with them the manager's Call and the completions. Detach and
 * Free take the data channel out under the proxy's lock and stop it after,
 * so no sender ever uses a freed channel. Log tag "OruChannelProxy".
 *
 * Results: 1 success, -1 failure; control requests give the host's s32
 * status when a reply came, else 0 (no reply in time) or -1.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "channel/channel.h"
#include "channel/channel_manager.h"
#include "utils/attributes.h"

typedef struct oru_channel_proxy OruChannelProxy;

/* Creates the proxy, registers it in the manager (flags with
 * ORU_CHANNEL_FLAG_PROXY); a local proxy first runs the client entry of its
 * name on its own interface. controlCell is the manager's cell that holds
 * the host control channel. NULL on failure. */
ORU_MUST_CHECK OruChannelProxy* OruChannelProxy_New(OruChannelManager* manager, void** controlCell,
                                                    const char* name, const char* url,
                                                    uint32_t flags);

/* Stops and frees the data channel, releases pending requests without
 * completing them, frees the proxy. NULL does nothing. */
void OruChannelProxy_Free(OruChannelProxy* proxy);

/* Listens on the URL for the host's data connection. -1 after "Failed to
 * open %s" or "Failed to start nng channel for %s". */
ORU_MUST_CHECK int OruChannelProxy_StartListener(OruChannelProxy* proxy);

/* Stops and frees the data channel. */
void OruChannelProxy_Detach(OruChannelProxy* proxy);
BOOL OruChannelProxy_IsAttached(OruChannelProxy* proxy);

/* Control requests Open, Start and Stop with the proxy's channel id. */
int OruChannelProxy_ChannelControlOpen(OruChannelProxy* proxy);
int OruChannelProxy_ChannelControlStart(OruChannelProxy* proxy);
int OruChannelProxy_ChannelControlStop(OruChannelProxy* proxy);

/* Fields. */
const char* OruChannelProxy_GetName(OruChannelProxy* proxy);
const uint8_t* OruChannelProxy_GetGuid(OruChannelProxy* proxy); /* 16 bytes */
const char* OruChannelProxy_GetNngUrl(OruChannelProxy* proxy);
OruChannelInitHandle OruChannelProxy_GetInitHandle(OruChannelProxy* proxy);
BOOL OruChannelProxy_IsLocal(OruChannelProxy* proxy);
/* The channel id: the registration index, plus 1024 for a local proxy. */
uint32_t OruChannelProxy_GetId(OruChannelProxy* proxy);

/* The open context of the in-process copy of a local proxy; NULL otherwise. */
void* OruChannelProxy_GetLocalHandle(OruChannelProxy* proxy);

/* 1 when equal (names without regard to case); 0 otherwise. */
int OruChannelProxy_HasName(OruChannelProxy* proxy, const char* name);
int OruChannelProxy_HasGuid(OruChannelProxy* proxy, const uint8_t* guid);
int OruChannelProxy_HasId(OruChannelProxy* proxy, uint32_t id);

/* The event functions given to the manager (public for tests). */
int OruChannelProxy_InitEvent(ORU_CHANNEL_MANAGER* table, void* context,
                              OruChannelInitHandle initHandle, int event, void* arg1, void* arg2);
int OruChannelProxy_OpenEvent(void* context, OruChannelOpenHandle openHandle, int event, void* arg1,
                              void* arg2);
