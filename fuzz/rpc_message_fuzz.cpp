/*
 * Fuzz target of the RPC message codecs: the input is cut into messages
 * the way the receive loop cuts a byte stream (the framing check of the
 * first 8 bytes, then the announced size), and each whole message is given
 * to the body decoder of its type; encoded bodies are written back and
 * decoded again.
 */
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzz_support.h"
#include "rpc/rpc_http.h"
#include "rpc/rpc_message.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    size_t offset = 0;
    while (size - offset >= 8)
    {
        uint32_t length = 0;
        if (CrakeRpc_CheckMsgStart(data + offset, &length) < 0 || length > size - offset)
            break;
        CrakeRpcMsg msg{};
        CrakeRpc_ViewMsg(data + offset, length, &msg);
        CrakeRpcIfaceList list;
        CrakeRpcIdentity identity;
        char second[CRAKE_RPC_NAME_MAX + 1];
        uint32_t id = 0;
        const uint8_t* body = nullptr;
        size_t bodyLength = 0;
        CrakeRpcCallHeader call;
        switch (msg.type)
        {
        case CRAKE_RPC_MSG_REGISTER:
        case CRAKE_RPC_MSG_BIND:
        case CRAKE_RPC_MSG_UNBIND:
            if (CrakeRpc_DecodeRegister(&msg, &list))
            {
                OruStreamPtr s(OruStream_New(nullptr, 64, TRUE));
                if (s && CrakeRpc_EncodeRegister(s.get(), 0, 1, 2, &list))
                {
                    CrakeRpcMsg again{};
                    CrakeRpc_ViewMsg(OruStream_Buffer(s.get()),
                                     static_cast<uint32_t>(OruStream_GetLength(s.get())), &again);
                    CrakeRpcIfaceList back;
                    if (!CrakeRpc_DecodeRegister(&again, &back))
                        abort();
                    CrakeRpcIfaceList_Uninit(&back);
                }
                CrakeRpcIfaceList_Uninit(&list);
            }
            break;
        case CRAKE_RPC_MSG_IDENTIFY:
            (void)CrakeRpc_DecodeIdentify(&msg, &identity, second);
            break;
        case CRAKE_RPC_MSG_RESOLVE:
            (void)CrakeRpc_DecodeResolve(&msg, &id, &identity);
            break;
        case CRAKE_RPC_MSG_HTTP:
            if (CrakeRpc_DecodeCallIdMsg(&msg, &id, &body, &bodyLength))
                free(CrakeRpc_FormatHttpTrace(reinterpret_cast<const char*>(body), bodyLength));
            break;
        case CRAKE_RPC_MSG_VERIFY:
            (void)CrakeRpc_DecodeCallIdMsg(&msg, &id, &body, &bodyLength);
            break;
        case CRAKE_RPC_MSG_CALL:
        case CRAKE_RPC_MSG_RESULT:
            (void)CrakeRpc_DecodeCallHeader(&msg, &call);
            break;
        default:
            break;
        }
        offset += length;
    }
    return 0;
}
