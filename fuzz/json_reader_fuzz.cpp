/*
 * Fuzz target of the strict JSON reader: every entry operation of the
 * service layer (generic documents, the relay association's records, the
 * interface list, the directory's replies) reads the same input. The text
 * entries are called only with UTF-8 input, as their callers promise. A
 * refusal must say where it happened.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "service/json_reader.h"
#include "service/kiln/registration.h"
#include "service/kiln/replies.h"
#include "service/socket.h"
#include "service/zib/association_records.h"
#include "utils/utf8.h"

namespace
{

template <typename R> void Check(const R& result)
{
    if (!result && result.error().line == 0)
        abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    namespace kiln = quor::kiln::kiln_http;
    namespace association = quor::zib::association;
    const std::span<const uint8_t> bytes(data, size);
    const auto document = quor::json::parse_document_bytes(bytes);
    Check(document);
    if (document)
        (void)kiln::RegistrationState::from_value(document.value());
    Check(kiln::EnrollmentToken::from_json_bytes(bytes));
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (!OruUtf8_IsValid(text.data(), text.size()))
        return 0;
    Check(association::Description::from_json(text));
    Check(association::CandidateList::from_json(text));
    Check(association::RelayServerList::from_json(text));
    Check(quor::socket::Interface::list_from_json(text));
    Check(kiln::CapabilitiesResponse::from_json(text));
    Check(kiln::ResolveResponse::from_json(text));
    Check(kiln::Server::from_json(text));
    (void)kiln::provider_token_from_json(text);
    (void)kiln::SessionCreated::from_json(text);
    (void)kiln::resolve_request_body(text);
    return 0;
}
