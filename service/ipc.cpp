/*
 * IPC object names, endpoint URLs and their C functions.
 */
#include "service/ipc.h"

#include <cstring>
#include <new>

#include "channel/nng_socket.h"
#include "service/nng_channel.h"
#include "utils/utf8.h"

struct oru_ipc_object_name
{
    std::string text;
};

namespace quor::ipc
{

namespace
{

constexpr std::string_view kBaseNames[] = {
    "quor_control_channels",      "quor_channel_local",      "quor_channel_clipboard",
    "quor_channel_file_transfer", "quor_channel_exec",       "quor_channel_chat",
    "quor_control_system",        "quor_control_system_gfx", "quor_session_control",
    "quor_channel_host_control",  "Global\\QuorSessionUp",   "Global\\QuorHostUp",
};

constexpr uint32_t kIdCount = sizeof(kBaseNames) / sizeof(kBaseNames[0]);

} // namespace

std::optional<IpcObjectId> ipc_object_id_from_u32(uint32_t value)
{
    if (value >= kIdCount)
        return std::nullopt;
    return static_cast<IpcObjectId>(value);
}

std::string_view to_string(IpcObjectId id)
{
    const auto index = static_cast<uint32_t>(id);
    return index < kIdCount ? kBaseNames[index] : std::string_view();
}

std::string get_ipc_object_name(IpcObjectId id)
{
    std::string name(to_string(id));
    name += "_";
    name += kScope;
    return name;
}

std::string get_ipc_object_name_for_owner(IpcObjectId id) { return get_ipc_object_name(id); }

} // namespace quor::ipc

namespace
{

std::string IpcUrl(std::string_view name)
{
    return quor::nng_channel::format_url(ORU_NNG_TRANSPORT_IPC, name).value_or(std::string());
}

OruIpcObjectName* NewName(uint32_t id)
{
    const std::optional<quor::ipc::IpcObjectId> known = quor::ipc::ipc_object_id_from_u32(id);
    if (!known)
        return nullptr;
    try
    {
        return new oru_ipc_object_name{quor::ipc::get_ipc_object_name(*known)};
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

} // namespace

std::string quor::service_control::get_url() { return IpcUrl(ipc::kServiceControlEndpoint); }

std::string quor::service_broadcast::get_url() { return IpcUrl(ipc::kServiceBroadcastEndpoint); }

std::string quor::session_control::get_url()
{
    return IpcUrl(ipc::get_ipc_object_name(ipc::IpcObjectId::SessionControl));
}

std::string quor::session_control::get_url_for_session(uint32_t) { return get_url(); }

OruIpcObjectName* OruIpcObjectName_New(uint32_t id) { return NewName(id); }

OruIpcObjectName* OruIpcObjectName_NewForOwner(uint32_t id, const char* owner)
{
    if (!owner || !OruUtf8_IsValid(owner, strlen(owner)))
        return nullptr;
    return NewName(id);
}

const char* OruIpcObjectName_GetCString(const OruIpcObjectName* name)
{
    return name ? name->text.c_str() : nullptr;
}

void OruIpcObjectName_Free(OruIpcObjectName* name) { delete name; }
