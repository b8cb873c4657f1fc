/*
 * Happens-before annotations for ThreadSanitizer builds. Some hand-offs
 * between threads go through synchronisation that ThreadSanitizer cannot
 * see, because the library doing it is not built with it (the platform
 * library's critical section, the GUI toolkit's event queue). The side
 * handing data over calls ORU_TSAN_RELEASE(address) before the hand-off and
 * the side taking it calls ORU_TSAN_ACQUIRE(address) after; ThreadSanitizer
 * then orders everything before the release before everything after the
 * acquire, exactly what the real synchronisation guarantees. The address
 * only names the hand-off; nothing is read or written there. In other builds
 * both compile to nothing. Any thread.
 *
 * GCC defines __SANITIZE_THREAD__ with -fsanitize=thread; clang (before
 * version 18) reports it through __has_feature(thread_sanitizer) only.
 */
#pragma once

#if defined(__SANITIZE_THREAD__)
#define ORU_TSAN_BUILD 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORU_TSAN_BUILD 1
#endif
#endif

#ifdef ORU_TSAN_BUILD
#include <sanitizer/tsan_interface.h>

#define ORU_TSAN_ACQUIRE(address)                                                                  \
    __tsan_acquire(const_cast<void*>(static_cast<const void*>(address)))
#define ORU_TSAN_RELEASE(address)                                                                  \
    __tsan_release(const_cast<void*>(static_cast<const void*>(address)))
#else
#define ORU_TSAN_ACQUIRE(address) ((void)(address))
#define ORU_TSAN_RELEASE(address) ((void)(address))
#endif
