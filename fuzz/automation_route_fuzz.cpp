/*
 * Fuzz target: the automation service's router on whatever request target
 * a local caller sends. The first byte picks the method; the rest is the
 * target (path and query, percent escapes, ids for the path patterns).
 * Client control points at an endpoint nobody serves, so routes that need
 * the application answer 500; every answer must be one of the router's
 * statuses.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "service/automation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1)
        return 0;
    static const char* const kMethods[] = {"GET", "POST", "DELETE", "PUT"};
    const char* method = kMethods[data[0] % 4];
    const std::string target(reinterpret_cast<const char*>(data + 1), size - 1);
    const quor::automation::Reply reply =
        quor::automation::route(method, target, "inproc://quor_automation_fuzz_nobody");
    switch (reply.status)
    {
    case 200:
    case 404:
    case 500:
    case 501:
        break;
    default:
        abort();
    }
    return 0;
}
