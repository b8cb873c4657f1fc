/*
 * Fuzz target of the relay association's candidate and SDP readers: the
 * input is read as a candidate in its URL, ICE and SDP forms (versions 1
 * and 2), each candidate read is written back in every form and read again,
 * and the input is applied as an SDP document to a client and a server
 * association, whose SDP and JSON descriptions are then written.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "service/zib/association.h"
#include "service/zib/candidate.h"
#include "service/zib/sdp.h"
#include "utils/utf8.h"

namespace
{

using namespace quor::zib;
using namespace quor::zib::association;

void RoundTrip(const Candidate& candidate)
{
    (void)Candidate::from_url_str(candidate.to_url_string());
    (void)Candidate::from_ice_str(candidate.to_ice_string());
    for (uint32_t version : {1u, 2u})
    {
        const std::string sdp = candidate.to_sdp_string(version);
        const size_t colon = sdp.find(':');
        (void)Candidate::from_sdp_str(std::string_view(sdp).substr(colon + 1), version);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto candidate = Candidate::from_url_str(text))
        RoundTrip(*candidate);
    if (auto candidate = Candidate::from_ice_str(text))
        RoundTrip(*candidate);
    for (uint32_t version : {1u, 2u})
    {
        if (auto candidate = Candidate::from_sdp_str(text, version))
            RoundTrip(*candidate);
    }
    const auto attributes = parse_attributes(text);
    (void)get_attribute_values(attributes, "zib-candidate");
    /* The exported reader takes UTF-8 texts only. */
    if (!OruUtf8_IsValid(text.data(), text.size()))
        return 0;
    for (Role role : {Role::Client, Role::Server})
    {
        Association association(quor::Uuid(), role);
        association.read_sdp(text);
        (void)association.write_sdp(true);
        (void)association.write_description();
    }
    return 0;
}
