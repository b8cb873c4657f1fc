/*
 * Fuzz target of the HTTP-signature checker's parsers: the
 * request head, every field value as a signature, and the whole check with
 * key data (no certificate) over the same bytes, which must never crash.
 */
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "service/sigil.h"
#include "service/sigil_toolkit.h"

namespace
{

const char kPublicKey[] = "-----BEGIN PUBLIC KEY-----\n"
                          "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEONDlGjhC5d0YBghdIIISH6uiCXyR\n"
                          "ulFLQs8cxjX4y+t2ly2Ia3wUgHVrOM8d9Hn2iLyxWYpLnSwKmQ34rcsWMw==\n"
                          "-----END PUBLIC KEY-----\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    auto head = quor::sigil::parse_request_head({data, size});
    if (head)
        for (const auto& field : head.value().fields)
            (void)quor::sigil::parse_signature(field.value);
    SigilHttpSigCheckArgs args{"", data, size, 1, "key", kPublicKey};
    (void)Sigil_HttpSigCheck(SigilExpectedName{0, nullptr}, 0, &args);
    return 0;
}
