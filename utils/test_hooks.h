/*
 * Settings that only the test programs give the libraries: weak references
 * to functions that tests/support/test_hooks.cpp defines and only the test
 * programs link (the test executables, the test sharer, the test variant of
 * the application). In every other program they are null, and the libraries
 * keep their fixed values: no product program reads any of these settings
 * from its environment. Callable from any thread.
 */
#pragma once

#include <cstdint>

/* How many ms every decode is made slower (a viewer that cannot keep up);
 * 0 for none. */
__attribute__((weak)) uint32_t OruTestHook_DecodeDelayMs();
/* By how much the HTTP client's connect and transfer limits grow (the
 * slowdown of a loaded machine); 1 for not at all. */
__attribute__((weak)) long OruTestHook_CurlLimitFactor();
/* How many times longer an archive's reading process may take (the
 * slowdown of a loaded machine, 2 to 100); 1 for not at all. */
__attribute__((weak)) uint64_t OruTestHook_Slowdown();
/* The pending sessions' whole-sequence and idle limits in ms; 0 for the
 * fixed ones. */
__attribute__((weak)) uint32_t OruTestHook_PendingTimeoutMs();
__attribute__((weak)) uint32_t OruTestHook_PendingIdleMs();
