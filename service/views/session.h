/*
 * Views of the session engine's objects: the sharer session, the viewer
 * session, the platform system back end and the service link. Each call is
 * the core operation of the same name on the held object with the same
 * arguments, returning its result unchanged; ending an owning view frees the
 * object once (ownership.h). Callbacks are registered with the core under
 * fixed names and run on the session's or the back end's threads.
 *
 * Results: register_* give true when the core took the callback;
 * enum_surfaces gives the core's count; the rest as the core defines.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/platform.h"
#include "core/proto_control.h"
#include "session/service.h"
#include "session/shared.h"
#include "session/sharee.h"
#include "session/sharer.h"
#include "core/sharing.h"
#include "service/views/conversions.h"
#include "service/views/network.h"
#include "service/views/ownership.h"
#include "service/views/security.h"
#include "utils/attributes.h"
#include "utils/callback.h"

namespace quor::views
{

namespace sharer
{
class Sharer
{
public:
    /* A new sharer session over the borrowed settings, owned; none when the
     * core makes none. */
    ORU_MUST_CHECK static std::optional<Sharer> create(OruSettings* settings);
    /* A borrowing view; frees only when owner is set. */
    static Sharer from_handle(OruSharer* handle, bool owner = false)
    {
        return Sharer(handle, owner);
    }

    OruSharer* handle() const { return handle_.get(); }
    bool owner() const { return handle_.owner(); }

    ORU_MUST_CHECK int start() { return OruSharer_Start(handle()); }
    void stop(bool wait) { OruSharer_Stop(handle(), wait ? TRUE : FALSE); }
    int close(uint32_t status) { return OruSharer_Close(handle(), status); }
    int32_t closing() { return OruSharer_Closing(handle()); }
    ORU_MUST_CHECK int attach() { return OruSharer_Attach(handle()); }
    ORU_MUST_CHECK int detach() { return OruSharer_Detach(handle()); }

    /* Screen sharing of the session (OruSharing on OruShared_GetSharing). */
    ORU_MUST_CHECK BOOL is_paused();
    ORU_MUST_CHECK int suspend(const char* reason);
    ORU_MUST_CHECK int resume();

    /* Borrowing views of the session's objects; none when it has none. */
    std::optional<auth::Auth> get_auth();
    std::optional<access::AccessControl> get_access_control();
    OruChannelManager* get_channel_manager() { return OruSharer_GetChannelManager(handle()); }

    void set_channels_state_on_open(int32_t state)
    {
        OruSharer_SetChannelsStateOnOpen(handle(), state);
    }
    /* The state of the named channel; TextHoldsNul for a name with a NUL. */
    ORU_MUST_CHECK Result<uint32_t, ViewError> get_channel_state(std::string_view name);
    void set_unattended_mode(bool unattended)
    {
        OruSharer_SetUnattendedMode(handle(), unattended ? TRUE : FALSE);
    }
    /* The ASSOCIATE response with the status, through the session's head. */
    ORU_MUST_CHECK int send_associate_response(int32_t status);

    /* Hands the transport over: the session stores it (freeing the one it
     * held) and enters its handshake state. From then on the session owns
     * the transport and the view gives it up, whatever owned says. When the
     * core refuses it (-1), the view keeps its duty to free it. */
    ORU_MUST_CHECK int set_transport(transport::Transport& transport, bool owned);

    void set_free_callback(void (*function)(void* context), void* context)
    {
        OruSharer_SetFreeCallback(handle(), function, context);
    }
    int on_mouse_state(uint8_t state) { return OruSharer_OnMouseState(handle(), state); }
    int on_mouse_position(uint8_t flags, int16_t x, int16_t y)
    {
        return OruSharer_OnMousePosition(handle(), flags, x, y);
    }
    int on_mouse_cursor(ORU_MOUSE_CURSOR_DEF* cursor)
    {
        return OruSharer_OnMouseCursor(handle(), cursor);
    }
    void pause_graphic_updates() { OruSharer_PauseGraphicUpdates(handle()); }
    void resume_graphic_updates() { OruSharer_ResumeGraphicUpdates(handle()); }
    int ready_for_surface_update() { return OruSharer_ReadyForSurfaceUpdate(handle()); }
    int on_surface_change(_ORU_SURFACE_MSG* surface)
    {
        return OruSharer_OnSurfaceChange(handle(), surface);
    }

    /* Through OruSharer_RegisterCallback under "Activated", "Terminated",
     * "GetAssociateInfo", "OnAssociateRequest", "OnNegotiate",
     * "StartSystemHost", "StopSystemHost", "ChannelManagerStartChannelHost",
     * "ChannelManagerStopChannelHost" and
     * "ChannelManagerOnChannelStateChange". */
    ORU_MUST_CHECK bool register_activated_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_terminated_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_get_associate_info_callback(OruCallbackProc function,
                                                             void* context);
    ORU_MUST_CHECK bool register_associate_request_callback(OruCallbackProc function,
                                                            void* context);
    ORU_MUST_CHECK bool register_on_negotiate_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_start_system_host_callback(OruCallbackProc function,
                                                            void* context);
    ORU_MUST_CHECK bool register_stop_system_host_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_start_channel_host_callback(OruCallbackProc function,
                                                             void* context);
    ORU_MUST_CHECK bool register_stop_channel_host_callback(OruCallbackProc function,
                                                            void* context);
    ORU_MUST_CHECK bool register_on_channel_state_change_callback(OruCallbackProc function,
                                                                  void* context);

private:
    Sharer(OruSharer* handle, bool owner) : handle_(handle, owner) {}
    bool register_named(const char* name, OruCallbackProc function, void* context);
    OruSharing* sharing();

    Owned<OruSharer, &OruSharer_Free> handle_;
};
} // namespace sharer

namespace sharee
{
class Sharee
{
public:
    /* A borrowing view; frees the session only when owner is set. */
    static Sharee from_handle(OruSharee* handle, bool owner = false)
    {
        return Sharee(handle, owner);
    }

    OruSharee* handle() const { return handle_.get(); }
    bool owner() const { return handle_.owner(); }

    /* The name of the session's protocol state ("Initial" ... "Final"). */
    std::string get_state_str();
    /* The URL the session connects to; none when it is not UTF-8. */
    std::optional<std::string> get_connect_url()
    {
        return from_core_text(OruSharee_GetConnectUrl(handle()));
    }
    uint64_t get_start_time() { return OruSharee_GetStartTime(handle()); }

private:
    Sharee(OruSharee* handle, bool owner) : handle_(handle, owner) {}
    Owned<OruSharee, &OruSharee_Free> handle_;
};
} // namespace sharee

namespace system
{
/* The surfaces of the back end: a count and room for 16 records. */
struct SurfaceList
{
    static constexpr uint32_t kCapacity = 16;
    uint16_t count = 0;
    ORU_SURFACE_DEF surfaces[kCapacity] = {};
};

class System
{
public:
    /* A borrowing view; frees the back end (OruSystem_Free) only when owner
     * is set. */
    static System from_handle(OruSystem* handle, bool owner = false)
    {
        return System(handle, owner);
    }

    OruSystem* handle() const { return handle_.get(); }
    bool owner() const { return handle_.owner(); }

    ORU_MUST_CHECK int init() { return OruSystem_Init(handle()); }
    void uninit() { OruSystem_Uninit(handle()); }
    ORU_MUST_CHECK BOOL is_codec_supported(uint16_t codec_id)
    {
        return OruSystem_IsCodecSupported(handle(), codec_id);
    }
    /* Fills the list; stores the result as its count only when it is above
     * 0, so a back end reporting no surfaces leaves the count as it was. */
    ORU_MUST_CHECK int enum_surfaces(SurfaceList& list);
    uint16_t get_capture_surface_id() { return OruSystem_GetCaptureSurfaceId(handle()); }
    ORU_MUST_CHECK int set_capture_surface_id(uint16_t id)
    {
        return OruSystem_SetCaptureSurfaceId(handle(), id);
    }
    ORU_MUST_CHECK int set_codec_quality_mode(uint32_t mode)
    {
        return OruSystem_SetCodecQualityMode(handle(), mode);
    }
    ORU_MUST_CHECK int set_codec_id(uint16_t id) { return OruSystem_SetCodecId(handle(), id); }
    ORU_MUST_CHECK BOOL set_codec_def(const ORU_CODEC_DEF* def)
    {
        return OruSystem_SetCodecDef(handle(), def);
    }
    ORU_MUST_CHECK int set_performance_flags(uint32_t flags)
    {
        return OruSystem_SetPerformanceFlags(handle(), flags);
    }
    ORU_MUST_CHECK int ready_for_surface_update()
    {
        return OruSystem_ReadyForSurfaceUpdate(handle());
    }
    ORU_MUST_CHECK int set_surface_dimensions(uint32_t height, uint32_t width)
    {
        return OruSystem_SetSurfaceDimensions(handle(), height, width);
    }
    ORU_MUST_CHECK int mouse_event(uint8_t flags, int16_t x, int16_t y)
    {
        return OruSystem_MouseEvent(handle(), flags, x, y);
    }
    ORU_MUST_CHECK int scroll_event(uint8_t flags, int16_t x, int16_t y)
    {
        return OruSystem_ScrollEvent(handle(), flags, x, y);
    }
    ORU_MUST_CHECK int keyboard_event(uint8_t flags, uint16_t code)
    {
        return OruSystem_KeyboardEvent(handle(), flags, code);
    }
    ORU_MUST_CHECK int unicode_event(uint8_t flags, const uint8_t* characters)
    {
        return OruSystem_UnicodeEvent(handle(), flags, characters);
    }
    ORU_MUST_CHECK int toggle_event(uint8_t flags, uint16_t code)
    {
        return OruSystem_ToggleEvent(handle(), flags, code);
    }
    ORU_MUST_CHECK int action_event(uint8_t flags, uint16_t code)
    {
        return OruSystem_ActionEvent(handle(), flags, code);
    }
    ORU_MUST_CHECK int set_surface_id(uint16_t id) { return OruSystem_SetSurfaceId(handle(), id); }
    ORU_MUST_CHECK int get_info(ORU_SYSTEM_INFO* info) { return OruSystem_GetInfo(handle(), info); }
    ORU_MUST_CHECK int update_desktop() { return OruSystem_UpdateDesktop(handle()); }
    ORU_MUST_CHECK int get_graphics_update(OruNngMessage* message)
    {
        return OruSystem_GetGraphicsUpdate(handle(), message);
    }

    /* "OnInputActionSas", "OnMouseState", "OnMousePosition",
     * "OnMouseCursor", "OnSurfaceChange" and "OnDisplayChange"; the
     * unregister_* forms register an empty function and context under the
     * same name. */
    ORU_MUST_CHECK bool register_on_sas_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_on_mouse_state_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_on_mouse_position_callback(OruCallbackProc function,
                                                            void* context);
    ORU_MUST_CHECK bool register_on_mouse_cursor_callback(OruCallbackProc function, void* context);
    ORU_MUST_CHECK bool register_on_surface_change_callback(OruCallbackProc function,
                                                            void* context);
    ORU_MUST_CHECK bool register_on_display_change_callback(OruCallbackProc function,
                                                            void* context);
    ORU_MUST_CHECK bool unregister_on_sas_callback();
    ORU_MUST_CHECK bool unregister_on_mouse_state_callback();
    ORU_MUST_CHECK bool unregister_on_mouse_position_callback();
    ORU_MUST_CHECK bool unregister_on_mouse_cursor_callback();
    ORU_MUST_CHECK bool unregister_on_surface_change_callback();
    ORU_MUST_CHECK bool unregister_on_display_change_callback();

private:
    System(OruSystem* handle, bool owner) : handle_(handle, owner) {}
    bool register_named(const char* name, OruCallbackProc function, void* context);

    Owned<OruSystem, &OruSystem_Free> handle_;
};
} // namespace system

namespace service
{
/* The service link; a process-wide object the view never frees. */
class Service
{
public:
    static Service from_handle(OruService* handle) { return Service(handle); }
    OruService* handle() const { return handle_; }

    /* The three texts go to the core as NUL-terminated copies for the call;
     * a text holding a NUL byte is cut at it. */
    void update_kiln_state(uint32_t state, std::string_view local_id, std::string_view url,
                           std::string_view connection_info);
    /* TextHoldsNul for a name with a NUL byte; else the core's result. */
    ORU_MUST_CHECK Result<int, ViewError> update_channel_state(uint32_t state,
                                                               std::string_view name);
    int update_access_control_state(uint16_t feature_id, uint16_t state)
    {
        return OruService_UpdateAccessControlState(handle_, feature_id, state);
    }
    int update_sharer_state(uint8_t active, uint8_t paused)
    {
        return OruService_UpdateSharerState(handle_, active, paused);
    }
    /* The core's answer; TextHoldsNul for a text with a NUL byte. */
    ORU_MUST_CHECK Result<int, ViewError> on_pfp_negotiate(std::string_view friendly_name,
                                                           std::string_view text);

private:
    explicit Service(OruService* handle) : handle_(handle) {}
    OruService* handle_;
};
} // namespace service

} // namespace quor::views
