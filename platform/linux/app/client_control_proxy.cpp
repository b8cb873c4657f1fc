/*
 * The main window's client-control slots and server (client_control_proxy.h).
 */
#include "platform/linux/app/client_control_proxy.h"

#include <chrono>
#include <string>

#include <QTimer>

#include "directory/kiln.h"
#include "session/sharee.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/main_window.h"
#include "platform/linux/app/session_window.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "service/client_control/export.h"
#include "service/sharee_manager.h"
#include "utils/guid.h"
#include "utils/log_macros.h"
#include "utils/secret.h"
#include "utils/utf8.h"

#define TAG "OruMainWindowController"

namespace quor::app
{

namespace
{

OruMainWindowController* Controller(OruClientControlProxy* proxy)
{
    return proxy ? static_cast<OruMainWindowController*>(proxy->context) : nullptr;
}

/* The text of a fixed string record: at most its area, empty when it is not
 * UTF-8. */
template <size_t N> std::string FixedText(uint8_t length, const char (&text)[N])
{
    const size_t size = length < N ? length : N;
    if (!OruUtf8_IsValid(text, size))
        return std::string();
    return std::string(text, size);
}

void Wipe(std::string* text)
{
    OruSecret_Wipe(text->data(), text->size());
    text->clear();
}

/* The copy of the application's settings for the new session, made on the
 * GUI thread, which owns them; NULL when it cannot be had. */
OruSettings* CloneSettings(OruMainWindowController* controller)
{
    OruSettings* copy = nullptr;
    if (OruGui_Invoke([&] { copy = OruSettings_Clone(controller->oruSettings()); }) != 1)
        return nullptr;
    return copy;
}

} // namespace

OruClientControl::OruClientControl(OruMainWindowController* controller)
{
    proxy_ = OruClientControlProxy_New(controller);
    if (!proxy_)
    {
        ORU_WLOG_ERR(TAG, "no client-control proxy");
        return;
    }
    /* Slots 5 to 7 stay empty: the server then ignores those
     * notifications. */
    proxy_->GetKilnInfo = &OruMainWindow_GetKilnInfo;
    proxy_->ClientTerminate = &OruMainWindow_ClientTerminate;
    proxy_->SessionStart = &OruMainWindow_SessionStart;
    proxy_->SessionStop = &OruMainWindow_SessionStop;
    server_ = OruClientControlServer_New(proxy_);
    if (!server_)
        ORU_WLOG_WARN(TAG, "the client-control server could not be made");
}

OruClientControl::~OruClientControl()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        closing_ = true;
        if (waiting_)
        {
            std::lock_guard<std::mutex> inner(waiting_->lock);
            waiting_->aborted = true;
            waiting_->changed.notify_all();
        }
    }
    /* Joins the channel's thread: a slot in progress has been woken above,
     * and one waiting for the GUI thread returns once the application
     * quits. */
    OruClientControlServer_Free(server_);
    server_ = nullptr;
    OruClientControlProxy_Free(proxy_);
    proxy_ = nullptr;
}

int OruClientControl::Listen()
{
    if (!server_)
        return -1;
    if (OruClientControlServer_Listen(server_) != 1)
    {
        ORU_WLOG_WARN(TAG, "the client-control server did not start");
        return -1;
    }
    return 1;
}

bool OruClientControl::BeginWait(const std::shared_ptr<Completion>& completion)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (closing_)
        return false;
    waiting_ = completion;
    return true;
}

void OruClientControl::EndWait()
{
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.reset();
}

/* ---- The slots (the channel's thread) ---- */

void OruMainWindow_GetKilnInfo(OruClientControlProxy* proxy, ORU_CLIENT_CONTROL_KILN_INFO* info)
{
    (void)proxy;
    /* The default client exists (not started) also while the directory is
     * disabled. */
    OruKiln* kiln = OruKiln_Get(nullptr);
    if (!kiln)
        return;
    OruClientControlKilnInfo_Set(info, OruKiln_GetState(kiln), OruKiln_GetId(kiln),
                                 OruKiln_GetUrl(kiln));
    OruKiln_Release(kiln);
}

int OruMainWindow_ClientTerminate(OruClientControlProxy* proxy)
{
    OruMainWindowController* controller = Controller(proxy);
    if (!controller)
        return -1;
    /* Answered first; the quit follows on the GUI thread. Queued to the
     * controller, so it is dropped when the window is gone by then. */
    OruGui_PostTo(controller,
                  [controller]
                  {
                      QTimer::singleShot(kClientTerminateDelayMs, controller,
                                         [controller] { controller->terminateSilently(); });
                  });
    return 1;
}

void OruMainWindow_SessionStart(OruClientControlProxy* proxy,
                                const ORU_CLIENT_CONTROL_SESSION_START_REQ* request,
                                ORU_CLIENT_CONTROL_SESSION_START_RSP* reply)
{
    OruMainWindowController* controller = Controller(proxy);
    if (!controller || !request || !reply || request->target.length == 0)
        return;
    OruClientControl* control = controller->clientControl();
    OruSessionManagerInterface* manager = controller->sessionManager();
    if (!control || !manager)
        return;
    const std::string target = FixedText(request->target.length, request->target.text);
    if (target.empty())
        return;
    OruSettings* copy = CloneSettings(controller);
    if (!copy)
        return;
    std::string password = FixedText(request->password.length, request->password.text);
    /* The password is set always, also empty; the user name only when one
     * came. */
    OruSettings_SetTargetId(copy, target.c_str());
    bool stored = OruSettings_SetTargetPassword(copy, password.c_str());
    Wipe(&password);
    if (request->username.length != 0)
    {
        const std::string username = FixedText(request->username.length, request->username.text);
        stored = stored && OruSettings_SetTargetUsername(copy, username.c_str()) >= 0;
    }
    if (!stored)
    {
        OruSettings_Free(copy);
        return;
    }
    /* The session owns the copy from here on. */
    OruSharee* session = OruSharee_New(copy);
    if (!session)
    {
        OruSettings_Free(copy);
        return;
    }
    GUID id = {};
    OruSharee_GetSessionId(session, &id);

    auto completion = std::make_shared<OruClientControl::Completion>();
    if (!control->BeginWait(completion))
    {
        OruSharee_Free(session);
        return;
    }
    manager->openConnectionWithHandler(session, controller->oruServer(), false,
                                       [completion](int32_t result)
                                       {
                                           std::lock_guard<std::mutex> guard(completion->lock);
                                           completion->done = true;
                                           completion->result = result;
                                           completion->changed.notify_all();
                                       });
    bool done = false;
    {
        std::unique_lock<std::mutex> guard(completion->lock);
        done = completion->changed.wait_for(
            guard, std::chrono::milliseconds(control->sessionStartBoundMs()),
            [&] { return completion->done || completion->aborted; });
        done = completion->done;
    }
    control->EndWait();
    if (!done)
    {
        /* A completion that never came must not hold automation: the
         * attempt ends and the answer is a failure. */
        ORU_WLOG_WARN(TAG, "a session start did not end in time: cancelled");
        (void)manager->cancelConnection(&id);
        return;
    }
    /* A failed attempt has been freed and unregistered by the manager. */
    if (OruShareeManager_IsRegistered(&id))
    {
        reply->sessionId = id;
        reply->status = 1;
    }
}

int OruMainWindow_SessionStop(OruClientControlProxy* proxy,
                              const ORU_CLIENT_CONTROL_SESSION_STOP_REQ* request)
{
    OruMainWindowController* controller = Controller(proxy);
    if (!controller || !request || OruGuid_IsNil(&request->sessionId))
        return -1;
    OruSessionManagerInterface* manager = controller->sessionManager();
    if (!manager || !manager->getSessionWithId(&request->sessionId))
        return -1;
    /* Looked up again on the GUI thread, where windows are deleted: a
     * window still listed there is alive. */
    const GUID id = request->sessionId;
    OruGui_PostTo(controller,
                  [controller, id]
                  {
                      OruSessionManagerInterface* current = controller->sessionManager();
                      void* window = current ? current->getSessionWithId(&id) : nullptr;
                      if (window)
                          static_cast<OruSessionWindowController*>(window)->CloseConfirmed();
                  });
    return 1;
}

} // namespace quor::app
