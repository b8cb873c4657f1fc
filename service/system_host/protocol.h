/*
 * The system host protocol: the two local message channels between a sharer
 * session's system-host client (client.h) and the system-host server that
 * owns the screen back end (server.h). The control endpoint
 * ("quor_control_system_global") carries input, codec settings, system
 * information and the pointer's notifications; the graphics endpoint
 * ("quor_control_system_gfx_global") carries surfaces, graphics updates and
 * surface and display changes. The server listens, the client dials; the
 * transport is inproc when both run in one process, else ipc.
 *
 * Every message is one channel message whose body starts with the u32
 * message type, followed by fixed fields packed little-endian; the receiver
 * checks the exact body length per type (the records below, type included).
 * A reply starts with a u32 status (1 success); the failure reply is the
 * 4-byte i32 -1. The graphics update reply is written whole by the back end:
 * [u32 1][i32 result][one complete session frame when there is something to
 * send]. There is no handshake: the types and lengths are the contract.
 *
 * Pure functions and records; any thread. Logs under "quor::system_host".
 */
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "core/codec_def.h"
#include "core/proto_control.h"
#include "core/proto_graphics.h"
#include "core/proto_system.h"
#include "service/ipc.h"
#include "service/nng_channel.h"

static_assert(std::endian::native == std::endian::little, "records are copied as they lie");

namespace quor::system_host
{

inline constexpr char kLogTarget[] = "quor::system_host";

/* How long a request waits for its reply, on either transport, so that a
 * stuck host cannot stall the sharer's send thread for ever. */
inline constexpr uint32_t kRequestTimeoutMs = 10000;

enum class MessageType : uint32_t
{
    EnumSurfaces = 1,
    GetSystemInfo = 2,
    MouseEvent = 3,
    ScrollEvent = 4,
    KeyboardEvent = 5,
    UnicodeEvent = 6,
    ToggleEvent = 7,
    ActionEvent = 8,
    MouseState = 9,
    SetSurfaceId = 10,
    SetCaptureSurfaceId = 11,
    MousePosition = 12,
    SurfaceChange = 13,
    GetGraphicsUpdate = 14,
    IsCodecSupported = 15,
    SetCodecQualityMode = 16,
    SetCodecDef = 17,
    SetSurfaceDimensions = 18,
    SetCodecId = 19,
    SetPerformanceFlags = 20,
    GetCaptureSurfaceId = 21,
    MouseCursor = 22,
    ReadyForSurfaceUpdate = 23,
    UpdateDesktop = 24,
    DisplayChange = 25,
    SessionChange = 26, /* no sender and no handler */
};

/* The type of a value 1 to 26; nothing for any other. */
std::optional<MessageType> message_type_from_u32(uint32_t value);

/* The type's name ("EnumSurfaces" ...). */
const char* to_string(MessageType type);

/* The URL of the control (ControlSystem) or graphics (ControlSystemGfx)
 * endpoint: the object name with the scope "global", on inproc or ipc. */
Result<std::string, nng_channel::Error> get_url(ipc::IpcObjectId object, bool in_process);

/* The records of the bodies, type included. */
#pragma pack(push, 1)
struct TypeMsg
{
    uint32_t type;
};
/* MouseEvent, ScrollEvent, MousePosition. */
struct PointMsg
{
    uint32_t type;
    uint8_t flags;
    int16_t x;
    int16_t y;
};
/* KeyboardEvent, ToggleEvent, ActionEvent. */
struct FlagsValueMsg
{
    uint32_t type;
    uint8_t flags;
    uint16_t value;
};
struct UnicodeMsg
{
    uint32_t type;
    uint8_t flags; /* bits 6-7: the UTF-8 byte count minus one */
    uint8_t bytes[4];
};
struct MouseStateMsg
{
    uint32_t type;
    uint8_t state;
};
/* SetSurfaceId, SetCaptureSurfaceId, IsCodecSupported, SetCodecId. */
struct U16Msg
{
    uint32_t type;
    uint16_t value;
};
/* SetCodecQualityMode, SetPerformanceFlags. */
struct U32Msg
{
    uint32_t type;
    uint32_t value;
};
struct SurfaceChangeMsg
{
    uint32_t type;
    ORU_SURFACE_LIST_REQ_MSG list;
};
struct SystemInfoMsg
{
    uint32_t type; /* the reply's result in its place */
    ORU_SYSTEM_INFO info;
};
struct CodecDefMsg
{
    uint32_t type;
    ORU_CODEC_DEF definition;
};
struct SurfaceDimensionsMsg
{
    uint32_t type;
    uint32_t width;
    uint32_t height;
};
/* The fixed part of MouseCursor: the cursor definition's 24 bytes, whose
 * three u32 at offsets 12, 16 and 20 are the lengths of the three blocks
 * that follow. */
struct MouseCursorHead
{
    uint32_t type;
    uint8_t cursor[24];
};
/* Replies. */
struct StatusReply
{
    uint32_t status;
};
struct ByteReply
{
    uint32_t status;
    uint8_t value;
};
struct U16Reply
{
    uint32_t status;
    uint16_t value;
};
struct EnumSurfacesReplyHead
{
    uint32_t status;
    uint16_t count;
};
struct GraphicsUpdateReplyHead
{
    uint32_t status;
    int32_t result;
};
#pragma pack(pop)

static_assert(sizeof(PointMsg) == 9 && sizeof(FlagsValueMsg) == 7 && sizeof(UnicodeMsg) == 9);
static_assert(sizeof(MouseStateMsg) == 5 && sizeof(U16Msg) == 6 && sizeof(U32Msg) == 8);
static_assert(sizeof(SurfaceChangeMsg) == 531 && sizeof(SystemInfoMsg) == 408);
static_assert(sizeof(CodecDefMsg) == 12 && sizeof(SurfaceDimensionsMsg) == 12);
static_assert(sizeof(MouseCursorHead) == 28 && sizeof(ByteReply) == 5 && sizeof(U16Reply) == 6);
static_assert(sizeof(EnumSurfacesReplyHead) == 6 && sizeof(GraphicsUpdateReplyHead) == 8);
static_assert(offsetof(ORU_MOUSE_CURSOR_DEF, andMask) == 24, "the cursor head is 24 bytes");
static_assert(offsetof(ORU_MOUSE_CURSOR_DEF, andMaskLength) == 12, "lengths at 12, 16, 20");
static_assert(sizeof(ORU_SURFACE_DEF) == 32, "surface records of 32 bytes");

/* The body length of a message of the type, type included; 0 for
 * MouseCursor (28 and its blocks) and SessionChange (no form). */
size_t message_length(MessageType type);

/* The graphics update reply's result meaning "nothing to send". */
inline constexpr int32_t kNothingToSend = 1;

/* Validates a received body: fewer than 4 bytes log "read out of bounds"
 * and "invalid message length"; a type outside 1 to 26 logs "unknown
 * message type". The type otherwise; the cursor is back at 0. */
std::optional<MessageType> validate(nng_channel::NngMessage& message);

/* The handlers' error lines: "Unhandled message type, discarding: " and
 * the name (notifications), "invalid message type " and the number
 * (requests), "invalid message length". */
void log_unhandled(const char* target, MessageType type);
void log_invalid_request_type(const char* target, MessageType type);
void log_invalid_length(const char* target);

/* The body as the record when its length is exact; nothing after "invalid
 * message length" under target otherwise. */
template <typename Record>
std::optional<Record> view_exact(const char* target, const nng_channel::NngMessage& message)
{
    if (message.get_length() != sizeof(Record))
    {
        log_invalid_length(target);
        return std::nullopt;
    }
    Record record;
    memcpy(&record, message.get_data(), sizeof(Record));
    return record;
}

/* A channel's "NngChannelOnNotification" function: the message is
 * validated, then Handle gets the user data, the type and the message. */
template <typename U, void (*Handle)(U*, MessageType, nng_channel::NngMessage&)>
void notification_handler(OruNngMessage* handle, void* user_data)
{
    nng_channel::NngMessage message = nng_channel::NngMessage::from_handle(handle);
    if (const std::optional<MessageType> type = validate(message))
        Handle(static_cast<U*>(user_data), *type, message);
}

} // namespace quor::system_host
