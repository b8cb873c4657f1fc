/*
 * The shared pieces of the channel-host links (see channel_link.h).
 */
#include "channel/channel_link.h"

#include <cstdlib>
#include <cstring>

#include "channel/channel_host_msg.h"
#include "channel/irp.h"

OruNngMessage* OruChannelLink_NewMessage(const OruChannelLinkWriter& write)
{
    OruStream* stream = OruStream_New(nullptr, 64, TRUE);
    if (!stream)
        return nullptr;
    OruNngMessage* message = nullptr;
    if (write(stream) == 1)
        message =
            OruChannelLink_NewMessageFrom(OruStream_Buffer(stream), OruStream_GetPosition(stream));
    OruStream_Free(stream);
    return message;
}

OruNngMessage* OruChannelLink_NewMessageFrom(const uint8_t* data, size_t size)
{
    OruNngMessage* message = OruNngMessage_New();
    if (!message)
        return nullptr;
    if (OruNngMessage_SetLength(message, size) != 1)
    {
        OruNngMessage_Free(message);
        return nullptr;
    }
    if (size > 0)
        memcpy(OruNngMessage_GetData(message), data, size);
    return message;
}

int OruChannelLink_RequestReply(OruNngChannel* channel, const OruChannelLinkWriter& write,
                                OruNngMessage** reply)
{
    *reply = nullptr;
    /* Without a peer nobody answers: fail now rather than after the
     * request time-out. */
    if (!channel || !OruNngChannel_IsConnected(channel))
        return -1;
    OruNngMessage* request = OruChannelLink_NewMessage(write);
    if (!request)
        return -1;
    const int sent = OruNngChannel_SendRequest(channel, request, reply);
    if (sent < 0)
        OruNngMessage_Free(request);
    return sent;
}

int OruChannelLink_Request(OruNngChannel* channel, const OruChannelLinkWriter& write, bool* replied)
{
    OruNngMessage* reply = nullptr;
    const int sent = OruChannelLink_RequestReply(channel, write, &reply);
    if (replied)
        *replied = sent == 1;
    if (sent != 1)
        return sent;
    int32_t status = -1;
    const int read = OruChannelControl_ReadStatus(OruNngMessage_GetData(reply),
                                                  OruNngMessage_GetLength(reply), &status);
    OruNngMessage_Free(reply);
    return read == 1 ? status : -1;
}

OruNngMessage* OruChannelLink_StatusReply(int32_t status)
{
    return OruChannelLink_NewMessage([status](OruStream* stream)
                                     { return OruChannelControl_WriteStatus(stream, status); });
}

bool OruChannelPendingTable::Add(uint32_t id, ORU_IO_REQUEST* request)
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_.emplace(id, request).second;
}

ORU_IO_REQUEST* OruChannelPendingTable::Take(uint32_t id)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = requests_.find(id);
    if (found == requests_.end())
        return nullptr;
    ORU_IO_REQUEST* request = found->second;
    requests_.erase(found);
    return request;
}

bool OruChannelPendingTable::With(uint32_t id, const std::function<void(ORU_IO_REQUEST*)>& fn)
{
    std::lock_guard<std::mutex> guard(lock_);
    auto found = requests_.find(id);
    if (found == requests_.end())
        return false;
    fn(found->second);
    return true;
}

void OruChannelPendingTable::ReleaseAll()
{
    std::unordered_map<uint32_t, ORU_IO_REQUEST*> requests;
    {
        std::lock_guard<std::mutex> guard(lock_);
        requests.swap(requests_);
    }
    for (auto& entry : requests)
        OruIoRequest_Free(entry.second);
}

size_t OruChannelPendingTable::Count()
{
    std::lock_guard<std::mutex> guard(lock_);
    return requests_.size();
}

bool OruChannelLink_SetOutput(ORU_IO_REQUEST* request, const uint8_t* data, uint32_t size)
{
    auto* copy = static_cast<uint8_t*>(malloc(size));
    if (!copy)
        return false;
    memcpy(copy, data, size);
    OruIoBuffer_Free(&request->output);
    request->output.data = copy;
    request->output.size = size;
    request->output.flags |= ORU_IO_BUFFER_FLAG_OWNED;
    request->output.free = quor::irp::heap_free;
    return true;
}
