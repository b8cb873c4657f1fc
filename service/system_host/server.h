/*
 * The system-host server: owns the sharer's screen back end ("OruSystem",
 * core/platform.h) and serves it on the two endpoints of the system host
 * protocol (protocol.h). Each request or notification of the client becomes
 * one call of a back-end operation; the back end's events (pointer position,
 * cursor shape, surface and display changes) go to the client as
 * notifications; when the graphics client goes away the back end's Uninit
 * stops capture, and the next graphics update starts it again.
 *
 * The application registers OruSystemHostServer_New, _Listen and _Free as
 * the platform entries "OruSystemHostServerNew", "OruSystemHostServerListen"
 * and "OruSystemHostServerFree"; the core's listening server reaches them
 * through the registry, in process (inproc) in attended mode.
 *
 * Threads: create, listen, stop and free on the owner's thread. Control and
 * graphics messages are handled on their channels' worker threads (each in
 * arrival order, the two concurrently); the event handlers run on the back
 * end's threads. The back end serialises its own state; it must not return
 * from RegisterCallback while the replaced function still runs, so that
 * Stop can take the events away before the channels go. Logs under
 * "quor::system_host::server".
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "core/platform.h"
#include "service/nng_channel.h"
#include "service/system_host/protocol.h"

namespace quor::system_host::server
{

inline constexpr char kLogTarget[] = "quor::system_host::server";

class SystemHostServer
{
public:
    /* A server over a new back end from the process-wide "OruSystem" entry,
     * which it initialises (Init's result is not looked at) and owns; not
     * listening yet. Nothing when no back end can be made. */
    static std::unique_ptr<SystemHostServer> create(bool in_process);

    SystemHostServer(const SystemHostServer&) = delete;
    SystemHostServer& operator=(const SystemHostServer&) = delete;
    /* Stop, then frees an owned back end. */
    ~SystemHostServer();

    /* Registers the back end's four events and listens on the control
     * endpoint and the graphics endpoint. A channel that
     * listens already is kept, so that listening again after the sharing was
     * restarted succeeds. At the first failure the error; a control channel
     * that started stays. */
    Result<void, nng_channel::Error> listen();

    /* Takes the back end's events away, then stops and frees both channels;
     * listen may follow. */
    void stop();

    OruSystem* system() const { return system_; }

    /* True when a client is connected on both endpoints, that is when the
     * back end's events are sent rather than dropped. */
    bool has_client() const;

    /* The back end's event handlers: each sends its notification (control:
     * MousePosition, MouseCursor, MouseState; graphics: SurfaceChange,
     * DisplayChange) and returns 1, or -1 after "called send_... on closed
     * channel" when the channel is absent, at once when no client is
     * connected (the event is dropped), or when the send fails. */
    int send_mouse_position(uint8_t flags, int32_t x, int32_t y);
    int send_mouse_cursor(const ORU_MOUSE_CURSOR_DEF* cursor);
    int send_surface_change(const ORU_SURFACE_LIST_REQ_MSG* list);
    int send_display_change();
    int send_mouse_state(uint8_t state);

    /* Queues an UpdateDesktop notification into the graphics channel's own
     * incoming queue, so that the back end's UpdateDesktop runs on that
     * channel's thread; dropped when the channel is absent or its queue is
     * full. */
    void enqueue_update_desktop();

    /* A client's graphics connection has gone: the back end stops (capture
     * and codec state go) unless another client is connected by then, as
     * when the next session has attached before the last one's client was
     * freed; that one's capture must go on. Library thread. */
    void graphics_client_left();

private:
    SystemHostServer(OruSystem* system, bool in_process);
    void register_events(bool on);

    std::optional<nng_channel::NngChannel> control_;
    std::optional<nng_channel::NngChannel> graphics_;
    /* graphics_'s channel while it serves, for graphics_client_left; the
     * back end's stop and that test are one step under left_lock_. */
    std::atomic<OruNngChannel*> graphics_live_{nullptr};
    std::mutex left_lock_;
    OruSystem* system_;
    bool owns_system_;
    uint8_t in_process_;
};

} // namespace quor::system_host::server

typedef quor::system_host::server::SystemHostServer OruSystemHostServer;

extern "C"
{
    /* A new server (the low byte of inproc selects the inproc transport);
     * NULL when no back end can be made. */
    ORU_MUST_CHECK OruSystemHostServer* OruSystemHostServer_New(int inproc);

    /* 1 when both endpoints listen, -1 otherwise (also for NULL). */
    ORU_MUST_CHECK int OruSystemHostServer_Listen(OruSystemHostServer* server);

    /* Stops listening (the server may listen again). NULL is ignored. */
    void OruSystemHostServer_Stop(OruSystemHostServer* server);

    /* Stops, frees the channels and the back end and the server. NULL is
     * ignored. */
    void OruSystemHostServer_Free(OruSystemHostServer* server);
}
