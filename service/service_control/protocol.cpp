/*
 * The service control protocol's names, record builders, error texts and
 * the reading of registration statuses. Pure functions.
 */
#include "service/service_control/protocol.h"

#include "service/records.h"

namespace quor::service_control
{

namespace
{

constexpr std::string_view kTypeNames[] = {
    "UpdateKilnState", "GetChannelState",       "GetAccessControlState",
    "SetAuthInfo",     "SetInvitationPassword", "IsSharerActive",
    "IsSharerPaused",  "ReloadSettings",        "DisconnectClient",
    "SuspendClient",   "ResumeClient",          "SendAccessControlNotification",
    "RegisterMachine", "UnregisterMachine",     "IsMachineRegistered",
    "OnPfpNegotiate",
};

uint32_t Raw(MessageType type) { return static_cast<uint32_t>(type); }

Error RegistrationError(const RegistrationStatus& reply)
{
    if (reply.http_status != 0)
        return Error::http(reply.http_status);
    return Error::status(reply.status);
}

} // namespace

std::optional<MessageType> message_type_from_u32(uint32_t value)
{
    if (value >= Raw(MessageType::UpdateKilnState) && value <= Raw(MessageType::OnPfpNegotiate))
        return static_cast<MessageType>(value);
    return std::nullopt;
}

std::string_view to_string(MessageType type) { return kTypeNames[Raw(type) - 1]; }

TypeOnlyMessage make_type_only(MessageType type) { return TypeOnlyMessage{Raw(type)}; }

UpdateKilnStateMessage make_update_kiln_state(uint32_t state, std::string_view local_id,
                                              std::string_view url,
                                              std::string_view connection_info)
{
    return UpdateKilnStateMessage{
        Raw(MessageType::UpdateKilnState), state, records::from_text<ORU_STRING256>(local_id),
        records::from_text<ORU_STRING128>(url), records::from_text<ORU_STRING256>(connection_info)};
}

GetChannelStateRequest make_get_channel_state(std::string_view channel_name)
{
    return GetChannelStateRequest{Raw(MessageType::GetChannelState),
                                  records::from_text<ORU_STRING64>(channel_name)};
}

GetAccessControlStateRequest make_get_access_control_state(uint16_t feature_id)
{
    return GetAccessControlStateRequest{Raw(MessageType::GetAccessControlState), feature_id};
}

SetAuthInfoMessage make_set_auth_info(bool allow_no_password, bool allow_personal_password,
                                      std::string_view password)
{
    return SetAuthInfoMessage{Raw(MessageType::SetAuthInfo),
                              static_cast<uint8_t>(allow_no_password ? 1 : 0),
                              static_cast<uint8_t>(allow_personal_password ? 1 : 0),
                              records::from_text<ORU_STRING64>(password)};
}

SetInvitationPasswordMessage make_set_invitation_password(std::string_view password)
{
    return SetInvitationPasswordMessage{Raw(MessageType::SetInvitationPassword),
                                        records::from_text<ORU_STRING64>(password)};
}

SendAccessControlNotificationRequest make_send_access_control_notification(uint16_t feature_id,
                                                                           uint16_t kind)
{
    return SendAccessControlNotificationRequest{Raw(MessageType::SendAccessControlNotification),
                                                feature_id, kind};
}

MachineRegistrationRequest make_machine_registration(MessageType type,
                                                     const MachineRegistration& texts)
{
    return MachineRegistrationRequest{Raw(type),
                                      records::from_text<ORU_STRING256>(texts.device_code),
                                      records::from_text<ORU_STRING128>(texts.base_url),
                                      records::from_text<ORU_STRING256>(texts.client_id),
                                      records::from_text<ORU_STRING256>(texts.scope),
                                      records::from_text<ORU_STRING128>(texts.extra)};
}

IsMachineRegisteredRequest make_is_machine_registered(std::string_view text)
{
    return IsMachineRegisteredRequest{Raw(MessageType::IsMachineRegistered),
                                      records::from_text<ORU_STRING128>(text)};
}

OnPfpNegotiateRequest make_on_pfp_negotiate(std::string_view friendly_name, std::string_view text)
{
    return OnPfpNegotiateRequest{Raw(MessageType::OnPfpNegotiate),
                                 records::from_text<ORU_STRING256>(friendly_name),
                                 records::from_text<ORU_STRING256>(text)};
}

MachineRegistration read_machine_registration(const MachineRegistrationRequest& record)
{
    return MachineRegistration{records::to_text(record.device_code),
                               records::to_text(record.base_url),
                               records::to_text(record.client_id), records::to_text(record.scope),
                               records::to_text(record.extra)};
}

std::string Error::to_string() const
{
    switch (kind_)
    {
    case Kind::Status:
        return "The peer returned " + std::to_string(value_);
    case Kind::InvalidResponse:
        return "The peer returned an invalid response";
    case Kind::Channel:
        return "A channel error occured: " + (channel_ ? channel_->to_string() : std::string());
    case Kind::InvalidMessageType:
        return "Invalid message type " + std::to_string(value_);
    case Kind::Http:
        return "Http error " + std::to_string(value_);
    }
    return "The peer returned an invalid response";
}

std::string Error::debug_string() const
{
    switch (kind_)
    {
    case Kind::Status:
        return "Status(" + std::to_string(value_) + ")";
    case Kind::InvalidResponse:
        return "InvalidResponse";
    case Kind::Channel:
        return "Channel(" + (channel_ ? channel_->debug_string() : std::string()) + ")";
    case Kind::InvalidMessageType:
        return "InvalidMessageType(" + std::to_string(value_) + ")";
    case Kind::Http:
        return "Http(" + std::to_string(value_) + ")";
    }
    return "InvalidResponse";
}

Result<void, Error> registration_result(const RegistrationStatus& reply)
{
    if (reply.status == 1)
        return Ok;
    return Err{RegistrationError(reply)};
}

Result<bool, Error> is_registered_result(const RegistrationStatus& reply)
{
    if (reply.status == 1)
        return true;
    if (reply.status == 0)
        return false;
    return Err{RegistrationError(reply)};
}

} // namespace quor::service_control
