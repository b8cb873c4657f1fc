/*
 * IPC object names and endpoints: the table of scoped object names through
 * which the local processes (the application, the background service,
 * session processes, the system host and the channel host) find each other,
 * the fixed endpoint names, the endpoint URLs of the service control,
 * service broadcast and session control protocols, and the C functions
 * through which the core's channel manager and channel proxies form the
 * same names. Pure functions; any thread.
 *
 * An object name is the base name, "_" and the scope; the scope is always
 * "global" (the forms that take an owner or a session give the same name).
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "utils/attributes.h"

namespace quor::ipc
{

enum class IpcObjectId : uint32_t
{
    ControlChannels = 0,     /* "quor_control_channels" */
    ChannelLocal = 1,        /* "quor_channel_local" */
    ChannelClipboard = 2,    /* "quor_channel_clipboard" */
    ChannelFileTransfer = 3, /* "quor_channel_file_transfer" */
    ChannelExec = 4,         /* "quor_channel_exec" */
    ChannelChat = 5,         /* "quor_channel_chat" */
    ControlSystem = 6,       /* "quor_control_system" */
    ControlSystemGfx = 7,    /* "quor_control_system_gfx" */
    SessionControl = 8,      /* "quor_session_control" */
    ChannelHostControl = 9,  /* "quor_channel_host_control" */
    SessionUp = 10,          /* "Global\QuorSessionUp", an event name */
    HostUp = 11,             /* "Global\QuorHostUp", an event name */
};

/* The id of a value 0 to 11; nothing for any other. */
std::optional<IpcObjectId> ipc_object_id_from_u32(uint32_t value);

/* The display form: the base name. */
std::string_view to_string(IpcObjectId id);

/* The scope every object name carries. */
inline constexpr char kScope[] = "global";

/* Fixed endpoint names, used without a scope. */
inline constexpr char kServiceControlEndpoint[] = "quor_service_control";
inline constexpr char kServiceBroadcastEndpoint[] = "quor_service_broadcast";
inline constexpr char kClientControlEndpoint[] = "quor_client_control";

/* The base name followed by "_" and "global". */
std::string get_ipc_object_name(IpcObjectId id);

/* The same name: an owner does not enter it. */
std::string get_ipc_object_name_for_owner(IpcObjectId id);

} // namespace quor::ipc

/* Endpoint URLs of the control protocols (ipc transport). Empty only when the
 * ipc folder's variable is too long for a URL. */
namespace quor::service_control
{
std::string get_url();
}
namespace quor::service_broadcast
{
std::string get_url();
}
namespace quor::session_control
{
/* The object name of SessionControl. */
std::string get_url();
/* The same URL for every session number. */
std::string get_url_for_session(uint32_t session);
} // namespace quor::session_control

extern "C"
{
    typedef struct oru_ipc_object_name OruIpcObjectName;

    /* A new object holding the object name of id as a zero-terminated text;
     * NULL for an id outside 0 to 11 or when memory runs out. */
    ORU_MUST_CHECK OruIpcObjectName* OruIpcObjectName_New(uint32_t id);

    /* The same name; owner must be valid UTF-8 (NULL result otherwise) and
     * does not enter the name. */
    ORU_MUST_CHECK OruIpcObjectName* OruIpcObjectName_NewForOwner(uint32_t id, const char* owner);

    /* The zero-terminated name, valid until the object is freed; NULL for
     * NULL. */
    const char* OruIpcObjectName_GetCString(const OruIpcObjectName* name);

    /* Frees the object; NULL does nothing. */
    void OruIpcObjectName_Free(OruIpcObjectName* name);
}
