/*
 * Test helper: "Echo", a small RPC interface whose procedure names the
 * test router answers ("Handshake" echoes [version, capabilities] as
 * [0, version, capabilities], "Terminate" takes [reason] and gives [0]),
 * with a thunk per procedure and a recording implementation for the
 * serving side of the layer's own loopback tests. Tests only.
 */
#pragma once

#include "rpc/rpc_data_test_support.h"
#include "rpc/rpc_iface.h"

#include <atomic>
#include <cstdint>

namespace quor::test
{

struct EchoHandshake
{
    void* words[2];
    int32_t crake_return;
    uint32_t version;
    uint32_t capabilities;
};

struct EchoTerminate
{
    void* words[2];
    int32_t crake_return;
    uint32_t reason;
};

using EchoHandshakeFn = int32_t (*)(void* bind, void* user, uint32_t* version, uint32_t* caps);
using EchoTerminateFn = int32_t (*)(void* bind, void* user, uint32_t reason);

inline const CrakeRpcParamDef kEchoHandshake[] = {
    CRAKE_TEST_HEADER("crake_Echo_Handshake_Params", EchoHandshake, 3),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, CRAKE_RPC_PARAM_OUT | CRAKE_RPC_PARAM_RETURN,
                     EchoHandshake, crake_return, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_UINT32, CRAKE_RPC_PARAM_IN | CRAKE_RPC_PARAM_OUT, EchoHandshake,
                     version, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_UINT32, CRAKE_RPC_PARAM_IN | CRAKE_RPC_PARAM_OUT, EchoHandshake,
                     capabilities, 0, 0),
};

inline const CrakeRpcParamDef kEchoTerminate[] = {
    CRAKE_TEST_HEADER("crake_Echo_Terminate_Params", EchoTerminate, 2),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, CRAKE_RPC_PARAM_OUT | CRAKE_RPC_PARAM_RETURN,
                     EchoTerminate, crake_return, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_UINT32, CRAKE_RPC_PARAM_IN, EchoTerminate, reason, 0, 0),
};

inline void EchoHandshakeThunk(const void* handler, void* params)
{
    auto* p = static_cast<EchoHandshake*>(params);
    p->crake_return = reinterpret_cast<EchoHandshakeFn>(const_cast<void*>(handler))(
        p->words[0], p->words[1], &p->version, &p->capabilities);
}

inline void EchoTerminateThunk(const void* handler, void* params)
{
    auto* p = static_cast<EchoTerminate*>(params);
    p->crake_return = reinterpret_cast<EchoTerminateFn>(const_cast<void*>(handler))(
        p->words[0], p->words[1], p->reason);
}

inline const CrakeRpcProcDefinition kEchoProcs[] = {
    {"Handshake", 0, sizeof(EchoHandshake), EchoHandshakeThunk, kEchoHandshake},
    {"Terminate", 1, sizeof(EchoTerminate), EchoTerminateThunk, kEchoTerminate},
};

inline const CrakeRpcIfaceDefinition kEchoIface = {"Echo", 2, kEchoProcs};

/* The serving side's implementation: Handshake adds 1 to both values,
 * Terminate records the reason and returns 5. */
inline std::atomic<uint32_t> gEchoLastReason{0};
inline std::atomic<int> gEchoServed{0};

inline int32_t EchoServeHandshake(void*, void*, uint32_t* version, uint32_t* caps)
{
    gEchoServed++;
    *version += 1;
    *caps += 1;
    return 0;
}

inline int32_t EchoServeTerminate(void*, void*, uint32_t reason)
{
    gEchoServed++;
    gEchoLastReason = reason;
    return 5;
}

inline const void* const kEchoHandlers[] = {reinterpret_cast<const void*>(EchoServeHandshake),
                                            reinterpret_cast<const void*>(EchoServeTerminate)};

} // namespace quor::test
