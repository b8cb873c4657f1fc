/*
 * The exported functions over the relay association.
 */
#include "service/zib/association_export.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "service/zib/association.h"
#include "utils/utf8.h"

using quor::Uuid;
using quor::zib::Role;
using quor::zib::association::Association;
using quor::zib::association::Candidate;
using quor::zib::association::CandidateType;

struct ZibAssociation
{
    ZibAssociation(Role role) : association(Uuid(), role) { association.set_version(1); }
    Association association;
};

namespace
{

bool IsUtf8(const char* text) { return text && OruUtf8_IsValid(text, strlen(text)); }

char* Duplicate(const std::string& text)
{
    char* copy = static_cast<char*>(malloc(text.size() + 1));
    if (copy)
        memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

} // namespace

ZibAssociation* ZibAssociation_New(uint32_t role)
{
    auto parsed = quor::zib::role_from_number(role);
    if (!parsed)
        return nullptr;
    return new (std::nothrow) ZibAssociation(parsed.value());
}

void ZibAssociation_Free(ZibAssociation* association) { delete association; }

BOOL ZibAssociation_SetId(ZibAssociation* association, const char* id)
{
    if (!association || !id)
        return FALSE;
    auto uuid = Uuid::parse_any_form(id);
    if (!uuid)
        return FALSE;
    association->association.set_id(*uuid);
    return TRUE;
}

uint32_t ZibAssociation_GetVersion(ZibAssociation* association)
{
    return association ? association->association.get_version() : 0;
}

void ZibAssociation_SetVersion(ZibAssociation* association, uint32_t version)
{
    if (association)
        association->association.set_version(version);
}

BOOL ZibAssociation_GetPreferRelay(ZibAssociation* association)
{
    return association && association->association.get_prefer_relay();
}

void ZibAssociation_SetPreferRelay(ZibAssociation* association, BOOL preferRelay)
{
    if (association)
        association->association.set_prefer_relay(preferRelay != FALSE);
}

void ZibAssociation_ReadDescription(ZibAssociation* association, const char* description)
{
    if (association && IsUtf8(description))
        association->association.read_description(description);
}

char* ZibAssociation_WriteDescription(ZibAssociation* association)
{
    return association ? Duplicate(association->association.write_description()) : nullptr;
}

void ZibAssociation_ReadSdp(ZibAssociation* association, const char* sdp)
{
    if (association && IsUtf8(sdp))
        association->association.read_sdp(sdp);
}

char* ZibAssociation_WriteSdp(ZibAssociation* association, BOOL header)
{
    return association ? Duplicate(association->association.write_sdp(header != FALSE)) : nullptr;
}

int ZibAssociation_AddRelayServers(ZibAssociation* association, const char* list)
{
    if (!association || !IsUtf8(list))
        return -1;
    return static_cast<int>(association->association.add_relay_servers(list));
}

int ZibAssociation_AddHostCandidates(ZibAssociation* association, const char* list)
{
    if (!association || !IsUtf8(list))
        return -1;
    return static_cast<int>(association->association.add_host_candidates(list));
}

BOOL ZibAssociation_AddTcpRelayCandidate(ZibAssociation* association, const char* url)
{
    if (!association || !IsUtf8(url))
        return FALSE;
    auto candidate = Candidate::from_url_str(url);
    if (!candidate)
        return FALSE;
    candidate->set_ctype(CandidateType::Relay);
    association->association.add_candidate(std::move(*candidate));
    return TRUE;
}

int ZibAssociation_GatherRelayCandidates(ZibAssociation* association)
{
    if (!association)
        return -1;
    return static_cast<int>(association->association.gather_relay_candidates());
}

int ZibAssociation_Connect(ZibAssociation* association, uint32_t timeoutMs, HANDLE cancel)
{
    if (!association || !cancel)
        return -1;
    return association->association.connect(timeoutMs, cancel) ? 1 : -1;
}

int ZibAssociation_Accept(ZibAssociation* association, uint32_t timeoutMs, HANDLE cancel)
{
    if (!association || !cancel)
        return -1;
    return association->association.accept(timeoutMs, cancel) ? 1 : -1;
}

BOOL ZibAssociation_Select(ZibAssociation* association, const char* id)
{
    if (!association || !IsUtf8(id))
        return FALSE;
    auto uuid = Uuid::parse_any_form(id);
    if (!uuid)
        return FALSE;
    return association->association.select(*uuid).has_value();
}

char* ZibAssociation_GetSelectedId(ZibAssociation* association)
{
    if (!association || !association->association.selected())
        return nullptr;
    return Duplicate(association->association.selected()->id().to_string());
}

int ZibAssociation_GetSelectedType(ZibAssociation* association)
{
    if (!association || !association->association.selected())
        return -1;
    return association->association.selected()->ctype() == CandidateType::Relay ? 1 : 0;
}

OruBio* ZibAssociation_Complete(ZibAssociation* association)
{
    if (!association)
        return nullptr;
    auto transport = association->association.complete();
    return transport ? transport->take_bio_handle() : nullptr;
}
