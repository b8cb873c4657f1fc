#include "service/views/session.h"

namespace quor::views
{

namespace
{
/* The text up to its first NUL byte, as a NUL-terminated copy. */
CText cut_at_nul(std::string_view text)
{
    return CText::from(text.substr(0, text.find('\0'))).value();
}
} // namespace

namespace sharer
{
std::optional<Sharer> Sharer::create(OruSettings* settings)
{
    OruSharer* handle = OruSharer_New(settings);
    if (!handle)
        return std::nullopt;
    return Sharer(handle, true);
}

OruSharing* Sharer::sharing() { return OruShared_GetSharing(OruSharer_GetShared(handle())); }

BOOL Sharer::is_paused() { return OruSharing_IsPaused(sharing()); }

int Sharer::suspend(const char* reason) { return OruSharing_Suspend(sharing(), reason); }

int Sharer::resume() { return OruSharing_Resume(sharing()); }

std::optional<auth::Auth> Sharer::get_auth()
{
    OruAuth* auth = OruSharer_GetAuth(handle());
    if (!auth)
        return std::nullopt;
    return auth::Auth::from_handle(auth, false);
}

std::optional<access::AccessControl> Sharer::get_access_control()
{
    OruAccessControl* control = OruShared_GetAccessControl(OruSharer_GetShared(handle()));
    if (!control)
        return std::nullopt;
    return access::AccessControl::from_handle(control, false);
}

Result<uint32_t, ViewError> Sharer::get_channel_state(std::string_view name)
{
    Result<CText, ViewError> text = CText::from(name);
    if (!text)
        return Err(text.error());
    return OruSharer_GetChannelState(handle(), text.value().c_str());
}

int Sharer::send_associate_response(int32_t status)
{
    OruSharerHead* head = OruSharer_GetHead(handle());
    if (!head || !head->sendAssociateResponse)
        return -1;
    return head->sendAssociateResponse(handle(), nullptr, nullptr, status);
}

int Sharer::set_transport(transport::Transport& transport, bool owned)
{
    (void)owned; /* the session owns the transport from now on either way */
    const int result = OruSharer_SetTransport(handle(), transport.handle());
    if (result == 1)
        transport.release();
    return result;
}

bool Sharer::register_named(const char* name, OruCallbackProc function, void* context)
{
    return OruSharer_RegisterCallback(handle(), name, function, context);
}

bool Sharer::register_activated_callback(OruCallbackProc function, void* context)
{
    return register_named("Activated", function, context);
}
bool Sharer::register_terminated_callback(OruCallbackProc function, void* context)
{
    return register_named("Terminated", function, context);
}
bool Sharer::register_get_associate_info_callback(OruCallbackProc function, void* context)
{
    return register_named("GetAssociateInfo", function, context);
}
bool Sharer::register_associate_request_callback(OruCallbackProc function, void* context)
{
    return register_named("OnAssociateRequest", function, context);
}
bool Sharer::register_on_negotiate_callback(OruCallbackProc function, void* context)
{
    return register_named("OnNegotiate", function, context);
}
bool Sharer::register_start_system_host_callback(OruCallbackProc function, void* context)
{
    return register_named("StartSystemHost", function, context);
}
bool Sharer::register_stop_system_host_callback(OruCallbackProc function, void* context)
{
    return register_named("StopSystemHost", function, context);
}
bool Sharer::register_start_channel_host_callback(OruCallbackProc function, void* context)
{
    return register_named("ChannelManagerStartChannelHost", function, context);
}
bool Sharer::register_stop_channel_host_callback(OruCallbackProc function, void* context)
{
    return register_named("ChannelManagerStopChannelHost", function, context);
}
bool Sharer::register_on_channel_state_change_callback(OruCallbackProc function, void* context)
{
    return register_named("ChannelManagerOnChannelStateChange", function, context);
}
} // namespace sharer

namespace sharee
{
std::string Sharee::get_state_str()
{
    const char* name = OruShared_GetStateName(OruSharee_GetState(handle()));
    return name ? name : "";
}
} // namespace sharee

namespace system
{
int System::enum_surfaces(SurfaceList& list)
{
    const int result = OruSystem_EnumSurfaces(handle(), list.surfaces, SurfaceList::kCapacity);
    if (result > 0)
        list.count = static_cast<uint16_t>(result);
    return result;
}

bool System::register_named(const char* name, OruCallbackProc function, void* context)
{
    return OruSystem_RegisterCallback(handle(), name, function, context);
}

bool System::register_on_sas_callback(OruCallbackProc function, void* context)
{
    return register_named("OnInputActionSas", function, context);
}
bool System::register_on_mouse_state_callback(OruCallbackProc function, void* context)
{
    return register_named("OnMouseState", function, context);
}
bool System::register_on_mouse_position_callback(OruCallbackProc function, void* context)
{
    return register_named("OnMousePosition", function, context);
}
bool System::register_on_mouse_cursor_callback(OruCallbackProc function, void* context)
{
    return register_named("OnMouseCursor", function, context);
}
bool System::register_on_surface_change_callback(OruCallbackProc function, void* context)
{
    return register_named("OnSurfaceChange", function, context);
}
bool System::register_on_display_change_callback(OruCallbackProc function, void* context)
{
    return register_named("OnDisplayChange", function, context);
}
bool System::unregister_on_sas_callback() { return register_on_sas_callback(nullptr, nullptr); }
bool System::unregister_on_mouse_state_callback()
{
    return register_on_mouse_state_callback(nullptr, nullptr);
}
bool System::unregister_on_mouse_position_callback()
{
    return register_on_mouse_position_callback(nullptr, nullptr);
}
bool System::unregister_on_mouse_cursor_callback()
{
    return register_on_mouse_cursor_callback(nullptr, nullptr);
}
bool System::unregister_on_surface_change_callback()
{
    return register_on_surface_change_callback(nullptr, nullptr);
}
bool System::unregister_on_display_change_callback()
{
    return register_on_display_change_callback(nullptr, nullptr);
}
} // namespace system

namespace service
{
void Service::update_kiln_state(uint32_t state, std::string_view local_id, std::string_view url,
                                std::string_view connection_info)
{
    const CText id = cut_at_nul(local_id);
    const CText address = cut_at_nul(url);
    const CText info = cut_at_nul(connection_info);
    OruService_UpdateKilnState(handle_, state, id.c_str(), address.c_str(), info.c_str());
}

Result<int, ViewError> Service::update_channel_state(uint32_t state, std::string_view name)
{
    Result<CText, ViewError> text = CText::from(name);
    if (!text)
        return Err(text.error());
    return OruService_UpdateChannelState(handle_, state, text.value().c_str());
}

Result<int, ViewError> Service::on_pfp_negotiate(std::string_view friendly_name,
                                                 std::string_view text)
{
    Result<CText, ViewError> name = CText::from(friendly_name);
    if (!name)
        return Err(name.error());
    Result<CText, ViewError> body = CText::from(text);
    if (!body)
        return Err(body.error());
    return OruService_OnPfpNegotiate(handle_, name.value().c_str(), body.value().c_str());
}
} // namespace service

} // namespace quor::views
