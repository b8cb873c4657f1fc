/*
 * Fuzz target: DNS messages as the name resolver receives them from the
 * system resolver's peers, multicast responders and LLMNR.
 */
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rtc/dns_message.h"
#include "utils/stream.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    auto message = std::make_unique<OruDnsMessage>();
    if (OruDnsMessage_ReadBuffer(data, size, message.get()) == 1)
    {
        /* What was read is written again, as a resolver answering it would. */
        OruStreamPtr out(OruStream_New(nullptr, 512, TRUE));
        if (out)
            (void)OruDnsMessage_Write(out.get(), message.get());
    }
    return 0;
}
