/*
 * The main window's side of client control: the proxy's slots 1 to 4
 * (directory information, quit, start and stop a viewer session) over the
 * main window controller, and the in-process client-control server that
 * answers automation through them. The main window makes this object when
 * it is created, starts it at the end of its set-up and frees it when it
 * goes away. Slots 5 to 7 stay empty; the server ignores their
 * notifications.
 *
 * Threads: the slots run on the client-control channel's worker thread.
 * They read the application's settings on the GUI thread (OruGui_Invoke)
 * and reach windows only by queueing to it. SessionStart blocks the channel
 * thread until its attempt has ended, at most kSessionStartBoundMs; after
 * that it cancels the attempt through the session manager and answers -1.
 * Construction, Listen and destruction run on the GUI thread; destroy only
 * after OruGui_SetQuitting(true) when a slot may be waiting for the GUI
 * thread (the destructor wakes a waiting SessionStart, then joins the
 * channel's thread).
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/client_control.h"
#include "platform/linux/app/session_manager.h"
#include "service/channel_handle.h"
#include "utils/attributes.h"

class OruMainWindowController;

namespace quor::app
{

/* How long SessionStart waits for its attempt: the connect budget and 10 s
 * for what follows it (prompts are off, the session window opens). */
inline constexpr uint32_t kSessionStartBoundMs = kSessionConnectTimeoutMs + 10000;
/* The delay between a terminate request and the quit it asks for. */
inline constexpr uint32_t kClientTerminateDelayMs = 100;

class OruClientControl
{
public:
    /* The proxy with controller as its context and slots 1 to 4 filled, and
     * the server over it (not started). Either may be missing when it could
     * not be made; the window works without them. */
    explicit OruClientControl(OruMainWindowController* controller);
    /* Wakes a waiting SessionStart, frees the server, then the proxy. */
    ~OruClientControl();
    OruClientControl(const OruClientControl&) = delete;
    OruClientControl& operator=(const OruClientControl&) = delete;

    /* Starts the server's channel: 1, or -1 without a server or when it
     * does not start. */
    ORU_MUST_CHECK int Listen();

    OruClientControlProxy* proxy() const { return proxy_; }
    OruChannelHandle* server() const { return server_; }

    /* The bound of SessionStart's wait (tests shorten it). Any thread. */
    void setSessionStartBoundMs(uint32_t ms) { boundMs_.store(ms); }
    uint32_t sessionStartBoundMs() const { return boundMs_.load(); }

    /* The outcome of one session start, shared with the session manager's
     * handler, which may come after this object is gone. */
    struct Completion
    {
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        bool aborted = false;
        int32_t result = -1;
    };
    /* The start being waited for (one at a time: the channel has one
     * thread); false once this object is going away. */
    bool BeginWait(const std::shared_ptr<Completion>& completion);
    void EndWait();

private:
    OruClientControlProxy* proxy_ = nullptr;
    OruChannelHandle* server_ = nullptr;
    std::atomic<uint32_t> boundMs_{kSessionStartBoundMs};
    std::mutex lock_;
    bool closing_ = false;
    std::shared_ptr<Completion> waiting_;
};

/* The slots as the main window fills them (context: the controller). */
void OruMainWindow_GetKilnInfo(OruClientControlProxy* proxy, ORU_CLIENT_CONTROL_KILN_INFO* info);
int OruMainWindow_ClientTerminate(OruClientControlProxy* proxy);
void OruMainWindow_SessionStart(OruClientControlProxy* proxy,
                                const ORU_CLIENT_CONTROL_SESSION_START_REQ* request,
                                ORU_CLIENT_CONTROL_SESSION_START_RSP* reply);
int OruMainWindow_SessionStop(OruClientControlProxy* proxy,
                              const ORU_CLIENT_CONTROL_SESSION_STOP_REQ* request);

} // namespace quor::app
