/*
 * Fuzz target: HTTP messages and URLs, as servers, proxies and links hand
 * them over. The first byte picks the parser; the rest is its input.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "rtc/http_message.h"
#include "rtc/url.h"
#include "utils/json.h"
#include "fuzz/fuzz_support.h"

namespace
{

void Message(const std::string& text)
{
    const char* message = text.data();
    const uint32_t length = static_cast<uint32_t>(text.size());
    (void)OruHttp_ParseStatusLine(text.c_str(), nullptr, nullptr, nullptr, nullptr);
    char** lines = nullptr;
    const int count = OruHttp_SplitHeaderLines(message, length, &lines);
    if (count >= 0)
    {
        (void)OruHttp_GetFieldValue(lines, count, "Content-Length");
        free(lines);
    }
    char* body = nullptr;
    uint32_t bodyLength = 0;
    if (OruHttp_GetContent(message, length, &body, &bodyLength, "application/json") == 1)
        free(body);
    body = nullptr;
    if (OruHttp_GetContent(message, length, &body, &bodyLength, nullptr) == 1)
        free(body);
    body = nullptr;
    if (OruHttp_GetBody(message, length, &body) == 1)
        free(body);
    OruJsonValue* value = nullptr;
    OruJsonValue* object = nullptr;
    (void)OruHttp_GetJsonBody(message, length, &value, &object);
    OruJson_Free(value);
    (void)OruHttp_FindBody(message, length);
    free(OruHttp_FormatString(message, length));
}

void Url(const std::string& text, uint8_t selector)
{
    OruUrl url{};
    if (OruUrl_Split(text.c_str(), &url, selector & 3) != 1)
        return;
    char* made = nullptr;
    if (OruUrl_Make(&url, &made) == 1)
        free(made);
    if (url.query)
    {
        OruUrlQueryPair pairs[8];
        (void)OruUrl_ParseQuery(&url, (selector & 4) ? ';' : '&', 8, pairs);
    }
    OruUrl_Free(&url);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 0x80)
        Url(text, data[0]);
    else
        Message(text);
    return 0;
}
