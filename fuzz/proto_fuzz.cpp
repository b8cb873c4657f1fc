/*
 * Fuzz target: session frames and every message reader. The input is cut
 * as a frame; its body goes to the reader of its message type (channel data
 * and unknown types to none), and a record that reads is written back, as
 * a peer's values then travel on.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/capabilities.h"
#include "core/proto.h"
#include "core/proto_connection.h"
#include "core/proto_control.h"
#include "core/proto_graphics.h"
#include "core/proto_system.h"
#include "utils/stream.h"
#include "fuzz/fuzz_support.h"

namespace
{

template <typename Record>
void ReadAndWrite(const ORU_MSG_FRAME& frame, int (*reader)(OruStream*, Record*),
                  int (*writer)(OruStream*, Record*), void (*release)(Record*) = nullptr)
{
    OruStream in{};
    if (!OruStream_Init(&in, frame.body, frame.body_length, FALSE))
        return;
    auto record = std::make_unique<Record>();
    if (reader(&in, record.get()) == 1)
    {
        OruStreamPtr out(OruStream_New(nullptr, 64, TRUE));
        if (out)
            (void)writer(out.get(), record.get());
        if (release)
            release(record.get());
    }
    OruStream_Uninit(&in);
}

void FreeToken(_ORU_AUTHENTICATE_MSG* msg) { free(msg->token); }

void FreeCursor(_ORU_MOUSE_MSG* msg) { OruProto_FreeMouseCursorDef(&msg->cursor); }

void ReadInput(const ORU_MSG_FRAME& frame)
{
    OruStream in{};
    if (!OruStream_Init(&in, frame.body, frame.body_length, FALSE))
        return;
    std::vector<ORU_INPUT_EVENT> events;
    const OruInputEventHandler collect = [](void* context, const ORU_INPUT_EVENT* event)
    {
        auto* list = static_cast<std::vector<ORU_INPUT_EVENT>*>(context);
        if (list->size() < 4096)
            list->push_back(*event);
    };
    if (OruProto_ReadInputMsg(&in, collect, &events) == 1)
    {
        OruStreamPtr out(OruStream_New(nullptr, 64, TRUE));
        if (out)
            (void)OruProto_WriteInputMsg(out.get(), events.data(), events.size());
    }
    OruStream_Uninit(&in);
}

void ReadBody(const ORU_MSG_FRAME& frame)
{
    switch (frame.msg_type)
    {
    case ORU_STATUS_MSG:
        return ReadAndWrite(frame, OruProto_ReadStatusMsg, OruProto_WriteStatusMsg);
    case ORU_HANDSHAKE_MSG:
        return ReadAndWrite(frame, OruProto_ReadHandshakeMsg, OruProto_WriteHandshakeMsg);
    case ORU_NEGOTIATE_MSG:
        return ReadAndWrite(frame, OruProto_ReadNegotiateMsg, OruProto_WriteNegotiateMsg);
    case ORU_AUTHENTICATE_MSG:
        return ReadAndWrite(frame, OruProto_ReadAuthenticateMsg, OruProto_WriteAuthenticateMsg,
                            FreeToken);
    case ORU_ASSOCIATE_MSG:
        return ReadAndWrite(frame, OruProto_ReadAssociateMsg, OruProto_WriteAssociateMsg);
    case ORU_CHANNEL_MSG:
        return ReadAndWrite(frame, OruProto_ReadChannelMsg, OruProto_WriteChannelMsg);
    case ORU_ACTIVATE_MSG:
        return ReadAndWrite(frame, OruProto_ReadActivateMsg, OruProto_WriteActivateMsg);
    case ORU_TERMINATE_MSG:
        return ReadAndWrite(frame, OruProto_ReadTerminateMsg, OruProto_WriteTerminateMsg);
    case ORU_SURFACE_MSG:
        return ReadAndWrite(frame, OruProto_ReadSurfaceMsg, OruProto_WriteSurfaceMsg);
    case ORU_UPDATE_MSG:
        return ReadAndWrite(frame, OruProto_ReadUpdateMsg, OruProto_WriteUpdateMsg);
    case ORU_INPUT_MSG:
        return ReadInput(frame);
    case ORU_MOUSE_MSG:
        return ReadAndWrite(frame, OruProto_ReadMouseMsg, OruProto_WriteMouseMsg, FreeCursor);
    case ORU_NETWORK_MSG:
        return ReadAndWrite(frame, OruProto_ReadNetworkMsg, OruProto_WriteNetworkMsg);
    case ORU_ACCESS_MSG:
        return ReadAndWrite(frame, OruProto_ReadAccessMsg, OruProto_WriteAccessMsg);
    case ORU_DESKTOP_MSG:
        return ReadAndWrite(frame, OruProto_ReadDesktopMsg, OruProto_WriteDesktopMsg);
    case ORU_SYSTEM_MSG:
        return ReadAndWrite(frame, OruProto_ReadSystemMsg, OruProto_WriteSystemMsg);
    case ORU_SESSION_MSG:
        return ReadAndWrite(frame, OruProto_ReadSessionMsg, OruProto_WriteSessionMsg);
    case ORU_SHARING_MSG:
        return ReadAndWrite(frame, OruProto_ReadSharingMsg, OruProto_WriteSharingMsg);
    default:
        return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    /* The receive path hands the reader its own buffer, several frames on. */
    std::vector<uint8_t> bytes(data, data + size);
    size_t at = 0;
    for (int frames = 0; frames < 16 && at < bytes.size(); frames++)
    {
        ORU_MSG_FRAME frame{};
        if (OruProto_ReadFrame(bytes.data() + at, bytes.size() - at, &frame) != 1)
            break;
        if (OruProto_GetFrameKind(&frame) == ORU_FRAME_KIND_MESSAGE)
            ReadBody(frame);
        at += frame.frame_length;
    }
    return 0;
}
