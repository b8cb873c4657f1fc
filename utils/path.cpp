/*
 * Path joining into fixed buffers. Any thread; getenv is the only shared
 * state read, and nothing here changes the environment.
 */
#include "utils/path.h"

#include <cstdlib>
#include <cstring>

#include <winpr/path.h>

namespace
{

bool SizeInRange(size_t size) { return size >= 1 && size <= ORU_PATH_MAX; }

} // namespace

BOOL OruPath_Append(char* buffer, size_t size, const char* component)
{
    if (!buffer || !component || !SizeInRange(size))
        return FALSE;

    const size_t b = strnlen(buffer, size);
    if (b == size)
        return FALSE;
    /* Counting past size + 1 is pointless: no rule can fit such a component,
     * and the sums below then cannot overflow. */
    const size_t c = strnlen(component, size + 1);

    const bool baseSlash = b > 0 && buffer[b - 1] == '/';
    const bool componentSlash = c > 0 && component[0] == '/';

    if (baseSlash && componentSlash)
    {
        if (b + c - 1 >= size)
            return FALSE;
        memcpy(buffer + b, component + 1, c - 1);
        buffer[b + c - 1] = '\0';
    }
    else if (!baseSlash && !componentSlash)
    {
        if (b + c + 1 >= size)
            return FALSE;
        buffer[b] = '/';
        memcpy(buffer + b + 1, component, c);
        buffer[b + c + 1] = '\0';
    }
    else
    {
        if (b + c >= size)
            return FALSE;
        memcpy(buffer + b, component, c);
        buffer[b + c] = '\0';
    }
    return TRUE;
}

BOOL OruPath_Combine(char* buffer, size_t size, const char* base, const char* component)
{
    if (!buffer || !base || !SizeInRange(size))
        return FALSE;

    const size_t b = strnlen(base, size);
    if (b == size)
        return FALSE;

    /* Built aside so that a failed append leaves the caller's buffer as it
     * was. */
    char work[ORU_PATH_MAX];
    memcpy(work, base, b);
    work[b] = '\0';
    if (component && !OruPath_Append(work, size, component))
        return FALSE;

    memcpy(buffer, work, strlen(work) + 1);
    return TRUE;
}

BOOL OruPath_CombineKnown(char* buffer, size_t size, int id, const char* component)
{
    if (id < KNOWN_PATH_HOME || id > KNOWN_PATH_XDG_RUNTIME_DIR)
        return FALSE;

    char* known = GetKnownPath(id);
    const BOOL result = (known && *known) ? OruPath_Combine(buffer, size, known, component) : FALSE;
    free(known);
    return result;
}

BOOL OruPath_CombineEnv(char* buffer, size_t size, const char* name, const char* component)
{
    if (!name)
        return FALSE;
    const char* value = getenv(name);
    if (!value || !*value)
        return FALSE;
    return OruPath_Combine(buffer, size, value, component);
}
