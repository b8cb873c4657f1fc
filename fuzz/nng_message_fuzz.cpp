/*
 * Fuzz target: records of the local message sockets, as a local peer sends
 * them. The input arrives as one library message, is taken over as a
 * message record ([u32 kind][u32 id][u32 length] and the payload) and
 * cloned; its payload is then read as the channel-host control request,
 * status and Register reply, and as a data-connection frame.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <nng/nng.h>

#include "channel/channel_host_msg.h"
#include "channel/nng_message.h"
#include "channel/nng_private.h"
#include "fuzz/fuzz_support.h"

namespace
{

void ReadPayload(const uint8_t* data, size_t size)
{
    ORU_CHANNEL_CONTROL_REQUEST request{};
    (void)OruChannelControl_ReadRequest(data, size, &request);
    int32_t status = 0;
    (void)OruChannelControl_ReadStatus(data, size, &status);
    ORU_CHANNEL_REGISTER_REPLY reply{};
    (void)OruChannelControl_ReadRegisterReply(data, size, &reply);
    ORU_CHANNEL_FRAME frame{};
    if (OruChannelFrame_Read(data, size, &frame) == 1 && frame.size > 0)
    {
        /* The frame vouches for its bytes: touch the last one. */
        volatile uint8_t last = frame.data[frame.size - 1];
        (void)last;
    }
    ORU_CHANNEL_MSG_HEADER header{};
    (void)OruChannelMsg_ReadHeader(data, size, &header);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    nng_msg* arrived = nullptr;
    if (nng_msg_alloc(&arrived, size) != 0)
        return 0;
    if (size > 0)
        memcpy(nng_msg_body(arrived), data, size);
    OruNngMessage* message = nullptr;
    if (OruNngMessage_Read(arrived, &message) != 1)
    {
        nng_msg_free(arrived);
        return 0;
    }
    OruNngMessage* clone = OruNngMessage_Clone(message);
    (void)OruNngMessage_GetKind(message);
    (void)OruNngMessage_GetId(message);
    ReadPayload(OruNngMessage_GetData(message), OruNngMessage_GetLength(message));
    OruNngMessage_Free(clone);
    OruNngMessage_Free(message);
    return 0;
}
