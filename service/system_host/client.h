/*
 * The system-host client: a sharer session's link to the system host
 * (server.h) over the two endpoints of the system host protocol
 * (protocol.h). The session engine makes one per attached sharer session,
 * connects it, asks it for a graphics update on every tick of its send
 * thread, forwards the viewer's input and configures surfaces and codecs
 * through it. The host's notifications (pointer state, position and cursor,
 * surface and display changes) reach the session through the sharer hooks
 * of core/platform.h (OruSharer_SetHostHooks); an empty hook is skipped.
 *
 * Threads: requests may come from several threads at once (the channel
 * matches replies); every request waits at most kRequestTimeoutMs, also in
 * process. Notification handlers run on the two channels' worker threads.
 * The client holds no lock; Free must not overlap any other call. Logs under
 * "quor::system_host::client".
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/platform.h"
#include "service/nng_channel.h"
#include "service/system_host/protocol.h"

namespace quor::system_host::client
{

inline constexpr char kLogTarget[] = "quor::system_host::client";

class SystemHostClient
{
public:
    using Error = nng_channel::Error;

    /* An unconnected client for the sharer (handed to the hooks); in_process
     * selects the inproc transport. */
    SystemHostClient(OruSharer* sharer, bool in_process);
    SystemHostClient(const SystemHostClient&) = delete;
    SystemHostClient& operator=(const SystemHostClient&) = delete;
    /* Stops both channels and frees the owned ones. */
    ~SystemHostClient();

    /* Dials the control endpoint, then the graphics one. A channel that
     * connected stays when a later step fails. Nothing listening fails at
     * once. */
    Result<void, Error> connect();
    /* The same; the owner must be valid UTF-8 and does not enter the names. */
    Result<void, Error> connect_with_owner(std::string_view owner);

    /* The whole reply (at least 8 bytes): [u32 1][i32 result][frame]. */
    Result<nng_channel::NngMessage, Error> get_graphics_update();
    /* The number of surfaces copied; Value when the host has more than the
     * span holds or the reply is short. */
    Result<size_t, Error> enum_surfaces(std::span<ORU_SURFACE_DEF> surfaces);
    /* The host's answer byte is 1. */
    bool is_codec_supported(uint16_t codec_id);
    Result<uint16_t, Error> get_capture_surface_id();
    /* The reply has its exact length and status 1 (the record is then the
     * host's). */
    bool set_codec_def(const ORU_CODEC_DEF& definition);
    bool set_surface_dimensions(uint32_t height, uint32_t width);
    bool get_system_info(ORU_SYSTEM_INFO& info);

    /* Notifications. */
    Result<void, Error> set_capture_surface_id(uint16_t id);
    Result<void, Error> set_surface_id(uint16_t id);
    Result<void, Error> set_codec_quality_mode(uint32_t mode);
    Result<void, Error> set_codec_id(uint16_t codec_id);
    Result<void, Error> set_performance_flags(uint32_t flags);
    Result<void, Error> ready_for_surface_update();
    Result<void, Error> mouse_event(uint8_t flags, int16_t x, int16_t y);
    Result<void, Error> scroll_event(uint8_t flags, int16_t horizontal, int16_t vertical);
    Result<void, Error> keyboard_event(uint8_t flags, uint16_t code);
    Result<void, Error> unicode_event(uint8_t flags, const uint8_t bytes[4]);
    Result<void, Error> toggle_event(uint8_t flags, uint16_t state);
    Result<void, Error> action_event(uint8_t flags, uint16_t action);

private:
    Result<void, Error> connect_endpoint(ipc::IpcObjectId object,
                                         std::optional<nng_channel::NngChannel>& slot);
    /* The server keeps one client on each endpoint: while the one before is
     * still leaving, a new pipe is up on this side but turned away on the
     * server's, and whatever is sent on it is lost. Asks until the server
     * answers over the endpoint, for as long as a first pipe may take. */
    Result<void, Error> confirm_endpoint(ipc::IpcObjectId object,
                                         std::optional<nng_channel::NngChannel>& slot);

    std::optional<nng_channel::NngChannel> control_;
    std::optional<nng_channel::NngChannel> graphics_;
    OruSharer* sharer_;
    uint8_t in_process_;
};

} // namespace quor::system_host::client

typedef quor::system_host::client::SystemHostClient OruSystemHostClient;

/* The session engine's exports. Wider arguments are cut to the message's
 * field (flags to 8 bits, coordinates, ids and codes to 16). */
extern "C"
{
    /* A new, unconnected client; NULL when memory runs out. */
    ORU_MUST_CHECK OruSystemHostClient* OruSystemHostClient_New(OruSharer* sharer, int inProcess);
    /* 1 when both endpoints are connected; -1 for NULL or the first failure. */
    ORU_MUST_CHECK int OruSystemHostClient_Connect(OruSystemHostClient* client);
    /* As Connect; -1 also for an owner that is NULL or not valid UTF-8. */
    ORU_MUST_CHECK int OruSystemHostClient_ConnectWithOwner(OruSystemHostClient* client,
                                                            const char* owner);
    /* Stops and frees the client; NULL is ignored. */
    void OruSystemHostClient_Free(OruSystemHostClient* client);

    /* 1 with the reply in *out (freed by the caller with
     * OruNngMessage_Free); -1 when out is NULL (nothing sent) or the request
     * fails. */
    ORU_MUST_CHECK int OruSystemHostClient_GetGraphicsUpdate(OruSystemHostClient* client,
                                                             OruNngMessage** out);
    /* The number of surfaces copied into surfaces, or -1. */
    ORU_MUST_CHECK int OruSystemHostClient_EnumSurfaces(OruSystemHostClient* client,
                                                        ORU_SURFACE_DEF* surfaces,
                                                        uint32_t capacity);
    /* 1 when supported, else 0. */
    ORU_MUST_CHECK int OruSystemHostClient_IsCodecSupported(OruSystemHostClient* client,
                                                            uint32_t codecId);
    /* The surface id (0 to 65535), or -1. */
    ORU_MUST_CHECK int OruSystemHostClient_GetCaptureSurfaceId(OruSystemHostClient* client);
    /* 1 when the host took it, else 0. */
    ORU_MUST_CHECK int OruSystemHostClient_SetCodecDef(OruSystemHostClient* client,
                                                       const ORU_CODEC_DEF* definition);
    ORU_MUST_CHECK int OruSystemHostClient_SetSurfaceDimensions(OruSystemHostClient* client,
                                                                uint32_t height, uint32_t width);
    /* 1 when the record was replaced by the host's, else 0. */
    ORU_MUST_CHECK int OruSystemHostClient_GetSystemInfo(OruSystemHostClient* client,
                                                         ORU_SYSTEM_INFO* info);

    /* Notifications: 1 when sent, -1 otherwise. */
    ORU_MUST_CHECK int OruSystemHostClient_SetCaptureSurfaceId(OruSystemHostClient* client,
                                                               uint32_t surfaceId);
    ORU_MUST_CHECK int OruSystemHostClient_SetSurfaceId(OruSystemHostClient* client,
                                                        uint32_t surfaceId);
    ORU_MUST_CHECK int OruSystemHostClient_SetCodecQualityMode(OruSystemHostClient* client,
                                                               uint32_t mode);
    ORU_MUST_CHECK int OruSystemHostClient_SetCodecId(OruSystemHostClient* client,
                                                      uint32_t codecId);
    ORU_MUST_CHECK int OruSystemHostClient_SetPerformanceFlags(OruSystemHostClient* client,
                                                               uint32_t flags);
    ORU_MUST_CHECK int OruSystemHostClient_ReadyForSurfaceUpdate(OruSystemHostClient* client);

    /* Input, sent on the control endpoint; nothing is reported. */
    void OruSystemHostClient_MouseEvent(OruSystemHostClient* client, uint32_t flags, int32_t x,
                                        int32_t y);
    void OruSystemHostClient_ScrollEvent(OruSystemHostClient* client, uint32_t flags,
                                         int32_t horizontal, int32_t vertical);
    void OruSystemHostClient_KeyboardEvent(OruSystemHostClient* client, uint32_t flags,
                                           uint32_t code);
    /* bytes: 4 bytes, of which the flags' bits 6-7 plus 1 are used. */
    void OruSystemHostClient_UnicodeEvent(OruSystemHostClient* client, uint32_t flags,
                                          const uint8_t* bytes);
    void OruSystemHostClient_ToggleEvent(OruSystemHostClient* client, uint32_t flags,
                                         uint32_t state);
    void OruSystemHostClient_ActionEvent(OruSystemHostClient* client, uint32_t flags,
                                         uint32_t action);
}
