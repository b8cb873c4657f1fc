/*
 * The program's one source of cryptographically secure random bytes: the
 * kernel's generator through getrandom. GUIDs, key blinding, TLS, the
 * cryptographic primitives and protocol ids all draw from it, so there is a
 * single place that decides where randomness comes from and how its failure
 * shows. Callable from any thread at once; it keeps no state.
 */
#pragma once

#include <cstddef>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Fills length bytes of buffer. TRUE when every byte was filled; FALSE when
 * the source failed (logged under "OruRandom" as "entropy source failure!"),
 * in which case the buffer must not be used: there is never a fallback to a
 * weaker source. length 0 is TRUE; buffer may be NULL only when length is 0. */
ORU_MUST_CHECK BOOL OruRandom_Bytes(void* buffer, size_t length);
