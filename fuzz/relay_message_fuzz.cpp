/*
 * Fuzz target of the relay wire's parsers: the input is read as the payload
 * of a relay message by the connect-request and both reply readers (versions
 * 1 and 2), as a URL, and as a whole relay message with its header, whose
 * size and signature checks run over an in-memory copy.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "rtc/http_line.h"
#include "rtc/web_url.h"
#include "rtc/zib_request.h"
#include "rtc/zib_transport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    using namespace quor::zib;
    const std::span<const uint8_t> payload(data, size);
    for (uint32_t version : {1u, 2u})
    {
        (void)ZibConnectReq::read(payload, version);
        (void)ZibConnectRsp::read(payload, version);
        (void)ZibAcceptRsp::read(payload, version);
    }
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto url = quor::WebUrl::parse(text))
        (void)quor::WebUrl::parse(url->serialize());
    (void)quor::http::parse_query_pairs(text);
    /* A message: header checks, then the payload unmasked and written back. */
    if (size >= kHeaderSize && std::equal(data, data + 4, kSignature))
    {
        const size_t declared = (size_t{data[4]} << 8) | data[5];
        if (declared >= kHeaderSize && declared <= size)
        {
            std::vector<uint8_t> body(data + kHeaderSize, data + declared);
            apply_mask(data[7], body);
            std::vector<uint8_t> out;
            (void)write_msg(body, out);
        }
    }
    return 0;
}
