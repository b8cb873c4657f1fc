/*
 * Fuzz target: the product-information page of the update check. The bytes
 * are the page a server sent; the published version is extracted and
 * parsed, and the texts the record hands out stay within their fields.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/client_update.h"
#include "fuzz/fuzz_support.h"

namespace
{

void Check(const uint8_t* data, size_t size)
{
    const std::string page(reinterpret_cast<const char*>(data), size);
    OruClientUpdateInfo* info = OruClientUpdate_New();
    if (!info)
        return;
    const int length = OruClientUpdate_ExtractVersion(info, page.c_str());
    if (length > ORU_CLIENT_UPDATE_VERSION_MAX)
        abort();
    if (length >= 0 && strlen(info->published) != static_cast<size_t>(length))
        abort();
    uint16_t major = 0, minor = 0, patch = 0;
    (void)OruClientUpdate_ParseVersion(info, &major, &minor, &patch);
    if (info->reserved[0] != 0)
        abort(); /* nothing runs past the published text */
    OruClientUpdate_Free(info);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    Check(data, size);
    return 0;
}
