#include "platform/linux/app/oauth_window_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include <pthread.h>

#include <winpr/synch.h>

#include "directory/kiln.h"
#include "directory/kiln_util.h"
#include "core/settings_accessors.h"
#include "directory/oauth_client.h"
#include "utils/callback.h"
#include "utils/i18n.h"
#include "utils/log_macros.h"
#include "utils/secret.h"
#include "utils/thread_loop.h"

#define STATUS_TAG "OruOAuthStatusViewController"
#define WINDOW_TAG "OruOAuthWindowController"

namespace quor::app
{

namespace
{

std::atomic<int> g_liveThreads{0};

std::string T(const char* key)
{
    const char* text = OruT(key);
    return text ? text : "";
}

std::string Link(const char* name, const char* key)
{
    return std::string("<a href=\"") + name + "\">" + OruOAuth_HtmlEscape(T(key)) + "</a>";
}

std::string Cut(const std::string& text)
{
    return text.substr(0, std::min(text.size(), kOAuthTextMax));
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EventSet(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }

struct OAuthDataPtr
{
    OruKilnOAuthData* data = nullptr;
    ~OAuthDataPtr() { OruKilnOAuthData_Free(data); }
};

/* Creates the OAuth data of url's directory: 1, or -1 with which step
 * failed in *configFailed. */
int LoadOAuthData(const std::string& url, OruKilnOAuthData** out, bool* configFailed)
{
    *configFailed = false;
    OruKilnConfiguration config{};
    *out = OruKilnOAuthData_New();
    if (!*out)
        return -1;
    if (OruKilnUtil_GetConfiguration(url.c_str(), &config) != 1)
    {
        *configFailed = true;
        return -1;
    }
    return OruKilnOAuthData_Init(*out, &config) == 1 ? 1 : -1;
}

} // namespace

std::string OruOAuth_HtmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
    {
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool OruOAuthStatus_Markup(int state, const std::string& username, std::string* markup)
{
    switch (state)
    {
    case kOAuthStatusInitial:
    case kOAuthStatusNotAvailable:
        *markup = OruOAuth_HtmlEscape(T("wndOAuthStatus.lblNotAvailable"));
        return true;
    case kOAuthStatusSignedOut:
        *markup = Link(ORU_OAUTH_LINK_LOGIN, "wndOAuthStatus.lnkLogin");
        return true;
    case kOAuthStatusSignedIn:
        *markup = OruOAuth_HtmlEscape(username) + " | " +
                  Link(ORU_OAUTH_LINK_LOGOUT, "wndOAuthStatus.lnkLogout");
        return true;
    case kOAuthStatusBusy:
        markup->clear();
        return true;
    case kOAuthStatusInvalid:
        *markup = OruOAuth_HtmlEscape(T("wndOAuthStatus.lblStatusInvalid")) + " " +
                  Link(ORU_OAUTH_LINK_LOGIN, "wndOAuthStatus.lnkRefresh") + " " +
                  Link(ORU_OAUTH_LINK_LOGOUT, "wndOAuthStatus.lnkLogout");
        return true;
    default:
        return false;
    }
}

bool OruOAuthStatus_UrlChanged(const std::string& current, const std::string& next)
{
    const std::string a = Cut(current);
    const std::string b = Cut(next);
    if (a.size() != b.size())
        return true;
    for (size_t i = 0; i < a.size(); ++i)
    {
        if (Fold(a[i]) != Fold(b[i]))
            return true;
    }
    return false;
}

int OruOAuthStatus_Refresh(HANDLE stopEvent, HANDLE refreshEvent, const std::string& url,
                           std::string* username)
{
    OAuthDataPtr data;
    bool configFailed = false;
    if (LoadOAuthData(url, &data.data, &configFailed) != 1)
    {
        if (configFailed)
            ORU_WLOG_DBG(STATUS_TAG, "failed to get configuration for kiln %s", url.c_str());
        else
            ORU_WLOG_DBG(STATUS_TAG, "failed to get metadata for kiln %s", url.c_str());
        return kOAuthStatusNotAvailable;
    }
    OruOAuthClient* client = OruKilnOAuthData_GetOAuthClient(data.data);
    if (!client || !OruOAuthClient_GetDeviceCode(client))
    {
        ORU_WLOG_DBG(STATUS_TAG, "no saved device code for kiln %s", url.c_str());
        return kOAuthStatusSignedOut;
    }
    if (EventSet(stopEvent) || EventSet(refreshEvent))
        return kOAuthStatusBusy;
    char* token = OruOAuthClient_GetAccessToken(client, TRUE);
    if (!token)
    {
        ORU_WLOG_DBG(STATUS_TAG, "invalid device code for kiln %s", url.c_str());
        return kOAuthStatusInvalid;
    }
    OruSecret_FreeText(token);
    if (EventSet(stopEvent) || EventSet(refreshEvent))
        return kOAuthStatusBusy;
    char* name = OruOAuthClient_GetUsername(client, TRUE);
    if (!name)
        ORU_WLOG_WARN(STATUS_TAG, "failed to get username for kiln %s", url.c_str());
    *username = Cut(name ? name : T("unknown"));
    free(name);
    return kOAuthStatusSignedIn;
}

void OruOAuthStatusFlags::apply(int state)
{
    if (state == kOAuthStatusSignedOut && logoutInProgress)
    {
        logoutInProgress = false;
        quorUserChanged = 1;
    }
    else if (state == kOAuthStatusSignedIn && loginInProgress)
    {
        loginInProgress = false;
        quorUserChanged = 1;
    }
}

/* ---- Status thread ---- */

std::unique_ptr<OruOAuthStatusWorker> OruOAuthStatusWorker::Create(StateFn setState)
{
    std::unique_ptr<OruOAuthStatusWorker> worker(new OruOAuthStatusWorker());
    worker->setState_ = std::move(setState);
    worker->stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    worker->refreshEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!worker->stopEvent_ || !worker->refreshEvent_)
        return nullptr;
    return worker;
}

OruOAuthStatusWorker::~OruOAuthStatusWorker()
{
    /* The thread uses this object's events, URL and state function until it
     * has ended. */
    if (thread_.joinable())
    {
        stop();
        thread_.join();
    }
    if (stopEvent_)
        (void)CloseHandle(stopEvent_);
    if (refreshEvent_)
        (void)CloseHandle(refreshEvent_);
}

bool OruOAuthStatusWorker::setKilnUrl(const std::string& url)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (thread_.joinable() && !OruOAuthStatus_UrlChanged(url_, url))
        return false;
    if (!thread_.joinable())
    {
        g_liveThreads.fetch_add(1);
        try
        {
            thread_ = std::thread(
                [this]
                {
                    run();
                    g_liveThreads.fetch_sub(1);
                });
        }
        catch (const std::system_error&)
        {
            g_liveThreads.fetch_sub(1);
            ORU_WLOG_ERR(STATUS_TAG, "the status thread could not start");
            return false;
        }
    }
    url_ = Cut(url);
    (void)SetEvent(refreshEvent_);
    return true;
}

std::string OruOAuthStatusWorker::kilnUrl()
{
    std::lock_guard<std::mutex> guard(lock_);
    return url_;
}

void OruOAuthStatusWorker::refresh() { (void)SetEvent(refreshEvent_); }

void OruOAuthStatusWorker::stop() { (void)SetEvent(stopEvent_); }

int OruOAuthStatusWorker::LiveThreads() { return g_liveThreads.load(); }

BOOL OruOAuthStatusWorker::OnRefresh(void* context, uint32_t)
{
    auto* self = static_cast<OruOAuthStatusWorker*>(context);
    self->setState_(kOAuthStatusBusy, std::string());
    const std::string url = self->kilnUrl();
    (void)ResetEvent(self->refreshEvent_);
    std::string username;
    const int state = OruOAuthStatus_Refresh(self->stopEvent_, self->refreshEvent_, url, &username);
    if (!EventSet(self->stopEvent_))
        self->setState_(state, username);
    return TRUE;
}

void OruOAuthStatusWorker::run()
{
    (void)pthread_setname_np(pthread_self(), "OruOAuthStatus");
    if (OruThreadLoop_RunWork(stopEvent_, refreshEvent_, OnRefresh, this) < 0)
        ORU_WLOG_ERR(STATUS_TAG, "the status thread's wait failed");
}

bool OruOAuth_ApplyKilnSettings(OruKiln* kiln, OruSettings* settings, bool userChanged)
{
    if (!kiln || !settings)
        return false;
    OruKiln_EditEnter(kiln);
    OruKiln_SetEnabled(kiln, OruSettings_GetKilnEnabled(settings));
    OruKiln_SetUrl(kiln, OruSettings_GetKilnUrl(settings));
    OruKiln_SetOnDemand(kiln, OruSettings_GetKilnOnDemand(settings));
    const bool changed = OruKiln_EditLeave(kiln);
    if (!changed && !userChanged)
        return false;
    return OruKiln_Refresh(kiln) == 1;
}

/* ---- Sign-in window ---- */

OruOAuthWindowView OruOAuthWindow_View(int action, int state, const std::string& verificationUri)
{
    OruOAuthWindowView view;
    auto text = [](const char* key) { return OruOAuth_HtmlEscape(T(key)); };
    switch (state)
    {
    case kOAuthWindowInitial:
    case kOAuthWindowInitializing:
        view.markup = text(action == kOAuthActionLogout ? "wndOAuth.lblStatusLoggingOut"
                                                        : "wndOAuth.lblStatusInitializing");
        view.progress = 1;
        break;
    case kOAuthWindowLoggingIn:
    {
        const std::string format = T("wndOAuth.lblStatusLoggingIn");
        const std::string uri = OruOAuth_HtmlEscape(verificationUri);
        char* formatted = OruI18n_FormatNew(format.c_str(), uri.c_str());
        view.markup = formatted ? formatted : uri;
        free(formatted);
        view.cancel = 1;
        break;
    }
    case kOAuthWindowDone:
        view.markup = text(action == kOAuthActionLogout ? "wndOAuth.lblStatusLoggedOut"
                                                        : "wndOAuth.lblStatusLoggedIn");
        view.cancel = 0;
        view.progress = 0;
        break;
    case kOAuthWindowCancelling:
        view.markup = text("wndOAuth.lblStatusCancelling");
        view.cancel = 0;
        break;
    case kOAuthWindowCancelled:
        view.markup = text("wndOAuth.lblStatusCancelled");
        view.progress = 0;
        break;
    case kOAuthWindowError:
        view.markup = text("wndOAuth.lblStatusError");
        view.cancel = 1;
        view.progress = 0;
        break;
    default:
        break;
    }
    return view;
}

bool OruOAuthWindow_IsWebUrl(const std::string& url)
{
    auto starts = [&url](const char* prefix)
    {
        const size_t n = strlen(prefix);
        if (url.size() <= n)
            return false;
        for (size_t i = 0; i < n; ++i)
        {
            if (Fold(url[i]) != prefix[i])
                return false;
        }
        return true;
    };
    return starts("https://") || starts("http://");
}

OruOAuthSignIn::OruOAuthSignIn(int action, std::string kilnUrl)
    : action_(action), kilnUrl_(Cut(kilnUrl))
{
}

OruOAuthSignIn::~OruOAuthSignIn()
{
    OruKilnOAuthData_Free(oAuthData_);
    OruSecret_Wipe(deviceCode_.data(), deviceCode_.size());
}

int OruOAuthSignIn::initOAuthClient()
{
    bool configFailed = false;
    if (LoadOAuthData(kilnUrl_, &oAuthData_, &configFailed) != 1)
    {
        ORU_WLOG_ERR(WINDOW_TAG,
                     configFailed ? "failed to get configuration for kiln %s"
                                  : "failed to get metadata for kiln %s",
                     kilnUrl_.c_str());
        return -1;
    }
    return 1;
}

int OruOAuthSignIn::initLogout()
{
    OruOAuthClient* client = OruKilnOAuthData_GetOAuthClient(oAuthData_);
    if (!client)
        return -1;
    if (OruOAuthClient_Logout(client) != 1)
        ORU_WLOG_WARN(WINDOW_TAG, "the identity service did not confirm the logout");
    (void)OruOAuthClient_SetDeviceCode(client, nullptr);
    if (OruKilnOAuthData_WriteFile(oAuthData_) != 1)
        ORU_WLOG_ERR(WINDOW_TAG, "the OAuth data file could not be written");
    return 1;
}

void OruOAuthSignIn::OnAuthorizationSuccess(void* context)
{
    auto* self = static_cast<OruOAuthSignIn*>(context);
    if (!self)
        return;
    if (OruKilnOAuthData_WriteFile(self->oAuthData_) != 1)
        ORU_WLOG_ERR(WINDOW_TAG, "the OAuth data file could not be written");
    if (self->onSuccess_)
        self->onSuccess_();
}

int OruOAuthSignIn::initLogin(std::function<void()> onSuccess)
{
    OruOAuthClient* client = OruKilnOAuthData_GetOAuthClient(oAuthData_);
    if (!client)
        return -1;
    onSuccess_ = std::move(onSuccess);
    (void)OruOAuthClient_SetDeviceCode(client, nullptr);
    if (!OruOAuthClient_RegisterCallback(client, ORU_OAUTH_CALLBACK_ON_AUTHORIZATION_SUCCESS,
                                         OruCallback_Proc(&OruOAuthSignIn::OnAuthorizationSuccess),
                                         this))
        return -1;
    if (OruOAuthClient_SendAuthorizationRequest(client) != 1)
    {
        ORU_WLOG_ERR(WINDOW_TAG, "failed to send authorization request");
        return -1;
    }
    const char* uri = OruOAuthClient_GetVerificationUri(client);
    const char* code = OruOAuthClient_GetDeviceCode(client);
    if (!uri || !uri[0] || !code || !code[0])
    {
        ORU_WLOG_ERR(WINDOW_TAG, "invalid verification uri or device code");
        return -1;
    }
    verificationUri_ = uri;
    deviceCode_ = code;
    return 1;
}

int OruOAuthSignIn::startPolling()
{
    OruOAuthClient* client = OruKilnOAuthData_GetOAuthClient(oAuthData_);
    return client ? OruOAuthClient_StartTokenRequestThread(client) : -1;
}

void OruOAuthSignIn::cancel()
{
    OruOAuthClient* client = OruKilnOAuthData_GetOAuthClient(oAuthData_);
    if (client)
        (void)OruOAuthClient_StopTokenRequestThread(client);
}

} // namespace quor::app
