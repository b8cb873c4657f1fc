/*
 * Fuzz target: the parameter array of an RPC Call or Result as the RPC layer
 * receives it, read by Crake_ReadParams into the block with every type code
 * of rpc/rpc_data_test_support.h (the seeds in fuzz/corpus/rpc_params/ are
 * written for it), with a handle map that holds two handles.
 * The first byte chooses the direction; the rest is the MessagePack body.
 * What was read is written again, as the serving side answers a call.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "rpc/rpc_alloc_list.h"
#include "rpc/rpc_data.h"
#include "rpc/rpc_data_test_support.h"
#include "rpc/rpc_ptr_map.h"
#include "utils/mpack.h"
#include "utils/stream.h"
#include "utils/stream_mpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1)
        return 0;
    const uint32_t direction =
        (data[0] & 1) ? CRAKE_RPC_DIRECTION_RESULT : CRAKE_RPC_DIRECTION_CALL;
    std::vector<uint8_t> body(data + 1, data + size);
    OruStreamPtr in(OruStream_New(body.data(), body.size(), FALSE));
    OruStreamPtr out(OruStream_New(nullptr, 64, TRUE));
    if (!in || !out)
        return 0;

    int objects[2];
    CrakeRpcPtrMap handles;
    CrakeRpcPtrMap_Init(&handles);
    (void)CrakeRpcPtrMap_Add(&handles, &objects[0], -1);
    (void)CrakeRpcPtrMap_Add(&handles, &objects[1], -1);

    /* The result direction reads the token into the caller's buffer; every
     * allocation goes to the list, as on the serving side. */
    uint8_t token[16] = {};
    quor::test::AllTypes params = {};
    params.token = token;
    CrakeRpcAllocList allocations;
    CrakeRpcAllocList_Init(&allocations);

    OruMpackReader reader;
    oru_stream_mpack_reader_init(&reader, in.get());
    CrakeRpcDataContext context = {&handles, &reader, nullptr};
    Crake_ReadParams(&context, &params, quor::test::kAllTypes, direction, &allocations);
    const int error = OruMpackReader_Destroy(&reader);

    if (error == ORU_MPACK_OK)
    {
        OruMpackWriter writer;
        oru_stream_mpack_writer_init(&writer, out.get());
        context = {&handles, nullptr, &writer};
        /* No list here: on the result direction the token is the caller's. */
        Crake_WriteParams(&context, &params, quor::test::kAllTypes, direction, nullptr);
        (void)OruMpackWriter_Destroy(&writer);
    }

    CrakeRpcAllocList_Release(&allocations);
    CrakeRpcPtrMap_Uninit(&handles);
    return 0;
}
