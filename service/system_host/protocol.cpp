/*
 * The system host protocol's types, names, lengths, endpoint URLs and the
 * validation every handler of both ends runs first.
 */
#include "service/system_host/protocol.h"

#include "service/logging.h"

namespace quor::system_host
{

namespace
{

struct TypeInfo
{
    const char* name;
    size_t length;
};

/* Indexed by type - 1. */
constexpr TypeInfo kTypes[] = {
    {"EnumSurfaces", sizeof(TypeMsg)},
    {"GetSystemInfo", sizeof(SystemInfoMsg)},
    {"MouseEvent", sizeof(PointMsg)},
    {"ScrollEvent", sizeof(PointMsg)},
    {"KeyboardEvent", sizeof(FlagsValueMsg)},
    {"UnicodeEvent", sizeof(UnicodeMsg)},
    {"ToggleEvent", sizeof(FlagsValueMsg)},
    {"ActionEvent", sizeof(FlagsValueMsg)},
    {"MouseState", sizeof(MouseStateMsg)},
    {"SetSurfaceId", sizeof(U16Msg)},
    {"SetCaptureSurfaceId", sizeof(U16Msg)},
    {"MousePosition", sizeof(PointMsg)},
    {"SurfaceChange", sizeof(SurfaceChangeMsg)},
    {"GetGraphicsUpdate", sizeof(TypeMsg)},
    {"IsCodecSupported", sizeof(U16Msg)},
    {"SetCodecQualityMode", sizeof(U32Msg)},
    {"SetCodecDef", sizeof(CodecDefMsg)},
    {"SetSurfaceDimensions", sizeof(SurfaceDimensionsMsg)},
    {"SetCodecId", sizeof(U16Msg)},
    {"SetPerformanceFlags", sizeof(U32Msg)},
    {"GetCaptureSurfaceId", sizeof(TypeMsg)},
    {"MouseCursor", 0},
    {"ReadyForSurfaceUpdate", sizeof(TypeMsg)},
    {"UpdateDesktop", sizeof(TypeMsg)},
    {"DisplayChange", sizeof(TypeMsg)},
    {"SessionChange", 0},
};
constexpr uint32_t kTypeCount = sizeof(kTypes) / sizeof(kTypes[0]);

const TypeInfo& InfoOf(MessageType type) { return kTypes[static_cast<uint32_t>(type) - 1]; }

} // namespace

std::optional<MessageType> message_type_from_u32(uint32_t value)
{
    if (value < 1 || value > kTypeCount)
        return std::nullopt;
    return static_cast<MessageType>(value);
}

const char* to_string(MessageType type) { return InfoOf(type).name; }

size_t message_length(MessageType type) { return InfoOf(type).length; }

Result<std::string, nng_channel::Error> get_url(ipc::IpcObjectId object, bool in_process)
{
    return nng_channel::format_url(in_process ? ORU_NNG_TRANSPORT_INPROC : ORU_NNG_TRANSPORT_IPC,
                                   ipc::get_ipc_object_name(object));
}

std::optional<MessageType> validate(nng_channel::NngMessage& message)
{
    message.rewind();
    const Result<uint32_t, nng_channel::Error> raw = message.read_u32();
    message.rewind();
    if (!raw)
    {
        /* read_u32 has logged "read out of bounds". */
        log_invalid_length(kLogTarget);
        return std::nullopt;
    }
    const std::optional<MessageType> type = message_type_from_u32(raw.value());
    if (!type)
        QUOR_ERROR(kLogTarget, "unknown message type");
    return type;
}

void log_unhandled(const char* target, MessageType type)
{
    QUOR_ERROR(target, "Unhandled message type, discarding: %s", to_string(type));
}

void log_invalid_request_type(const char* target, MessageType type)
{
    QUOR_ERROR(target, "invalid message type %u", static_cast<uint32_t>(type));
}

void log_invalid_length(const char* target) { QUOR_ERROR(target, "invalid message length"); }

} // namespace quor::system_host
