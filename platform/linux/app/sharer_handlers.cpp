/*
 * The sharing side's handlers (sharer_handlers.h).
 */
#include "platform/linux/app/sharer_handlers.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <QDialog>

#include "auth/auth.h"
#include "auth/pfp.h"
#include "channel/channel.h"
#include "channel/channel_manager.h"
#include "channel/local_channel.h"
#include "core/access_control.h"
#include "core/app.h"
#include "directory/client_data.h"
#include "directory/invitation.h"
#include "directory/kiln.h"
#include "directory/kiln_client_info.h"
#include "session/server.h"
#include "core/settings_accessors.h"
#include "core/sharing.h"
#include "core/status.h"
#include "platform/linux/app/credentials_window.h"
#include "platform/linux/app/main_window.h"
#include "platform/linux/app/secondary_cursor_window.h"
#include "platform/linux/app/sharer_ex.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/pam_logon.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "platform/linux/lib/shared/user_notification.h"
#include "utils/log_macros.h"
#include "utils/secret.h"

#define TAG "OruMainWindowController"

namespace
{

/* The credentials window's answers: not answered, accepted. */
constexpr int kPfpUnanswered = 1223;
constexpr int kPfpAccepted = 0;

OruMainWindowController* Controller(void* context)
{
    return static_cast<OruMainWindowController*>(context);
}

OruMainWindowController* Owner(OruSharerEx* extension)
{
    return extension ? static_cast<OruMainWindowController*>(extension->owner) : nullptr;
}

void Notify(const char* titleKey, const char* textKey)
{
    OruUserNotificationController::sharedInstance().deliverNotification(
        OruI18nHelper::localisedString(titleKey), OruI18nHelper::localisedString(textKey));
}

/* Wipes and releases a text that held a password. */
void Wipe(std::string* text)
{
    std::fill(text->begin(), text->end(), '\0');
    text->clear();
    text->shrink_to_fit();
}

/* ---- Session handlers (context: the controller) ---- */

void GetAssociateInfo(void* context, OruSharer*, _ORU_ASSOCIATE_MSG* msg)
{
    /* Bit 0 tells the viewer that another viewer is attached. */
    if (OruServer_GetAttachment(Controller(context)->oruServer()))
        msg->value |= 1;
}

int OnAssociateRequest(void* context, OruSharer* session, _ORU_ASSOCIATE_MSG*)
{
    OruMainWindowController* controller = Controller(context);
    OruServer* server = controller->oruServer();
    if (!controller->waitForArrival(session))
        return -1;
    /* A new viewer always ends the one attached before. */
    controller->endSharer(session, NSTATUS_DISCONNECT_BY_OTHER_CONNECTION);
    /* A viewer that has just left may not have been handed back yet: its
     * system-host connection would turn this session's away. */
    controller->returnTerminated();
    if (OruSharer_Attach(session) != 1)
    {
        ORU_WLOG_ERR(TAG, "the session could not attach to the system host");
        return -1;
    }
    OruServer_Attach(server, session);
    {
        std::lock_guard<std::mutex> guard(controller->sharerLock());
        controller->setSharerLocked(session);
    }
    return OruSharer_GetHead(session)->sendAssociateResponse(session, nullptr, nullptr, 0) > 0 ? 1
                                                                                               : -1;
}

void OnSharingChanged(void* context)
{
    OruMainWindowController* controller = Controller(context);
    if (controller)
        OruGui_PostTo(controller, [controller] { controller->updateWindowTitle(); });
}

void OnSuspend(void* context, OruSharing*, const char*) { OnSharingChanged(context); }

void OnResume(void* context, OruSharing*) { OnSharingChanged(context); }

int Activated(void* context, OruSharer* session)
{
    OruMainWindowController* controller = Controller(context);
    {
        std::lock_guard<std::mutex> guard(controller->sharerLock());
        controller->setSharerLocked(session);
    }
    if (OruServer_DetachClient(controller->oruServer(), session) != 1)
        ORU_WLOG_DBG(TAG, "the activated session was not on the server's list");
    const int started = OruSharer_Start(session);
    OruSharing* sharing = OruShared_GetSharing(OruSharer_GetShared(session));
    if (!OruSharing_RegisterCallback(sharing, "OnSuspend", OruCallback_Proc(&OnSuspend),
                                     controller) ||
        !OruSharing_RegisterCallback(sharing, "OnResume", OruCallback_Proc(&OnResume), controller))
        ORU_WLOG_WARN(TAG, "suspend and resume will not reach the window title");
    OruGui_PostTo(controller,
                  [controller]
                  {
                      Notify("wndMain.ntfConnectionTitle", "wndMain.ntfConnectionMsg");
                      controller->updateWindowTitle();
                      OruSettings* settings = controller->oruSettings();
                      if (settings && OruSettings_GetPersonalPasswordType(settings) == 0 &&
                          OruSettings_GetGeneratedPasswordAutoReset(settings))
                          controller->updatePassword(true);
                      controller->showForSession();
                  });
    return started;
}

void Terminated(void* context, OruSharer* session)
{
    OruMainWindowController* controller = Controller(context);
    /* Read here: the session goes back to the server, which frees it. */
    /* Who ended it first: the status is only set by that call, and the
     * order in which arguments are evaluated is not fixed. */
    uint32_t status = 0;
    const OruSharerEndedBy by = OruSharer_EndedBy(session, &status);
    const char* text = quor::app::OruMainWindow_EndNotificationKey(by, status);
    controller->sessionTerminated(session);
    OruGui_PostTo(controller,
                  [controller, text]
                  {
                      Notify("wndMain.ntfDisconnectionTitle", text);
                      quor::app::SecondaryCursorWindowController::HideCursor();
                      controller->updateWindowTitle();
                  });
}

void OnUpdate(void*, OruSharer*, _ORU_UPDATE_MSG*) {}

void OnEnable(void*, OruAccessControl*, uint16_t) {}

/* "OnRequest": the viewer asks for a feature. The attached session's local
 * channel shows the access prompt and answers through the access-control
 * object. When the request cannot reach it nobody could answer, so it is
 * denied at once rather than left to the viewer's time-out. */
void OnAccessRequest(void* context, OruAccessControl* access, uint16_t featureId,
                     uint16_t timeoutSeconds)
{
    OruMainWindowController* controller = Controller(context);
    int sent = -1;
    {
        std::lock_guard<std::mutex> guard(controller->sharerLock());
        OruSharer* session = controller->activeSharerLocked();
        OruChannelManager* manager = session ? OruSharer_GetChannelManager(session) : nullptr;
        auto* local = static_cast<OruLocalChannel*>(
            OruChannelManager_GetLocalHandle(manager, ORU_CHANNEL_NAME_LOCAL));
        if (local)
        {
            OruLocalChannel_SetAccessControl(local, access);
            uint8_t body[4] = {
                static_cast<uint8_t>(featureId), static_cast<uint8_t>(featureId >> 8),
                static_cast<uint8_t>(timeoutSeconds), static_cast<uint8_t>(timeoutSeconds >> 8)};
            ORU_IO_REQUEST irp;
            /* The channel copies the body when it queues the request. */
            OruChannelManager_IrpInit(&irp, ORU_CHANNEL_IRP_ACCESS_REQUEST_REQ, body, sizeof(body));
            sent = OruChannelManager_LocalSendIrp(manager, ORU_CHANNEL_NAME_LOCAL, &irp);
            OruIoRequest_Free(&irp);
        }
    }
    if (sent < 0)
    {
        ORU_WLOG_WARN(TAG, "access request %u cannot reach the local user",
                      static_cast<unsigned>(featureId));
        (void)OruAccessControl_SendResponse(access, featureId, ORU_ACCESS_REASON_DENIED);
    }
}

/* NEGOTIATE: SRP when personal passwords are allowed, then PFP when
 * connecting without a password is (a prompt handler is always
 * registered here), then SRD when system credentials are. */
void OnNegotiate(void* context, _ORU_NEGOTIATE_MSG* msg)
{
    const OruSettings* settings = Controller(context)->oruSettings();
    msg->flags = 1;
    msg->count = 0;
    if (OruSettings_GetAllowPersonalPassword(settings))
        msg->types[msg->count++] = ORU_AUTH_TYPE_SRP;
    if (OruSettings_GetAllowNoPassword(settings))
        msg->types[msg->count++] = ORU_AUTH_TYPE_PFP;
    if (OruSettings_GetAllowSystemAuth(settings))
        msg->types[msg->count++] = ORU_AUTH_TYPE_SRD;
}

/* ---- Authentication handlers (context: the extension) ---- */

int OnPfpNegotiate(void* context, OruPfp*, const ORU_PFP_REQUEST* request)
{
    auto* extension = static_cast<OruSharerEx*>(context);
    OruMainWindowController* controller = Owner(extension);
    if (!controller || !request)
        return 0;
    /* One prompt at a time: a second request is refused at once. */
    if (controller->pfpOpen().exchange(true))
    {
        ORU_WLOG_INFO(TAG, "a permission prompt is already open: request refused");
        return 0;
    }
    const QString name =
        QString::fromUtf8(request->friendlyName.text,
                          static_cast<int>(std::min<size_t>(request->friendlyName.length,
                                                            sizeof(request->friendlyName.text))));
    const QString text =
        QString::fromUtf8(request->friendlyText.text,
                          static_cast<int>(std::min<size_t>(request->friendlyText.length,
                                                            sizeof(request->friendlyText.text))));
    const int answer = OruGui_Ask(
        [&]() -> QDialog*
        {
            /* No parent: the main window may be minimised, and the prompt
             * must show all the same. */
            auto* window = quor::app::CredentialsWindowController::InitWithPfpNegotiate();
            if (!window)
                return nullptr;
            window->SetFriendlyName(name);
            window->SetFriendlyText(text);
            return window;
        },
        controller->pfpTimeoutMs(), kPfpUnanswered);
    controller->pfpOpen().store(false);
    return answer == kPfpAccepted ? 1 : 0;
}

int OnServerBegin(void* context)
{
    auto* extension = static_cast<OruSharerEx*>(context);
    OruMainWindowController* controller = Owner(extension);
    OruAuth* auth = OruSharer_GetAuth(OruSharerEx_GetIface(extension));
    if (!controller || !auth)
        return -1;
    const uint8_t type = OruAuth_GetType(auth);
    if (OruAuth_Init(auth) < 1)
        return -1;
    /* The password field's text becomes the personal password, so an
     * edited one takes effect now; the settings belong to the GUI thread,
     * so the SRD service name is copied there too. */
    const int copied = OruGui_Invoke(
        [controller, extension]
        {
            OruSettings* settings = controller->oruSettings();
            const QByteArray password = controller->passwordText().toUtf8();
            if (OruSettings_SetPersonalPassword(settings, password.constData()) < 0)
                ORU_WLOG_WARN(TAG, "the password field could not be stored");
            snprintf(extension->pamService, sizeof(extension->pamService), "%s",
                     OruPamLogon_GetService(settings));
        });
    if (copied != 1)
        return -1;
    switch (type)
    {
    case ORU_AUTH_TYPE_SRD:
        return OruSrd_RegisterCallback(OruAuth_GetSrd(auth), "OnLogon",
                                       OruCallback_Proc(&OruPamLogon_OnLogon),
                                       extension->pamService)
                   ? 1
                   : -1;
    case ORU_AUTH_TYPE_PFP:
        return OruPfp_RegisterCallback(OruAuth_GetPfp(auth), "OnPfpNegotiate",
                                       OruCallback_Proc(&OnPfpNegotiate), extension)
                   ? 1
                   : -1;
    default:
        return 1;
    }
}

int OnAuthFailure(void*, _ORU_AUTHENTICATE_MSG*) { return 1; }

int OnServerAuthenticating(void* context)
{
    auto* extension = static_cast<OruSharerEx*>(context);
    OruMainWindowController* controller = Owner(extension);
    OruAuth* auth = OruSharer_GetAuth(OruSharerEx_GetIface(extension));
    if (!controller || !auth || OruAuth_GetType(auth) != ORU_AUTH_TYPE_SRP)
        return 1;
    std::string personal;
    if (OruGui_Invoke(
            [controller, &personal]
            {
                const char* stored = OruSettings_GetPersonalPassword(controller->oruSettings());
                personal = stored ? stored : "";
            }) != 1)
        return -1;
    /* The held invitation's password for its own "inv+" user name, the
     * personal password otherwise. */
    char password[256] = {};
    const int chosen = OruInvitation_SelectSrpPassword(OruAuth_GetUsername(auth), personal.c_str(),
                                                       password, sizeof(password));
    Wipe(&personal);
    const BOOL set = chosen >= 0 && OruAuth_SetPassword(auth, password);
    OruSecret_Wipe(password, sizeof(password));
    return set ? 1 : -1;
}

bool Register(OruSharer* session, const char* name, OruCallbackProc function, void* context)
{
    if (OruSharer_RegisterCallback(session, name, function, context))
        return true;
    ORU_WLOG_ERR(TAG, "the session refused the handler %s", name);
    return false;
}

} // namespace

void OruMainWindow_OnKilnStateChange(void* context, uint32_t state)
{
    OruMainWindowController* controller = Controller(context);
    OruKiln* kiln = controller ? controller->kiln() : nullptr;
    if (!kiln)
        return;
    const std::string url = OruKiln_CopyUrl(kiln);
    const char* localId = OruKiln_GetLocalId(kiln);
    OruKilnClientInfo* info =
        OruKilnClientInfo_New(state, localId, url.c_str(), OruKiln_GetConnectionInfo(kiln));
    if (info)
        OruGui_PostTo(controller,
                      [controller, info]
                      {
                          /* A snapshot that arrives after the client was stopped
                           * is dropped (setKilnInfo frees it). */
                          controller->setKilnInfo(info);
                      });
    else
        ORU_WLOG_ERR(TAG, "no directory snapshot could be made");
    /* A unique link resolves to this machine's current directory id. */
    if (state == ORU_KILN_STATE_CONNECTED && localId && localId[0])
    {
        OruApp* app = OruApp_Get();
        const OruUniqueId* unique = app ? OruApp_GetUniqueId(app) : nullptr;
        if (!unique || !OruClientData_PersistTargetId(&unique->guid, url.c_str(), localId))
            ORU_WLOG_WARN(TAG, "this machine's directory id could not be published");
        if (app)
            OruApp_Release();
    }
}

int OruMainWindow_OnSharerDetach(void* context, OruSharer* session)
{
    Controller(context)->sessionDetached(session);
    return 1;
}

void OruMainWindow_OnAccept(void* context, OruSharer* session)
{
    OruMainWindowController* controller = Controller(context);
    OruSharerEx* extension = OruSharerEx_New(session);
    if (!extension)
    {
        ORU_WLOG_ERR(TAG, "no front-end extension for an accepted session");
        return;
    }
    extension->owner = controller;
    OruAuth* auth = OruSharer_GetAuth(session);
    bool ok =
        Register(session, "GetAssociateInfo", OruCallback_Proc(&GetAssociateInfo), controller) &&
        Register(session, "OnAssociateRequest", OruCallback_Proc(&OnAssociateRequest),
                 controller) &&
        Register(session, "Activated", OruCallback_Proc(&Activated), controller) &&
        Register(session, "Terminated", OruCallback_Proc(&Terminated), controller) &&
        Register(session, "OnUpdateRefresh", OruCallback_Proc(&OnUpdate), controller) &&
        Register(session, "OnUpdateSuppress", OruCallback_Proc(&OnUpdate), controller) &&
        Register(session, "OnNegotiate", OruCallback_Proc(&OnNegotiate), controller) &&
        /* Through the session: it then offers prompt for permission. */
        Register(session, "OnServerBegin", OruCallback_Proc(&OnServerBegin), extension);
    ok = ok &&
         OruAuth_RegisterCallback(auth, "OnFailure", OruCallback_Proc(&OnAuthFailure), extension) &&
         OruAuth_RegisterCallback(auth, "OnServerAuthenticating",
                                  OruCallback_Proc(&OnServerAuthenticating), extension);
    OruAccessControl* access = OruShared_GetAccessControl(OruSharer_GetShared(session));
    ok = ok && OruAccessControl_RegisterCallback(access, "OnEnable", OruCallback_Proc(&OnEnable),
                                                 controller);
    ok = ok && OruAccessControl_RegisterCallback(access, "OnRequest",
                                                 OruCallback_Proc(&OnAccessRequest), controller);
    if (!ok)
        ORU_WLOG_ERR(TAG, "an accepted session lacks some of its handlers");
}
