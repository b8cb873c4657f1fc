/*
 * Named callback tables: copying templates, lookup and registration by name.
 * Called on the thread that creates or tears down the owning object.
 */
#include "utils/callback.h"

#include <cstdlib>
#include <cstring>

#include "utils/log_macros.h"

#define TAG "OruCallback"

BOOL OruCallback_Init(OruCallback* dst, const OruCallback* templ)
{
    const size_t count = OruCallback_Count(templ);
    memcpy(dst, templ, (count + 1) * sizeof(OruCallback));
    return TRUE;
}

OruCallback* OruCallback_New(const OruCallback* templ)
{
    const size_t count = OruCallback_Count(templ);
    auto* table = static_cast<OruCallback*>(calloc(count + 1, sizeof(OruCallback)));
    if (!table)
        return nullptr;
    OruCallback_Init(table, templ);
    return table;
}

void OruCallback_Free(OruCallback* table) { free(table); }

size_t OruCallback_Count(const OruCallback* table)
{
    size_t count = 0;
    if (table)
    {
        while (table[count].name)
            count++;
    }
    return count;
}

OruCallback* OruCallback_Find(OruCallback* table, const char* name, BOOL onlyIfSet)
{
    if (!table || !name)
        return nullptr;
    for (OruCallback* entry = table; entry->name; entry++)
    {
        if (strcmp(entry->name, name) != 0)
            continue;
        if (onlyIfSet && !entry->function)
            return nullptr;
        return entry;
    }
    return nullptr;
}

BOOL OruCallback_Register(OruCallback* table, const char* name, OruCallbackProc function,
                          void* context)
{
    OruCallback* entry = OruCallback_Find(table, name, FALSE);
    if (!entry)
    {
        ORU_WLOG_WARN(TAG, "OruCallback_Register(%s) failure", name ? name : "(null)");
        return FALSE;
    }
    entry->function = function;
    entry->context = context;
    return TRUE;
}

BOOL OruCallback_Unregister(OruCallback* table, const char* name)
{
    OruCallback* entry = OruCallback_Find(table, name, FALSE);
    if (!entry)
        return FALSE;
    entry->function = nullptr;
    entry->context = nullptr;
    return TRUE;
}
