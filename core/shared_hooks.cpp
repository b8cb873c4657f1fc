/*
 * The session record's hook table (see shared_hooks.h): one atomic pointer,
 * read by the sub-objects on whatever thread reports an event.
 */
#include "core/shared_hooks.h"

#include <atomic>

namespace
{

std::atomic<const OruSharedHooks*> gHooks{nullptr};

} // namespace

void OruShared_SetHooks(const OruSharedHooks* hooks)
{
    gHooks.store(hooks, std::memory_order_release);
}

const OruSharedHooks* OruShared_GetHooks(void) { return gHooks.load(std::memory_order_acquire); }
