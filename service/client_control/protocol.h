/*
 * The client control protocol: the in-process channel through which the
 * automation service (and any other code of this process) asks the running
 * application for its directory client's state, tells it to quit, starts
 * and stops viewer sessions, and tells the sharing side to suspend, resume
 * or disconnect. Endpoint: "quor_client_control" on the in-process
 * transport, never published on ipc, so only this process reaches it.
 * Bodies follow service/nng_channel.h; the records are the core's
 * (core/client_control.h).
 *
 * The application's main window serves it (service/client_control/server.h)
 * through the client-control proxy; callers dial it
 * (service/client_control/client.h). Pure types; any thread.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/client_control.h"
#include "utils/uuid.h"

namespace quor::client_control
{

/* The log target of the client and of the server's handlers. */
inline constexpr char kLogTarget[] = "quor::client_control";
inline constexpr char kServerLogTarget[] = "quor::client_control::server";

/* u32 on the wire; the name of each is its debug form. */
enum class MessageType : uint32_t
{
    GetKilnInfo = 1,      /* request; reply ORU_CLIENT_CONTROL_KILN_INFO */
    ClientTerminate = 2,  /* request; reply i32 */
    SessionStart = 3,     /* request ORU_CLIENT_CONTROL_SESSION_START_REQ; reply _RSP */
    SessionStop = 4,      /* request ORU_CLIENT_CONTROL_SESSION_STOP_REQ; reply i32 */
    SharerSuspend = 5,    /* notification */
    SharerResume = 6,     /* notification */
    SharerDisconnect = 7, /* notification */
};

/* The type of a value 1 to 7; nothing for any other. */
std::optional<MessageType> message_type_from_u32(uint32_t value);

/* The debug form: the type's name. */
std::string_view to_string(MessageType type);

/* The directory client's state names, 0 "Initial" to 8 "Final"; nothing
 * above 8. */
std::optional<std::string_view> kiln_state_name(uint32_t state);

/* A session id between its GUID layout (C boundary, records) and the UUID
 * of the layer: Data1 is the first 8 hexadecimal digits, Data2 and Data3
 * the next 4 each, Data4 the last 16. */
Uuid uuid_from_guid(const GUID& guid);
GUID guid_from_uuid(const Uuid& uuid);

/* The URL of the endpoint (in process). */
std::string get_url();

#pragma pack(push, 1)
/* GetKilnInfo, ClientTerminate and the three notifications: the type alone. */
struct TypeOnlyMessage
{
    uint32_t type;
};
#pragma pack(pop)
static_assert(sizeof(TypeOnlyMessage) == 4);

} // namespace quor::client_control
