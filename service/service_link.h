/*
 * The table through which the session engine's service link (`OruService`,
 * session/service.h) reaches the service layer's clients: service
 * control, service broadcast and channel-host control. The application
 * installs it once at start (OruService_SetClientOps).
 */
#pragma once

#include "session/service.h"

extern "C"
{
    /* The table of the service layer's C entry points; static, never NULL. */
    const OruServiceClientOps* ServiceLink_GetOps(void);
}
