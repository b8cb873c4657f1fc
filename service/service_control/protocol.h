/*
 * The service control protocol: the local channel between each user's
 * application and the background service that runs the unattended sharer,
 * on the fixed ipc endpoint "quor_service_control" (service_control::get_url
 * in service/ipc.h). The service listens with a polyamorous pair socket
 * (service/service_control/server.h); every application dials it.
 *
 * This header fixes the message types, the packed records of every request,
 * notification and reply, the protocol's error, and how the application
 * reads a registration status. Bodies follow service/nng_channel.h: a u32
 * type first, fields packed little-endian without padding, texts as a length
 * byte and N text bytes (service/records.h fills and reads them).
 *
 * Pure types and functions; any thread.
 */
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/proto_primitives.h"
#include "service/nng_channel.h"
#include "utils/result.h"

static_assert(std::endian::native == std::endian::little,
              "records are copied whole onto the little-endian wire");

namespace quor::service_control
{

/* The log target of the protocol's client and server. */
inline constexpr char kLogTarget[] = "quor::service_control";

/* u32 on the wire; the name of each is its debug form. */
enum class MessageType : uint32_t
{
    UpdateKilnState = 1,                /* notification, service -> application */
    GetChannelState = 2,                /* request */
    GetAccessControlState = 3,          /* request */
    SetAuthInfo = 4,                    /* notification */
    SetInvitationPassword = 5,          /* notification */
    IsSharerActive = 6,                 /* request */
    IsSharerPaused = 7,                 /* request */
    ReloadSettings = 8,                 /* notification */
    DisconnectClient = 9,               /* notification */
    SuspendClient = 10,                 /* request */
    ResumeClient = 11,                  /* request */
    SendAccessControlNotification = 12, /* request */
    RegisterMachine = 13,               /* request */
    UnregisterMachine = 14,             /* request */
    IsMachineRegistered = 15,           /* request */
    OnPfpNegotiate = 16,                /* request, service -> application */
};

/* The type of a value 1 to 16; nothing for any other. */
std::optional<MessageType> message_type_from_u32(uint32_t value);

/* The debug form: the type's name ("IsSharerActive"). */
std::string_view to_string(MessageType type);

#pragma pack(push, 1)

/* Types 6 to 11: the type alone. */
struct TypeOnlyMessage
{
    uint32_t type;
};

/* Type 1, also the broadcast record of the directory state. */
struct UpdateKilnStateMessage
{
    uint32_t type;
    uint32_t state; /* the directory client's state */
    ORU_STRING256 local_id;
    ORU_STRING128 url;
    ORU_STRING256 connection_info;
};

/* Type 2. */
struct GetChannelStateRequest
{
    uint32_t type;
    ORU_STRING64 channel_name;
};

/* Type 3. */
struct GetAccessControlStateRequest
{
    uint32_t type;
    uint16_t feature_id;
};

/* Type 4. */
struct SetAuthInfoMessage
{
    uint32_t type;
    uint8_t allow_no_password;
    uint8_t allow_personal_password;
    ORU_STRING64 password;
};

/* Type 5. */
struct SetInvitationPasswordMessage
{
    uint32_t type;
    ORU_STRING64 password;
};

/* Type 12. */
struct SendAccessControlNotificationRequest
{
    uint32_t type;
    uint16_t feature_id;
    uint16_t kind;
};

/* Types 13 and 14. */
struct MachineRegistrationRequest
{
    uint32_t type;
    ORU_STRING256 device_code;
    ORU_STRING128 base_url;
    ORU_STRING256 client_id;
    ORU_STRING256 scope;
    ORU_STRING128 extra; /* a fifth text of the caller, passed through */
};

/* Type 15. */
struct IsMachineRegisteredRequest
{
    uint32_t type;
    ORU_STRING128 text;
};

/* Type 16. */
struct OnPfpNegotiateRequest
{
    uint32_t type;
    ORU_STRING256 friendly_name;
    ORU_STRING256 text;
};

/* The reply of types 13, 14 and 15. */
struct RegistrationStatus
{
    int32_t status;       /* 1 success (15: registered), 0 not registered (15), -1 failure */
    uint16_t http_status; /* the directory's answer to a failure, else 0 */
};

#pragma pack(pop)

static_assert(sizeof(TypeOnlyMessage) == 4);
static_assert(sizeof(UpdateKilnStateMessage) == 651);
static_assert(sizeof(GetChannelStateRequest) == 69);
static_assert(sizeof(GetAccessControlStateRequest) == 6);
static_assert(sizeof(SetAuthInfoMessage) == 71);
static_assert(sizeof(SetInvitationPasswordMessage) == 69);
static_assert(sizeof(SendAccessControlNotificationRequest) == 8);
static_assert(sizeof(MachineRegistrationRequest) == 1033);
static_assert(sizeof(IsMachineRegisteredRequest) == 133);
static_assert(sizeof(OnPfpNegotiateRequest) == 518);
static_assert(sizeof(RegistrationStatus) == 6);

/* The five texts of a machine registration, as read or to be written. */
struct MachineRegistration
{
    std::string device_code;
    std::string base_url;
    std::string client_id;
    std::string scope;
    std::string extra;
};

/* Builders: each text cut to its field (64 and 128 bytes: at most N; 256:
 * at most 255) and zero-padded. */
TypeOnlyMessage make_type_only(MessageType type);
UpdateKilnStateMessage make_update_kiln_state(uint32_t state, std::string_view local_id,
                                              std::string_view url,
                                              std::string_view connection_info);
GetChannelStateRequest make_get_channel_state(std::string_view channel_name);
GetAccessControlStateRequest make_get_access_control_state(uint16_t feature_id);
SetAuthInfoMessage make_set_auth_info(bool allow_no_password, bool allow_personal_password,
                                      std::string_view password);
SetInvitationPasswordMessage make_set_invitation_password(std::string_view password);
SendAccessControlNotificationRequest make_send_access_control_notification(uint16_t feature_id,
                                                                           uint16_t kind);
/* type is RegisterMachine or UnregisterMachine. */
MachineRegistrationRequest make_machine_registration(MessageType type,
                                                     const MachineRegistration& texts);
IsMachineRegisteredRequest make_is_machine_registered(std::string_view text);
OnPfpNegotiateRequest make_on_pfp_negotiate(std::string_view friendly_name, std::string_view text);

/* The texts of a received registration record (invalid UTF-8 reads as ""). */
MachineRegistration read_machine_registration(const MachineRegistrationRequest& record);

/* The error of the typed client and of the C error object. */
class Error
{
public:
    enum class Kind
    {
        Status,
        InvalidResponse,
        Channel,
        InvalidMessageType,
        Http,
    };

    static Error status(int32_t status) { return Error(Kind::Status, status); }
    static Error invalid_response() { return Error(Kind::InvalidResponse, 0); }
    static Error invalid_message_type(uint32_t type)
    {
        return Error(Kind::InvalidMessageType, type);
    }
    static Error http(uint16_t status) { return Error(Kind::Http, status); }
    /* A channel error converts into the Channel variant. */
    Error(const nng_channel::Error& channel) : kind_(Kind::Channel), value_(0), channel_(channel) {}

    Kind kind() const { return kind_; }
    /* The status (Status), type (InvalidMessageType) or HTTP status (Http). */
    int64_t value() const { return value_; }
    /* The wrapped error of Channel. */
    const std::optional<nng_channel::Error>& channel_error() const { return channel_; }

    /* "The peer returned N", "The peer returned an invalid response", "A
     * channel error occured: " and the channel error's text, "Invalid message
     * type N", "Http error N". */
    std::string to_string() const;
    /* The variant name with its payload: "Http(403)", "Channel(Timeout)". */
    std::string debug_string() const;

    bool operator==(const Error& other) const = default;

private:
    Error(Kind kind, int64_t value) : kind_(kind), value_(value) {}
    Kind kind_;
    int64_t value_;
    std::optional<nng_channel::Error> channel_;
};

/* The application's reading of a registration status: RegisterMachine and
 * UnregisterMachine succeed on status 1; otherwise Http with a non-zero HTTP
 * status, else Status with the status. */
Result<void, Error> registration_result(const RegistrationStatus& reply);

/* IsMachineRegistered: true on status 1, false on 0; the errors as above. */
Result<bool, Error> is_registered_result(const RegistrationStatus& reply);

} // namespace quor::service_control
