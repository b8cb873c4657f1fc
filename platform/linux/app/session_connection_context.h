/*
 * The record of one viewer connection attempt. The session manager owns and
 * fills it for the whole connection phase; the windows of the attempt (the
 * connection-progress window, the credentials prompt) read it on the GUI
 * thread while the manager's thread waits for them, and never keep it past
 * the attempt.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <winpr/wtypes.h>

typedef struct oru_settings OruSettings;
typedef struct oru_auth OruAuth;
typedef struct oru_sharee OruSharee;
typedef struct oru_app OruApp;

namespace quor::app
{

/* What the credentials prompt answered. */
struct OruCredentialsAnswer
{
    bool accepted = false; /* false: the user cancelled */
    uint8_t authType = 0;
    std::string username;
    std::string password;
    bool rememberPassword = false;
    bool automaticLogin = false;
    std::string friendlyName;
    std::string friendlyText;
};

/* The prompt whose answer the sharer has not answered yet in the current
 * connect (SessionConnectionContext::unanswered). */
enum class OruPromptAnswer : uint8_t
{
    None,
    Certificate, /* trusted: the sharer's HANDSHAKE is awaited */
    Login,       /* a login given: the sharer's verdict is awaited */
    TakeOver,    /* taking over agreed: the sharer's association answer is awaited */
};

struct SessionConnectionContext
{
    /* Prompts allowed (certificate, credentials, the final error box). */
    bool interactive = false;
    /* Manual-reset; set by the cancel action, passed to the core as the
     * connection's cancel event. */
    HANDLE cancelEvent = nullptr;
    /* Set once by the cancel action, so that a second cancel does nothing. */
    std::atomic<bool> cancelled{false};
    /* The session being connected, borrowed. */
    OruSharee* sharee = nullptr;
    /* One counted reference of the application object, or NULL. */
    OruApp* app = nullptr;
    /* The session manager's prompts for this attempt, borrowed. */
    void* prompts = nullptr;
    /* The session's settings (its copy of the application's), borrowed. */
    OruSettings* settings = nullptr;
    /* The session's authentication object, borrowed. */
    OruAuth* auth = nullptr;
    /* Failed authentication attempts of this connection, 0 on the first. */
    uint8_t authFailures = 0;
    /* The status of the last failed attempt (0 when none came with it). */
    uint32_t authFailureStatus = 0;
    /* The authentication types both sides offer, in order; authTypeCount
     * bytes are valid. */
    uint8_t authTypes[256] = {};
    uint64_t authTypeCount = 0;
    /* The chosen authentication type (core/auth_type.h). */
    uint8_t authType = 0;
    /* What the user answered at this attempt's prompts, given again without
     * asking when the attempt connects once more (session_manager.h). The
     * signed part of the certificate trusted at the certificate prompt
     * (empty when none was): trusted without asking. */
    std::vector<uint8_t> trustedCertificate;
    /* The last login accepted at the credentials prompt (accepted false when
     * none was): used for the first round of a connect made again. Its
     * password is wiped when the connection phase ends. */
    OruCredentialsAnswer typedLogin;
    /* The user agreed to take over from a viewer attached: agreed again
     * without asking. */
    bool takeOverAgreed = false;
    /* The current connect was made again: its first round uses typedLogin. */
    bool loginAgain = false;
    /* The prompt the user answered during the current connect whose answer
     * the sharer has not answered yet: when the sharer ends the connection
     * meanwhile, the attempt connects once more. */
    OruPromptAnswer unanswered = OruPromptAnswer::None;
};

} // namespace quor::app
