/*
 * Views of the authentication objects (authentication with its SRD and PFP
 * mechanisms) and of the session's access control. Each call is the core
 * operation of the same name; ending an owning view frees the object once
 * (ownership.h). Callbacks are registered with the core under fixed names
 * and run on the session's threads.
 *
 * Results: the register_* methods give true when the core took the
 * callback; the other methods return the core's results unchanged unless
 * stated.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "auth/auth.h"
#include "auth/pfp.h"
#include "auth/srd_credentials.h"
#include "core/access_control.h"
#include "service/views/conversions.h"
#include "service/views/ownership.h"
#include "utils/attributes.h"
#include "utils/callback.h"

namespace quor::views
{

namespace auth
{
/* The SRD mechanism of an authentication round; never owned. */
class Srd
{
public:
    static Srd from_handle(OruSrd* handle) { return Srd(handle); }
    OruSrd* handle() const { return handle_; }

    /* "OnLogon" and "OnChangePassword". */
    ORU_MUST_CHECK bool register_on_logon_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_on_change_password_callback(OruCallbackProc function,
                                                             void* context);

private:
    explicit Srd(OruSrd* handle) : handle_(handle) {}
    OruSrd* handle_;
};

/* The PFP mechanism of an authentication round; never owned. */
class Pfp
{
public:
    static Pfp from_handle(OruPfp* handle) { return Pfp(handle); }
    OruPfp* handle() const { return handle_; }

    /* "OnPfpNegotiate". */
    ORU_MUST_CHECK bool register_on_pfp_negotiate_callback(OruCallbackProc function, void* context);

private:
    explicit Pfp(OruPfp* handle) : handle_(handle) {}
    OruPfp* handle_;
};

/* Callbacks of an authentication view; empty by default. */
struct AuthCallbacks
{
    OruCallbackProc server_begin = nullptr;
    void* server_begin_context = nullptr;
};

class Auth
{
public:
    /* A new authentication object for the server (1) or client (0) side,
     * owned; none when the core makes none. */
    ORU_MUST_CHECK static std::optional<Auth> create(uint8_t side);
    /* A view of an existing object; frees it only when owner is set. */
    static Auth from_handle(OruAuth* handle, bool owner) { return Auth(handle, owner); }

    OruAuth* handle() const { return handle_.get(); }
    bool owner() const { return handle_.owner(); }

    /* A value the holder keeps with the view (not passed to the core). */
    void set_context(void* context) { context_ = context; }
    void* context() const { return context_; }

    /* The selected type; no value for a byte the service layer does not
     * know. */
    std::optional<AuthType> get_type() { return auth_type_from_core(OruAuth_GetType(handle())); }
    std::optional<Pfp> get_pfp();
    std::optional<Srd> get_srd();
    /* The user name; no value when none is held or it is not UTF-8. */
    std::optional<std::string> get_username()
    {
        return from_core_text(OruAuth_GetUsername(handle()));
    }
    /* The core's result; TextHoldsNul for a name holding a NUL byte. */
    ORU_MUST_CHECK Result<BOOL, ViewError> set_username(std::string_view username);
    /* No text clears the password. */
    ORU_MUST_CHECK Result<BOOL, ViewError> set_password(std::optional<std::string_view> password);
    ORU_MUST_CHECK int init() { return OruAuth_Init(handle()); }

    /* "OnServerAuthenticating", "OnServerBegin" (also kept in the view) and
     * "OnServerAuthSuccess". */
    ORU_MUST_CHECK bool register_server_authenticating_callback(OruCallbackProc function,
                                                                void* context);
    ORU_MUST_CHECK bool register_server_begin_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_on_server_auth_success(OruCallbackProc function, void* context);
    const AuthCallbacks& callbacks() const { return callbacks_; }

private:
    Auth(OruAuth* handle, bool owner) : handle_(handle, owner) {}
    Owned<OruAuth, &OruAuth_Free> handle_;
    void* context_ = nullptr;
    AuthCallbacks callbacks_;
};
} // namespace auth

namespace access
{
class AccessControl
{
public:
    /* A new access control for the viewer (0) or sharer (1) side, owned;
     * none when the core makes none. */
    ORU_MUST_CHECK static std::optional<AccessControl> create(uint8_t side);
    /* A borrowing view; frees only when owner is set. */
    static AccessControl from_handle(OruAccessControl* handle, bool owner = false)
    {
        return AccessControl(handle, owner);
    }

    OruAccessControl* handle() const { return handle_.get(); }
    bool owner() const { return handle_.owner(); }

    /* The feature's list entry, or no value when it is not listed. */
    std::optional<ORU_ACCESS_CONTROL_DEF> get_def(uint16_t feature_id) const;
    int enable(uint16_t feature_id) { return OruAccessControl_Enable(handle(), feature_id); }
    ORU_MUST_CHECK int send_notification(uint16_t feature_id, uint16_t kind)
    {
        return OruAccessControl_SendNotification(handle(), feature_id, kind);
    }
    /* The feature of a channel name (conversions.h). */
    static std::optional<uint16_t> access_type_by_name(std::string_view name)
    {
        return access::access_type_by_name(name);
    }

    /* "OnEnable", "OnRequest" and "OnStateChange". */
    ORU_MUST_CHECK bool register_on_enable_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_on_request_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_on_state_change_callback(OruCallbackProc function, void* context);

private:
    AccessControl(OruAccessControl* handle, bool owner) : handle_(handle, owner) {}
    Owned<OruAccessControl, &OruAccessControl_Free> handle_;
};
} // namespace access

} // namespace quor::views
