#include "service/views/security.h"

namespace quor::views
{

namespace auth
{
bool Srd::register_on_logon_callback(OruCallbackProc function, void* context)
{
    return OruSrd_RegisterCallback(handle_, "OnLogon", function, context);
}
bool Srd::register_on_change_password_callback(OruCallbackProc function, void* context)
{
    return OruSrd_RegisterCallback(handle_, "OnChangePassword", function, context);
}

bool Pfp::register_on_pfp_negotiate_callback(OruCallbackProc function, void* context)
{
    return OruPfp_RegisterCallback(handle_, "OnPfpNegotiate", function, context);
}

std::optional<Auth> Auth::create(uint8_t side)
{
    OruAuth* handle = OruAuth_New(side);
    if (!handle)
        return std::nullopt;
    return Auth(handle, true);
}

std::optional<Pfp> Auth::get_pfp()
{
    OruPfp* pfp = OruAuth_GetPfp(handle());
    if (!pfp)
        return std::nullopt;
    return Pfp::from_handle(pfp);
}

std::optional<Srd> Auth::get_srd()
{
    OruSrd* srd = OruAuth_GetSrd(handle());
    if (!srd)
        return std::nullopt;
    return Srd::from_handle(srd);
}

Result<BOOL, ViewError> Auth::set_username(std::string_view username)
{
    Result<CText, ViewError> text = CText::from(username);
    if (!text)
        return Err(text.error());
    return OruAuth_SetUsername(handle(), text.value().c_str());
}

Result<BOOL, ViewError> Auth::set_password(std::optional<std::string_view> password)
{
    if (!password)
        return OruAuth_SetPassword(handle(), nullptr);
    Result<CText, ViewError> text = CText::from(*password);
    if (!text)
        return Err(text.error());
    return OruAuth_SetPassword(handle(), text.value().c_str());
}

bool Auth::register_server_authenticating_callback(OruCallbackProc function, void* context)
{
    return OruAuth_RegisterCallback(handle(), "OnServerAuthenticating", function, context);
}

bool Auth::register_server_begin_callback(OruCallbackProc function, void* context)
{
    callbacks_.server_begin = function;
    callbacks_.server_begin_context = context;
    return OruAuth_RegisterCallback(handle(), "OnServerBegin", function, context);
}

bool Auth::register_on_server_auth_success(OruCallbackProc function, void* context)
{
    return OruAuth_RegisterCallback(handle(), "OnServerAuthSuccess", function, context);
}
} // namespace auth

namespace access
{
std::optional<AccessControl> AccessControl::create(uint8_t side)
{
    OruAccessControl* handle = OruAccessControl_New(side);
    if (!handle)
        return std::nullopt;
    return AccessControl(handle, true);
}

std::optional<ORU_ACCESS_CONTROL_DEF> AccessControl::get_def(uint16_t feature_id) const
{
    ORU_ACCESS_CONTROL_DEF def{};
    if (!OruAccessControl_GetDef(handle(), feature_id, &def))
        return std::nullopt;
    return def;
}

bool AccessControl::register_on_enable_callback(OruCallbackProc function, void* context)
{
    return OruAccessControl_RegisterCallback(handle(), "OnEnable", function, context);
}
bool AccessControl::register_on_request_callback(OruCallbackProc function, void* context)
{
    return OruAccessControl_RegisterCallback(handle(), "OnRequest", function, context);
}
bool AccessControl::register_on_state_change_callback(OruCallbackProc function, void* context)
{
    return OruAccessControl_RegisterCallback(handle(), "OnStateChange", function, context);
}
} // namespace access

} // namespace quor::views
