/*
 * What the channel host, the channel proxies and the manager's out-of-process
 * code share on the channel-host links: building a message from the writers
 * of channel_host_msg.h, sending a control request and reading its s32
 * status, and the table of forwarded requests waiting for their completion.
 * Used on the control channel's and data channels' worker threads and on the
 * channels' own threads.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <unordered_map>

#include "channel/nng_channel.h"
#include "core/io_request.h"
#include "utils/attributes.h"
#include "utils/stream.h"

/* Writes one body into the stream; 1 or -1 (the writers of
 * channel_host_msg.h). */
using OruChannelLinkWriter = std::function<int(OruStream* stream)>;

/* A new message whose payload is what write wrote; NULL when the writer or
 * an allocation failed. */
ORU_MUST_CHECK OruNngMessage* OruChannelLink_NewMessage(const OruChannelLinkWriter& write);

/* A new message holding the bytes; NULL on failure. */
ORU_MUST_CHECK OruNngMessage* OruChannelLink_NewMessageFrom(const uint8_t* data, size_t size);

/* Sends the request that write builds on channel and waits for the reply
 * (the channel's request time-out). The reply's s32 status when a 4-byte
 * reply came; otherwise the request's result: 0 when none came in time, -1
 * when it could not be built or sent (the message is then freed) or the
 * reply is not 4 bytes. -1 at once for a NULL channel or one without a
 * connected peer. *replied, when given, tells
 * whether a reply came (a status of 0 and a missing reply look alike). */
ORU_MUST_CHECK int OruChannelLink_Request(OruNngChannel* channel, const OruChannelLinkWriter& write,
                                          bool* replied = nullptr);

/* The same, handing the whole reply to the caller (freed by it): 1 with
 * *reply set, else 0 or -1 as above. */
ORU_MUST_CHECK int OruChannelLink_RequestReply(OruNngChannel* channel,
                                               const OruChannelLinkWriter& write,
                                               OruNngMessage** reply);

/* A reply holding one s32 status; NULL when memory is short. */
OruNngMessage* OruChannelLink_StatusReply(int32_t status);

/* Forwarded requests by id. Every member takes the table's own lock; With
 * runs its function under it, so a completion and a waiter giving up never
 * meet on the same request. */
class OruChannelPendingTable
{
public:
    /* Enters request under id (replacing nothing: ids are unique). */
    bool Add(uint32_t id, ORU_IO_REQUEST* request);
    /* Removes and returns the request of id; NULL when unknown. */
    ORU_IO_REQUEST* Take(uint32_t id);
    /* Runs fn on the request of id under the lock; false when unknown. */
    bool With(uint32_t id, const std::function<void(ORU_IO_REQUEST*)>& fn);
    /* Removes every request and releases it without completing it. */
    void ReleaseAll();
    size_t Count();

private:
    std::mutex lock_;
    std::unordered_map<uint32_t, ORU_IO_REQUEST*> requests_;
};

/* Gives request a heap copy of the bytes as its output (owned); false when
 * memory is short. */
bool OruChannelLink_SetOutput(ORU_IO_REQUEST* request, const uint8_t* data, uint32_t size);
