/*
 * The RPC layer's error codes and the names of its codes and message types,
 * its failure log line, and the four replaceable allocator functions through
 * which the layer allocates what it hands out (Verify answers, HTTP
 * responses). Any thread; the allocator is set once before the layer is
 * used.
 *
 * Results: functions of the layer return 0 for success and one of the
 * negative codes below for failure; on the wire a code travels positive in
 * the low byte of the flags. The name of code -n is entry n of the table,
 * "UNKNOWN" outside 0..-36.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/attributes.h"

enum CrakeRpcError : int
{
    CRAKE_RPC_ERROR_SUCCESS = 0,
    CRAKE_RPC_ERROR_INTERNAL = -1,
    CRAKE_RPC_ERROR_VERSION = -2,
    CRAKE_RPC_ERROR_ROLE = -3,
    CRAKE_RPC_ERROR_ARCH = -4,
    CRAKE_RPC_ERROR_CAPABILITIES = -5,
    CRAKE_RPC_ERROR_UNRESOLVED = -6,
    CRAKE_RPC_ERROR_UNREACHABLE = -7,
    CRAKE_RPC_ERROR_TRANSPORT = -8,
    CRAKE_RPC_ERROR_MEMORY = -9,
    CRAKE_RPC_ERROR_STATE = -10,
    CRAKE_RPC_ERROR_PROTO = -11,
    CRAKE_RPC_ERROR_HEADER = -12,
    CRAKE_RPC_ERROR_PAYLOAD = -13,
    CRAKE_RPC_ERROR_SIZE = -14,
    CRAKE_RPC_ERROR_TYPE = -15,
    CRAKE_RPC_ERROR_OFFSET = -16,
    CRAKE_RPC_ERROR_FLAGS = -17,
    CRAKE_RPC_ERROR_ROUTING = -18,
    CRAKE_RPC_ERROR_SRC_ID = -19,
    CRAKE_RPC_ERROR_DST_ID = -20,
    CRAKE_RPC_ERROR_REALM_ID = -21,
    CRAKE_RPC_ERROR_CALL_ID = -22,
    CRAKE_RPC_ERROR_IFACE_ID = -23,
    CRAKE_RPC_ERROR_PROC_ID = -24,
    CRAKE_RPC_ERROR_ARGUMENT = -25,
    CRAKE_RPC_ERROR_TIMEOUT = -26,
    CRAKE_RPC_ERROR_BAD_REQUEST = -27,
    CRAKE_RPC_ERROR_UNAUTHORIZED = -28,
    CRAKE_RPC_ERROR_FORBIDDEN = -29,
    CRAKE_RPC_ERROR_NOT_FOUND = -30,
    CRAKE_RPC_ERROR_NOT_IMPLEMENTED = -31,
    CRAKE_RPC_ERROR_NOT_BOUND = -32,
    CRAKE_RPC_ERROR_UNAVAILABLE = -33,
    CRAKE_RPC_ERROR_CANCELLED = -34,
    CRAKE_RPC_ERROR_ALREADY_BOUND = -35,
    CRAKE_RPC_ERROR_CONTINUE = -36,
};

/* The name of an error code ("SUCCESS", "INTERNAL", ...); "UNKNOWN" for a
 * code outside 0..-36. */
const char* CrakeRpc_GetErrorName(int code);

/* The name of a message type ("Handshake", ...); "Unknown" for the types
 * that have none and any value above 23. */
const char* CrakeRpc_GetMsgTypeName(uint32_t type);

/* Logs "CRAKE_RPC_ERROR_%s" with the code's name at INFO under "CrakeRpc"
 * and returns code, so a failure can be logged where it is returned. */
int CrakeRpc_LogError(int code);

/* The layer's allocator: allocate, allocate zeroed, reallocate, release. */
typedef void* (*CrakeRpcMallocFn)(size_t size);
typedef void* (*CrakeRpcCallocFn)(size_t count, size_t size);
typedef void* (*CrakeRpcReallocFn)(void* pointer, size_t size);
typedef void (*CrakeRpcFreeFn)(void* pointer);

/* Replaces the four functions (NULL entries included: the zeroed
 * allocation then falls back to allocate and zero-fill, reallocation gives
 * NULL, a NULL allocate or release falls back to the C library's). Call it
 * before the layer is used; it is not synchronised with allocations. */
void CrakeRpc_SetAllocator(CrakeRpcMallocFn allocate, CrakeRpcCallocFn allocateZeroed,
                           CrakeRpcReallocFn reallocate, CrakeRpcFreeFn release);

ORU_MUST_CHECK void* CrakeRpc_Malloc(size_t size);
ORU_MUST_CHECK void* CrakeRpc_Calloc(size_t count, size_t size);
ORU_MUST_CHECK void* CrakeRpc_Realloc(void* pointer, size_t size);
/* Releases what the layer handed out (Verify answers, HTTP responses). */
void CrakeRpc_MemFree(void* pointer);
/* A copy of text through the layer's allocator; NULL for NULL or "". */
ORU_MUST_CHECK char* CrakeRpc_StrDup(const char* text);
