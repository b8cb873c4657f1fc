/*
 * Fuzz target: JSON web tokens as the identity service hands them over
 * (utils/jwt.h): the input is loaded as a compact token and its claims are
 * read the way the OAuth client reads them.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/jwt.h"
#include "fuzz/fuzz_support.h"

namespace
{

void Claims(OruJwt* token)
{
    for (const char* name : {"iat", "exp", "username", "a.b"})
    {
        (void)OruJwt_GetPayloadDoubleValue(token, name);
        (void)OruJwt_GetPayloadStringValue(token, name);
        (void)OruJwt_HasPayloadDoubleValue(token, name);
        (void)OruJwt_HasPayloadStringValue(token, name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    const std::string text(reinterpret_cast<const char*>(data), size);
    OruJwt* token = OruJwt_New();
    if (!token)
        return 0;
    if (OruJwt_Load(token, text.c_str()) == 1)
        Claims(token);
    (void)OruJwt_GetRaw(token);
    OruJwt_Free(token);
    return 0;
}
