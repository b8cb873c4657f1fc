/*
 * Fuzz target: the frames a second instance sends to the first over the
 * single-instance socket, as the first reads them off its stream: frame
 * after frame, each 274 payload read as an argument list. A frame that
 * decodes must encode back to the same bytes, and an argument list must
 * survive a round trip.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "platform/linux/app/singleton.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    const char* at = reinterpret_cast<const char*>(data);
    size_t left = size;
    while (left > 0)
    {
        uint32_t id = 0;
        std::string payload;
        size_t used = 0;
        const int result = OruSingleton_DecodeFrame(at, left, &id, &payload, &used);
        if (result != 1)
            break;
        if (used == 0 || used > left ||
            OruSingleton_EncodeFrame(id, payload) != std::string(at, used))
            abort();
        if (id == ORU_SINGLETON_MSG_CONNECT)
        {
            QStringList args;
            const int count = OruSingleton_DeserializeArguments(payload, &args);
            if (count > 0)
            {
                QStringList again;
                if (OruSingleton_DeserializeArguments(OruSingleton_SerializeArguments(args),
                                                      &again) != count ||
                    again != args)
                    abort();
            }
        }
        at += used;
        left -= used;
    }
    return 0;
}
