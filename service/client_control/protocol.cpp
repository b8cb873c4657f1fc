/*
 * Names and endpoint of the client control protocol.
 */
#include "service/client_control/protocol.h"

#include <cstring>
#include <iterator>

#include "service/ipc.h"
#include "service/nng_channel.h"

namespace quor::client_control
{

namespace
{
constexpr std::string_view kTypeNames[] = {"GetKilnInfo",     "ClientTerminate", "SessionStart",
                                           "SessionStop",     "SharerSuspend",   "SharerResume",
                                           "SharerDisconnect"};
constexpr std::string_view kStateNames[] = {"Initial",      "Idle",          "Connecting",
                                            "Connected",    "Disconnecting", "Disconnected",
                                            "Reconnecting", "Failure",       "Final"};
} // namespace

std::optional<MessageType> message_type_from_u32(uint32_t value)
{
    if (value >= static_cast<uint32_t>(MessageType::GetKilnInfo) &&
        value <= static_cast<uint32_t>(MessageType::SharerDisconnect))
        return static_cast<MessageType>(value);
    return std::nullopt;
}

std::string_view to_string(MessageType type) { return kTypeNames[static_cast<uint32_t>(type) - 1]; }

std::optional<std::string_view> kiln_state_name(uint32_t state)
{
    if (state >= std::size(kStateNames))
        return std::nullopt;
    return kStateNames[state];
}

Uuid uuid_from_guid(const GUID& guid)
{
    Uuid::Fields fields{guid.Data1, guid.Data2, guid.Data3, {}};
    memcpy(fields.d4.data(), guid.Data4, fields.d4.size());
    return Uuid::from_fields(fields);
}

GUID guid_from_uuid(const Uuid& uuid)
{
    const Uuid::Fields fields = uuid.as_fields();
    GUID guid{};
    guid.Data1 = fields.d1;
    guid.Data2 = fields.d2;
    guid.Data3 = fields.d3;
    memcpy(guid.Data4, fields.d4.data(), sizeof(guid.Data4));
    return guid;
}

std::string get_url()
{
    return nng_channel::format_url(ORU_NNG_TRANSPORT_INPROC, ipc::kClientControlEndpoint)
        .value_or(std::string());
}

} // namespace quor::client_control
