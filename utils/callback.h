/*
 * Named callback tables: how the core's objects call out to their users
 * without a class hierarchy. Each object type owns a static template (slot
 * names in a fixed order, ended by an entry whose name is NULL) and embeds a
 * copy of it; users fill a slot by name, the owner fires it by position.
 *
 * Nothing here locks: users register right after creating an object, before
 * its threads start, and clear slots only after those threads have stopped.
 */
#pragma once

#include <cstddef>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* The generic slot function type; each owner casts it back to the slot's real
 * signature when firing (see OruCallback_Proc and OruCallback_Function). */
typedef void (*OruCallbackProc)(void);

struct OruCallback
{
    const char* name;         /* NULL only in the terminating entry */
    OruCallbackProc function; /* the user's handler, or NULL */
    void* context;            /* the user's value, handed back to the handler */
};

/* Copies the template and its terminating entry into dst, which must have
 * room for them. TRUE. */
BOOL OruCallback_Init(OruCallback* dst, const OruCallback* templ);

/* A new table holding a copy of the template; NULL on allocation failure.
 * Free it with OruCallback_Free. */
ORU_MUST_CHECK OruCallback* OruCallback_New(const OruCallback* templ);

/* Frees a table made by OruCallback_New; NULL does nothing. */
void OruCallback_Free(OruCallback* table);

/* Entries before the terminating one; 0 for NULL. */
size_t OruCallback_Count(const OruCallback* table);

/* The entry named name (exact, case-sensitive); NULL when the table is NULL,
 * the name is absent, or onlyIfSet is TRUE and the slot has no function. */
OruCallback* OruCallback_Find(OruCallback* table, const char* name, BOOL onlyIfSet);

/* The entry at position slot when a function is set in it; NULL when the
 * table is NULL or the slot is empty. How an owner fires its slots: by
 * position, which must lie before the terminating entry. */
ORU_MUST_CHECK inline const OruCallback* OruCallback_GetSlot(const OruCallback* table, size_t slot)
{
    const OruCallback* entry = table ? &table[slot] : nullptr;
    return entry && entry->function ? entry : nullptr;
}

/* Stores function and context in the slot named name; TRUE. For a NULL table
 * or an unknown name, logs "OruCallback_Register(%s) failure" as a warning
 * under "OruCallback" and returns FALSE without changing anything. A NULL
 * function clears the slot. */
ORU_MUST_CHECK BOOL OruCallback_Register(OruCallback* table, const char* name,
                                         OruCallbackProc function, void* context);

/* Clears function and context of the slot named name; FALSE for a NULL table
 * or an unknown name. */
BOOL OruCallback_Unregister(OruCallback* table, const char* name);

/* Casts a handler of any signature to the generic slot type for registration. */
template <typename R, typename... A> inline OruCallbackProc OruCallback_Proc(R (*function)(A...))
{
    return reinterpret_cast<OruCallbackProc>(function);
}

/* Casts a slot's function back to the signature its owner documents. */
template <typename F> inline F* OruCallback_Function(const OruCallback* entry)
{
    return reinterpret_cast<F*>(entry->function);
}
