/*
 * Fuzz target: capability sets. The first byte picks the receiving side
 * (bit 0: sharer); the rest is a CAPABILITIES body, read into the remote
 * sets and, when it reads, written back from the remote list.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/capabilities.h"
#include "utils/stream.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1)
        return 0;
    OruCapabilities* capabilities = OruCapabilities_New(data[0] & 1);
    OruStreamPtr in(OruStream_New(nullptr, size, TRUE));
    if (capabilities && in)
    {
        memcpy(OruStream_Buffer(in.get()), data + 1, size - 1);
        OruStream_SetLength(in.get(), size - 1);
        if (OruCapabilities_Recv(capabilities, in.get()) == 1)
        {
            _ORU_CAPABILITIES_MSG msg{};
            msg.list = OruCapabilities_GetRemoteList(capabilities);
            OruStreamPtr out(OruStream_New(nullptr, 64, TRUE));
            if (out)
                (void)OruProto_WriteCapabilitiesMsg(out.get(), &msg);
        }
    }
    OruCapabilities_Free(capabilities);
    return 0;
}
