/*
 * Service broadcast: the background service's one-way channel to every
 * running application, on the fixed ipc endpoint "quor_service_broadcast"
 * (service_broadcast::get_url in service/ipc.h). The service publishes; each
 * application subscribes to everything. A message is broadcast (the
 * directory client's state, for everyone) or directed (channel,
 * access-control and sharer state, for the application whose process id it
 * names); every subscriber receives both and drops directed messages for
 * other processes. Directed messages carry state flags and channel names,
 * never a secret.
 *
 * This header fixes the types, the packed records and the reading of a
 * message's type. Bodies follow service/nng_channel.h. Pure types and
 * functions; any thread.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto_primitives.h"
#include "service/nng_channel.h"
#include "service/service_control/protocol.h"
#include "utils/result.h"

namespace quor::service_broadcast
{

/* The log target of the publisher and the subscriber. */
inline constexpr char kLogTarget[] = "quor::service_broadcast";

enum class BroadcastMessageType : uint32_t
{
    UpdateKilnState = 1,
};

/* On the wire 0x80000001 plus the position. */
enum class DirectedMessageType : uint32_t
{
    UpdateChannelState = 0,
    UpdateAccessControlState = 1,
    UpdateSharerState = 2,
};

/* A message's type: broadcast, or directed to one process. */
struct MessageType
{
    bool directed;
    BroadcastMessageType broadcast;
    DirectedMessageType kind;
    uint64_t process_id;

    /* "Broadcast(UpdateKilnState)", "Directed(UpdateSharerState, 42)". */
    std::string debug_string() const;

    /* Reads the u32 type (and a directed message's u64 process id) and
     * rewinds: InvalidMessage after "read out of bounds" when the bytes are
     * missing, InvalidMessageType with the value for an unknown type. */
    static Result<MessageType, nng_channel::Error> from_message(nng_channel::NngMessage& message);
};

/* 1 only; nothing otherwise. */
std::optional<BroadcastMessageType> broadcast_type_from_u32(uint32_t value);
/* Top bit set and the low 27 bits 1, 2 or 3; nothing otherwise. */
std::optional<DirectedMessageType> directed_type_from_u32(uint32_t value);
uint32_t to_u32(DirectedMessageType type);

#pragma pack(push, 1)

struct UpdateChannelStateMessage
{
    uint32_t type; /* 0x80000001 */
    uint64_t process_id;
    uint32_t state;
    ORU_STRING64 channel_name;
};

struct UpdateAccessControlStateMessage
{
    uint32_t type; /* 0x80000002 */
    uint64_t process_id;
    uint16_t feature_state;
    uint16_t feature_id;
};

struct UpdateSharerStateMessage
{
    uint32_t type; /* 0x80000003 */
    uint64_t process_id;
    uint8_t active;
    uint8_t paused;
};

#pragma pack(pop)

static_assert(sizeof(UpdateChannelStateMessage) == 81);
static_assert(sizeof(UpdateAccessControlStateMessage) == 16);
static_assert(sizeof(UpdateSharerStateMessage) == 14);

/* The directory state: the record of service control. */
using UpdateKilnStateMessage = service_control::UpdateKilnStateMessage;

UpdateChannelStateMessage make_update_channel_state(uint64_t process_id, uint32_t state,
                                                    std::string_view channel_name);
UpdateAccessControlStateMessage
make_update_access_control_state(uint64_t process_id, uint16_t feature_state, uint16_t feature_id);
UpdateSharerStateMessage make_update_sharer_state(uint64_t process_id, bool active, bool paused);

} // namespace quor::service_broadcast
