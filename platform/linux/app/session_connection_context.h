/*
 * The record of one viewer connection attempt. The session manager owns and
 * fills it for the whole connection phase; the windows of the attempt (the
 * connection-progress window, the credentials prompt) read it on the GUI
 * thread while the manager's thread waits for them, and never keep it past
 * the attempt.
 */
#pragma once

#include <cstdint>

typedef struct oru_settings OruSettings;
typedef struct oru_auth OruAuth;

namespace quor::app
{

struct SessionConnectionContext
{
    /* The session's settings (its copy of the application's), borrowed. */
    OruSettings* settings = nullptr;
    /* The session's authentication object, borrowed. */
    OruAuth* auth = nullptr;
    /* Failed authentication attempts of this connection, 0 on the first. */
    uint8_t authFailures = 0;
    /* The authentication types both sides offer, in order; authTypeCount
     * bytes are valid. */
    uint8_t authTypes[256] = {};
    uint64_t authTypeCount = 0;
    /* The chosen authentication type (core/auth_type.h). */
    uint8_t authType = 0;
};

} // namespace quor::app
