/*
 * Fuzz target: the remote-execution channel's message codec, as a peer's
 * channel data reaches it. A message that decodes is encoded again and,
 * when the encoder takes it, decoded once more: the second decoding must
 * succeed and give the same header and command.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "channel/exec_codec.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    OruExecMsg msg;
    if (OruProto_ReadExecMsg(data, size, &msg) != 1)
        return 0;
    std::vector<uint8_t> bytes;
    if (OruProto_WriteExecMsg(bytes, msg) != 1)
        return 0;
    OruExecMsg again;
    if (OruProto_ReadExecMsg(bytes.data(), bytes.size(), &again) != 1 || again.type != msg.type ||
        again.flags != msg.flags || again.id != msg.id || again.command != msg.command)
        abort();
    return 0;
}
