/*
 * Names of the RPC error codes and message types, the failure log line and
 * the replaceable allocator. Any thread.
 */
#include "rpc/rpc_error.h"

#include <cstdlib>
#include <cstring>

#include "utils/log_macros.h"

#define TAG "CrakeRpc"

namespace
{

const char* const kErrorNames[] = {
    "SUCCESS",    "INTERNAL",        "VERSION",   "ROLE",        "ARCH",         "CAPABILITIES",
    "UNRESOLVED", "UNREACHABLE",     "TRANSPORT", "MEMORY",      "STATE",        "PROTO",
    "HEADER",     "PAYLOAD",         "SIZE",      "TYPE",        "OFFSET",       "FLAGS",
    "ROUTING",    "SRC_ID",          "DST_ID",    "REALM_ID",    "CALL_ID",      "IFACE_ID",
    "PROC_ID",    "ARGUMENT",        "TIMEOUT",   "BAD_REQUEST", "UNAUTHORIZED", "FORBIDDEN",
    "NOT_FOUND",  "NOT_IMPLEMENTED", "NOT_BOUND", "UNAVAILABLE", "CANCELLED",    "ALREADY_BOUND",
    "CONTINUE",
};
static_assert(sizeof(kErrorNames) / sizeof(kErrorNames[0]) == 37);

const char* const kTypeNames[] = {
    "Error",   "Handshake", "Unknown", "Unknown",  "Unknown", "Unknown",  "Unknown", "Unknown",
    "Unknown", "Terminate", "Unknown", "Register", "Unknown", "Identify", "Verify",  "Resolve",
    "Bind",    "Unbind",    "Unknown", "Unknown",  "Unknown", "Call",     "Result",  "HTTP",
};
static_assert(sizeof(kTypeNames) / sizeof(kTypeNames[0]) == 24);

struct Allocator
{
    CrakeRpcMallocFn allocate = malloc;
    CrakeRpcCallocFn allocateZeroed = calloc;
    CrakeRpcReallocFn reallocate = realloc;
    CrakeRpcFreeFn release = free;
};

Allocator& TheAllocator()
{
    static Allocator allocator;
    return allocator;
}

} // namespace

const char* CrakeRpc_GetErrorName(int code)
{
    if (code > 0 || code < CRAKE_RPC_ERROR_CONTINUE)
        return "UNKNOWN";
    return kErrorNames[-code];
}

const char* CrakeRpc_GetMsgTypeName(uint32_t type)
{
    return type < sizeof(kTypeNames) / sizeof(kTypeNames[0]) ? kTypeNames[type] : "Unknown";
}

int CrakeRpc_LogError(int code)
{
    ORU_WLOG_DBG(TAG, "CRAKE_RPC_ERROR_%s", CrakeRpc_GetErrorName(code));
    return code;
}

void CrakeRpc_SetAllocator(CrakeRpcMallocFn allocate, CrakeRpcCallocFn allocateZeroed,
                           CrakeRpcReallocFn reallocate, CrakeRpcFreeFn release)
{
    Allocator& a = TheAllocator();
    a.allocate = allocate ? allocate : malloc;
    a.allocateZeroed = allocateZeroed;
    a.reallocate = reallocate;
    a.release = release ? release : free;
}

void* CrakeRpc_Malloc(size_t size) { return TheAllocator().allocate(size); }

void* CrakeRpc_Calloc(size_t count, size_t size)
{
    const Allocator& a = TheAllocator();
    if (a.allocateZeroed)
        return a.allocateZeroed(count, size);
    if (size != 0 && count > SIZE_MAX / size)
        return nullptr;
    void* memory = a.allocate(count * size);
    if (memory)
        memset(memory, 0, count * size);
    return memory;
}

void* CrakeRpc_Realloc(void* pointer, size_t size)
{
    const Allocator& a = TheAllocator();
    return a.reallocate ? a.reallocate(pointer, size) : nullptr;
}

void CrakeRpc_MemFree(void* pointer)
{
    if (pointer)
        TheAllocator().release(pointer);
}

char* CrakeRpc_StrDup(const char* text)
{
    if (!text || !*text)
        return nullptr;
    const size_t length = strlen(text);
    char* copy = static_cast<char*>(CrakeRpc_Malloc(length + 1));
    if (copy)
        memcpy(copy, text, length + 1);
    return copy;
}
