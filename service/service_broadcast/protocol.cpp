/*
 * Service broadcast's type reading and record builders. Pure functions.
 */
#include "service/service_broadcast/protocol.h"

#include "service/records.h"

namespace quor::service_broadcast
{

namespace
{

constexpr uint32_t kDirectedBit = 0x80000000u;
/* The kind sits in the low 27 bits; the bits between are not looked at. */
constexpr uint32_t kDirectedKindMask = 0x07FFFFFFu;
constexpr std::string_view kDirectedNames[] = {"UpdateChannelState", "UpdateAccessControlState",
                                               "UpdateSharerState"};

} // namespace

std::optional<BroadcastMessageType> broadcast_type_from_u32(uint32_t value)
{
    if (value == 1)
        return BroadcastMessageType::UpdateKilnState;
    return std::nullopt;
}

std::optional<DirectedMessageType> directed_type_from_u32(uint32_t value)
{
    if ((value & kDirectedBit) == 0)
        return std::nullopt;
    const uint32_t kind = value & kDirectedKindMask;
    if (kind < 1 || kind > 3)
        return std::nullopt;
    return static_cast<DirectedMessageType>(kind - 1);
}

uint32_t to_u32(DirectedMessageType type) { return 0x80000001u + static_cast<uint32_t>(type); }

std::string MessageType::debug_string() const
{
    if (!directed)
        return "Broadcast(UpdateKilnState)";
    return "Directed(" + std::string(kDirectedNames[static_cast<uint32_t>(kind)]) + ", " +
           std::to_string(process_id) + ")";
}

Result<MessageType, nng_channel::Error> MessageType::from_message(nng_channel::NngMessage& message)
{
    message.rewind();
    Result<uint32_t, nng_channel::Error> raw = message.read_u32();
    if (!raw)
        return Err{raw.error()};
    MessageType type{};
    if ((raw.value() & kDirectedBit) == 0)
    {
        message.rewind();
        if (!broadcast_type_from_u32(raw.value()))
            return Err{nng_channel::Error::invalid_message_type(raw.value())};
        type.broadcast = BroadcastMessageType::UpdateKilnState;
        return type;
    }
    Result<uint64_t, nng_channel::Error> process_id = message.read_u64();
    message.rewind();
    if (!process_id)
        return Err{process_id.error()};
    const std::optional<DirectedMessageType> kind = directed_type_from_u32(raw.value());
    if (!kind)
        return Err{nng_channel::Error::invalid_message_type(raw.value())};
    type.directed = true;
    type.kind = *kind;
    type.process_id = process_id.value();
    return type;
}

UpdateChannelStateMessage make_update_channel_state(uint64_t process_id, uint32_t state,
                                                    std::string_view channel_name)
{
    return UpdateChannelStateMessage{to_u32(DirectedMessageType::UpdateChannelState), process_id,
                                     state, records::from_text<ORU_STRING64>(channel_name)};
}

UpdateAccessControlStateMessage
make_update_access_control_state(uint64_t process_id, uint16_t feature_state, uint16_t feature_id)
{
    return UpdateAccessControlStateMessage{to_u32(DirectedMessageType::UpdateAccessControlState),
                                           process_id, feature_state, feature_id};
}

UpdateSharerStateMessage make_update_sharer_state(uint64_t process_id, bool active, bool paused)
{
    return UpdateSharerStateMessage{to_u32(DirectedMessageType::UpdateSharerState), process_id,
                                    static_cast<uint8_t>(active ? 1 : 0),
                                    static_cast<uint8_t>(paused ? 1 : 0)};
}

} // namespace quor::service_broadcast
