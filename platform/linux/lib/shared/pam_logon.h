/*
 * The sharer's check of delegated system credentials on Linux: a user name
 * and password are checked against the local accounts through PAM, with
 * the service name the settings give ("PamService", default "quor-oru",
 * whose stack the package installs as /etc/pam.d/quor-oru; a system
 * without that file falls back to PAM's "other" stack). The front end
 * registers OruPamLogon_OnLogon as the "OnLogon" handler of the round's SRD
 * object (auth/srd_credentials.h), with a service name as its context.
 *
 * Threads: any; the calls block while PAM runs its modules (which may wait
 * after a failed attempt). No state of its own. The password is handed to
 * PAM only through the conversation, never logged, and every copy made
 * here is wiped.
 *
 * Results: OruPamLogon_Check and OruPamLogon_OnLogon give 0 when PAM accepts
 * and -1 otherwise, as the "OnLogon" handler's contract asks.
 */
#pragma once

#include "auth/srd_credentials.h"
#include "utils/attributes.h"
#include "core/settings.h"

/* The settings value that names the PAM service, and its default. */
#define ORU_PAM_SERVICE_SETTING "PamService"
#define ORU_PAM_DEFAULT_SERVICE "quor-oru"

/* The longest service name accepted (a file name under /etc/pam.d). */
#define ORU_PAM_MAX_SERVICE 64

/* The service name stored under "PamService" in settings when it is a
 * usable name (1 to 64 characters, no '/', not "." or ".."), otherwise the
 * default. Owned by settings (see core/settings.h) or static. NULL
 * settings read as the default. */
const char* OruPamLogon_GetService(const OruSettings* settings);

/* Checks user name and password with the PAM service: authentication
 * (an empty password is never accepted) and then the account (expired or
 * locked accounts, or one that must change its password first, are
 * refused). 0 when PAM accepts, -1 when it refuses or fails, or for a NULL
 * or empty user name, a NULL or empty password, or an unusable service
 * name. */
ORU_MUST_CHECK int OruPamLogon_Check(const char* service, const char* username,
                                     const char* password);

/* The "OnLogon" handler: context is the service name (a NUL-terminated
 * text that outlives the registration) or NULL for the default. The result
 * of OruPamLogon_Check. */
ORU_MUST_CHECK int OruPamLogon_OnLogon(void* context, OruSrd* srd, const char* username,
                                       const char* password);
