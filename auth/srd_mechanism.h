/*
 * The delegated-credentials (SRD) mechanism of the authentication object,
 * internal to auth/: creating the round's SRD object (the credentials
 * object of auth/srd_credentials.h) and the sharer's step that ends in the
 * logon handler. auth.cpp calls these on the session's receive thread; no
 * state of their own.
 *
 * Results: OruAuthSrd_ServerExchange gives 1 while the exchange continues
 * and 0 once the credentials are in hand; OruAuthSrd_ServerLogon 0 when
 * the round has succeeded; -1 when the exchange or the handler refuses.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "auth/srd_credentials.h"
#include "utils/attributes.h"

/* The round's object for side 1 (sharer) or 0 (viewer), without skip. The
 * viewer's delegates a "Change" blob when newPassword is set, else a
 * "Logon" blob. NULL when memory is short or the credentials cannot be
 * packed (missing, or too long). */
ORU_MUST_CHECK OruSrd* OruAuthSrd_Create(uint8_t side, const char* username, const char* password,
                                         const char* newPassword);

/* The sharer's exchange step: 1 while the exchange continues, 0 once it
 * has finished and the delegated credentials are decoded (the output, if
 * any, goes with the verdict), -1 on failure. Output as
 * OruSrd_Authenticate. */
ORU_MUST_CHECK int OruAuthSrd_ServerExchange(OruSrd* srd, const uint8_t* data, size_t length,
                                             uint8_t** out, size_t* outLength);

/* The sharer's check of the decoded credentials: they go to
 * "OnChangePassword" (a "Change" blob) or "OnLogon", and the round
 * succeeds (0) only when the handler returns exactly 0; otherwise -1, and
 * the exchange's output is freed and cleared. */
ORU_MUST_CHECK int OruAuthSrd_ServerLogon(OruSrd* srd, uint8_t** out, size_t* outLength);
