/*
 * Signing this installation in to the directory's identity service, Qt-free:
 * the status of the sign-in status view (`OruOAuthStatusViewController`)
 * with the markup of its label and the thread that refreshes it, and the
 * login or logout that one sign-in window (`OruOAuthWindowController`)
 * performs by the device authorization flow, with the texts of its states.
 *
 * Threads: the status check runs on the status thread (utils/thread_loop.h,
 * named "OruOAuthStatusViewController_updateStatusAsync"), which reports
 * each state through the function its owner gives; the sign-in steps run on
 * a worker and on the OAuth client's polling thread. The status thread
 * belongs to its worker object: destroying the worker sets the stop event
 * and joins the thread, which waits at most for the one request in flight
 * (each bounded by the HTTP time-out); a sign-in is freed where its last
 * reference drops, which the window arranges off the GUI thread.
 *
 * Log tags "OruOAuthStatusViewController" and "OruOAuthWindowController".
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruKiln;
struct OruKilnOAuthData;
typedef struct oru_settings OruSettings;

namespace quor::app
{

/* Longest directory URL and user name kept, in bytes (without the NUL). */
inline constexpr size_t kOAuthTextMax = 127;

/* Status states of the view. */
enum OruOAuthStatus : int
{
    kOAuthStatusInitial = 0,
    kOAuthStatusNotAvailable = 1,
    kOAuthStatusSignedOut = 2,
    kOAuthStatusSignedIn = 3,
    kOAuthStatusBusy = 4,
    kOAuthStatusInvalid = 5,
};

/* Links of the status label, by name. */
#define ORU_OAUTH_LINK_LOGIN "Login"
#define ORU_OAUTH_LINK_LOGOUT "Logout"

/* text with &, <, >, " and ' written as entities. */
std::string OruOAuth_HtmlEscape(const std::string& text);

/* The label markup of a status state (username HTML-escaped); empty for the
 * busy state, which hides the label. False for a state above 5: the label
 * keeps its text. */
bool OruOAuthStatus_Markup(int state, const std::string& username, std::string* markup);

/* Whether a new URL changes the one shown: false when equal ignoring ASCII
 * case (after both are cut to kOAuthTextMax bytes). */
bool OruOAuthStatus_UrlChanged(const std::string& current, const std::string& next);

/* The status check of url: 1 not available (no configuration), 2 no saved
 * device code, 3 signed in (*username set; the text of "unknown" when the
 * service names nobody), 5 no access token for the saved code, 4 when stop
 * or refresh was set meanwhile. Blocks on the network. */
int OruOAuthStatus_Refresh(HANDLE stopEvent, HANDLE refreshEvent, const std::string& url,
                           std::string* username);

/* The flags the view keeps over the states it shows. */
struct OruOAuthStatusFlags
{
    bool loginInProgress = false;
    bool logoutInProgress = false;
    uint8_t quorUserChanged = 0;
    /* State 2 ends a pending logout, state 3 a pending login; either marks
     * quorUserChanged. */
    void apply(int state);
};

/* The status thread and what it shares with its owner, who destroys it
 * before anything setState uses. */
class OruOAuthStatusWorker
{
public:
    /* setState(state, username) runs on the status thread for every state it
     * reaches (4, then the check's result); it must not wait for anything
     * that waits for this thread. */
    using StateFn = std::function<void(int state, const std::string& username)>;

    static std::unique_ptr<OruOAuthStatusWorker> Create(StateFn setState);
    /* Stops the thread and joins it. */
    ~OruOAuthStatusWorker();

    /* A URL equal to the current one ignoring case changes nothing (false);
     * otherwise the thread starts once, the URL is taken and a refresh asked
     * (true). */
    bool setKilnUrl(const std::string& url);
    std::string kilnUrl();
    /* Asks the thread to check again. */
    void refresh();
    /* Sets the stop event; the thread ends after its current check. */
    void stop();

    /* Status threads that have not ended yet, process-wide (tests). */
    static int LiveThreads();

    OruOAuthStatusWorker(const OruOAuthStatusWorker&) = delete;
    OruOAuthStatusWorker& operator=(const OruOAuthStatusWorker&) = delete;

private:
    OruOAuthStatusWorker() = default;
    static BOOL OnRefresh(void* context, uint32_t index);
    void run();

    StateFn setState_;
    HANDLE stopEvent_ = nullptr;
    HANDLE refreshEvent_ = nullptr;
    std::mutex lock_;
    std::string url_;
    std::thread thread_;
};

/* What the preferences action tells the directory client after the options
 * window: its enabled flag and URL from the settings' KilnEnabled and KilnUrl
 * (in one edit); when neither changed, userChanged (the status view's
 * quorUserChanged) decides. True when the client was asked to reconnect. */
bool OruOAuth_ApplyKilnSettings(OruKiln* kiln, OruSettings* settings, bool userChanged);

/* ---- Sign-in window ---- */

enum OruOAuthAction : int
{
    kOAuthActionLogin = 0,
    kOAuthActionLogout = 1,
};

enum OruOAuthWindowState : int
{
    kOAuthWindowInitial = 0,
    kOAuthWindowInitializing = 1,
    kOAuthWindowLoggingIn = 2,
    kOAuthWindowDone = 3,
    kOAuthWindowCancelling = 4,
    kOAuthWindowCancelled = 5,
    kOAuthWindowError = 6,
};

/* What a window state shows: the status markup, the Cancel button (-1
 * unchanged, 0 disabled, 1 enabled) and the progress (-1 unchanged, 0
 * stopped, 1 animating). */
struct OruOAuthWindowView
{
    std::string markup;
    int cancel = -1;
    int progress = -1;
};
OruOAuthWindowView OruOAuthWindow_View(int action, int state, const std::string& verificationUri);

/* Whether the verification page may be opened: http or https only. */
bool OruOAuthWindow_IsWebUrl(const std::string& url);

/* One login or logout against the directory of a URL. */
class OruOAuthSignIn
{
public:
    OruOAuthSignIn(int action, std::string kilnUrl);
    /* Frees the OAuth data, which stops and joins its polling thread. */
    ~OruOAuthSignIn();
    OruOAuthSignIn(const OruOAuthSignIn&) = delete;
    OruOAuthSignIn& operator=(const OruOAuthSignIn&) = delete;

    int action() const { return action_; }
    /* Creates the OAuth data from the directory's configuration: 1 or -1. */
    ORU_MUST_CHECK int initOAuthClient();
    /* Logs out at the identity service, forgets the device code and writes
     * the data file: 1 (-1 without OAuth data). */
    ORU_MUST_CHECK int initLogout();
    /* Sends the device authorization request with onSuccess registered
     * (run on the polling thread after the new code is written); 1 with a
     * verification page and a device code, -1 otherwise. */
    ORU_MUST_CHECK int initLogin(std::function<void()> onSuccess);
    /* Starts the token polling: 1 or -1. */
    ORU_MUST_CHECK int startPolling();
    /* Stops and joins the polling thread. */
    void cancel();
    const std::string& verificationUri() const { return verificationUri_; }

private:
    static void OnAuthorizationSuccess(void* context);

    int action_;
    std::string kilnUrl_;
    OruKilnOAuthData* oAuthData_ = nullptr;
    std::string verificationUri_;
    std::string deviceCode_;
    std::function<void()> onSuccess_;
};

} // namespace quor::app
