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
#include <vector>

#include <winpr/wtypes.h>

typedef struct oru_settings OruSettings;
typedef struct oru_auth OruAuth;
typedef struct oru_sharee OruSharee;
typedef struct oru_app OruApp;

namespace quor::app
{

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
    /* The signed part of the certificate the user trusted at this attempt's
     * certificate prompt (empty when none was): the same certificate is
     * trusted without asking again when the attempt connects once more. */
    std::vector<uint8_t> trustedCertificate;
    /* The user trusted a certificate at the prompt during the current
     * connect; the attempt may then connect once more (session_manager.h). */
    bool trustedAtPrompt = false;
};

} // namespace quor::app
