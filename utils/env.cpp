/*
 * Environment variables through WinPR's environment functions. Called from
 * any thread, with the process-wide caveat of env.h.
 */
#include "utils/env.h"

#include <cstdlib>
#include <cstring>

#include <winpr/environment.h>

#include "utils/decimal.h"
#include "utils/string.h"

BOOL OruEnv_Set(const char* name, const char* value)
{
    if (!name || !*name || strchr(name, '='))
        return FALSE;
    return SetEnvironmentVariableA(name, value);
}

BOOL OruEnv_Exists(const char* name)
{
    if (!name)
        return FALSE;
    return GetEnvironmentVariableA(name, nullptr, 0) > 0 ? TRUE : FALSE;
}

char* OruEnv_GetString(const char* name)
{
    if (!name)
        return nullptr;
    /* The size can change between the two calls if another thread writes the
     * variable; a few tries settle it. */
    for (int attempt = 0; attempt < 4; attempt++)
    {
        const DWORD size = GetEnvironmentVariableA(name, nullptr, 0);
        if (size == 0)
            return nullptr;
        auto* value = static_cast<char*>(malloc(size));
        if (!value)
            return nullptr;
        /* A variable removed meanwhile leaves the buffer unwritten. */
        value[0] = '\0';
        if (GetEnvironmentVariableA(name, value, size) == size - 1)
            return value;
        free(value);
    }
    return nullptr;
}

BOOL OruEnv_GetBoolValue(const char* name, BOOL defaultValue)
{
    char* value = OruEnv_GetString(name);
    if (!value)
        return defaultValue;
    BOOL result = defaultValue;
    if (strcmp(value, "1") == 0 || OruString_IEquals(value, "TRUE"))
        result = TRUE;
    else if (strcmp(value, "0") == 0 || OruString_IEquals(value, "FALSE"))
        result = FALSE;
    free(value);
    return result;
}

int OruEnv_GetIntValue(const char* name, int defaultValue)
{
    char* value = OruEnv_GetString(name);
    if (!value)
        return defaultValue;
    const int result = OruDecimal_Atoi(value);
    free(value);
    return result;
}
