/*
 * Fuzz target of the Bind, Unbind and Result handlers: the input is cut
 * into messages the way the receive loop cuts a byte stream, and each Bind,
 * Unbind or Result goes to its handler on a peer without a transport (its
 * answers fail to send) of a role-0 context that registered the test
 * interface "Echo" with the wire ids 0x20 (interface) and 0x40, 0x41
 * (procedures). A Result finds a waiting call with id 1 of Handshake;
 * binds made by requests accumulate in the peer and are freed with it.
 */
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "rpc/rpc_bind.h"
#include "rpc/rpc_call.h"
#include "rpc/rpc_context.h"
#include "rpc/rpc_echo_test_support.h"
#include "rpc/rpc_peer.h"
#include "rpc/rpc_private.h"

namespace
{

CrakeRpcIface* Register(CrakeRpc* context)
{
    CrakeRpcIface* iface = CrakeRpc_RegisterIface(context, &quor::test::kEchoIface, nullptr);
    if (!iface)
        return nullptr;
    CrakeRpcProcDef procs[2] = {};
    procs[0].id = 0x40;
    strcpy(procs[0].name, "Handshake");
    procs[1].id = 0x41;
    strcpy(procs[1].name, "Terminate");
    CrakeRpcIfaceDef def{};
    def.id = 0x20;
    strcpy(def.name, "Echo");
    def.procCount = 2;
    def.procs = procs;
    return CrakeRpc_RegisterIfaceDef(context, &def, CRAKE_RPC_REGISTER_TAKE) == 1 ? iface : nullptr;
}

void Feed(CrakeRpcPeer* peer, CrakeRpcIface* iface, const uint8_t* data, size_t size)
{
    size_t offset = 0;
    while (size - offset >= 8)
    {
        uint32_t length = 0;
        if (CrakeRpc_CheckMsgStart(data + offset, &length) < 0 || length > size - offset)
            break;
        CrakeRpcMsg msg{};
        CrakeRpc_ViewMsg(data + offset, length, &msg);
        quor::test::EchoHandshake params{};
        CrakeRpcCall* call = nullptr;
        switch (msg.type)
        {
        case CRAKE_RPC_MSG_BIND:
            (void)CrakeRpc_RecvBindMsg(peer, &msg);
            break;
        case CRAKE_RPC_MSG_UNBIND:
            (void)CrakeRpc_RecvUnbindMsg(peer, &msg);
            break;
        case CRAKE_RPC_MSG_RESULT:
            iface->nextCallId = 1;
            call = CrakeRpcCall_New(peer, &iface->procs[0], -1);
            if (call)
            {
                call->paramStruct = &params;
                (void)CrakeRpc_RecvResultMsg(peer, &msg);
                CrakeRpcCall_Free(call);
            }
            break;
        default:
            break;
        }
        offset += length;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    CrakeRpc* context = CrakeRpc_New(nullptr, 0);
    CrakeRpcIface* iface = context ? Register(context) : nullptr;
    CrakeRpcPeer* peer = iface ? CrakeRpcPeer_New(context) : nullptr;
    if (peer)
    {
        peer->ownId = 0x1001;
        Feed(peer, iface, data, size);
    }
    CrakeRpcPeer_Free(peer);
    CrakeRpc_Free(context);
    return 0;
}
