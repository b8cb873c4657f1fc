/*
 * Process environment variables through the platform layer, and their texts
 * read as booleans and integers with defaults. The behaviour switches
 * (FORCE_RELAY, ORU_WEBSOCKET_TRANSPORT, KILN_VERSION, the WLog variables,
 * the IPC folder, the name resolver's methods) go through these.
 * Nothing is cached: each call reads the environment.
 *
 * The environment is process-wide and not guarded: it is written at start-up
 * (logging set-up, loading the settings) before other threads read it.
 */
#pragma once

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Sets the variable name to value, or removes it when value is NULL. TRUE on
 * success; FALSE for a NULL or empty name, a name holding '=', or when
 * memory runs out. */
ORU_MUST_CHECK BOOL OruEnv_Set(const char* name, const char* value);

/* TRUE when the variable is set, also to an empty text; FALSE for NULL. */
ORU_MUST_CHECK BOOL OruEnv_Exists(const char* name);

/* New copy of the variable's value, released with free(); NULL when it is
 * unset, for a NULL name, or when memory runs out. */
ORU_MUST_CHECK char* OruEnv_GetString(const char* name);

/* TRUE for "1" or "TRUE", FALSE for "0" or "FALSE", in any letter case and
 * with nothing around them; defaultValue for any other text and when the
 * variable is unset. */
ORU_MUST_CHECK BOOL OruEnv_GetBoolValue(const char* name, BOOL defaultValue);

/* The value read as atoi reads it: leading white space, an optional sign and
 * the decimal digits that follow (no digits give 0), held within the range
 * of an int instead of overflowing. defaultValue when the variable is
 * unset. */
ORU_MUST_CHECK int OruEnv_GetIntValue(const char* name, int defaultValue);
