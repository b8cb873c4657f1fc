/*
 * Names of the session control messages.
 */
#include "service/session_control/protocol.h"

namespace quor::session_control
{

namespace
{
constexpr std::string_view kTypeNames[] = {"Terminate", "StartSystemHost", "StopSystemHost",
                                           "SendSas", "SessionChange"};
}

std::optional<MessageType> message_type_from_u32(uint32_t value)
{
    if (value >= static_cast<uint32_t>(MessageType::Terminate) &&
        value <= static_cast<uint32_t>(MessageType::SessionChange))
        return static_cast<MessageType>(value);
    return std::nullopt;
}

std::string_view to_string(MessageType type) { return kTypeNames[static_cast<uint32_t>(type) - 1]; }

} // namespace quor::session_control
