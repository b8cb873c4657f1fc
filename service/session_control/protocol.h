/*
 * The session control protocol: the channel between the background service
 * and a session process it runs on behalf of a user session. The service
 * tells the session process to end and to start or stop its system host;
 * the session process asks the service to send the secure attention
 * sequence. Endpoint: the scoped object name of "quor_session_control" over
 * ipc (session_control::get_url in service/ipc.h), the same for every
 * session. Bodies follow service/nng_channel.h.
 *
 * The service listens (service/session_control/server.h), the session
 * process dials (service/session_control/client.h). Pure types; any thread.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quor::session_control
{

/* The log target of both peers. */
inline constexpr char kLogTarget[] = "quor::session_control";

/* u32 on the wire; the name of each is its debug form. */
enum class MessageType : uint32_t
{
    Terminate = 1,       /* notification, service -> session process */
    StartSystemHost = 2, /* request, service -> session process; reply i32 */
    StopSystemHost = 3,  /* notification, service -> session process */
    SendSas = 4,         /* request, session process -> service; reply i32 */
    SessionChange = 5,   /* defined, sent by neither side */
};

/* The type of a value 1 to 5; nothing for any other. */
std::optional<MessageType> message_type_from_u32(uint32_t value);

/* The debug form: the type's name. */
std::string_view to_string(MessageType type);

#pragma pack(push, 1)

/* Terminate, StartSystemHost, StopSystemHost: the type alone. */
struct TypeOnlyMessage
{
    uint32_t type;
};

/* SendSas. */
struct SendSasRequest
{
    uint32_t type;
    uint32_t value;
};

#pragma pack(pop)

static_assert(sizeof(TypeOnlyMessage) == 4);
static_assert(sizeof(SendSasRequest) == 8);

} // namespace quor::session_control
